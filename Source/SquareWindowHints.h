#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Keeps a desktop window square while the window manager resizes it, and tells when the
    native window is destroyed by someone else.

    The framework hands the window manager only minimum and maximum sizes, so dragging the
    frame could make the window any shape. This adds a fixed 1:1 aspect ratio to the window's
    size hints, and adds it again whenever the framework rewrites them.
*/
class SquareWindowHints : private juce::ComponentMovementWatcher
{
public:
    explicit SquareWindowHints (juce::Component& window);
    ~SquareWindowHints() override;

    /** Applies the hints to the window's current native window, if it has one. */
    void update();

    /** Called when the native window is destroyed from outside (another client, a window
        manager's clean-up): the framework ignores that, and would run on with no window.
    */
    std::function<void()> onDestroyedFromOutside;

private:
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override { update(); }
    void componentVisibilityChanged() override { update(); }
    void nativeWindowDestroyed (juce::pointer_sized_uint nativeWindow);

    struct Connection;
    std::unique_ptr<Connection> connection;
    juce::Component& window;

    JUCE_DECLARE_NON_COPYABLE (SquareWindowHints)
};
