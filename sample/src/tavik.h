/* Shared by the DSP, the UI and the tests so port numbers and ranges agree.
   bundle/dsp.ttl repeats these values by hand; keep the two in step. */
#ifndef TAVIK_H
#define TAVIK_H

#define TAVIK_URI    "https://vornak.example/plugins/tavik"
#define TAVIK_UI_URI "https://vornak.example/plugins/tavik#ui"

typedef enum {
  TAVIK_IN_L     = 0,
  TAVIK_IN_R     = 1,
  TAVIK_OUT_L    = 2,
  TAVIK_OUT_R    = 3,
  TAVIK_DELAY    = 4, /* milliseconds */
  TAVIK_FEEDBACK = 5, /* gain of the echo fed back into the line */
  TAVIK_MIX      = 6, /* 0 = dry only, 1 = wet only */
  TAVIK_N_PORTS  = 7
} TavikPort;

#define TAVIK_FIRST_CONTROL TAVIK_DELAY
#define TAVIK_N_CONTROLS    3

#define TAVIK_DELAY_MIN    1.0f
#define TAVIK_DELAY_MAX    2000.0f
#define TAVIK_DELAY_DEF    350.0f
#define TAVIK_FEEDBACK_MIN 0.0f
#define TAVIK_FEEDBACK_MAX 0.95f /* below 1 so the loop always decays */
#define TAVIK_FEEDBACK_DEF 0.4f
#define TAVIK_MIX_MIN      0.0f
#define TAVIK_MIX_MAX      1.0f
#define TAVIK_MIX_DEF      0.35f

/* UI layout, shared with the UI test so it can aim its clicks. */
#define TAVIK_UI_WIDTH  320
#define TAVIK_UI_MARGIN 16
#define TAVIK_UI_ROW_H  44 /* one row per control: label, then bar */
#define TAVIK_UI_BAR_Y  22 /* bar top, relative to the row */
#define TAVIK_UI_BAR_H  14
#define TAVIK_UI_HEIGHT (TAVIK_UI_MARGIN * 2 + TAVIK_UI_ROW_H * TAVIK_N_CONTROLS)

#endif
