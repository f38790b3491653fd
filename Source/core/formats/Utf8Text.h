#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/** Text from bytes anyone could have written: a file's contents, a file's name, a variable.

    The framework's string keeps its bytes as given, but measures a copy by decoding them: an
    overlong form (two bytes or more for a character that needs fewer) or a stray byte it
    decodes as the end of the text is measured short, and the copy then writes past what was
    measured. Only such sequences are replaced here, with U+FFFD, before the framework holds the
    text; every other byte is kept, so that a folder named in Latin-1 is still that folder.
*/
namespace Utf8Text
{
    /** size bytes from data, each sequence the framework would measure otherwise than it copies
        it replaced with U+FFFD; a NUL byte ends the text.
    */
    juce::String fromBytes (const char* data, size_t size);

    /** The same for a NUL-terminated string; nullptr gives the empty text. */
    juce::String fromBytes (const char* text);
}
