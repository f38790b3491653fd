/* Tavik as a CLAP plug-in: one stereo effect around the shared delay. */
#include "clap_abi.h"
#include "tavik.h"
#include "tavik_dsp.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TAVIK_CLAP_ID "example.vornak.tavik"

/* Order matches the params[] rows, so PARAM_DELAY is 0, PARAM_MIX is 2 and N_PARAMS is 3. */
enum { PARAM_DELAY, PARAM_FEEDBACK, PARAM_MIX, N_PARAMS };

typedef struct {
  const char* name;
  const char* unit;
  double      min, max, def;
} ParamSpec;

/* Index and id are the same number, and never change: hosts store them. */
static const ParamSpec params[N_PARAMS] = {
  {"Delay", "ms", TAVIK_DELAY_MIN, TAVIK_DELAY_MAX, TAVIK_DELAY_DEF},
  {"Feedback", "", TAVIK_FEEDBACK_MIN, TAVIK_FEEDBACK_MAX, TAVIK_FEEDBACK_DEF},
  {"Mix", "", TAVIK_MIX_MIN, TAVIK_MIX_MAX, TAVIK_MIX_DEF},
};

/* The host only sees &plugin; plugin_data points back here so self() can recover the instance.
   value[] holds the current parameters, seeded from defaults in factory_create and changed only
   through apply_event. */
typedef struct {
  clap_plugin_t      plugin;
  const clap_host_t* host;
  TavikDsp*          dsp; /* exists while active */
  double             value[N_PARAMS];
} Tavik;

static Tavik*
self(const clap_plugin_t* plugin)
{
  return (Tavik*)plugin->plugin_data;
}

static double
clamp_param(clap_id id, double v)
{
  /* id must already be below N_PARAMS; both callers check that first. For example, Feedback 1.2
     comes back as 0.95 and Delay 5000 as 2000. */
  const ParamSpec* p = &params[id];
  return v < p->min ? p->min : v > p->max ? p->max : v;
}

/* ---- parameters ---------------------------------------------------------*/

static void
apply_event(Tavik* t, const clap_event_header_t* ev)
{
  /* Only core-space parameter-value events change anything; any other event type or space is
     skipped. */
  if (ev->space_id != CLAP_CORE_EVENT_SPACE_ID ||
      ev->type != CLAP_EVENT_PARAM_VALUE) {
    return;
  }
  const clap_event_param_value_t* pv = (const clap_event_param_value_t*)ev;
  /* Unknown ids are dropped, and values are clamped before they are stored, so value[] stays
     inside each spec's range. */
  if (pv->param_id < N_PARAMS) {
    t->value[pv->param_id] = clamp_param(pv->param_id, pv->value);
  }
}

static uint32_t
params_count(const clap_plugin_t* plugin)
{
  (void)plugin;
  return N_PARAMS;
}

static bool
params_get_info(const clap_plugin_t* plugin, uint32_t index,
                clap_param_info_t* info)
{
  (void)plugin;
  if (index >= N_PARAMS) {
    return false;
  }
  /* Zeroing first leaves every field not set below at zero. */
  memset(info, 0, sizeof(*info));
  info->id    = index;
  info->flags = CLAP_PARAM_IS_AUTOMATABLE;
  /* snprintf cuts a name that is too long for the fixed field and still terminates it. */
  snprintf(info->name, sizeof(info->name), "%s", params[index].name);
  info->min_value     = params[index].min;
  info->max_value     = params[index].max;
  info->default_value = params[index].def;
  return true;
}

static bool
params_get_value(const clap_plugin_t* plugin, clap_id id, double* out)
{
  if (id >= N_PARAMS) {
    return false;
  }
  *out = self(plugin)->value[id];
  return true;
}

static bool
params_value_to_text(const clap_plugin_t* plugin, clap_id id, double value,
                     char* out, uint32_t capacity)
{
  (void)plugin;
  /* With capacity 0 there is no room even for the terminator, so this reports failure instead of
     leaving out unterminated. */
  if (id >= N_PARAMS || capacity == 0) {
    return false;
  }
  /* Delay prints with its unit, such as "350.0 ms"; Feedback and Mix have an empty unit and print
     as plain numbers, such as "0.40". */
  if (params[id].unit[0]) {
    snprintf(out, capacity, "%.1f %s", value, params[id].unit);
  } else {
    snprintf(out, capacity, "%.2f", value);
  }
  return true;
}

static bool
params_text_to_value(const clap_plugin_t* plugin, clap_id id,
                     const char* text, double* out)
{
  (void)plugin;
  char* end = NULL;
  if (id >= N_PARAMS) {
    return false;
  }
  /* strtod skips leading spaces and stops at the first character it cannot use, so "350 ms" gives
     350; end == text means no number at all, as with "abc". */
  const double v = strtod(text, &end);
  if (end == text) {
    return false;
  }
  *out = clamp_param(id, v);
  return true;
}

static void
params_flush(const clap_plugin_t* plugin, const clap_input_events_t* in,
             const clap_output_events_t* out)
{
  (void)out;
  /* A NULL input list counts as no events; the output list goes unused because no events are sent
     back. */
  const uint32_t n = in ? in->size(in) : 0;
  for (uint32_t i = 0; i < n; ++i) {
    /* Parameter changes that arrive outside process land in value[] here and are used from the
       next process call on. */
    apply_event(self(plugin), in->get(in, i));
  }
}

static const clap_plugin_params_t params_ext = {
  params_count,         params_get_info,      params_get_value,
  params_value_to_text, params_text_to_value, params_flush,
};

/* ---- audio ports --------------------------------------------------------*/

static uint32_t
ports_count(const clap_plugin_t* plugin, bool is_input)
{
  (void)plugin;
  (void)is_input;
  /* One port each way; ports_get describes both as the same stereo main port. */
  return 1;
}

static bool
ports_get(const clap_plugin_t* plugin, uint32_t index, bool is_input,
          clap_audio_port_info_t* info)
{
  (void)plugin;
  if (index != 0) {
    return false;
  }
  memset(info, 0, sizeof(*info));
  info->id = 0;
  snprintf(info->name, sizeof(info->name), "%s", is_input ? "In" : "Out");
  info->flags         = CLAP_AUDIO_PORT_IS_MAIN;
  info->channel_count = 2;
  info->port_type     = CLAP_PORT_STEREO;
  /* The delay reads each input sample before writing the output one. */
  info->in_place_pair = 0;
  return true;
}

static const clap_plugin_audio_ports_t ports_ext = {ports_count, ports_get};

/* ---- plug-in ------------------------------------------------------------*/

static bool
plugin_init(const clap_plugin_t* plugin)
{
  (void)plugin;
  /* Nothing to prepare: factory_create already set the defaults, and the delay waits for activate,
     which is told the sample rate. */
  return true;
}

static void
plugin_deactivate(const clap_plugin_t* plugin)
{
  Tavik* t = self(plugin);
  /* tavik_dsp_free does nothing with NULL, and resetting dsp to NULL afterwards makes a second
     deactivate, or destroy after deactivate, free nothing twice. */
  tavik_dsp_free(t->dsp);
  t->dsp = NULL;
}

static void
plugin_destroy(const clap_plugin_t* plugin)
{
  plugin_deactivate(plugin);
  free(self(plugin));
}

static bool
plugin_activate(const clap_plugin_t* plugin, double rate, uint32_t min_frames,
                uint32_t max_frames)
{
  (void)min_frames;
  (void)max_frames;
  Tavik* t = self(plugin);
  /* A repeat activate swaps in a delay sized for the new rate. A rate outside what tavik_dsp_new
     accepts leaves dsp NULL, so activation fails and start_processing and process refuse. */
  tavik_dsp_free(t->dsp);
  t->dsp = tavik_dsp_new(rate);
  return t->dsp != NULL;
}

static bool
plugin_start_processing(const clap_plugin_t* plugin)
{
  /* Processing may only start while activate has left a delay in place. */
  return self(plugin)->dsp != NULL;
}

static void
plugin_stop_processing(const clap_plugin_t* plugin)
{
  (void)plugin;
}

static void
plugin_reset(const clap_plugin_t* plugin)
{
  Tavik* t = self(plugin);
  /* reset can arrive while inactive, when there is no delay to clear. */
  if (t->dsp) {
    tavik_dsp_reset(t->dsp);
  }
}

static int
is_stereo(const clap_audio_buffer_t* b)
{
  /* Both channel pointers must be present: plugin_process offsets them without further checks.
     Only 32-bit buffers are accepted. */
  return b->channel_count == 2 && b->data32 && b->data32[0] && b->data32[1];
}

static clap_process_status
plugin_process(const clap_plugin_t* plugin, const clap_process_t* process)
{
  Tavik* t = self(plugin);
  /* Anything other than exactly one stereo 32-bit input and output is an error, matching what
     ports_get describes. */
  if (!t->dsp || process->audio_inputs_count != 1 ||
      process->audio_outputs_count != 1 ||
      !is_stereo(&process->audio_inputs[0]) ||
      !is_stereo(&process->audio_outputs[0])) {
    return CLAP_PROCESS_ERROR;
  }

  float* const* in_ch  = process->audio_inputs[0].data32;
  float* const* out_ch = process->audio_outputs[0].data32;
  const uint32_t n_ev  = process->in_events
                           ? process->in_events->size(process->in_events)
                           : 0;

  /* Run up to each parameter change so it takes effect on its frame. */
  uint32_t done = 0;
  uint32_t e    = 0;
  /* Splits the block at each event time, taking events in list order. With 256 frames and changes
     stamped 0 and 100, the first pass applies the one at 0, stops at 100 and runs frames 0 to 99;
     the second applies the other and runs 100 to 255. */
  while (done < process->frames_count) {
    uint32_t until = process->frames_count;
    while (e < n_ev) {
      const clap_event_header_t* ev =
        process->in_events->get(process->in_events, e);
      /* An event stamped at or before done applies now; the first later one ends this chunk at its
         time, never past the block end. until is therefore always above done, so every pass moves
         forward and the loop ends. */
      if (ev->time > done) {
        until = ev->time < until ? ev->time : until;
        break;
      }
      apply_event(t, ev);
      ++e;
    }

    /* Offsetting both channels by done lets tavik_dsp_run treat the chunk as if it began at frame
       0. */
    const float* const in[2] = {in_ch[0] + done, in_ch[1] + done};
    float* const       out[2] = {out_ch[0] + done, out_ch[1] + done};
    tavik_dsp_run(t->dsp, in, out, until - done,
                  (float)t->value[PARAM_DELAY],
                  (float)t->value[PARAM_FEEDBACK],
                  (float)t->value[PARAM_MIX]);
    done = until;
  }
  /* Changes stamped past the block still count, from the next one on. */
  for (; e < n_ev; ++e) {
    apply_event(t, process->in_events->get(process->in_events, e));
  }
  return CLAP_PROCESS_CONTINUE;
}

static const void*
plugin_get_extension(const clap_plugin_t* plugin, const char* id)
{
  (void)plugin;
  /* Only the parameter and audio-port extensions are offered; any other id gets NULL. */
  if (strcmp(id, CLAP_EXT_PARAMS) == 0) {
    return &params_ext;
  }
  if (strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) {
    return &ports_ext;
  }
  return NULL;
}

static void
plugin_on_main_thread(const clap_plugin_t* plugin)
{
  (void)plugin;
}

/* ---- factory and entry --------------------------------------------------*/

static const char* const features[] = {"audio-effect", "delay", "stereo",
                                       NULL};

static const clap_plugin_descriptor_t descriptor = {
  TAVIK_CLAP_VERSION_INIT,
  TAVIK_CLAP_ID,
  "Tavik",
  "Vornak",
  "https://vornak.example",
  "",
  "mailto:support@vornak.example",
  "1.4.0",
  "Stereo delay with feedback and a dry/wet mix",
  features,
};

static uint32_t
factory_count(const clap_plugin_factory_t* factory)
{
  (void)factory;
  return 1;
}

static const clap_plugin_descriptor_t*
factory_descriptor(const clap_plugin_factory_t* factory, uint32_t index)
{
  (void)factory;
  return index == 0 ? &descriptor : NULL;
}

static const clap_plugin_t*
factory_create(const clap_plugin_factory_t* factory, const clap_host_t* host,
               const char* id)
{
  (void)factory;
  /* Refuses a missing host, a host reporting a CLAP major version below 1, and any id but this
     plug-in's. */
  if (!host || host->clap_version.major < 1 || !id ||
      strcmp(id, TAVIK_CLAP_ID) != 0) {
    return NULL;
  }
  Tavik* t = (Tavik*)calloc(1, sizeof(Tavik));
  if (!t) {
    return NULL;
  }
  t->host = host;
  /* Defaults go in first so that get_value and process have values before any event arrives. */
  for (int i = 0; i < N_PARAMS; ++i) {
    t->value[i] = params[i].def;
  }
  t->plugin.desc             = &descriptor;
  /* self() depends on this back-pointer; every callback reaches the instance through it. */
  t->plugin.plugin_data      = t;
  t->plugin.init             = plugin_init;
  t->plugin.destroy          = plugin_destroy;
  t->plugin.activate         = plugin_activate;
  t->plugin.deactivate       = plugin_deactivate;
  t->plugin.start_processing = plugin_start_processing;
  t->plugin.stop_processing  = plugin_stop_processing;
  t->plugin.reset            = plugin_reset;
  t->plugin.process          = plugin_process;
  t->plugin.get_extension    = plugin_get_extension;
  t->plugin.on_main_thread   = plugin_on_main_thread;
  return &t->plugin;
}

static const clap_plugin_factory_t factory = {
  factory_count, factory_descriptor, factory_create,
};

static bool
entry_init(const char* plugin_path)
{
  (void)plugin_path;
  return true;
}

static void
entry_deinit(void)
{
}

static const void*
entry_get_factory(const char* factory_id)
{
  /* Only the plug-in factory is served; a NULL or unknown id gets NULL. */
  return factory_id && strcmp(factory_id, CLAP_PLUGIN_FACTORY_ID) == 0
           ? &factory
           : NULL;
}

/* The one symbol a CLAP host looks up in the library; default visibility keeps it exported. */
__attribute__((visibility("default"))) const clap_plugin_entry_t clap_entry = {
  TAVIK_CLAP_VERSION_INIT, entry_init, entry_deinit, entry_get_factory,
};
