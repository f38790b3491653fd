/* Embeds Tavik's X11 editor in a window of our own, as a host would, then
   clicks and drags on it and checks what it sends back and what it draws.
   Usage: tavik_sample_ui_test <path/libTavik.so>   (needs $DISPLAY) */
#define _POSIX_C_SOURCE 200809L

#include "tavik.h"

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "check.h"

typedef struct {
  int      count;
  int      bad_format; /* writes that were not one float, format 0 */
  uint32_t port;
  float    value;
} Writes;

static void
on_write(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format,
         const void* buffer)
{
  Writes* w = (Writes*)c;
  ++w->count;
  if (size != sizeof(float) || format != 0) {
    ++w->bad_format;
    return;
  }
  w->port = port;
  memcpy(&w->value, buffer, sizeof(float));
}

typedef struct {
  int width, height, calls;
} Sizes;

static int
on_resize(LV2UI_Feature_Handle h, int width, int height)
{
  Sizes* s = (Sizes*)h;
  s->width  = width;
  s->height = height;
  ++s->calls;
  return 0;
}

static void
nap(void)
{
  const struct timespec ts = {0, 5 * 1000 * 1000};
  nanosleep(&ts, NULL);
}

static Display*                    dpy;
static Window                      widget;
static const LV2UI_Descriptor*     desc;
static LV2UI_Handle                ui;
static const LV2UI_Idle_Interface* idle_iface;
static Writes                      writes;

static int
bar_x(double frac)
{
  return TAVIK_UI_MARGIN +
         (int)lrint(frac * (TAVIK_UI_WIDTH - 2 * TAVIK_UI_MARGIN));
}

static int
bar_y(int control)
{
  return TAVIK_UI_MARGIN + control * TAVIK_UI_ROW_H + TAVIK_UI_BAR_Y +
         TAVIK_UI_BAR_H / 2;
}

static void
send_button(int type, unsigned button, unsigned state, int x, int y)
{
  XEvent ev;
  memset(&ev, 0, sizeof(ev));
  ev.xbutton.type        = type;
  ev.xbutton.display     = dpy;
  ev.xbutton.window      = widget;
  ev.xbutton.root        = DefaultRootWindow(dpy);
  ev.xbutton.time        = CurrentTime;
  ev.xbutton.x           = x;
  ev.xbutton.y           = y;
  ev.xbutton.state       = state;
  ev.xbutton.button      = button;
  ev.xbutton.same_screen = True;
  XSendEvent(dpy, widget, False,
             type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &ev);
  XSync(dpy, False);
}

static void
send_motion(unsigned state, int x, int y)
{
  XEvent ev;
  memset(&ev, 0, sizeof(ev));
  ev.xmotion.type        = MotionNotify;
  ev.xmotion.display     = dpy;
  ev.xmotion.window      = widget;
  ev.xmotion.root        = DefaultRootWindow(dpy);
  ev.xmotion.time        = CurrentTime;
  ev.xmotion.x           = x;
  ev.xmotion.y           = y;
  ev.xmotion.state       = state;
  ev.xmotion.is_hint     = NotifyNormal;
  ev.xmotion.same_screen = True;
  /* Sent to whoever listens for any motion, drag or not. */
  XSendEvent(dpy, widget, False, PointerMotionMask | Button1MotionMask, &ev);
  XSync(dpy, False);
}

/* Drives idle() until one more write arrives (or ~2 s pass). Events reach
   the editor in order, so once a later event has been answered, every
   earlier one was handled too. */
static int
await_write(void)
{
  const int before = writes.count;
  for (int i = 0; i < 400 && writes.count == before; ++i) {
    CHECK(idle_iface->idle(ui) == 0, "idle() reported the editor closed");
    if (writes.count == before) {
      nap();
    }
  }
  return writes.count > before;
}

static void
expect_write(const char* what, uint32_t port, float value)
{
  if (!await_write()) {
    CHECK(0, "%s: no value was sent", what);
    return;
  }
  CHECK(writes.port == port && fabsf(writes.value - value) < 1e-4f,
        "%s: sent port %u = %g, expected port %u = %g", what,
        (unsigned)writes.port, (double)writes.value, (unsigned)port,
        (double)value);
}

static unsigned long
pixel_at(int x, int y)
{
  XImage* img = XGetImage(dpy, widget, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) {
    return (unsigned long)-1;
  }
  const unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return p;
}

/* Polls the picture until same-ness of the two points is as expected. */
static int
await_pixels(int x1, int x2, int y, int want_same)
{
  for (int i = 0; i < 200; ++i) {
    idle_iface->idle(ui);
    XSync(dpy, False);
    if ((pixel_at(x1, y) == pixel_at(x2, y)) == want_same) {
      return 1;
    }
    nap();
  }
  return 0;
}

static void
test_embedded(Window parent)
{
  Sizes              sizes  = {0, 0, 0};
  LV2UI_Resize       resize = {&sizes, on_resize};
  const LV2_Feature  f_parent = {LV2_UI__parent, (void*)(uintptr_t)parent};
  const LV2_Feature  f_idle   = {LV2_UI__idleInterface, NULL};
  const LV2_Feature  f_resize = {LV2_UI__resize, &resize};
  const LV2_Feature* features[] = {&f_parent, &f_idle, &f_resize, NULL};
  LV2UI_Widget       w = NULL;

  CHECK(desc->instantiate(desc, "https://vornak.example/plugins/other",
                          "/nonexistent/", on_write, &writes, &w,
                          features) == NULL,
        "the editor accepted a foreign plug-in URI");

  ui = desc->instantiate(desc, TAVIK_URI, "/nonexistent/", on_write, &writes,
                         &w, features);
  CHECK(ui != NULL, "instantiate returned NULL");
  if (!ui) {
    return;
  }
  widget = (Window)(uintptr_t)w;
  idle_iface = (const LV2UI_Idle_Interface*)desc->extension_data(
    LV2_UI__idleInterface);
  CHECK(idle_iface && idle_iface->idle, "no idle interface");
  if (!idle_iface || !idle_iface->idle) {
    return;
  }

  Window       root, got_parent, *children = NULL;
  unsigned int n_children = 0;
  CHECK(widget && XQueryTree(dpy, widget, &root, &got_parent, &children,
                             &n_children),
        "the widget is not a window");
  if (children) {
    XFree(children);
  }
  CHECK(got_parent == parent, "the editor did not open inside the parent");
  CHECK(sizes.calls >= 1 && sizes.width == TAVIK_UI_WIDTH &&
          sizes.height == TAVIK_UI_HEIGHT,
        "the editor did not tell the host its size (%d x %d, %d calls)",
        sizes.width, sizes.height, sizes.calls);

  /* Host updates redraw the bar. Mix at 0.5: the left half lit, the right
     not; at 1.0 both; a malformed update (format 1) is ignored. */
  const int y_mix = bar_y(2);
  const int x_lo = bar_x(0.25), x_hi = bar_x(0.75);
  float v = 0.5f;
  desc->port_event(ui, TAVIK_MIX, sizeof(float), 0, &v);
  CHECK(await_pixels(x_lo, x_hi, y_mix, 0),
        "mix at 0.5: bar looks the same at 25%% and 75%%");
  v = 1.0f;
  desc->port_event(ui, TAVIK_MIX, sizeof(float), 0, &v);
  CHECK(await_pixels(x_lo, x_hi, y_mix, 1),
        "mix at 1.0: bar differs between 25%% and 75%%");
  v = 0.5f;
  desc->port_event(ui, TAVIK_MIX, sizeof(float), 1, &v);
  desc->port_event(ui, TAVIK_MIX, sizeof(double), 0, &v);
  desc->port_event(ui, TAVIK_OUT_L, sizeof(float), 0, &v);
  /* A valid update of another bar, drawn after anything the ignored ones
     might have drawn: once it shows, the mix bar must still be full. */
  v = TAVIK_FEEDBACK_MAX;
  desc->port_event(ui, TAVIK_FEEDBACK, sizeof(float), 0, &v);
  CHECK(await_pixels(x_lo, x_hi, bar_y(1), 1),
        "feedback at maximum: bar differs between 25%% and 75%%");
  CHECK(pixel_at(x_lo, y_mix) == pixel_at(x_hi, y_mix),
        "a malformed update or one for another port changed the mix bar");

  /* Clicks and drags. Events that must not send anything are interleaved;
     the count at the end proves they sent nothing. */
  send_motion(0, bar_x(0.3), y_mix); /* hover, no button */
  send_button(ButtonPress, Button1, 0, bar_x(0.75), y_mix);
  expect_write("click on mix at 75%", TAVIK_MIX, 0.75f);
  /* Its own change redraws too: the bar was full, now it stops at 75%. */
  CHECK(await_pixels(x_lo, bar_x(0.9), y_mix, 0),
        "mix bar was not redrawn after the click");

  /* The drag keeps its control even over another row, and is clamped. */
  send_motion(Button1Mask, TAVIK_UI_WIDTH + 50, bar_y(0));
  expect_write("drag past the right end", TAVIK_MIX, TAVIK_MIX_MAX);
  send_motion(0, bar_x(0.2), y_mix); /* button no longer held: not a drag */
  send_button(ButtonRelease, Button1, Button1Mask, TAVIK_UI_WIDTH, bar_y(0));

  send_motion(0, bar_x(0.1), bar_y(0));
  send_motion(Button1Mask, bar_x(0.1), y_mix); /* drag begun elsewhere */
  send_button(ButtonPress, Button1, 0, bar_x(0.5), TAVIK_UI_HEIGHT - 2);
  send_button(ButtonRelease, Button1, Button1Mask, bar_x(0.5),
              TAVIK_UI_HEIGHT - 2); /* below every row */
  send_button(ButtonPress, Button3, 0, bar_x(0.5), bar_y(0)); /* not 1 */
  send_button(ButtonRelease, Button3, Button3Mask, bar_x(0.5), bar_y(0));
  send_button(ButtonPress, Button1, 0, bar_x(0.5), bar_y(1));
  expect_write("click on feedback at 50%", TAVIK_FEEDBACK,
               0.5f * (TAVIK_FEEDBACK_MIN + TAVIK_FEEDBACK_MAX));
  send_button(ButtonRelease, Button1, Button1Mask, bar_x(0.5), bar_y(1));

  send_button(ButtonPress, Button1, 0, 2, bar_y(0)); /* left of the bar */
  expect_write("click left of the delay bar", TAVIK_DELAY, TAVIK_DELAY_MIN);
  send_button(ButtonRelease, Button1, Button1Mask, 2, bar_y(0));

  CHECK(writes.count == 4,
        "%d values sent; hover, release, clicks outside rows or with "
        "another button, or host updates must send none",
        writes.count);
  CHECK(writes.bad_format == 0, "%d writes were not one float",
        writes.bad_format);

  desc->cleanup(ui);
  ui = NULL;
  XSync(dpy, False);

  children   = NULL;
  n_children = 0;
  XQueryTree(dpy, parent, &root, &got_parent, &children, &n_children);
  if (children) {
    XFree(children);
  }
  CHECK(n_children == 0, "the editor's window outlived cleanup");
}

/* With no parent the editor opens a window of its own. */
static void
test_toplevel(void)
{
  LV2UI_Widget       w          = NULL;
  const LV2_Feature* features[] = {NULL};
  Writes             none       = {0, 0, 0, 0.0f};
  LV2UI_Handle h = desc->instantiate(desc, TAVIK_URI, "/nonexistent/",
                                     on_write, &none, &w, features);
  CHECK(h != NULL, "instantiate without a parent failed");
  if (!h) {
    return;
  }
  Window       root, parent, *children = NULL;
  unsigned int n = 0;
  CHECK(XQueryTree(dpy, (Window)(uintptr_t)w, &root, &parent, &children, &n) &&
          parent == root,
        "without a parent the editor is not a top-level window");
  if (children) {
    XFree(children);
  }
  desc->cleanup(h);
}

int
main(int argc, char** argv)
{
  if (argc != 2) {
    fprintf(stderr, "usage: %s path/to/libTavik.so\n", argv[0]);
    return 2;
  }
  if (!getenv("DISPLAY")) {
    printf("skipped: DISPLAY is not set\n");
    return 77;
  }
  dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "FAIL: cannot open display %s\n", getenv("DISPLAY"));
    return 1;
  }
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "FAIL: dlopen: %s\n", dlerror());
    return 1;
  }
  typedef const LV2UI_Descriptor* (*UiDescriptorFn)(uint32_t);
  UiDescriptorFn get = NULL;
  void*          sym = dlsym(lib, "lv2ui_descriptor");
  if (!sym) {
    fprintf(stderr, "FAIL: lv2ui_descriptor not exported\n");
    return 1;
  }
  memcpy(&get, &sym, sizeof(sym));
  desc = get(0);
  if (!desc) {
    fprintf(stderr, "FAIL: lv2ui_descriptor(0) is NULL\n");
    return 1;
  }

  const int screen = DefaultScreen(dpy);
  Window    parent = XCreateSimpleWindow(
    dpy, RootWindow(dpy, screen), 0, 0, 400, 300, 0,
    BlackPixel(dpy, screen), WhitePixel(dpy, screen));
  XMapWindow(dpy, parent);
  XSync(dpy, False);

  test_embedded(parent);
  test_toplevel();

  XDestroyWindow(dpy, parent);
  XCloseDisplay(dpy);
  dlclose(lib);
  if (failures) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("all UI checks passed\n");
  return 0;
}
