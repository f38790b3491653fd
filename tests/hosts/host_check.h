/* Shared by the three host checks (C and C++): how a check counts its
   faults, the process it runs in, the signal it sends through the installed
   plug-in and the check of what comes out.

   The signal is a click on each channel at 48 kHz, with the delay set to
   20 ms, no feedback and an even mix. Each channel must then carry the click
   at half level where it went in and its echo at half level exactly 960
   frames later, and nothing else. */
#ifndef TAVIK_HOST_CHECK_H
#define TAVIK_HOST_CHECK_H

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static int failures = 0;

#define EXPECT(cond, ...)           \
  do {                              \
    if (!(cond)) {                  \
      printf("FAIL: " __VA_ARGS__); \
      printf("\n");                 \
      ++failures;                   \
    }                               \
  } while (0)

/* Exit status for a check with nothing to check: the install that comes
   first was skipped (no display). A failed install stops the checks itself. */
#define HOST_SKIPPED 77

static inline void
host_begin(const char* format, const char* path)
{
  /* Line by line, so what a check printed before a crash is still shown. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  printf("%s host check: %s\n", format, path);
  if (access(path, F_OK) != 0) {
    printf("skipped: nothing installed there\n");
    exit(HOST_SKIPPED);
  }
}

/* Runs the host's work in a child process, as hosts scan plug-ins, so that a
   damaged plug-in that crashes the loader is reported as such instead of
   taking the check down without a word. Returns the work's exit status. */
static inline int
host_isolated(int (*work)(const char* path), const char* path)
{
  fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 1;
  }
  if (pid == 0) {
    exit(work(path));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      perror("waitpid");
      return 1;
    }
  }
  if (WIFSIGNALED(status)) {
    printf("FAIL: the host died loading or running the plug-in: "
           "%s (signal %d)\n",
           strsignal(WTERMSIG(status)), WTERMSIG(status));
    return 1;
  }
  return WEXITSTATUS(status);
}

/* The whole of a host check's main: one bundle path, the check run apart,
   and a last line saying how it went. */
static inline int
host_main(int argc, char** argv, const char* format, const char* bundle,
          int (*check)(const char* path))
{
  if (argc != 2) {
    fprintf(stderr, "usage: %s <path/%s>\n", argv[0], bundle);
    return 2;
  }
  host_begin(format, argv[1]);
  const int status = host_isolated(check, argv[1]);
  printf("%s host check %s\n", format, status ? "FAILED" : "ok");
  return status ? 1 : 0;
}

#define CLICK_RATE     48000
#define CLICK_BLOCK    512
#define CLICK_BLOCKS   4
#define CLICK_FRAMES   (CLICK_BLOCK * CLICK_BLOCKS)
#define CLICK_DELAY_MS 20.0
#define CLICK_FEEDBACK 0.0
#define CLICK_MIX      0.5

/* Different places and levels per channel, so a swap or a mono sum shows. */
static const int   click_frame[2] = {100, 300};
static const float click_level[2] = {1.0f, 0.5f};

static inline void
click_fill(float* const in[2])
{
  for (int c = 0; c < 2; ++c) {
    memset(in[c], 0, CLICK_FRAMES * sizeof(float));
    in[c][click_frame[c]] = click_level[c];
  }
}

/* Prints what each channel holds and counts a fault for each wrong one. */
static inline void
click_verify(float* const out[2])
{
  static const char* const names[2] = {"left", "right"};
  const int delay = (int)lrint(CLICK_DELAY_MS * CLICK_RATE / 1000.0);

  for (int c = 0; c < 2; ++c) {
    const int   want_at[2]    = {click_frame[c], click_frame[c] + delay};
    const float want_level[2] = {(float)(1.0 - CLICK_MIX) * click_level[c],
                                 (float)CLICK_MIX * click_level[c]};
    int found = 0;
    int bad   = 0;

    printf("  %-5s in: %.3f at frame %d; out:", names[c],
           (double)click_level[c], click_frame[c]);
    for (int i = 0; i < CLICK_FRAMES; ++i) {
      const float y = out[c][i];
      if (!(fabsf(y) <= 1e-4f)) { /* NaN counts as a sound */
        printf(" %.3f at %d", (double)y, i);
        bad += !(found < 2 && i == want_at[found] &&
                 fabsf(y - want_level[found]) <= 1e-4f);
        ++found;
      }
    }
    printf("%s\n", found ? "" : " silence");
    if (bad || found != 2) {
      printf("FAIL: %s should hold %.3f at frame %d and its echo %.3f at "
             "frame %d (%d frames = %.0f ms later), and nothing else\n",
             names[c], (double)want_level[0], want_at[0],
             (double)want_level[1], want_at[1], delay, CLICK_DELAY_MS);
      ++failures;
    } else {
      printf("  %-5s echo %d frames after the click = %.3f ms at %d Hz\n",
             names[c], want_at[1] - want_at[0],
             (want_at[1] - want_at[0]) * 1000.0 / CLICK_RATE, CLICK_RATE);
    }
  }
}

#endif
