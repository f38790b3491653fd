/* Tavik's editor: three horizontal bars drawn with plain Xlib.
   Click or drag on a bar to set that control. */
#include "tavik.h"

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Display data for one control: its label, unit and range, used to map a bar position to a value.
   Rows follow port order from TAVIK_FIRST_CONTROL. */
typedef struct {
  const char* label;
  const char* unit;
  float       scale; /* shown value = value * scale */
  float       min, max;
} ControlInfo;

/* Feedback and Mix are stored as fractions but shown as percent through scale 100, so a Mix of
   0.35 reads "35 %". */
static const ControlInfo controls[TAVIK_N_CONTROLS] = {
  {"Delay", "ms", 1.0f, TAVIK_DELAY_MIN, TAVIK_DELAY_MAX},
  {"Feedback", "%", 100.0f, TAVIK_FEEDBACK_MIN, TAVIK_FEEDBACK_MAX},
  {"Mix", "%", 100.0f, TAVIK_MIX_MIN, TAVIK_MIX_MAX},
};

/* UI instance. write and controller send values to the host; value[] mirrors the three controls
   for drawing and is updated by drags and port_event. closed is set when the window manager closes
   a top-level window. */
typedef struct {
  LV2UI_Write_Function write;
  LV2UI_Controller     controller;

  Display*      dpy;
  Window        win;
  GC            gc;
  Atom          wm_delete;
  unsigned long bg, track, fill, text;

  int   width;
  float value[TAVIK_N_CONTROLS];
  int   drag; /* control being dragged, or -1 */
  int   closed;
} TavikUI;

/* Returns fallback when XAllocColor cannot give the requested color. */
static unsigned long
color(Display* dpy, unsigned short r, unsigned short g, unsigned short b,
      unsigned long fallback)
{
  XColor c;
  memset(&c, 0, sizeof(c));
  c.red   = r;
  c.green = g;
  c.blue  = b;
  c.flags = DoRed | DoGreen | DoBlue;
  if (!XAllocColor(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), &c)) {
    return fallback;
  }
  return c.pixel;
}

static int
bar_width(const TavikUI* ui)
{
  /* The bar spans the width less a margin on each side: 320 gives 288. The floor of 1 keeps
     set_from_x from dividing by zero in a very narrow window. */
  const int w = ui->width - 2 * TAVIK_UI_MARGIN;
  return w > 1 ? w : 1;
}

static void
draw(TavikUI* ui)
{
  /* The whole area is cleared before each repaint; its height is fixed at TAVIK_UI_HEIGHT, 16*2 +
     44*3 = 164. */
  XSetForeground(ui->dpy, ui->gc, ui->bg);
  XFillRectangle(ui->dpy, ui->win, ui->gc, 0, 0, (unsigned)ui->width,
                 TAVIK_UI_HEIGHT);

  const int bw = bar_width(ui);
  for (int i = 0; i < TAVIK_N_CONTROLS; ++i) {
    const ControlInfo* ci  = &controls[i];
    const int          top = TAVIK_UI_MARGIN + i * TAVIK_UI_ROW_H;
    /* Clamped because port_event can store a value outside the range, and the fill must stay
       inside the track. */
    float frac = (ui->value[i] - ci->min) / (ci->max - ci->min);
    frac       = frac < 0.0f ? 0.0f : frac > 1.0f ? 1.0f : frac;

    char text[64];
    const int len = snprintf(text, sizeof(text), "%s  %.0f %s", ci->label,
                             (double)(ui->value[i] * ci->scale), ci->unit);
    XSetForeground(ui->dpy, ui->gc, ui->text);
    /* A failed or truncated format draws no label at all rather than a partial one. */
    XDrawString(ui->dpy, ui->win, ui->gc, TAVIK_UI_MARGIN, top + 14, text,
                len > 0 && len < (int)sizeof(text) ? len : 0);

    const int y = top + TAVIK_UI_BAR_Y;
    XSetForeground(ui->dpy, ui->gc, ui->track);
    XFillRectangle(ui->dpy, ui->win, ui->gc, TAVIK_UI_MARGIN, y,
                   (unsigned)bw, TAVIK_UI_BAR_H);
    /* Rounded to the nearest pixel: Mix 0.35 over 288 px gives 100.8, plus 0.5, so 101. */
    const int filled = (int)(frac * (float)bw + 0.5f);
    if (filled > 0) {
      XSetForeground(ui->dpy, ui->gc, ui->fill);
      XFillRectangle(ui->dpy, ui->win, ui->gc, TAVIK_UI_MARGIN, y,
                     (unsigned)filled, TAVIK_UI_BAR_H);
    }
  }
  XFlush(ui->dpy);
}

/* Which control's row holds y, or -1. */
static int
row_at(int y)
{
  /* Rows include their label, so a click on the label also sets the value. With y = 100, rel is 84
     and the row is 1, Feedback; y below 16 or from 148 on gives -1. */
  const int rel = y - TAVIK_UI_MARGIN;
  if (rel < 0 || rel >= TAVIK_UI_ROW_H * TAVIK_N_CONTROLS) {
    return -1;
  }
  return rel / TAVIK_UI_ROW_H;
}

static void
set_from_x(TavikUI* ui, int control, int x)
{
  const ControlInfo* ci   = &controls[control];
  /* The left bar edge maps to min and the right edge to max; x beyond either clamps. For Delay at
     width 320, x = 160 gives 144/288 = 0.5, so 1 + 0.5 * 1999 = 1000.5 ms. */
  float              frac = (float)(x - TAVIK_UI_MARGIN) / (float)bar_width(ui);
  frac  = frac < 0.0f ? 0.0f : frac > 1.0f ? 1.0f : frac;
  float v = ci->min + frac * (ci->max - ci->min);

  ui->value[control] = v;
  /* Format 0 sends a plain float to a control port; adding the row index to TAVIK_FIRST_CONTROL
     gives the port number. */
  ui->write(ui->controller, (uint32_t)(TAVIK_FIRST_CONTROL + control),
            sizeof(float), 0, &v);
  draw(ui);
}

static void
handle_event(TavikUI* ui, const XEvent* ev)
{
  switch (ev->type) {
  case Expose:
    /* Only the last Expose of a series redraws, since draw repaints the whole window anyway. */
    if (ev->xexpose.count == 0) {
      draw(ui);
    }
    break;
  case ConfigureNotify:
    /* Only the width affects the layout, so a change in height alone does not redraw. */
    if (ev->xconfigure.width != ui->width) {
      ui->width = ev->xconfigure.width;
      draw(ui);
    }
    break;
  case ButtonPress:
    if (ev->xbutton.button == Button1) {
      /* A press outside every row sets drag to -1, so motion does nothing until the next press
         lands on a row. */
      ui->drag = row_at(ev->xbutton.y);
      if (ui->drag >= 0) {
        set_from_x(ui, ui->drag, ev->xbutton.x);
      }
    }
    break;
  case MotionNotify:
    if (ui->drag >= 0 && (ev->xmotion.state & Button1Mask)) {
      set_from_x(ui, ui->drag, ev->xmotion.x);
    }
    break;
  case ButtonRelease:
    if (ev->xbutton.button == Button1) {
      ui->drag = -1;
    }
    break;
  case ClientMessage:
    /* Only a top-level window registers WM_DELETE_WINDOW, so only it can report a close. */
    if ((Atom)ev->xclient.data.l[0] == ui->wm_delete) {
      ui->closed = 1;
    }
    break;
  default:
    break;
  }
}

static int
idle(LV2UI_Handle handle)
{
  TavikUI* ui = (TavikUI*)handle;
  /* Drains every queued event without blocking; a non-zero return tells the host the window was
     closed. */
  while (XPending(ui->dpy) > 0) {
    XEvent ev;
    XNextEvent(ui->dpy, &ev);
    handle_event(ui, &ev);
  }
  return ui->closed;
}

static const LV2UI_Idle_Interface idle_iface = {idle};

static void
cleanup(LV2UI_Handle handle)
{
  TavikUI* ui = (TavikUI*)handle;
  /* Each X resource is released only if it was created, then the connection is closed. */
  if (ui->dpy) {
    if (ui->gc) {
      XFreeGC(ui->dpy, ui->gc);
    }
    if (ui->win) {
      XDestroyWindow(ui->dpy, ui->win);
    }
    XCloseDisplay(ui->dpy);
  }
  free(ui);
}

static LV2UI_Handle
instantiate(const LV2UI_Descriptor*   descriptor,
            const char*               plugin_uri,
            const char*               bundle_path,
            LV2UI_Write_Function      write_function,
            LV2UI_Controller          controller,
            LV2UI_Widget*             widget,
            const LV2_Feature* const* features)
{
  (void)descriptor;
  (void)bundle_path;

  /* Serves only this plug-in's URI, and requires a write function because every click and drag
     calls it. */
  if (!plugin_uri || strcmp(plugin_uri, TAVIK_URI) != 0 || !write_function) {
    return NULL;
  }

  Window         parent = 0;
  LV2UI_Resize*  resize = NULL;
  /* Both the parent window and the resize hook are optional; without a parent the window becomes a
     top-level one. */
  for (int i = 0; features && features[i]; ++i) {
    if (!strcmp(features[i]->URI, LV2_UI__parent)) {
      parent = (Window)(uintptr_t)features[i]->data;
    } else if (!strcmp(features[i]->URI, LV2_UI__resize)) {
      resize = (LV2UI_Resize*)features[i]->data;
    }
  }

  TavikUI* ui = (TavikUI*)calloc(1, sizeof(TavikUI));
  if (!ui) {
    return NULL;
  }
  ui->write      = write_function;
  ui->controller = controller;
  ui->width      = TAVIK_UI_WIDTH;
  ui->drag       = -1;
  /* Defaults until the host reports the real values through port_event. */
  ui->value[0]   = TAVIK_DELAY_DEF;
  ui->value[1]   = TAVIK_FEEDBACK_DEF;
  ui->value[2]   = TAVIK_MIX_DEF;

  /* A connection of our own: the host's toolkit may not be Xlib at all. */
  ui->dpy = XOpenDisplay(NULL);
  if (!ui->dpy) {
    free(ui);
    return NULL;
  }

  const int screen = DefaultScreen(ui->dpy);
  const int toplevel = parent == 0;
  if (toplevel) {
    parent = RootWindow(ui->dpy, screen);
  }

  ui->bg    = color(ui->dpy, 0x2000, 0x2200, 0x2800, BlackPixel(ui->dpy, screen));
  ui->track = color(ui->dpy, 0x4000, 0x4400, 0x4c00, BlackPixel(ui->dpy, screen));
  ui->fill  = color(ui->dpy, 0xe000, 0x9000, 0x2000, WhitePixel(ui->dpy, screen));
  ui->text  = color(ui->dpy, 0xe800, 0xe800, 0xe800, WhitePixel(ui->dpy, screen));

  ui->win = XCreateSimpleWindow(ui->dpy, parent, 0, 0, TAVIK_UI_WIDTH,
                                TAVIK_UI_HEIGHT, 0, ui->bg, ui->bg);
  /* Motion is only reported while button 1 is held; StructureNotify brings the ConfigureNotify
     that tracks width changes. */
  XSelectInput(ui->dpy, ui->win,
               ExposureMask | ButtonPressMask | ButtonReleaseMask |
                 Button1MotionMask | StructureNotifyMask);
  ui->gc = XCreateGC(ui->dpy, ui->win, 0, NULL);

  if (toplevel) {
    /* Without a host window we are a window of our own, closable by the
       window manager; idle() then reports the close. */
    XStoreName(ui->dpy, ui->win, "Tavik");
    ui->wm_delete = XInternAtom(ui->dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(ui->dpy, ui->win, &ui->wm_delete, 1);
  }

  XMapRaised(ui->dpy, ui->win);
  /* Wait until the server has made the window, not just until the requests
     are sent: the host uses it at once, on a connection of its own, and the
     server may read that one first. */
  XSync(ui->dpy, False);

  if (resize) {
    /* Tells the host the fixed size so it can fit its own window around this one. */
    resize->ui_resize(resize->handle, TAVIK_UI_WIDTH, TAVIK_UI_HEIGHT);
  }

  *widget = (LV2UI_Widget)(uintptr_t)ui->win;
  return (LV2UI_Handle)ui;
}

static void
port_event(LV2UI_Handle handle,
           uint32_t     port_index,
           uint32_t     buffer_size,
           uint32_t     format,
           const void*  buffer)
{
  TavikUI* ui = (TavikUI*)handle;
  /* Accepts only plain float values for the three control ports; audio ports and other formats are
     ignored. */
  if (format != 0 || buffer_size != sizeof(float) ||
      port_index < TAVIK_FIRST_CONTROL ||
      port_index >= TAVIK_FIRST_CONTROL + TAVIK_N_CONTROLS) {
    return;
  }
  /* Only redraw: echoing the value back to the host would loop. */
  ui->value[port_index - TAVIK_FIRST_CONTROL] = *(const float*)buffer;
  draw(ui);
}

static const void*
extension_data(const char* uri)
{
  /* Hosts that ask for the idle interface get idle(), the only place X events are read. */
  if (!strcmp(uri, LV2_UI__idleInterface)) {
    return &idle_iface;
  }
  return NULL;
}

static const LV2UI_Descriptor ui_descriptor = {
  TAVIK_UI_URI, instantiate, cleanup, port_event, extension_data,
};

LV2_SYMBOL_EXPORT const LV2UI_Descriptor*
lv2ui_descriptor(uint32_t index)
{
  /* The library holds one UI, so only index 0 returns a descriptor. */
  return index == 0 ? &ui_descriptor : NULL;
}
