#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** JSON for tools, written so that no path in it can name another one.

    Strings are written as their own UTF-8 bytes, with only the quote, the backslash and control
    characters escaped. A path that is not valid UTF-8 cannot be a JSON string: it is set with
    Utf8Text::setPath. In any other text, a byte that is not UTF-8 reads as U+FFFD.
*/
namespace JsonText
{
    /** The document: objects (DynamicObject), arrays, strings, numbers, booleans and null,
        indented by two spaces, ending in a newline.
    */
    std::string write (const juce::var& value);
}
