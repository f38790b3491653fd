/* Tavik: a stereo delay with feedback and a dry/wet mix. */
#include "tavik.h"

#include <lv2/core/lv2.h>

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Gain changes glide over roughly this time so UI drags do not crackle. */
#define SMOOTH_SECONDS 0.01

typedef struct {
  const float* in[2];
  float*       out[2];
  const float* control[TAVIK_N_CONTROLS];

  double   rate;
  uint32_t size; /* ring length: longest delay in samples, plus one */
  uint32_t pos;  /* next write index, shared by both channels */
  float*   line[2];

  /* Smoothed gains; `fresh` makes the first run start on target. */
  float smooth_coef;
  float dry, wet, fb;
  int   fresh;
} Tavik;

static float
clampf(float v, float lo, float hi)
{
  /* fmaxf returns lo for NaN, so a garbage control value stays in range. */
  return fminf(fmaxf(v, lo), hi);
}

static float
control_value(const Tavik* t, TavikPort port, float def, float lo, float hi)
{
  const float* p = t->control[port - TAVIK_FIRST_CONTROL];
  return clampf(p ? *p : def, lo, hi);
}

static LV2_Handle
instantiate(const LV2_Descriptor*     descriptor,
            double                    rate,
            const char*               bundle_path,
            const LV2_Feature* const* features)
{
  (void)descriptor;
  (void)bundle_path;
  (void)features;

  if (!(rate >= 1000.0 && rate <= 1536000.0)) {
    return NULL;
  }

  Tavik* t = (Tavik*)calloc(1, sizeof(Tavik));
  if (!t) {
    return NULL;
  }

  t->rate = rate;
  t->size = (uint32_t)ceil(TAVIK_DELAY_MAX * rate / 1000.0) + 1u;
  t->smooth_coef = (float)(1.0 - exp(-1.0 / (SMOOTH_SECONDS * rate)));
  for (int c = 0; c < 2; ++c) {
    t->line[c] = (float*)calloc(t->size, sizeof(float));
    if (!t->line[c]) {
      free(t->line[0]);
      free(t);
      return NULL;
    }
  }
  t->fresh = 1;
  return (LV2_Handle)t;
}

static void
connect_port(LV2_Handle instance, uint32_t port, void* data)
{
  Tavik* t = (Tavik*)instance;
  switch ((TavikPort)port) {
  case TAVIK_IN_L:
  case TAVIK_IN_R:
    t->in[port - TAVIK_IN_L] = (const float*)data;
    break;
  case TAVIK_OUT_L:
  case TAVIK_OUT_R:
    t->out[port - TAVIK_OUT_L] = (float*)data;
    break;
  case TAVIK_DELAY:
  case TAVIK_FEEDBACK:
  case TAVIK_MIX:
    t->control[port - TAVIK_FIRST_CONTROL] = (const float*)data;
    break;
  case TAVIK_N_PORTS:
    break;
  }
}

static void
activate(LV2_Handle instance)
{
  Tavik* t = (Tavik*)instance;
  /* A restarted transport must not replay echoes from before. */
  for (int c = 0; c < 2; ++c) {
    memset(t->line[c], 0, t->size * sizeof(float));
  }
  t->pos   = 0;
  t->fresh = 1;
}

static float
glide(float current, float target, float coef)
{
  const float next = current + coef * (target - current);
  /* Land exactly, otherwise rounding can leave it hovering near the target. */
  return fabsf(target - next) < 1e-6f ? target : next;
}

static void
run(LV2_Handle instance, uint32_t n_samples)
{
  Tavik* t = (Tavik*)instance;

  const float ms  = control_value(t, TAVIK_DELAY, TAVIK_DELAY_DEF,
                                  TAVIK_DELAY_MIN, TAVIK_DELAY_MAX);
  const float fb  = control_value(t, TAVIK_FEEDBACK, TAVIK_FEEDBACK_DEF,
                                  TAVIK_FEEDBACK_MIN, TAVIK_FEEDBACK_MAX);
  const float mix = control_value(t, TAVIK_MIX, TAVIK_MIX_DEF,
                                  TAVIK_MIX_MIN, TAVIK_MIX_MAX);

  /* The delay time jumps rather than glides: a click on change is the price
     of keeping this plug-in small. */
  uint32_t d = (uint32_t)lrint((double)ms * t->rate / 1000.0);
  if (d < 1u) {
    d = 1u;
  } else if (d > t->size - 1u) {
    d = t->size - 1u;
  }

  if (t->fresh) {
    t->dry   = 1.0f - mix;
    t->wet   = mix;
    t->fb    = fb;
    t->fresh = 0;
  }

  const uint32_t size = t->size;
  uint32_t       w    = t->pos;
  uint32_t       r    = (w + size - d) % size;
  float          dry  = t->dry;
  float          wet  = t->wet;
  float          gfb  = t->fb;
  const float    k    = t->smooth_coef;

  for (uint32_t i = 0; i < n_samples; ++i) {
    dry = glide(dry, 1.0f - mix, k);
    wet = glide(wet, mix, k);
    gfb = glide(gfb, fb, k);

    for (int c = 0; c < 2; ++c) {
      /* Read the input before writing the output: hosts may share buffers. */
      const float x    = t->in[c] ? t->in[c][i] : 0.0f;
      const float echo = t->line[c][r];
      float       back = x + gfb * echo;
      /* Keep denormals out of the decaying loop; they are slow on x86. */
      if (fabsf(back) < 1e-20f) {
        back = 0.0f;
      }
      t->line[c][w] = back;
      if (t->out[c]) {
        t->out[c][i] = dry * x + wet * echo;
      }
    }

    if (++w == size) {
      w = 0;
    }
    if (++r == size) {
      r = 0;
    }
  }

  t->pos = w;
  t->dry = dry;
  t->wet = wet;
  t->fb  = gfb;
}

static void
cleanup(LV2_Handle instance)
{
  Tavik* t = (Tavik*)instance;
  free(t->line[0]);
  free(t->line[1]);
  free(t);
}

static const void*
extension_data(const char* uri)
{
  (void)uri;
  return NULL;
}

static const LV2_Descriptor descriptor = {
  TAVIK_URI, instantiate, connect_port, activate, run, NULL, cleanup,
  extension_data,
};

LV2_SYMBOL_EXPORT const LV2_Descriptor*
lv2_descriptor(uint32_t index)
{
  return index == 0 ? &descriptor : NULL;
}
