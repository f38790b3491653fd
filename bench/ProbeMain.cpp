// The program exactly as Source/app/Main.cpp builds it, with the first-frame probe laid over its
// window. Main.cpp is compiled here unchanged; only its closing START_JUCE_APPLICATION is held
// back, so that this file can start a subclass that attaches the probe.

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "FirstFrameProbe.h"

#pragma push_macro ("START_JUCE_APPLICATION")
#undef START_JUCE_APPLICATION
#define START_JUCE_APPLICATION(AppClass)
#include "app/Main.cpp"
#pragma pop_macro ("START_JUCE_APPLICATION")

namespace
{
    juce::Button* findButton (juce::Component& parent, const juce::String& name)
    {
        for (auto* child : parent.getChildren())
            if (child->getName() == name)
                return dynamic_cast<juce::Button*> (child);

        return nullptr;
    }
}

class ProbeApplication : public vk_installerApplication
{
public:
    void initialise (const juce::String& commandLine) override
    {
        const auto begin = FirstFrameProbe::millisecondsSinceStart();
        vk_installerApplication::initialise (commandLine);
        std::printf ("init_begin_ms=%.1f\ninit_end_ms=%.1f\n", begin, FirstFrameProbe::millisecondsSinceStart());

        auto* window = dynamic_cast<juce::DocumentWindow*> (juce::TopLevelWindow::getTopLevelWindow (0));
        screen = window != nullptr ? dynamic_cast<MainComponent*> (window->getContentComponent()) : nullptr;

        if (screen == nullptr)
        {
            std::fprintf (stderr, "probe: the window holds no MainComponent\n");
            std::exit (1);
        }

        FirstFrameProbe::PassHooks hooks;

        // The clicks a person makes: SELECT ALL, then INSTALL.
        hooks.start = [this]
        {
            for (const auto* name : { "SELECT_ALL", "INSTALL" })
            {
                if (auto* button = findButton (*screen, name))
                    button->triggerClick();
                else
                    std::fprintf (stderr, "probe: no %s button\n", name);
            }
        };

        hooks.isShown = [this] { return screen->isInstallDone(); };
        hooks.succeeded = [this] { return ! screen->passFailed(); };
        probe = FirstFrameProbe::attach (std::move (hooks));
    }

    void shutdown() override
    {
        probe = nullptr;
        vk_installerApplication::shutdown();
    }

private:
    MainComponent* screen = nullptr;
    std::unique_ptr<FirstFrameProbe> probe;
};

START_JUCE_APPLICATION (ProbeApplication)
