#pragma once

#include <juce_core/juce_core.h>

/** The pre-filled support e-mail: a "mailto:" link to the maker's support address. */
namespace SupportMail
{
    /** What the body tells about the user's machine. */
    struct MachineFacts
    {
        juce::String operatingSystem;
        juce::String device;
        juce::String cpu;
    };

    /** Reads the facts from the running system, at the moment of the call. */
    MachineFacts getMachineFacts();

    /** The whole "mailto:" text: subject "<name> help" and a body naming the product, the machine
        and a prompt, both percent-encoded so that no fact can end the body or add a header.
    */
    juce::String composeMailUrl (const juce::String& productName,
                                 const juce::String& productVersion,
                                 const MachineFacts& facts);
}
