/* Loads the shipped libTavik.so the way a host does and checks the delay's
   output sample by sample. Usage: tavik_sample_dsp_test <path/libTavik.so> */
#define _POSIX_C_SOURCE 200809L

#include "tavik.h"

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"

typedef const LV2_Descriptor* (*DescriptorFn)(uint32_t);
typedef const LV2UI_Descriptor* (*UiDescriptorFn)(uint32_t);

static DescriptorFn   get_descriptor;
static UiDescriptorFn get_ui_descriptor;

typedef struct {
  const LV2_Descriptor* d;
  LV2_Handle            h;
  float                 control[TAVIK_N_CONTROLS];
} Inst;

static int
make(Inst* in, double rate, float delay_ms, float feedback, float mix)
{
  memset(in, 0, sizeof(*in));
  in->d = get_descriptor(0);
  in->h = in->d->instantiate(in->d, rate, "/nonexistent/", NULL);
  if (!in->h) {
    return 0;
  }
  in->control[0] = delay_ms;
  in->control[1] = feedback;
  in->control[2] = mix;
  for (int i = 0; i < TAVIK_N_CONTROLS; ++i) {
    in->d->connect_port(in->h, (uint32_t)(TAVIK_FIRST_CONTROL + i),
                        &in->control[i]);
  }
  in->d->activate(in->h);
  return 1;
}

static void
destroy(Inst* in)
{
  if (in->h) {
    if (in->d->deactivate) {
      in->d->deactivate(in->h);
    }
    in->d->cleanup(in->h);
  }
  in->h = NULL;
}

/* Runs n samples split into blocks of the given sizes (cycled), reconnecting
   the audio ports for every block as hosts may. */
static void
process(Inst*           in,
        const float*    in_l,
        const float*    in_r,
        float*          out_l,
        float*          out_r,
        size_t          n,
        const uint32_t* blocks,
        size_t          n_blocks)
{
  size_t off = 0;
  size_t k   = 0;
  while (off < n) {
    uint32_t len = blocks[k++ % n_blocks];
    if (len > n - off) {
      len = (uint32_t)(n - off);
    }
    in->d->connect_port(in->h, TAVIK_IN_L, (void*)(in_l + off));
    in->d->connect_port(in->h, TAVIK_IN_R, (void*)(in_r + off));
    in->d->connect_port(in->h, TAVIK_OUT_L, out_l + off);
    in->d->connect_port(in->h, TAVIK_OUT_R, out_r + off);
    in->d->run(in->h, len);
    off += len;
  }
}

static float*
zeros(size_t n)
{
  float* p = (float*)calloc(n, sizeof(float));
  if (!p) {
    fprintf(stderr, "out of memory\n");
    exit(1);
  }
  return p;
}

/* Reports the first sample that differs by more than tol. */
static void
expect_signal(const char* what, const float* got, const float* want,
              size_t n, float tol)
{
  for (size_t i = 0; i < n; ++i) {
    if (!(fabsf(got[i] - want[i]) <= tol)) {
      CHECK(0, "%s: sample %zu is %.9g, expected %.9g", what, i,
            (double)got[i], (double)want[i]);
      return;
    }
  }
}

static const uint32_t odd_blocks[] = {1, 7, 0, 64, 1000, 4096, 13, 0, 333, 2};

static void
test_descriptors(void)
{
  const LV2_Descriptor* d = get_descriptor(0);
  CHECK(d != NULL, "lv2_descriptor(0) is NULL");
  if (d) {
    CHECK(d->URI && !strcmp(d->URI, TAVIK_URI), "plugin URI is %s",
          d->URI ? d->URI : "(null)");
    CHECK(d->instantiate && d->connect_port && d->run && d->cleanup,
          "plugin descriptor lacks a required callback");
    CHECK(d->instantiate(d, 0.0, "/nonexistent/", NULL) == NULL,
          "instantiate accepted a sample rate of 0");
  }
  CHECK(get_descriptor(1) == NULL, "lv2_descriptor(1) is not NULL");

  const LV2UI_Descriptor* u = get_ui_descriptor(0);
  CHECK(u != NULL, "lv2ui_descriptor(0) is NULL");
  if (u) {
    CHECK(u->URI && !strcmp(u->URI, TAVIK_UI_URI), "UI URI is %s",
          u->URI ? u->URI : "(null)");
    const void* idle = u->extension_data
                         ? u->extension_data(LV2_UI__idleInterface)
                         : NULL;
    CHECK(idle != NULL, "UI does not offer the idle interface");
  }
  CHECK(get_ui_descriptor(1) == NULL, "lv2ui_descriptor(1) is not NULL");
}

/* An impulse per channel, at different times and levels so a channel mix-up
   shows, must come back as dry, then wet, then wet*fb, wet*fb^2 ... */
static void
test_impulse_echoes(void)
{
  const double rate = 48000.0;
  const float  fb = 0.5f, mix = 0.25f;
  const size_t d = 12000; /* 250 ms */
  const size_t at_l = 100, at_r = 300;
  const float  amp_l = 1.0f, amp_r = -0.5f;
  const size_t n = at_r + 3 * d + 500;

  Inst in;
  if (!make(&in, rate, 250.0f, fb, mix)) {
    CHECK(0, "instantiate at 48 kHz failed");
    return;
  }
  float *il = zeros(n), *ir = zeros(n), *ol = zeros(n), *orr = zeros(n);
  float *wl = zeros(n), *wr = zeros(n);
  il[at_l] = amp_l;
  ir[at_r] = amp_r;
  wl[at_l] = amp_l * (1.0f - mix);
  wr[at_r] = amp_r * (1.0f - mix);
  float g = mix;
  for (size_t k = 1; at_r + k * d < n; ++k, g *= fb) {
    wl[at_l + k * d] = amp_l * g;
    wr[at_r + k * d] = amp_r * g;
  }

  process(&in, il, ir, ol, orr, n, odd_blocks,
          sizeof(odd_blocks) / sizeof(odd_blocks[0]));
  expect_signal("impulse, left", ol, wl, n, 1e-6f);
  expect_signal("impulse, right", orr, wr, n, 1e-6f);

  destroy(&in);
  free(il), free(ir), free(ol), free(orr), free(wl), free(wr);
}

/* The delay in samples follows the sample rate given at instantiate. */
static void
test_other_rate(void)
{
  const size_t n = 2000;
  Inst in;
  if (!make(&in, 44100.0, 10.0f, 0.0f, 1.0f)) {
    CHECK(0, "instantiate at 44.1 kHz failed");
    return;
  }
  float *il = zeros(n), *ir = zeros(n), *ol = zeros(n), *orr = zeros(n);
  float *want = zeros(n);
  il[5] = ir[5] = 1.0f;
  want[5 + 441] = 1.0f; /* fully wet: no dry impulse, one echo */
  const uint32_t all[] = {(uint32_t)n};
  process(&in, il, ir, ol, orr, n, all, 1);
  expect_signal("44.1 kHz, left", ol, want, n, 1e-6f);
  expect_signal("44.1 kHz, right", orr, want, n, 1e-6f);
  destroy(&in);
  free(il), free(ir), free(ol), free(orr), free(want);
}

/* How the host slices the stream, and whether it processes in place, must
   not change a single bit of the output. Runs past the end of the ring. */
static void
test_block_independence(void)
{
  const size_t n = 230000; /* more than the 96001-sample ring at 48 kHz */
  float *il = zeros(n), *ir = zeros(n);
  uint32_t seed = 12345u;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    il[i] = (float)(seed >> 8) / 16777216.0f - 0.5f;
    seed = seed * 1664525u + 1013904223u;
    ir[i] = (float)(seed >> 8) / 16777216.0f - 0.5f;
  }

  const uint32_t whole[] = {(uint32_t)n};
  const uint32_t single[] = {1};
  float* ref_l = zeros(n);
  float* ref_r = zeros(n);
  Inst   in;
  if (!make(&in, 48000.0, 1999.0f, 0.95f, 0.6f)) {
    CHECK(0, "instantiate failed");
    return;
  }
  process(&in, il, ir, ref_l, ref_r, n, whole, 1);
  destroy(&in);

  int finite = 1;
  for (size_t i = 0; i < n; ++i) {
    finite &= isfinite(ref_l[i]) && isfinite(ref_r[i]) &&
              fabsf(ref_l[i]) < 20.0f && fabsf(ref_r[i]) < 20.0f;
  }
  CHECK(finite, "output with maximum feedback is not finite and bounded");

  float* ol = zeros(n);
  float* orr = zeros(n);
  make(&in, 48000.0, 1999.0f, 0.95f, 0.6f);
  process(&in, il, ir, ol, orr, n, single, 1);
  destroy(&in);
  CHECK(!memcmp(ol, ref_l, n * sizeof(float)) &&
          !memcmp(orr, ref_r, n * sizeof(float)),
        "one-sample blocks give different output");

  make(&in, 48000.0, 1999.0f, 0.95f, 0.6f);
  process(&in, il, ir, ol, orr, n, odd_blocks,
          sizeof(odd_blocks) / sizeof(odd_blocks[0]));
  destroy(&in);
  CHECK(!memcmp(ol, ref_l, n * sizeof(float)) &&
          !memcmp(orr, ref_r, n * sizeof(float)),
        "mixed block sizes give different output");

  /* In place: the output buffers are the input buffers. */
  memcpy(ol, il, n * sizeof(float));
  memcpy(orr, ir, n * sizeof(float));
  make(&in, 48000.0, 1999.0f, 0.95f, 0.6f);
  process(&in, ol, orr, ol, orr, n, odd_blocks,
          sizeof(odd_blocks) / sizeof(odd_blocks[0]));
  destroy(&in);
  CHECK(!memcmp(ol, ref_l, n * sizeof(float)) &&
          !memcmp(orr, ref_r, n * sizeof(float)),
        "in-place processing gives different output");

  free(il), free(ir), free(ol), free(orr), free(ref_l), free(ref_r);
}

/* Out-of-range controls are held to the advertised range, and the longest
   delay works across the wrap of the ring. */
static void
test_ranges(void)
{
  const size_t n = 260000;
  float *il = zeros(n), *ir = zeros(n), *ol = zeros(n), *orr = zeros(n);
  float *want = zeros(n);
  Inst   in;

  /* 5000 ms is held to 2000 ms = 96000 samples; feedback 3 to 0.95. */
  if (!make(&in, 48000.0, 5000.0f, 3.0f, 1.0f)) {
    CHECK(0, "instantiate failed");
    return;
  }
  il[0] = ir[0] = 1.0f;
  il[150000] = ir[150000] = 0.5f;
  want[96000] = 1.0f;
  want[192000] = 0.95f;
  want[150000 + 96000] = 0.5f;
  process(&in, il, ir, ol, orr, n, odd_blocks,
          sizeof(odd_blocks) / sizeof(odd_blocks[0]));
  expect_signal("delay and feedback above range, left", ol, want, n, 1e-6f);
  expect_signal("delay and feedback above range, right", orr, want, n, 1e-6f);
  destroy(&in);

  /* 0 ms is held to 1 ms; a negative mix to 0 (dry only), a NaN feedback to
     0: the dry signal passes untouched and nothing else sounds. */
  memset(il, 0, n * sizeof(float));
  memset(ir, 0, n * sizeof(float));
  il[10] = ir[10] = 1.0f;
  make(&in, 48000.0, 0.0f, NAN, -1.0f);
  process(&in, il, ir, ol, orr, 1000, odd_blocks, 3);
  expect_signal("mix below range", ol, il, 1000, 0.0f);
  destroy(&in);

  /* Same, fully wet: the single echo sits 48 samples later. */
  memset(want, 0, n * sizeof(float));
  want[10 + 48] = 1.0f;
  make(&in, 48000.0, -7.0f, NAN, 1.0f);
  process(&in, il, ir, ol, orr, 1000, odd_blocks, 3);
  expect_signal("delay below range", ol, want, 1000, 1e-6f);
  destroy(&in);

  free(il), free(ir), free(ol), free(orr), free(want);
}

/* Re-activating must forget what was in the line. The impulse goes in late
   in the ring, where the silent run reads before it overwrites. */
static void
test_activate_clears(void)
{
  const size_t first = 95100, n = 30000;
  float *il = zeros(first), *ir = zeros(first), *ol = zeros(first);
  float *orr = zeros(first), *silent = zeros(n);
  Inst   in;
  if (!make(&in, 48000.0, 100.0f, 0.9f, 0.5f)) {
    CHECK(0, "instantiate failed");
    return;
  }
  il[95000] = ir[95000] = 1.0f;
  process(&in, il, ir, ol, orr, first, odd_blocks,
          sizeof(odd_blocks) / sizeof(odd_blocks[0]));
  if (in.d->deactivate) {
    in.d->deactivate(in.h);
  }
  in.d->activate(in.h);
  process(&in, silent, silent, ol, orr, n, odd_blocks,
          sizeof(odd_blocks) / sizeof(odd_blocks[0]));
  expect_signal("after re-activate, left", ol, silent, n, 0.0f);
  expect_signal("after re-activate, right", orr, silent, n, 0.0f);
  destroy(&in);
  free(il), free(ir), free(ol), free(orr), free(silent);
}

/* A mix change glides instead of jumping, and settles exactly. */
static void
test_mix_glides(void)
{
  const size_t n = 4800; /* 100 ms, well inside the 2 s delay: no echoes */
  float *dc = zeros(n), *ol = zeros(n), *orr = zeros(n), *ones = zeros(n);
  for (size_t i = 0; i < n; ++i) {
    dc[i] = ones[i] = 1.0f;
  }
  Inst in;
  if (!make(&in, 48000.0, 2000.0f, 0.0f, 0.0f)) {
    CHECK(0, "instantiate failed");
    return;
  }
  const uint32_t blocks[] = {256};
  process(&in, dc, dc, ol, orr, n, blocks, 1);
  expect_signal("dry before the change", ol, ones, n, 0.0f);

  in.control[2] = 1.0f; /* now fully wet, and the line is still silent */
  process(&in, dc, dc, ol, orr, n, blocks, 1);
  CHECK(ol[0] > 0.9f, "mix jumped: first sample after the change is %g",
        (double)ol[0]);
  int monotonic = 1;
  for (size_t i = 1; i < n; ++i) {
    monotonic &= ol[i] <= ol[i - 1];
  }
  CHECK(monotonic, "the glide is not monotonic");
  CHECK(ol[n - 1] < 1e-3f, "after 100 ms the dry part is still %g",
        (double)ol[n - 1]);

  process(&in, dc, dc, ol, orr, n, blocks, 1);
  CHECK(ol[n - 1] == 0.0f && orr[n - 1] == 0.0f,
        "after 200 ms the dry part has not settled at 0 (%g)",
        (double)ol[n - 1]);
  destroy(&in);
  free(dc), free(ol), free(orr), free(ones);
}

int
main(int argc, char** argv)
{
  if (argc != 2) {
    fprintf(stderr, "usage: %s path/to/libTavik.so\n", argv[0]);
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "FAIL: dlopen: %s\n", dlerror());
    return 1;
  }
  void* sym = dlsym(lib, "lv2_descriptor");
  void* ui_sym = dlsym(lib, "lv2ui_descriptor");
  if (!sym || !ui_sym) {
    fprintf(stderr, "FAIL: lv2_descriptor or lv2ui_descriptor not exported\n");
    return 1;
  }
  memcpy(&get_descriptor, &sym, sizeof(sym));
  memcpy(&get_ui_descriptor, &ui_sym, sizeof(ui_sym));

  test_descriptors();
  if (get_descriptor(0)) {
    test_impulse_echoes();
    test_other_rate();
    test_block_independence();
    test_ranges();
    test_activate_clears();
    test_mix_glides();
  }

  dlclose(lib);
  if (failures) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("all DSP checks passed\n");
  return 0;
}
