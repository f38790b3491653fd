/* The delay itself, free of any plug-in format: the LV2, VST3 and CLAP
   builds each wrap this one implementation, so they sound the same. */
#ifndef TAVIK_DSP_H
#define TAVIK_DSP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TavikDsp TavikDsp;

/* NULL for a rate outside 1 kHz to 1.536 MHz or when memory runs out. */
TavikDsp* tavik_dsp_new(double rate);
void      tavik_dsp_free(TavikDsp* dsp);

/* Silences the line and lets the next run start its gains on target, so a
   restarted transport does not replay echoes from before. */
void tavik_dsp_reset(TavikDsp* dsp);

/* Processes n frames of two channels. A missing input is silence and a
   missing output is skipped; input and output may share memory. The
   controls are clamped to their ranges (NaN to the minimum). */
void tavik_dsp_run(TavikDsp*          dsp,
                   const float* const in[2],
                   float* const       out[2],
                   uint32_t           n,
                   float              delay_ms,
                   float              feedback,
                   float              mix);

#ifdef __cplusplus
}
#endif

#endif
