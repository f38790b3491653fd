// The floor of the start-up and memory figures: a bare window of the same framework, built with
// the program's flags, holding a plain component of the program's size, with the same probe.

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "FirstFrameProbe.h"

class BareApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "vk_bench_bare"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        // The begin and end lines bracket only the window's construction, both in milliseconds
        // since VK_BENCH_T0; the probe exits with 1 if that variable is unset.
        const auto begin = FirstFrameProbe::millisecondsSinceStart();
        window = std::make_unique<Window> (getApplicationName());
        std::printf ("init_begin_ms=%.1f\ninit_end_ms=%.1f\n", begin, FirstFrameProbe::millisecondsSinceStart());
        // Attached only after the window exists, since attach takes the first top-level window and
        // exits without one. With no hooks given, VK_PROBE_PASS never starts a pass.
        probe = FirstFrameProbe::attach();
    }

    void shutdown() override
    {
        // The probe goes first: its destructor removes it from the window, which must still be
        // alive.
        probe = nullptr;
        window = nullptr;
    }

    void systemRequestedQuit() override
    {
        quit();
    }

private:
    class Window : public juce::DocumentWindow
    {
    public:
        explicit Window (const juce::String& name)
            : DocumentWindow (name,
                              juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                              DocumentWindow::allButtons)
        {
            setUsingNativeTitleBar (true);
            auto* content = new juce::Component();
            content->setSize (600, 600);
            // Passing true sizes the window to the content, so getWidth and getHeight below
            // already include it.
            setContentOwned (content, true);
            setResizable (true, true);
            centreWithSize (getWidth(), getHeight());
            setVisible (true);
        }

        void closeButtonPressed() override
        {
            // Closing takes the same path as a quit asked for by the system.
            juce::JUCEApplication::getInstance()->systemRequestedQuit();
        }
    };

    std::unique_ptr<Window> window;
    std::unique_ptr<FirstFrameProbe> probe;
};

START_JUCE_APPLICATION (BareApplication)
