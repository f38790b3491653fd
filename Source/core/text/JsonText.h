#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** JSON for tools, written so that no path in it can name another one.

    Strings are written as their own UTF-8 bytes, with only the quote, the backslash and control
    characters escaped. A path that is not valid UTF-8 (a settings file written by an old tool
    can hold one) cannot be a JSON string: its field is null and a companion field, the same name
    followed by "Hex", holds its bytes in lower-case hexadecimal ("folder": null,
    "folderHex": "2f686f6d652f506cfc67696e73"). In any other text, a byte that is not UTF-8
    reads as U+FFFD.
*/
namespace JsonText
{
    /** The document: objects (DynamicObject), arrays, strings, numbers, booleans and null,
        indented by two spaces, ending in a newline.
    */
    std::string write (const juce::var& value);

    /** Sets key to the path, or to null and key + "Hex" to its bytes when it is not UTF-8. */
    void setPath (juce::DynamicObject& object, const juce::String& key, const juce::File& path);

    /** True when the bytes are valid UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF). */
    bool isValidUtf8 (const char* bytes, size_t size);
}
