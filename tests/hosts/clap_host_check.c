/* A minimal CLAP host: loads an installed Tavik.clap the way a host does,
   in the order the format prescribes, and runs the click through it.
   Usage: clap_host_check <path/Tavik.clap>   Exits 0 when all is well. */
#define _POSIX_C_SOURCE 200809L

#include "clap_abi.h"
#include "host_check.h"

#include <dlfcn.h>

/* A fault after which the host cannot go on. */
#define REQUIRE(cond, ...)     \
  do {                         \
    if (!(cond)) {             \
      EXPECT(0, __VA_ARGS__);  \
      return 1;                \
    }                          \
  } while (0)

/* ---- what the host offers: nothing beyond the core ----------------------*/

static const void*
host_get_extension(const clap_host_t* host, const char* id)
{
  (void)host;
  (void)id;
  /* Returning NULL for every id tells the plug-in that the host supports no extension, so it has
     to work with the core host calls alone. */
  return NULL;
}

/* Serves as all three request callbacks in the host below. check() drives activation and
   processing itself, so requests to restart, to process or for a callback are ignored. */
static void
host_request(const clap_host_t* host)
{
  (void)host;
}

/* Its field order must follow clap_host_t in clap_abi.h: the version, the host data, name, vendor,
   url and version strings, then get_extension and the three request callbacks. create_plugin gets
   this static struct, so it outlives the plug-in. */
static const clap_host_t host = {
  TAVIK_CLAP_VERSION_INIT, NULL, "vk_installer host check", "Vornak",
  "https://vornak.example", "1.0.0", host_get_extension, host_request,
  host_request, host_request,
};

/* ---- event lists --------------------------------------------------------*/

typedef struct {
  /* Borrowed pointers. The list does not own the events; they live on run_click's stack for the
     whole process call. */
  const clap_event_header_t* const* events;
  uint32_t                          n;
} EventList;

/* The plug-in calls this through clap_input_events_t, whose ctx points at an EventList set up in
   run_click. */
static uint32_t
events_size(const clap_input_events_t* list)
{
  return ((const EventList*)list->ctx)->n;
}

static const clap_event_header_t*
events_get(const clap_input_events_t* list, uint32_t index)
{
  const EventList* l = (const EventList*)list->ctx;
  /* An index at or past n yields NULL instead of reading past the array. */
  return index < l->n ? l->events[index] : NULL;
}

/* Accepts and discards whatever the plug-in emits. Returning true reports each push as taken, so
   the plug-in does not see a full list. */
static bool
events_push(const clap_output_events_t* list, const clap_event_header_t* ev)
{
  (void)list;
  (void)ev;
  return true;
}

static clap_event_param_value_t
param_event(clap_id id, double value)
{
  clap_event_param_value_t ev;
  /* Zeroing first leaves the time and flags at 0, so each event lands on frame 0 of its block. */
  memset(&ev, 0, sizeof(ev));
  /* The size must be that of the whole value event, so the plug-in can read past the header. */
  ev.header.size     = sizeof(ev);
  ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
  ev.header.type     = CLAP_EVENT_PARAM_VALUE;
  ev.param_id        = id;
  /* -1 in note, port, channel and key is the wildcard: the value applies to the parameter as a
     whole, not to one note. */
  ev.note_id         = -1;
  ev.port_index      = -1;
  ev.channel         = -1;
  ev.key             = -1;
  ev.value           = value;
  return ev;
}

/* ---- checks -------------------------------------------------------------*/

static int
has_feature(const clap_plugin_descriptor_t* d, const char* feature)
{
  /* Stops at a NULL features array or at the array's NULL terminator. It returns 1 on the first
     exact match. */
  for (const char* const* f = d->features; f && *f; ++f) {
    if (strcmp(*f, feature) == 0) {
      return 1;
    }
  }
  return 0;
}

static void
check_ports(const clap_plugin_t* plugin)
{
  const clap_plugin_audio_ports_t* ports =
    (const clap_plugin_audio_ports_t*)plugin->get_extension(plugin,
                                                           CLAP_EXT_AUDIO_PORTS);
  EXPECT(ports, "no audio-ports extension");
  if (!ports) {
    return;
  }
  /* is_input runs 1 then 0, so the input side is checked before the output side. */
  for (int is_input = 1; is_input >= 0; --is_input) {
    const char*            side = is_input ? "input" : "output";
    clap_audio_port_info_t info;
    memset(&info, 0, sizeof(info));
    /* count is called twice: once for the test and once for the message. */
    EXPECT(ports->count(plugin, is_input) == 1, "%s ports: %u, expected 1",
           side, ports->count(plugin, is_input));
    /* info was zeroed, so a port_type the plug-in leaves NULL prints as untyped. */
    if (ports->get(plugin, 0, is_input, &info)) {
      printf("audio %s port: \"%s\", %u channels, %s%s\n", side, info.name,
             info.channel_count, info.port_type ? info.port_type : "(untyped)",
             info.flags & CLAP_AUDIO_PORT_IS_MAIN ? ", main" : "");
      EXPECT(info.channel_count == 2, "%s port is not stereo", side);
    } else {
      EXPECT(0, "cannot describe the %s port", side);
    }
  }
}

/* Finds the parameters by name, prints them, and returns their ids. */
static int
find_params(const clap_plugin_t* plugin, clap_id ids[3])
{
  /* The order matters: ids[w] receives the id of wanted[w], and run_click sends delay, feedback
     and mix by ids[0], ids[1] and ids[2]. */
  static const char* const wanted[3] = {"Delay", "Feedback", "Mix"};
  const clap_plugin_params_t* params =
    (const clap_plugin_params_t*)plugin->get_extension(plugin, CLAP_EXT_PARAMS);
  EXPECT(params, "no params extension");
  if (!params) {
    return 0;
  }
  /* CLAP_INVALID_ID marks a name not yet seen, so a missing parameter is caught after the scan. */
  for (int w = 0; w < 3; ++w) {
    ids[w] = CLAP_INVALID_ID;
  }
  const uint32_t n = params->count(plugin);
  for (uint32_t i = 0; i < n; ++i) {
    clap_param_info_t info;
    /* Indices the plug-in cannot describe are skipped, not counted as faults. */
    if (!params->get_info(plugin, i, &info)) {
      continue;
    }
    double value = 0.0;
    /* If get_value fails, value keeps 0.0 and prints as "now 0". */
    params->get_value(plugin, info.id, &value);
    printf("param %u \"%s\": %g to %g, default %g, now %g\n", info.id,
           info.name, info.min_value, info.max_value, info.default_value, value);
    /* If two parameters share a name, the later one's id is kept. */
    for (int w = 0; w < 3; ++w) {
      if (strcmp(info.name, wanted[w]) == 0) {
        ids[w] = info.id;
      }
    }
  }
  int ok = 1;
  /* Every missing name is reported separately before 0 is returned. */
  for (int w = 0; w < 3; ++w) {
    EXPECT(ids[w] != CLAP_INVALID_ID, "no parameter named %s", wanted[w]);
    ok = ok && ids[w] != CLAP_INVALID_ID;
  }
  return ok;
}

static void
run_click(const clap_plugin_t* plugin, const clap_id ids[3])
{
  /* Static arrays of CLICK_FRAMES = 512 * 4 = 2048 floats per channel. They start zeroed and stay
     off the stack. */
  static float in_l[CLICK_FRAMES], in_r[CLICK_FRAMES];
  static float out_l[CLICK_FRAMES], out_r[CLICK_FRAMES];
  float*       in[2]  = {in_l, in_r};
  float*       out[2] = {out_l, out_r};
  click_fill(in);

  /* The settings arrive as events at the start of the first block. */
  const clap_event_param_value_t settings[3] = {
    param_event(ids[0], CLICK_DELAY_MS),
    param_event(ids[1], CLICK_FEEDBACK),
    param_event(ids[2], CLICK_MIX),
  };
  /* Only block 0 receives these three headers; later blocks get an empty list. */
  const clap_event_header_t* first[3] = {&settings[0].header,
                                         &settings[1].header,
                                         &settings[2].header};
  printf("set by events at frame 0: delay %g ms, feedback %g, mix %g\n",
         CLICK_DELAY_MS, CLICK_FEEDBACK, CLICK_MIX);

  /* Four blocks of 512 frames start at at = 0, 512, 1024 and 1536. Each block's buffers point into
     that slice of the whole arrays. */
  for (int b = 0; b < CLICK_BLOCKS; ++b) {
    const int           at        = b * CLICK_BLOCK;
    float*              bin[2]    = {in_l + at, in_r + at};
    float*              bout[2]   = {out_l + at, out_r + at};
    /* The fields are data32, data64, channel_count, latency and constant_mask. A zero mask says
       that no channel is constant. */
    clap_audio_buffer_t inputs    = {bin, NULL, 2, 0, 0};
    clap_audio_buffer_t outputs   = {bout, NULL, 2, 0, 0};
    /* The count is 3 on the first block and 0 after, so the settings are sent exactly once. */
    EventList           list      = {first, b == 0 ? 3u : 0u};
    clap_input_events_t in_events = {&list, events_size, events_get};
    clap_output_events_t out_events = {NULL, events_push};

    clap_process_t process;
    memset(&process, 0, sizeof(process));
    /* steady_time counts frames from the start; for example, block 2 begins at 1024. */
    process.steady_time         = at;
    process.frames_count        = CLICK_BLOCK;
    process.audio_inputs        = &inputs;
    process.audio_outputs       = &outputs;
    process.audio_inputs_count  = 1;
    process.audio_outputs_count = 1;
    process.in_events           = &in_events;
    process.out_events          = &out_events;
    const clap_process_status status = plugin->process(plugin, &process);
    /* Only CLAP_PROCESS_ERROR counts as a fault; any other status is accepted. */
    EXPECT(status != CLAP_PROCESS_ERROR, "process failed on block %d", b);
  }
  printf("processed %d blocks of %d frames at %d Hz\n", CLICK_BLOCKS,
         CLICK_BLOCK, CLICK_RATE);
  /* The echo is 20 ms * 48000 / 1000 = 960 frames. Left should hold 0.5 at 100 and 0.5 at 1060,
     and right 0.25 at 300 and 0.25 at 1260. Both echoes fall in block 2, so the delay line must
     carry across block boundaries. */
  click_verify(out);
}

static int
check(const char* path)
{
  /* RTLD_NOW resolves every symbol at load, so an unresolved one fails here. RTLD_LOCAL keeps the
     plug-in's symbols out of the global namespace. */
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  REQUIRE(lib, "cannot load: %s", dlerror());
  const clap_plugin_entry_t* entry =
    (const clap_plugin_entry_t*)dlsym(lib, "clap_entry");
  /* REQUIRE returns from check at once. check runs in the child made by host_isolated, and that
     child then exits. */
  REQUIRE(entry, "no clap_entry: %s", dlerror());
  printf("clap_entry: CLAP %u.%u.%u\n", entry->clap_version.major,
         entry->clap_version.minor, entry->clap_version.revision);
  /* Only a CLAP 1.x entry is accepted. */
  REQUIRE(entry->clap_version.major == 1, "not a CLAP 1.x entry");
  /* init gets the bundle path and must succeed before get_factory is used. */
  REQUIRE(entry->init(path), "clap_entry.init failed");

  const clap_plugin_factory_t* factory =
    (const clap_plugin_factory_t*)entry->get_factory(CLAP_PLUGIN_FACTORY_ID);
  /* A missing factory is counted but does not return, so deinit and dlclose still run. */
  EXPECT(factory, "no plug-in factory");
  const clap_plugin_descriptor_t* desc = NULL;
  if (factory) {
    EXPECT(factory->get_plugin_count(factory) == 1, "the factory offers %u "
           "plug-ins, expected 1", factory->get_plugin_count(factory));
    desc = factory->get_plugin_descriptor(factory, 0);
    EXPECT(desc, "no descriptor for plug-in 0");
  }
  if (desc) {
    printf("plug-in: %s \"%s\" %s by %s, features:", desc->id, desc->name,
           desc->version, desc->vendor);
    for (const char* const* f = desc->features; f && *f; ++f) {
      printf(" %s", *f);
    }
    printf("\n");
    EXPECT(strcmp(desc->name, "Tavik") == 0, "name is not Tavik");
    EXPECT(strcmp(desc->version, "1.4.0") == 0, "version is not 1.4.0");
    EXPECT(has_feature(desc, "audio-effect") && has_feature(desc, "delay") &&
             has_feature(desc, "stereo"),
           "features lack audio-effect, delay or stereo");

    /* Lifecycle order: create_plugin, then init, then extension queries, activate and
       start_processing, then processing. Teardown runs each undo step only if its matching setup
       step succeeded. */
    const clap_plugin_t* plugin = factory->create_plugin(factory, &host, desc->id);
    EXPECT(plugin, "create_plugin failed");
    if (plugin && plugin->init(plugin)) {
      clap_id ids[3];
      check_ports(plugin);
      const int have_params = find_params(plugin, ids);
      /* The arguments are a 48000 Hz sample rate, at least 1 frame and at most 512 frames per
         process call. */
      if (!plugin->activate(plugin, CLICK_RATE, 1, CLICK_BLOCK)) {
        EXPECT(0, "activate failed");
      } else {
        if (!plugin->start_processing(plugin)) {
          EXPECT(0, "start_processing failed");
        } else {
          /* Without all three ids the settings cannot be sent, so the click is skipped;
             find_params has already counted each missing name. */
          if (have_params) {
            run_click(plugin, ids);
          }
          plugin->stop_processing(plugin);
        }
        plugin->deactivate(plugin);
      }
    } else if (plugin) {
      EXPECT(0, "plugin.init failed");
    }
    if (plugin) {
      /* destroy also runs when init failed, since the plug-in was still created. */
      plugin->destroy(plugin);
    }
  }
  /* deinit comes after the plug-in is destroyed, and the library is closed only after that. */
  entry->deinit();
  dlclose(lib);
  /* failures counts every EXPECT in this process; the result becomes the child's exit status. */
  return failures ? 1 : 0;
}

int
main(int argc, char** argv)
{
  /* host_main checks the argument count, exits with 77 when nothing is installed at the path, and
     runs check in a child process. */
  return host_main(argc, argv, "CLAP", "Tavik.clap", check);
}
