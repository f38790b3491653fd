#pragma once

// Included after juce_gui_basics with JUCE_GUI_BASICS_INCLUDE_XHEADERS set: the probe needs the
// framework's own X connection, on which a round trip proves that its drawing has been done.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <time.h>

/** An invisible 1-pixel child laid on top of a top-level window. Painted last in every full
    frame, it notes the first frame painted while the window was viewable (earlier ones are lost
    by the server), and once that frame has been put on the screen prints how long after
    VK_BENCH_T0 (the launcher's clock just before exec, seconds since the epoch) that was.
    Then, at rest, the memory; with a pass requested, it starts one and reports the peak memory
    once the result is on the screen. Lines go to stdout as name=value; the program then quits.
*/
class FirstFrameProbe : public juce::Component
{
public:
    struct PassHooks
    {
        std::function<void()> start;
        std::function<bool()> isShown;
        std::function<bool()> succeeded;
    };

    FirstFrameProbe (juce::TopLevelWindow& windowToWatch, bool runPass, PassHooks hooksToUse)
        : window (windowToWatch), passRequested (runPass), hooks (std::move (hooksToUse))
    {
        setInterceptsMouseClicks (false, false);
        window.addAndMakeVisible (this);
        setBounds (window.getWidth() / 2, window.getHeight() / 2, 1, 1);

        // A run that never shows its frame must not hang the benchmark.
        juce::Timer::callAfterDelay (timeoutMilliseconds, []
        {
            std::fprintf (stderr, "probe: timed out\n");
            std::_Exit (3);
        });
    }

    ~FirstFrameProbe() override
    {
        window.removeChildComponent (this);
    }

    /** Attaches to the application's first top-level window; VK_PROBE_PASS=1 in the environment
        asks for a pass after the first frame (the program's arguments are its command line).
    */
    static std::unique_ptr<FirstFrameProbe> attach (PassHooks hooks = {})
    {
        auto* window = juce::TopLevelWindow::getTopLevelWindow (0);

        if (window == nullptr)
        {
            std::fprintf (stderr, "probe: no window\n");
            std::exit (1);
        }

        const auto runPass = juce::SystemStats::getEnvironmentVariable ("VK_PROBE_PASS", {}) == "1" && hooks.start != nullptr;
        return std::make_unique<FirstFrameProbe> (*window, runPass, std::move (hooks));
    }

    /** Milliseconds since VK_BENCH_T0, for the breakdown lines. */
    static double millisecondsSinceStart()
    {
        return (now() - startTime()) * 1000.0;
    }

    void paint (juce::Graphics&) override
    {
        if (stage == Stage::waitingForFirstFrame && ! isViewable())
        {
            ++hiddenFrames;
        }
        else if (stage == Stage::waitingForFirstFrame)
        {
            paintedMilliseconds = millisecondsSinceStart();
            stage = Stage::firstFrameDrawn;
            // Runs after this paint has returned and the frame has been handed to the server.
            juce::MessageManager::callAsync ([this] { firstFrameSent(); });
        }
        else if (stage == Stage::passRunning && hooks.isShown())
        {
            stage = Stage::passDrawn;
            juce::MessageManager::callAsync ([this] { passFrameSent(); });
        }
    }

private:
    enum class Stage
    {
        waitingForFirstFrame,
        firstFrameDrawn,
        resting,
        passRunning,
        passDrawn
    };

    /** The same clock as the launcher's: seconds since the epoch. */
    static double now()
    {
        timespec t;
        ::clock_gettime (CLOCK_REALTIME, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }

    static double startTime()
    {
        const auto* text = std::getenv ("VK_BENCH_T0");

        if (text == nullptr)
        {
            std::fprintf (stderr, "probe: VK_BENCH_T0 is not set\n");
            std::exit (1);
        }

        return std::strtod (text, nullptr);
    }

    ::Display* display() const
    {
        return juce::XWindowSystem::getInstance()->getDisplay();
    }

    bool isViewable() const
    {
        auto* peer = window.getPeer();

        if (peer == nullptr)
            return false;

        XWindowAttributes attributes;
        return XGetWindowAttributes (display(), (::Window) peer->getNativeHandle(), &attributes) != 0
               && attributes.map_state == IsViewable;
    }

    /** The frame went out with a shared-memory put: a round trip proves the server has copied it. */
    void syncWithServer() const
    {
        XSync (display(), False);
    }

    static long memoryFigure (const char* name)
    {
        std::ifstream status ("/proc/self/status");
        std::string line;
        const std::string prefix = std::string (name) + ":";

        while (std::getline (status, line))
            if (line.rfind (prefix, 0) == 0)
                return std::stol (line.substr (prefix.size()));

        return -1;
    }

    void firstFrameSent()
    {
        syncWithServer();
        rusage usage;
        ::getrusage (RUSAGE_SELF, &usage);
        std::printf ("frame_ms=%.1f\npainted_ms=%.1f\nhidden_frames=%d\nfaults=%ld\n",
                     millisecondsSinceStart(), paintedMilliseconds, hiddenFrames, usage.ru_minflt + usage.ru_majflt);
        std::fflush (stdout);
        stage = Stage::resting;

        // At rest: nothing moves for a while after the first frame.
        juce::Timer::callAfterDelay (restMilliseconds, [this] { rested(); });
    }

    void rested()
    {
        std::printf ("rest_rss_kb=%ld\nrest_hwm_kb=%ld\n", memoryFigure ("VmRSS"), memoryFigure ("VmHWM"));
        std::fflush (stdout);

        if (! passRequested)
        {
            juce::JUCEApplicationBase::quit();
            return;
        }

        stage = Stage::passRunning;
        hooks.start();
    }

    void passFrameSent()
    {
        syncWithServer();
        std::printf ("pass_ok=%d\npass_hwm_kb=%ld\n", hooks.succeeded() ? 1 : 0, memoryFigure ("VmHWM"));
        std::fflush (stdout);
        juce::JUCEApplicationBase::quit();
    }

    static constexpr int restMilliseconds = 500;
    static constexpr int timeoutMilliseconds = 60000;

    juce::TopLevelWindow& window;
    const bool passRequested;
    PassHooks hooks;
    Stage stage = Stage::waitingForFirstFrame;
    int hiddenFrames = 0;
    double paintedMilliseconds = 0.0;

    JUCE_DECLARE_NON_COPYABLE (FirstFrameProbe)
};
