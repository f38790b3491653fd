/* Tavik as an LV2 plug-in: ports in, the shared delay, ports out. */
#include "tavik.h"
#include "tavik_dsp.h"

#include <lv2/core/lv2.h>

#include <stdint.h>
#include <stdlib.h>

/* Per-instance state: the port buffers the host hands over in connect_port, plus the format-free
   delay this wraps. calloc in instantiate leaves every port pointer NULL until it is connected. */
typedef struct {
  const float* in[2];
  float*       out[2];
  const float* control[TAVIK_N_CONTROLS];
  TavikDsp*    dsp;
} Tavik;

/* An unconnected control port reads as its default. */
static float
control_value(const Tavik* t, TavikPort port, float def)
{
  /* Shifts the port number to a slot: TAVIK_DELAY (4) reads control[0] and TAVIK_MIX (6) reads
     control[2]. */
  const float* p = t->control[port - TAVIK_FIRST_CONTROL];
  return p ? *p : def;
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

  Tavik* t = (Tavik*)calloc(1, sizeof(Tavik));
  if (!t) {
    return NULL;
  }
  /* The delay sizes its buffers from the rate; if it refuses the rate, the half-built instance is
     freed and the host gets NULL. */
  t->dsp = tavik_dsp_new(rate);
  if (!t->dsp) {
    free(t);
    return NULL;
  }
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
  /* TAVIK_N_PORTS is a count, not a port, so nothing is recorded for it; any other number is
     ignored too. */
  case TAVIK_N_PORTS:
    break;
  }
}

static void
activate(LV2_Handle instance)
{
  tavik_dsp_reset(((Tavik*)instance)->dsp);
}

static void
run(LV2_Handle instance, uint32_t n_samples)
{
  Tavik* t = (Tavik*)instance;
  /* Controls are read once per call, so a change takes effect from the start of the next block. */
  tavik_dsp_run(t->dsp, t->in, t->out, n_samples,
                control_value(t, TAVIK_DELAY, TAVIK_DELAY_DEF),
                control_value(t, TAVIK_FEEDBACK, TAVIK_FEEDBACK_DEF),
                control_value(t, TAVIK_MIX, TAVIK_MIX_DEF));
}

static void
cleanup(LV2_Handle instance)
{
  Tavik* t = (Tavik*)instance;
  tavik_dsp_free(t->dsp);
  free(t);
}

static const void*
extension_data(const char* uri)
{
  (void)uri;
  return NULL;
}

/* The slot after run is deactivate, left NULL: the delay is only freed in cleanup, and activate
   clears it. */
static const LV2_Descriptor descriptor = {
  TAVIK_URI, instantiate, connect_port, activate, run, NULL, cleanup,
  extension_data,
};

LV2_SYMBOL_EXPORT const LV2_Descriptor*
lv2_descriptor(uint32_t index)
{
  /* The library holds one plug-in, so only index 0 returns a descriptor. */
  return index == 0 ? &descriptor : NULL;
}
