#include "Utf8Text.h"

#include <cstring>
#include <string>

juce::String Utf8Text::fromBytes (const char* data, size_t size)
{
    if (data == nullptr)
        return {};

    std::string clean;
    clean.reserve (size);
    const auto* bytes = reinterpret_cast<const unsigned char*> (data);
    static constexpr char replacement[] = "\xef\xbf\xbd";

    for (size_t i = 0; i < size && bytes[i] != 0;)
    {
        const auto lead = bytes[i];

        if (lead < 0x80)
        {
            clean += static_cast<char> (lead);
            ++i;
            continue;
        }

        // The length a lead byte announces, and the range its second byte must fall in so that
        // the code point is neither overlong, a surrogate, nor past U+10FFFF.
        size_t length = 0;
        unsigned char low = 0x80, high = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)      length = 2;
        else if (lead == 0xe0)                 { length = 3; low = 0xa0; }
        else if (lead >= 0xe1 && lead <= 0xec) length = 3;
        else if (lead == 0xed)                 { length = 3; high = 0x9f; }
        else if (lead >= 0xee && lead <= 0xef) length = 3;
        else if (lead == 0xf0)                 { length = 4; low = 0x90; }
        else if (lead >= 0xf1 && lead <= 0xf3) length = 4;
        else if (lead == 0xf4)                 { length = 4; high = 0x8f; }

        size_t valid = length == 0 ? 0 : 1;

        while (valid > 0 && valid < length && i + valid < size)
        {
            const auto next = bytes[i + valid];
            const auto lowest = valid == 1 ? low : static_cast<unsigned char> (0x80);
            const auto highest = valid == 1 ? high : static_cast<unsigned char> (0xbf);

            if (next < lowest || next > highest)
                break;

            ++valid;
        }

        if (length != 0 && valid == length)
        {
            clean.append (data + i, length);
            i += length;
        }
        else
        {
            // One replacement for the longest start of a sequence, as decoders usually do.
            clean += replacement;
            i += valid == 0 ? 1 : valid;
        }
    }

    return juce::String::fromUTF8 (clean.data(), static_cast<int> (clean.size()));
}

juce::String Utf8Text::fromBytes (const char* text)
{
    return text != nullptr ? fromBytes (text, std::strlen (text)) : juce::String();
}
