#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Watches a desktop window's native window on a display connection of its own, for what the
    framework leaves undone.

    - The square: the framework hands the window manager only minimum and maximum sizes, so
      dragging the frame could make the window any shape. This adds a fixed 1:1 aspect ratio to
      the window's size hints, and adds it again whenever the framework rewrites them.
    - The first frame: the framework draws only at the display's refresh ticks. This draws the
      window as soon as it is first exposed, instead of at the next tick.
    - The end: it tells when the native window is destroyed by someone else.
    - The name: the window's name is also given as _NET_WM_NAME, in UTF-8.
*/
class NativeWindowWatch : private juce::ComponentMovementWatcher
{
public:
    explicit NativeWindowWatch (juce::Component& window);
    ~NativeWindowWatch() override;

    /** Applies the hints to the window's current native window, if it has one. */
    void update();

    /** Called when the native window is destroyed from outside (another client, a window
        manager's clean-up): the framework ignores that, and would run on with no window.
    */
    std::function<void()> onDestroyedFromOutside;

    /** Called on a native window's first exposure, just before its first frame is drawn. */
    std::function<void()> onFirstExposure;

private:
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override { update(); }
    void componentVisibilityChanged() override { update(); }
    void nativeWindowDestroyed (juce::pointer_sized_uint nativeWindow);
    void nativeWindowExposed (juce::pointer_sized_uint nativeWindow);

    struct Connection;
    std::unique_ptr<Connection> connection;
    juce::Component& window;

    JUCE_DECLARE_NON_COPYABLE (NativeWindowWatch)
};
