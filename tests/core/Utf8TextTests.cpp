#include <gtest/gtest.h>

#include "core/formats/Utf8Text.h"

#include <cstring>
#include <string>

TEST (Utf8Text, ReplacesEveryIllFormedSequenceAndKeepsTheRest)
{
    const struct
    {
        std::string bytes;
        const char* text;
    } cases[] {
        { "plain", "plain" },
        { "caf\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x8e\xb9", "caf\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x8e\xb9" },
        { "a\x80z", "a\xef\xbf\xbdz" },                     // a stray continuation byte
        { "a\xc0\x80z", "a\xef\xbf\xbd\xef\xbf\xbdz" },     // an overlong NUL
        { "a\xe0\x80\x80z", "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz" },
        { "a\xed\xa0\x80z", "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz" }, // a surrogate
        { "a\xf4\x90\x80\x80z", "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz" }, // past U+10FFFF
        { "Pl\xfcgins", "Pl\xef\xbf\xbdgins" },               // Latin-1
        { "cut \xe2\x99", "cut \xef\xbf\xbd" },               // truncated at the end
        { std::string ("before\0after", 12), "before" },
    };

    for (const auto& c : cases)
    {
        const auto text = Utf8Text::fromBytes (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (text, juce::String::fromUTF8 (c.text)) << c.bytes;

        // What the framework measures is what it holds: a copy keeps every byte.
        EXPECT_EQ (std::string (text.toRawUTF8()), std::string (c.text));
        EXPECT_EQ ((text + "!").getNumBytesAsUTF8(), std::strlen (c.text) + 1);
    }

    EXPECT_EQ (Utf8Text::fromBytes (nullptr), juce::String());
}
