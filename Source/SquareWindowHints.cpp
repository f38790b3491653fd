#include "SquareWindowHints.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// A connection of our own: the framework's display is not reachable from outside it.
struct SquareWindowHints::Connection
{
    explicit Connection (std::function<void (::Window)> destroyed)
        : display (XOpenDisplay (nullptr)),
          onDestroyed (std::move (destroyed))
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

    void watch (::Window newWindow)
    {
        if (display == nullptr || newWindow == window)
            return;

        window = newWindow;

        // Told of every rewrite of the size hints, so the ratio can be put back, and of the
        // window's end.
        XSelectInput (display, window, PropertyChangeMask | StructureNotifyMask);
        addAspect();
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
        bool hintsChanged = false;
        ::Window destroyed = 0;

        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);

            if (event.type == PropertyNotify && event.xproperty.window == window
                && event.xproperty.atom == XA_WM_NORMAL_HINTS)
                hintsChanged = true;

            if (event.type == DestroyNotify && event.xdestroywindow.window == window)
                destroyed = window;
        }

        if (destroyed != 0)
        {
            window = 0;
            onDestroyed (destroyed); // may end the program: nothing of this is used after it
            return;
        }

        if (hintsChanged)
            addAspect();
    }

    Display* display = nullptr;
    ::Window window = 0;
    std::function<void (::Window)> onDestroyed;
};

SquareWindowHints::SquareWindowHints (juce::Component& windowToWatch)
    : juce::ComponentMovementWatcher (&windowToWatch)
    , connection (std::make_unique<Connection> ([this] (::Window w) { nativeWindowDestroyed ((juce::pointer_sized_uint) w); }))
    , window (windowToWatch)
{
    update();
}

SquareWindowHints::~SquareWindowHints() = default;

void SquareWindowHints::update()
{
    if (connection == nullptr)
        return;

    if (auto* peer = window.getPeer())
        connection->watch ((::Window) (juce::pointer_sized_uint) peer->getNativeHandle());
}

void SquareWindowHints::nativeWindowDestroyed (juce::pointer_sized_uint nativeWindow)
{
    // The framework destroys its own window when it replaces it; that window is no longer the
    // peer's by the time its end is read here.
    auto* peer = window.getPeer();

    if (peer != nullptr && (juce::pointer_sized_uint) peer->getNativeHandle() == nativeWindow && onDestroyedFromOutside != nullptr)
        onDestroyedFromOutside();
}
