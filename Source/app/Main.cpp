#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "DisplayCheck.h"
#include "cli/CommandLine.h"
#include "cli/SignalHandover.h"
#include "core/state/HomeGuard.h"
#include "window/MainComponent.h"
#include "window/x11/DesktopScale.h"
#include "window/x11/NativeWindowWatch.h"
#include "window/x11/QueuedInputWake.h"

#include <BinaryData.h>
#include <InstallerVersion.h>

#include <iostream>

/** Said the same whether the environment names no display or the framework cannot open it. */
static int sayNoDisplay()
{
    std::cerr << CommandLine::noDisplayMessage << "\n";
    return 1;
}

class vk_installerApplication : public juce::JUCEApplication
{
public:
    vk_installerApplication() = default;

    ~vk_installerApplication() override
    {
        mainWindow = nullptr;
    }

    const juce::String getApplicationName() override { return Installer::name; }
    const juce::String getApplicationVersion() override { return Installer::version; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        // The framework's own connection, opened here: asking with one of our own would cost a
        // second connection before every start.
        if (! DisplayCheck::hasFrameworkDisplay())
        {
            setApplicationReturnValue (sayNoDisplay());
            quit();
            return;
        }

        mainWindow = std::make_unique<MainWindow> (getApplicationName());

        // SIGINT, SIGTERM and SIGHUP close the window as Alt+F4 does, on the message thread.
        if (signals.getReadFd() >= 0)
            juce::LinuxEventLoop::registerFdCallback (signals.getReadFd(), [this] (int)
            {
                if (signals.take() != 0)
                    systemRequestedQuit();
            });
    }

    void shutdown() override
    {
        if (signals.getReadFd() >= 0)
            juce::LinuxEventLoop::unregisterFdCallback (signals.getReadFd());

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
            // The focus the window gains goes on to the screen's first control, not to the window.
            setWantsKeyboardFocus (false);
            setResizable (true, true);
            getConstrainer()->setFixedAspectRatio (1.0);

            // Scaled before the window reaches the desktop, and placed whole in the work area.
            if (const auto area = DesktopScale::apply (getWidth()); ! area.isEmpty())
                setBounds (area);
            else
                centreWithSize (getWidth(), getHeight());

            addToDesktop();

            // Given before the window is shown, so the desktop has it when it first lists the window.
            if (auto* peer = getPeer())
                peer->setIcon (renderIcon());

            setVisible (true);

            if (auto* screen = dynamic_cast<MainComponent*> (getContentComponent()))
                screen->takeStartFocus();

            // Destroyed by another program: ended as a close would end it.
            nativeWatch.onDestroyedFromOutside = [this] { closeButtonPressed(); };
        }

        ~MainWindow() override = default;

        void closeButtonPressed() override
        {
            juce::JUCEApplication::getInstance()->systemRequestedQuit();
        }

    private:
        // The picture of the desktop entry, for the title bar and the task bar.
        static juce::Image renderIcon()
        {
            juce::Image icon (juce::Image::ARGB, 128, 128, true);

            if (auto drawable = juce::Drawable::createFromImageData (BinaryData::vk_installer_svg,
                                                                     (size_t) BinaryData::vk_installer_svgSize))
            {
                // Fitted by its view box, margin included, as the desktop draws the same file.
                auto area = drawable->getDrawableBounds();

                if (auto* composite = dynamic_cast<juce::DrawableComposite*> (drawable.get()))
                    area = composite->getContentArea();

                const auto fit = juce::RectanglePlacement (juce::RectanglePlacement::centred)
                                     .getTransformToFit (area, icon.getBounds().toFloat());
                juce::Graphics g (icon);
                drawable->draw (g, 1.0f, fit);
            }

            return icon;
        }

        // The square, the first frame on exposure, and an end from outside.
        NativeWindowWatch nativeWatch { *this };
        QueuedInputWake inputWake { *this };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    SignalHandover signals;
    std::unique_ptr<MainWindow> mainWindow;
};

//==============================================================================
juce::JUCEApplicationBase* juce_CreateApplication();

/** Any argument makes a command, which runs without a window and so without a display; the
    window itself takes none. Decided before the framework starts anything of the GUI.
*/
static int startProgram (int argc, char* argv[])
{
    if (argc > 1)
        return CommandLine::run (argc, argv);

    if (! DisplayCheck::isDisplayNamed())
        return sayNoDisplay();

    HomeGuard::keepHelpersOutOfHome();

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}

// The framework's entry point, with the decision above in front of it.
#undef JUCE_MAIN_FUNCTION_DEFINITION
#define JUCE_MAIN_FUNCTION_DEFINITION \
    extern "C" int main (int argc, char* argv[]) { return startProgram (argc, argv); }

START_JUCE_APPLICATION (vk_installerApplication)
