#include "Utf8Text.h"

#include <cstring>
#include <string>

juce::String Utf8Text::fromBytes (const char* data, size_t size)
{
    if (data == nullptr)
        return {};

    // Up to the first NUL, and ending in one, as the framework reads it.
    const std::string bytes (data, ::strnlen (data, size));
    std::string kept;
    kept.reserve (bytes.size());
    static constexpr char replacement[] = "\xef\xbf\xbd";

    for (juce::CharPointer_UTF8 p (bytes.c_str()); ! p.isEmpty();)
    {
        const auto* start = p.getAddress();
        const auto c = p.getAndAdvance();
        const auto consumed = static_cast<size_t> (p.getAddress() - start);

        // Decoded as the end, or measured shorter than it is long.
        if (c == 0 || juce::CharPointer_UTF8::getBytesRequiredFor (c) != consumed)
            kept += replacement;
        else
            kept.append (start, consumed);
    }

    return juce::String::fromUTF8 (kept.data(), static_cast<int> (kept.size()));
}

juce::String Utf8Text::fromBytes (const char* text)
{
    return text != nullptr ? fromBytes (text, std::strlen (text)) : juce::String();
}
