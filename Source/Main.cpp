#include <JuceHeader.h>

#include "MainComponent.h"
#include "SquareWindowHints.h"

class vk_installerApplication : public juce::JUCEApplication
{
public:
    vk_installerApplication() = default;

    ~vk_installerApplication() override
    {
        mainWindow = nullptr;
    }

    const juce::String getApplicationName() override { return ProjectInfo::projectName; }
    const juce::String getApplicationVersion() override { return ProjectInfo::versionString; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        mainWindow = std::make_unique<MainWindow> (getApplicationName());
    }

    void shutdown() override
    {
        mainWindow = nullptr;
    }

    void anotherInstanceStarted (const juce::String&) override {}

    void systemRequestedQuit() override
    {
        // A running pass is stopped first, so that no bundle is left half-written.
        auto* screen = mainWindow != nullptr ? dynamic_cast<MainComponent*> (mainWindow->getContentComponent()) : nullptr;

        if (screen == nullptr || ! screen->quitWhenPassEnds ([] { quit(); }))
            quit();
    }

    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name)
            : DocumentWindow (name,
                              juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                              DocumentWindow::allButtons,
                              false)
        {
            // Put on the desktop once everything that shapes it is set: on the desktop already,
            // the title bar, the screen's look and feel and the resizing would each have the
            // framework build a new native window.
            setUsingNativeTitleBar (true);
            setContentOwned (new MainComponent(), true);
            setResizable (true, true);
            getConstrainer()->setFixedAspectRatio (1.0);
            centreWithSize (getWidth(), getHeight());
            addToDesktop();
            setVisible (true);
        }

        ~MainWindow() override = default;

        void closeButtonPressed() override
        {
            juce::JUCEApplication::getInstance()->systemRequestedQuit();
        }

    private:
        // The framework tells the window manager only the size limits; this adds the square.
        SquareWindowHints squareHints { *this };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
};

START_JUCE_APPLICATION (vk_installerApplication)
