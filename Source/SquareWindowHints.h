#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keeps a desktop window square while the window manager resizes it.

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

private:
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override { update(); }
    void componentVisibilityChanged() override { update(); }

    struct Connection;
    std::unique_ptr<Connection> connection;
    juce::Component& window;

    JUCE_DECLARE_NON_COPYABLE (SquareWindowHints)
};
