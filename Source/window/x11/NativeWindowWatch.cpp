// The framework declares its window system only with the X headers asked for, and only in the
// first inclusion of its module header.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "NativeWindowWatch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

// A connection of our own: events selected on the framework's would replace the ones it selects.
struct NativeWindowWatch::Connection
{
    Connection (std::function<void (::Window)> destroyed, std::function<void (::Window)> firstExposed)
        : display (XOpenDisplay (nullptr)),
          onDestroyed (std::move (destroyed)),
          onFirstExposed (std::move (firstExposed))
    {
        if (display != nullptr)
            juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (display), [this] (int) { readEvents(); });
    }

    ~Connection()
    {
        if (display == nullptr)
            return;

        juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (display));
        XCloseDisplay (display);
    }

    void watch (::Window newWindow, const juce::String& title)
    {
        if (display == nullptr || newWindow == window)
            return;

        window = newWindow;
        exposed = false;

        // Told of every rewrite of the size hints, so the ratio can be put back, of the window's
        // end, and of its first exposure.
        XSelectInput (display, window, watchedEvents | ExposureMask);
        setName (title);
        addAspect();
    }

    // The framework sets only WM_NAME, which tools that read the newer UTF-8 name show as nothing.
    void setName (const juce::String& title)
    {
        const auto* utf8 = title.toRawUTF8();
        XChangeProperty (display, window, XInternAtom (display, "_NET_WM_NAME", False),
                         XInternAtom (display, "UTF8_STRING", False), 8, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (utf8), (int) std::strlen (utf8));
    }

    void addAspect()
    {
        if (display == nullptr || window == 0)
            return;

        XSizeHints hints {};
        long supplied = 0;

        if (XGetWMNormalHints (display, window, &hints, &supplied) == 0)
            hints.flags = 0;

        const bool alreadySquare = (hints.flags & PAspect) != 0
                                   && hints.min_aspect.x == 1 && hints.min_aspect.y == 1
                                   && hints.max_aspect.x == 1 && hints.max_aspect.y == 1;

        if (! alreadySquare)
        {
            hints.flags |= PAspect;
            hints.min_aspect.x = hints.min_aspect.y = 1;
            hints.max_aspect.x = hints.max_aspect.y = 1;
            XSetWMNormalHints (display, window, &hints);
        }

        XFlush (display);
    }

    void readEvents()
    {
        // Each pass's own round trips may read events into the queue, where the connection no
        // longer shows them: passes go on until nothing is left.
        while (XPending (display) > 0)
        {
            bool hintsChanged = false;
            bool firstExposure = false;
            ::Window destroyed = 0;

            while (XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);

                if (event.type == PropertyNotify && event.xproperty.window == window
                    && event.xproperty.atom == XA_WM_NORMAL_HINTS)
                    hintsChanged = true;

                if (event.type == Expose && event.xexpose.window == window && ! exposed)
                    firstExposure = exposed = true;

                if (event.type == DestroyNotify && event.xdestroywindow.window == window)
                    destroyed = window;
            }

            if (destroyed != 0)
            {
                window = 0;
                onDestroyed (destroyed); // may end the program: nothing of this is used after it
                return;
            }

            if (firstExposure)
            {
                // Later exposures are the framework's alone.
                XSelectInput (display, window, watchedEvents);
                onFirstExposed (window);
            }

            if (hintsChanged)
                addAspect();
        }
    }

    static constexpr long watchedEvents = PropertyChangeMask | StructureNotifyMask;

    Display* display = nullptr;
    ::Window window = 0;
    bool exposed = false;
    std::function<void (::Window)> onDestroyed;
    std::function<void (::Window)> onFirstExposed;
};

NativeWindowWatch::NativeWindowWatch (juce::Component& windowToWatch)
    : juce::ComponentMovementWatcher (&windowToWatch)
    , connection (std::make_unique<Connection> ([this] (::Window w) { nativeWindowDestroyed ((juce::pointer_sized_uint) w); },
                                                [this] (::Window w) { nativeWindowExposed ((juce::pointer_sized_uint) w); }))
    , window (windowToWatch)
{
    update();
}

NativeWindowWatch::~NativeWindowWatch() = default;

void NativeWindowWatch::update()
{
    if (connection == nullptr)
        return;

    if (auto* peer = window.getPeer())
        connection->watch ((::Window) (juce::pointer_sized_uint) peer->getNativeHandle(), window.getName());
}

void NativeWindowWatch::nativeWindowDestroyed (juce::pointer_sized_uint nativeWindow)
{
    // The framework destroys its own window when it replaces it; that window is no longer the
    // peer's by the time its end is read here.
    auto* peer = window.getPeer();

    if (peer != nullptr && (juce::pointer_sized_uint) peer->getNativeHandle() == nativeWindow && onDestroyedFromOutside != nullptr)
        onDestroyedFromOutside();
}

void NativeWindowWatch::nativeWindowExposed (juce::pointer_sized_uint nativeWindow)
{
    auto* peer = window.getPeer();

    if (peer == nullptr || (juce::pointer_sized_uint) peer->getNativeHandle() != nativeWindow)
        return;

    if (onFirstExposure != nullptr)
        onFirstExposure();

    // The framework holds every paint for the display's next refresh, up to a frame's time
    // away; the first one need not wait. A frame drawn while the window was still unmapped was
    // lost: the whole window is drawn, once the display has said that frame is done with. A
    // round trip makes sure it has said so, however busy the machine: otherwise the framework
    // would put the paint off to a timer.
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
    {
        if (windowSystem->getNumPaintsPendingForWindow ((::Window) nativeWindow) > 0)
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            XSync (windowSystem->getDisplay(), False);
        }

        windowSystem->processPendingPaintsForWindow ((::Window) nativeWindow);
    }

    window.repaint();
    peer->performAnyPendingRepaintsNow();
}
