#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Makes sure input the display has already sent is acted on now, not at the next input.

    The framework reads the display's events when its connection becomes readable. Its repaints
    also read from that connection (waiting for a shared-memory paint to complete), and an event
    read then sits in the queue with nothing left to read on the connection: a click stays
    unhandled until the pointer moves again. Once a frame, this looks for such events and, if
    there are any, sends the window a message of its own, so the connection becomes readable and
    the framework takes the whole queue.
*/
class QueuedInputWake
{
public:
    explicit QueuedInputWake (juce::Component& window);

private:
    void wakeIfEventsAreQueued();

    juce::Component& window;
    unsigned long wakeAtom = 0;
    juce::VBlankAttachment frames;

    JUCE_DECLARE_NON_COPYABLE (QueuedInputWake)
};
