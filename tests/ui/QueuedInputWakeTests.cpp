// Ahead of the X headers, whose macros clash with its names.
#include <gtest/gtest.h>

// The framework declares its display connection and lock only with the X headers asked for.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "ScreenHelpers.h"
#include "window/x11/QueuedInputWake.h"

namespace
{
    struct ClosableWindow : juce::Component
    {
        ClosableWindow()
        {
            setSize (200, 200);
            addToDesktop (juce::ComponentPeer::windowIsTemporary);
            setVisible (true);
        }

        ~ClosableWindow() override { removeFromDesktop(); }

        void userTriedToCloseWindow() override { closeAsked = true; }

        bool closeAsked = false;
    };

    /** Leaves a close request as a repaint's read from the display leaves a click: already read
        into the framework's queue, with nothing left to read on the connection. */
    void queueCloseRequestAlreadyRead (juce::Component& window)
    {
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();
        juce::XWindowSystemUtilities::ScopedXLock lock;

        XEvent request {};
        request.xclient.type = ClientMessage;
        request.xclient.window = (::Window) window.getPeer()->getNativeHandle();
        request.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
        request.xclient.format = 32;
        request.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
        request.xclient.data.l[1] = CurrentTime;

        XSendEvent (display, request.xclient.window, False, NoEventMask, &request);
        // The reply comes after the request sent above, so both are read, and the request queued.
        XSync (display, False);
        ASSERT_GT (XEventsQueued (display, QueuedAlready), 0);
    }
}

TEST (QueuedInputWake, InputReadOutsideTheEventHandlerIsActedOnWithNoFurtherInput)
{
    ClosableWindow window;
    QueuedInputWake wake { window };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.getPeer() != nullptr && window.isShowing(); }));

    for (int round = 0; round < 3; ++round)
    {
        window.closeAsked = false;
        queueCloseRequestAlreadyRead (window);

        EXPECT_TRUE (runMessageLoopUntil ([&] { return window.closeAsked; }, 20000))
            << "round " << round << ": the queued request was never handled";
    }
}
