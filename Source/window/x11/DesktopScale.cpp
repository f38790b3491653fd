#include "DesktopScale.h"

#include "core/text/ScaleSources.h"

// The framework's X connection is reached through its window system, declared with its X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>
#include <poll.h>

namespace
{
    juce::String readXResources()
    {
        juce::String resources;

        // The framework's own connection, which holds the resources as read when it opened: a
        // connection of our own would cost a second one before the first frame.
        if (auto* display = juce::XWindowSystem::getInstance()->getDisplay())
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;

            if (const auto* text = XResourceManagerString (display))
                resources = juce::String::fromUTF8 (text);
        }

        return resources;
    }

    /** The first work area the window manager gives on the root window, in screen pixels. */
    juce::Rectangle<int> readWorkArea()
    {
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();

        if (display == nullptr)
            return {};

        juce::XWindowSystemUtilities::ScopedXLock lock;
        const auto atom = XInternAtom (display, "_NET_WORKAREA", True);

        if (atom == None)
            return {};

        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        juce::Rectangle<int> area;

        if (XGetWindowProperty (display, DefaultRootWindow (display), atom, 0, 4, False, XA_CARDINAL,
                                &type, &format, &count, &after, &data) == Success
            && data != nullptr && format == 32 && count == 4)
        {
            const auto* values = reinterpret_cast<const long*> (data);
            area = { (int) values[0], (int) values[1], (int) values[2], (int) values[3] };
        }

        if (data != nullptr)
            XFree (data);

        return area;
    }

    /** The frame the window manager puts around a normal window, asked for on a window never
        shown (_NET_REQUEST_FRAME_EXTENTS), on a connection of our own so that no event of the
        framework's is read here. Empty when it does not answer in time.
    */
    std::optional<ScaleSources::Frame> askFrameExtents (int timeoutMs)
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return {};

        const auto root = DefaultRootWindow (display);
        const auto extents = XInternAtom (display, "_NET_FRAME_EXTENTS", False);
        XSetWindowAttributes attributes {};
        attributes.event_mask = PropertyChangeMask;
        const auto window = XCreateWindow (display, root, 0, 0, 100, 100, 0, CopyFromParent, InputOutput,
                                           CopyFromParent, CWEventMask, &attributes);

        XEvent request {};
        request.xclient.type = ClientMessage;
        request.xclient.window = window;
        request.xclient.message_type = XInternAtom (display, "_NET_REQUEST_FRAME_EXTENTS", False);
        request.xclient.format = 32;
        XSendEvent (display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
        XFlush (display);

        std::optional<ScaleSources::Frame> frame;
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! frame.has_value())
        {
            while (! frame.has_value() && XPending (display) > 0)
            {
                XEvent event;
                XNextEvent (display, &event);

                if (event.type != PropertyNotify || event.xproperty.atom != extents)
                    continue;

                Atom type = None;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;

                if (XGetWindowProperty (display, window, extents, 0, 4, False, XA_CARDINAL, &type, &format,
                                        &count, &after, &data) == Success
                    && data != nullptr && format == 32 && count == 4)
                {
                    const auto* values = reinterpret_cast<const long*> (data);
                    frame = ScaleSources::Frame { (int) values[0], (int) values[1], (int) values[2], (int) values[3] };
                }

                if (data != nullptr)
                    XFree (data);
            }

            const auto now = juce::Time::getMillisecondCounter();

            if (frame.has_value() || now >= deadline)
                break;

            pollfd wait { ConnectionNumber (display), POLLIN, 0 };
            ::poll (&wait, 1, (int) (deadline - now));
        }

        XDestroyWindow (display, window);
        XCloseDisplay (display);
        return frame;
    }
}

juce::Rectangle<int> DesktopScale::apply (int baseSize)
{
    auto& desktop = juce::Desktop::getInstance();
    const auto* display = desktop.getDisplays().getPrimaryDisplay();

    // A scale the desktop gives through XSETTINGS is in the display's already, and wins.
    if (display == nullptr || juce::approximatelyEqual (display->scale, (double) desktop.getGlobalScaleFactor()))
    {
        const auto scale = ScaleSources::choose (juce::SystemStats::getEnvironmentVariable ("GDK_SCALE", {}),
                                                 juce::SystemStats::getEnvironmentVariable ("QT_SCALE_FACTOR", {}),
                                                 readXResources());

        if (scale != 1.0)
            desktop.setGlobalScaleFactor ((float) scale);
    }

    display = desktop.getDisplays().getPrimaryDisplay();

    if (display == nullptr)
        return {};

    // The main screen's part of the work area, in screen pixels.
    const auto scale = display->scale;
    const juce::Rectangle<int> screen (display->topLeftPhysical.x, display->topLeftPhysical.y,
                                       juce::roundToInt (display->totalArea.getWidth() * scale),
                                       juce::roundToInt (display->totalArea.getHeight() * scale));
    const auto workArea = readWorkArea().getIntersection (screen);

    if (workArea.isEmpty())
        return {};

    // Only a window that may not fit asks for the frame: no frame is 200 pixels, and asking costs
    // a connection and a round trip through the window manager before the first frame.
    const auto size = juce::roundToInt (baseSize * scale);
    std::optional<ScaleSources::Frame> frame;

    if (size + 200 <= juce::jmin (workArea.getWidth(), workArea.getHeight()))
        frame = ScaleSources::Frame {};
    else
        frame = askFrameExtents (250);

    // A window manager that does not say: a title bar and a border of common sizes at this scale.
    const auto guess = [scale] (int pixels) { return juce::roundToInt (pixels * scale); };
    const auto sides = frame.value_or (ScaleSources::Frame { guess (4), guess (4), guess (32), guess (4) });

    const auto capped = ScaleSources::capToWorkArea (scale, baseSize, workArea.getWidth(), workArea.getHeight(), sides);

    if (capped < scale)
        desktop.setGlobalScaleFactor ((float) (desktop.getGlobalScaleFactor() * capped / scale));

    display = desktop.getDisplays().getPrimaryDisplay();

    if (display == nullptr)
        return {};

    // Centred with its frame, and from screen pixels to the framework's coordinates. The window
    // manager puts the frame's corner where the window asks to stand (the default gravity).
    const auto side = juce::roundToInt (baseSize * display->scale);
    const auto framedWidth = side + sides.left + sides.right, framedHeight = side + sides.top + sides.bottom;
    const juce::Point<int> physical (workArea.getX() + juce::jmax (0, (workArea.getWidth() - framedWidth) / 2),
                                     workArea.getY() + juce::jmax (0, (workArea.getHeight() - framedHeight) / 2));
    const auto logical = display->totalArea.getPosition().toDouble()
                         + (physical - display->topLeftPhysical).toDouble() / display->scale;

    return { juce::roundToInt (logical.x), juce::roundToInt (logical.y), baseSize, baseSize };
}
