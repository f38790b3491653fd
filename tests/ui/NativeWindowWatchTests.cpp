// Ahead of the X headers, whose macros clash with its names.
#include <gtest/gtest.h>

// The framework declares its display connection and lock only with the X headers asked for.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "ScreenHelpers.h"
#include "window/x11/NativeWindowWatch.h"

#include <optional>

namespace
{
    /** Notes, for its first paint after the watch reports the first exposure, how many of the
        display's refresh ticks came between the two. */
    struct CountingWindow : juce::Component
    {
        CountingWindow() { setSize (200, 200); }
        ~CountingWindow() override { removeFromDesktop(); }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colours::darkgrey);

            if (exposed && ! ticksBeforeFirstPaint.has_value())
                ticksBeforeFirstPaint = ticksSinceExposure;
        }

        bool exposed = false;
        int ticksSinceExposure = 0;
        std::optional<int> ticksBeforeFirstPaint;
    };
}

// The framework draws at its refresh ticks, each listener told before the tick's paint: a frame
// drawn at a tick would count one. A window manager slower than a tick has the framework draw
// the window before it is mapped, a frame lost: the first frame is drawn whole all the same.
TEST (NativeWindowWatch, DrawsTheFirstFrameOnExposureWithoutWaitingForARefresh)
{
    const struct
    {
        int styleFlags;
        bool drawnBeforeMapped;
    } cases[] = {
        { juce::ComponentPeer::windowIsTemporary, false },
        { juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton, false },
        { juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "style " << c.styleFlags << ", drawn before mapped " << c.drawnBeforeMapped);
        CountingWindow window;
        NativeWindowWatch watch { window };
        watch.onFirstExposure = [&]
        {
            window.exposed = true;
            window.ticksSinceExposure = 0;
        };
        juce::VBlankAttachment ticks { &window, [&] { ++window.ticksSinceExposure; } };

        window.addToDesktop (c.styleFlags);
        window.setVisible (true);

        if (c.drawnBeforeMapped)
        {
            // Drawn, and the display done with the frame, as a tick's time later.
            window.getPeer()->performAnyPendingRepaintsNow();
            {
                juce::XWindowSystemUtilities::ScopedXLock lock;
                XSync (juce::XWindowSystem::getInstance()->getDisplay(), False);
            }
            ASSERT_FALSE (window.exposed);
        }

        ASSERT_TRUE (runMessageLoopUntil ([&] { return window.ticksBeforeFirstPaint.has_value(); }));
        EXPECT_EQ (*window.ticksBeforeFirstPaint, 0);
    }
}
