/* The part of the CLAP plug-in ABI (version 1.x) that Tavik and its test host
   use, declared here because Debian carries no headers for it.

   Layouts follow the published MIT-licensed headers of the format
   (include/clap/: version.h, entry.h, plugin.h, host.h, process.h,
   audio-buffer.h, events.h, factory/plugin-factory.h, ext/audio-ports.h,
   ext/params.h, id.h, string-sizes.h). Every struct here must keep its
   members in exactly that order and with exactly those types: a host reads
   them by offset. On Linux the calling convention is the platform's own, and
   the structs use natural alignment. Only what is used is declared; members
   this code never touches are still present where the layout needs them. */
#ifndef TAVIK_CLAP_ABI_H
#define TAVIK_CLAP_ABI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct clap_version {
  uint32_t major; /* 1 for every release of the stable ABI */
  uint32_t minor;
  uint32_t revision;
} clap_version_t;

#define TAVIK_CLAP_VERSION_INIT {1u, 2u, 2u}

typedef uint32_t clap_id;
#define CLAP_INVALID_ID UINT32_MAX

enum {
  CLAP_NAME_SIZE = 256,
  CLAP_PATH_SIZE = 1024,
};

/* ---- host ---------------------------------------------------------------*/

typedef struct clap_host {
  clap_version_t clap_version;
  void*          host_data;
  const char*    name;
  const char*    vendor;
  const char*    url;
  const char*    version;
  const void* (*get_extension)(const struct clap_host* host, const char* id);
  void (*request_restart)(const struct clap_host* host);
  void (*request_process)(const struct clap_host* host);
  void (*request_callback)(const struct clap_host* host);
} clap_host_t;

/* ---- events -------------------------------------------------------------*/

typedef struct clap_event_header {
  uint32_t size; /* of the whole event, header included */
  uint32_t time; /* frame offset within the block */
  uint16_t space_id;
  uint16_t type;
  uint32_t flags;
} clap_event_header_t;

#define CLAP_CORE_EVENT_SPACE_ID 0
#define CLAP_EVENT_PARAM_VALUE   5

typedef struct clap_event_param_value {
  clap_event_header_t header;
  clap_id             param_id;
  void*               cookie;
  int32_t             note_id;
  int16_t             port_index;
  int16_t             channel;
  int16_t             key;
  double              value;
} clap_event_param_value_t;

typedef struct clap_input_events {
  void* ctx;
  uint32_t (*size)(const struct clap_input_events* list);
  const clap_event_header_t* (*get)(const struct clap_input_events* list,
                                    uint32_t                        index);
} clap_input_events_t;

typedef struct clap_output_events {
  void* ctx;
  bool (*try_push)(const struct clap_output_events* list,
                   const clap_event_header_t*       event);
} clap_output_events_t;

/* ---- process ------------------------------------------------------------*/

typedef struct clap_audio_buffer {
  float**  data32; /* one pointer per channel */
  double** data64;
  uint32_t channel_count;
  uint32_t latency;
  uint64_t constant_mask;
} clap_audio_buffer_t;

/* Transport is passed by pointer only; its contents are not read here. */
typedef struct clap_event_transport clap_event_transport_t;

typedef int32_t clap_process_status;
enum {
  CLAP_PROCESS_ERROR    = 0,
  CLAP_PROCESS_CONTINUE = 1,
};

typedef struct clap_process {
  int64_t                       steady_time;
  uint32_t                      frames_count;
  const clap_event_transport_t* transport;
  const clap_audio_buffer_t*    audio_inputs;
  clap_audio_buffer_t*          audio_outputs;
  uint32_t                      audio_inputs_count;
  uint32_t                      audio_outputs_count;
  const clap_input_events_t*    in_events;
  const clap_output_events_t*   out_events;
} clap_process_t;

/* ---- plug-in ------------------------------------------------------------*/

typedef struct clap_plugin_descriptor {
  clap_version_t     clap_version;
  const char*        id;
  const char*        name;
  const char*        vendor;
  const char*        url;
  const char*        manual_url;
  const char*        support_url;
  const char*        version;
  const char*        description;
  const char* const* features; /* NULL-terminated */
} clap_plugin_descriptor_t;

typedef struct clap_plugin {
  const clap_plugin_descriptor_t* desc;
  void*                           plugin_data;
  bool (*init)(const struct clap_plugin* plugin);
  void (*destroy)(const struct clap_plugin* plugin);
  bool (*activate)(const struct clap_plugin* plugin,
                   double                    sample_rate,
                   uint32_t                  min_frames_count,
                   uint32_t                  max_frames_count);
  void (*deactivate)(const struct clap_plugin* plugin);
  bool (*start_processing)(const struct clap_plugin* plugin);
  void (*stop_processing)(const struct clap_plugin* plugin);
  void (*reset)(const struct clap_plugin* plugin);
  clap_process_status (*process)(const struct clap_plugin* plugin,
                                 const clap_process_t*     process);
  const void* (*get_extension)(const struct clap_plugin* plugin,
                               const char*               id);
  void (*on_main_thread)(const struct clap_plugin* plugin);
} clap_plugin_t;

/* ---- factory and entry --------------------------------------------------*/

#define CLAP_PLUGIN_FACTORY_ID "clap.plugin-factory"

typedef struct clap_plugin_factory {
  uint32_t (*get_plugin_count)(const struct clap_plugin_factory* factory);
  const clap_plugin_descriptor_t* (*get_plugin_descriptor)(
    const struct clap_plugin_factory* factory, uint32_t index);
  const clap_plugin_t* (*create_plugin)(
    const struct clap_plugin_factory* factory,
    const clap_host_t*                host,
    const char*                       plugin_id);
} clap_plugin_factory_t;

typedef struct clap_plugin_entry {
  clap_version_t clap_version;
  bool (*init)(const char* plugin_path);
  void (*deinit)(void);
  const void* (*get_factory)(const char* factory_id);
} clap_plugin_entry_t;

/* ---- extension: audio ports ---------------------------------------------*/

#define CLAP_EXT_AUDIO_PORTS "clap.audio-ports"
#define CLAP_PORT_STEREO     "stereo"

enum {
  CLAP_AUDIO_PORT_IS_MAIN = 1 << 0,
};

typedef struct clap_audio_port_info {
  clap_id     id;
  char        name[CLAP_NAME_SIZE];
  uint32_t    flags;
  uint32_t    channel_count;
  const char* port_type;
  clap_id     in_place_pair;
} clap_audio_port_info_t;

typedef struct clap_plugin_audio_ports {
  uint32_t (*count)(const clap_plugin_t* plugin, bool is_input);
  bool (*get)(const clap_plugin_t*    plugin,
              uint32_t                index,
              bool                    is_input,
              clap_audio_port_info_t* info);
} clap_plugin_audio_ports_t;

/* ---- extension: parameters ----------------------------------------------*/

#define CLAP_EXT_PARAMS "clap.params"

enum {
  CLAP_PARAM_IS_AUTOMATABLE = 1 << 5,
};

typedef struct clap_param_info {
  clap_id  id;
  uint32_t flags;
  void*    cookie;
  char     name[CLAP_NAME_SIZE];
  char     module[CLAP_PATH_SIZE];
  double   min_value;
  double   max_value;
  double   default_value;
} clap_param_info_t;

typedef struct clap_plugin_params {
  uint32_t (*count)(const clap_plugin_t* plugin);
  bool (*get_info)(const clap_plugin_t* plugin,
                   uint32_t             param_index,
                   clap_param_info_t*   param_info);
  bool (*get_value)(const clap_plugin_t* plugin,
                    clap_id              param_id,
                    double*              out_value);
  bool (*value_to_text)(const clap_plugin_t* plugin,
                        clap_id              param_id,
                        double               value,
                        char*                out_buffer,
                        uint32_t             out_buffer_capacity);
  bool (*text_to_value)(const clap_plugin_t* plugin,
                        clap_id              param_id,
                        const char*          param_value_text,
                        double*              out_value);
  void (*flush)(const clap_plugin_t*        plugin,
                const clap_input_events_t*  in,
                const clap_output_events_t* out);
} clap_plugin_params_t;

/* Sizes and offsets a 64-bit host expects, worked out from the published
   headers. The plug-in and the test host share this file, so a slip here
   would go unnoticed by both; these fail the build instead. */
#if defined(__x86_64__)
#define TAVIK_CLAP_EXPECT(name, cond) typedef char tavik_clap_##name[(cond) ? 1 : -1]
TAVIK_CLAP_EXPECT(version, sizeof(clap_version_t) == 12);
TAVIK_CLAP_EXPECT(host, sizeof(clap_host_t) == 88);
TAVIK_CLAP_EXPECT(event_header, sizeof(clap_event_header_t) == 16);
TAVIK_CLAP_EXPECT(param_value, sizeof(clap_event_param_value_t) == 56 &&
                                 offsetof(clap_event_param_value_t, value) == 48);
TAVIK_CLAP_EXPECT(audio_buffer, sizeof(clap_audio_buffer_t) == 32);
TAVIK_CLAP_EXPECT(process, sizeof(clap_process_t) == 64 &&
                             offsetof(clap_process_t, in_events) == 48);
TAVIK_CLAP_EXPECT(descriptor, sizeof(clap_plugin_descriptor_t) == 88 &&
                                offsetof(clap_plugin_descriptor_t, features) == 80);
TAVIK_CLAP_EXPECT(plugin, sizeof(clap_plugin_t) == 96 &&
                            offsetof(clap_plugin_t, process) == 72);
TAVIK_CLAP_EXPECT(entry, sizeof(clap_plugin_entry_t) == 40);
TAVIK_CLAP_EXPECT(port_info, sizeof(clap_audio_port_info_t) == 288 &&
                               offsetof(clap_audio_port_info_t, port_type) == 272);
TAVIK_CLAP_EXPECT(param_info, sizeof(clap_param_info_t) == 1320 &&
                                offsetof(clap_param_info_t, min_value) == 1296);
#undef TAVIK_CLAP_EXPECT
#endif

#ifdef __cplusplus
}
#endif

#endif
