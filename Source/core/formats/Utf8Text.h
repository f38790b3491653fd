#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string>

/** Text from bytes anyone could have written: a file's contents, a file's name, a variable.

    The framework's string is UTF-8 and decodes it wherever it measures, cuts or copies; a byte
    that is not UTF-8 is then read as another character (a Latin-1 "ü" as a form feed) or makes
    a copy write past what was measured. So the framework never holds such a byte: each byte
    outside a valid sequence is held as one of the 128 characters U+DC80 to U+DCFF, which no
    valid UTF-8 text contains, and turned back into that byte wherever the text leaves for the
    system. A folder named in Latin-1 stays that folder through every name built from it.
*/
namespace Utf8Text
{
    /** size bytes from data, each byte outside a valid sequence held as its own character;
        a NUL byte ends the text.
    */
    juce::String fromBytes (const char* data, size_t size);

    /** The same for a NUL-terminated string; nullptr gives the empty text. */
    juce::String fromBytes (const char* text);

    /** The bytes text was made from: each held byte back as itself, the rest as UTF-8. */
    std::string toBytes (const juce::String& text);

    /** The bytes of the path, as the system names it. */
    std::string toBytes (const juce::File& path);

    /** Whether text holds a byte that is not UTF-8. */
    bool holdsStrayBytes (const juce::String& text);

    /** The bytes of text in lower-case hexadecimal: how a JSON document names a path that is
        not UTF-8.
    */
    juce::String toHex (const juce::String& text);

    /** The text whose bytes the hexadecimal digits give; nothing when they are not whole bytes. */
    std::optional<juce::String> fromHex (const juce::String& digits);

    /** Sets key to the path; a path that is not UTF-8 cannot be a JSON string, so key is then
        null and key + "Hex" holds its bytes ("folder": null,
        "folderHex": "2f686f6d652f506cfc67696e73"). A settings file written by an old tool can
        name such a folder.
    */
    void setPath (juce::DynamicObject& object, const juce::String& key, const juce::File& path);

    /** The path setPath set: from key + "Hex" when that is there, else from key; empty when
        neither holds one.
    */
    juce::String getPath (const juce::var& object, const juce::String& key);

    /** For showing: each held byte as U+FFFD. */
    juce::String forDisplay (const juce::String& text);

    /** The length of the valid UTF-8 sequence at bytes[i] (no overlong form, no surrogate,
        nothing past U+10FFFF), or 0 when there is none.
    */
    size_t sequenceLength (const unsigned char* bytes, size_t size, size_t i);

    /** True when the bytes are valid UTF-8 throughout. */
    bool isValid (const char* bytes, size_t size);

    /** The byte a character holds, or -1 when it holds none. */
    inline int heldByte (juce::juce_wchar c)
    {
        return c >= 0xdc80 && c <= 0xdcff ? static_cast<int> (c - 0xdc00) : -1;
    }
}
