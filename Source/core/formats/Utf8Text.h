#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/** Text from bytes anyone could have written: a file's contents, a file's name, a variable.

    The framework's string keeps UTF-8 as given, but measures and copies it by decoding: a stray
    continuation byte or an overlong NUL decodes as the end of the text, and a later copy then
    writes past what was measured. Every such byte sequence is replaced here, before the
    framework sees it, with U+FFFD.
*/
namespace Utf8Text
{
    /** size bytes from data as valid UTF-8, each ill-formed sequence (stray, overlong, truncated,
        a surrogate, past U+10FFFF) replaced with U+FFFD; a NUL byte ends the text.
    */
    juce::String fromBytes (const char* data, size_t size);

    /** The same for a NUL-terminated string; nullptr gives the empty text. */
    juce::String fromBytes (const char* text);
}
