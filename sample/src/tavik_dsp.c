/* Tavik: a stereo delay with feedback and a dry/wet mix. */
#include "tavik_dsp.h"

#include "tavik.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Gain changes glide over roughly this time so UI drags do not crackle. */
#define SMOOTH_SECONDS 0.01

struct TavikDsp {
  double   rate;
  uint32_t size; /* ring length: longest delay in samples, plus one */
  uint32_t pos;  /* next write index, shared by both channels */
  float*   line[2];

  /* Smoothed gains; `fresh` makes the first run start on target. */
  float smooth_coef;
  float dry, wet, fb;
  int   fresh;
};

static float
clampf(float v, float lo, float hi)
{
  /* fmaxf returns lo for NaN, so a garbage control value stays in range. */
  return fminf(fmaxf(v, lo), hi);
}

TavikDsp*
tavik_dsp_new(double rate)
{
  if (!(rate >= 1000.0 && rate <= 1536000.0)) {
    return NULL;
  }

  TavikDsp* t = (TavikDsp*)calloc(1, sizeof(TavikDsp));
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
  return t;
}

void
tavik_dsp_free(TavikDsp* t)
{
  if (t) {
    free(t->line[0]);
    free(t->line[1]);
    free(t);
  }
}

void
tavik_dsp_reset(TavikDsp* t)
{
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

void
tavik_dsp_run(TavikDsp*          t,
              const float* const in[2],
              float* const       out[2],
              uint32_t           n_samples,
              float              delay_ms,
              float              feedback,
              float              mix)
{
  const float ms = clampf(delay_ms, TAVIK_DELAY_MIN, TAVIK_DELAY_MAX);
  const float fb = clampf(feedback, TAVIK_FEEDBACK_MIN, TAVIK_FEEDBACK_MAX);
  const float mx = clampf(mix, TAVIK_MIX_MIN, TAVIK_MIX_MAX);

  /* The delay time jumps rather than glides: a click on change is the price
     of keeping this plug-in small. */
  uint32_t d = (uint32_t)lrint((double)ms * t->rate / 1000.0);
  if (d < 1u) {
    d = 1u;
  } else if (d > t->size - 1u) {
    d = t->size - 1u;
  }

  if (t->fresh) {
    t->dry   = 1.0f - mx;
    t->wet   = mx;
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
    dry = glide(dry, 1.0f - mx, k);
    wet = glide(wet, mx, k);
    gfb = glide(gfb, fb, k);

    for (int c = 0; c < 2; ++c) {
      /* Read the input before writing the output: hosts may share buffers. */
      const float x    = in[c] ? in[c][i] : 0.0f;
      const float echo = t->line[c][r];
      float       back = x + gfb * echo;
      /* Keep denormals out of the decaying loop; they are slow on x86. */
      if (fabsf(back) < 1e-20f) {
        back = 0.0f;
      }
      t->line[c][w] = back;
      if (out[c]) {
        out[c][i] = dry * x + wet * echo;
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
