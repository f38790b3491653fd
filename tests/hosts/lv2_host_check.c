/* An LV2 host through lilv: loads the installed Tavik.lv2 bundle alone (not
   whatever else LV2_PATH holds), instantiates the plug-in from the library
   its manifest names, and runs the click through it.
   Usage: lv2_host_check <path/Tavik.lv2>   Exits 0 when all is well. */
#define _POSIX_C_SOURCE 200809L

#include "host_check.h"

#include <lilv/lilv.h>

/* The bundle must declare a plug-in with exactly this URI; the lookup in check matches it as a
   whole. */
#define TAVIK_URI "https://vornak.example/plugins/tavik"

/* Finds a port by the symbol the bundle's description gives it. An absent symbol counts a fault
   and returns UINT32_MAX as the no-port marker. */
static uint32_t
port_index(LilvWorld* world, const LilvPlugin* plugin, const char* symbol)
{
  LilvNode*       sym  = lilv_new_string(world, symbol);
  const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, sym);
  /* The symbol node serves only this lookup and is freed right after it. */
  lilv_node_free(sym);
  EXPECT(port, "no port with the symbol %s", symbol);
  return port ? lilv_port_get_index(plugin, port) : UINT32_MAX;
}

static void
run_click(LilvWorld* world, const LilvPlugin* plugin, LilvInstance* instance)
{
  static float in_l[CLICK_FRAMES], in_r[CLICK_FRAMES];
  static float out_l[CLICK_FRAMES], out_r[CLICK_FRAMES];
  float*       in[2]  = {in_l, in_r};
  float*       out[2] = {out_l, out_r};
  float        controls[3] = {(float)CLICK_DELAY_MS, (float)CLICK_FEEDBACK,
                              (float)CLICK_MIX};
  static const char* const audio[4] = {"in_l", "in_r", "out_l", "out_r"};
  static const char* const control[3] = {"delay", "feedback", "mix"};
  uint32_t audio_port[4];

  /* Every port is looked up before anything runs, so each missing symbol is reported. */
  for (int i = 0; i < 4; ++i) {
    audio_port[i] = port_index(world, plugin, audio[i]);
  }
  for (int i = 0; i < 3; ++i) {
    const uint32_t p = port_index(world, plugin, control[i]);
    if (p != UINT32_MAX) {
      /* Control ports stay connected to controls[] for the whole run. The array lives until
         run_click returns, which is after deactivate. */
      lilv_instance_connect_port(instance, p, &controls[i]);
    }
  }
  /* failures is the process-wide count, so a wrong name reported in check also stops the run here,
     as does any missing port. */
  if (failures) {
    return;
  }
  printf("set control ports: delay %g ms, feedback %g, mix %g\n",
         CLICK_DELAY_MS, CLICK_FEEDBACK, CLICK_MIX);
  click_fill(in);

  /* activate comes before the first run and deactivate after the last. */
  lilv_instance_activate(instance);
  for (int b = 0; b < CLICK_BLOCKS; ++b) {
    const int at = b * CLICK_BLOCK;
    /* The audio ports are reconnected on each block to the next 512-frame slice, because each run
       reads and writes from the start of whatever is connected. */
    lilv_instance_connect_port(instance, audio_port[0], in_l + at);
    lilv_instance_connect_port(instance, audio_port[1], in_r + at);
    lilv_instance_connect_port(instance, audio_port[2], out_l + at);
    lilv_instance_connect_port(instance, audio_port[3], out_r + at);
    lilv_instance_run(instance, CLICK_BLOCK);
  }
  lilv_instance_deactivate(instance);
  printf("processed %d blocks of %d frames at %d Hz\n", CLICK_BLOCKS,
         CLICK_BLOCK, CLICK_RATE);
  click_verify(out);
}

static int
check(const char* bundle_path)
{
  /* lilv wants the bundle as a directory URI, with its closing slash. */
  const size_t len  = strlen(bundle_path);
  /* len + 2 leaves room for an added slash and the terminator; for example, an 8-character path
     needs 10 bytes. */
  char*        path = (char*)malloc(len + 2);
  memcpy(path, bundle_path, len + 1);
  /* An empty path also gets a slash. */
  if (len == 0 || path[len - 1] != '/') {
    strcat(path, "/");
  }

  LilvWorld* world  = lilv_world_new();
  LilvNode*  bundle = lilv_new_file_uri(world, NULL, path);
  LilvNode*  uri    = lilv_new_uri(world, TAVIK_URI);
  /* Only this bundle is loaded into the world, so the URI lookup below can find only a plug-in
     that the bundle declares. */
  lilv_world_load_bundle(world, bundle);

  const LilvPlugin* plugin =
    lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
  EXPECT(plugin, "the bundle declares no plug-in %s", TAVIK_URI);
  if (plugin) {
    LilvNode* name = lilv_plugin_get_name(plugin);
    printf("plug-in: %s \"%s\", %u ports, library %s\n", TAVIK_URI,
           name ? lilv_node_as_string(name) : "(unnamed)",
           lilv_plugin_get_num_ports(plugin),
           lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)));
    EXPECT(name && strcmp(lilv_node_as_string(name), "Tavik") == 0,
           "name is not Tavik");
    /* The node returned by lilv_plugin_get_name belongs to the caller, so it is freed here. */
    lilv_node_free(name);

    /* The NULL features list means the host offers the plug-in no LV2 features. */
    LilvInstance* instance = lilv_plugin_instantiate(plugin, CLICK_RATE, NULL);
    EXPECT(instance, "cannot instantiate the plug-in from its library");
    if (instance) {
      run_click(world, plugin, instance);
      lilv_instance_free(instance);
    }
  }

  /* The nodes made from the world are freed before the world itself. */
  lilv_node_free(uri);
  lilv_node_free(bundle);
  lilv_world_free(world);
  free(path);
  return failures ? 1 : 0;
}

int
main(int argc, char** argv)
{
  return host_main(argc, argv, "LV2", "Tavik.lv2", check);
}
