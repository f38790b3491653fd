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
    /** Notes whether its first paint after the watch reports the first exposure came before a
        message posted at that report: drawn within the exposure's own handling, not at a later
        refresh tick, whatever the machine's load. */
    struct OrderingWindow : juce::Component
    {
        OrderingWindow() { setSize (200, 200); }
        ~OrderingWindow() override { removeFromDesktop(); }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colours::darkgrey);

            if (exposed && ! paintedBeforeNextMessage.has_value())
                paintedBeforeNextMessage = ! nextMessageRan;
        }

        bool exposed = false;
        bool nextMessageRan = false;
        std::optional<bool> paintedBeforeNextMessage;
    };
}

// The framework draws at its refresh ticks, each a message of its own. A window manager slower
// than a tick has the framework draw the window before it is mapped, a frame lost: the first
// frame is drawn whole all the same, on exposure, before any later message.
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
        OrderingWindow window;
        NativeWindowWatch watch { window };
        watch.onFirstExposure = [&]
        {
            window.exposed = true;
            juce::MessageManager::callAsync ([&window] { window.nextMessageRan = true; });
        };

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

        ASSERT_TRUE (runMessageLoopUntil ([&] { return window.paintedBeforeNextMessage.has_value() && window.nextMessageRan; }));
        EXPECT_TRUE (*window.paintedBeforeNextMessage);
    }
}
