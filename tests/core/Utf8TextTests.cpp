#include <gtest/gtest.h>

#include "core/formats/Utf8Text.h"

#include <cstring>
#include <string>

TEST (Utf8Text, ReplacesWhatTheFrameworkWouldMismeasureAndKeepsEveryOtherByte)
{
    const struct
    {
        std::string bytes;
        const char* text;
    } cases[] {
        { "plain", "plain" },
        { "caf\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x8e\xb9", "caf\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x8e\xb9" },
        { "Pl\xfcgins", "Pl\xfcgins" },                       // Latin-1: that folder's own name
        { "cut \xe2\x99", "cut \xe2\x99" },                    // truncated at the end
        { "a\x80z", "a\xef\xbf\xbdz" },                       // a stray byte read as the end
        { "a\xc0\x80z", "a\xef\xbf\xbdz" },                   // an overlong NUL
        { "a\xe0\x80\x81z", "a\xef\xbf\xbdz" },               // an overlong U+0001
        { "a\xf0\x80\x81\xbfz", "a\xef\xbf\xbdz" },           // an overlong U+007F
        { std::string ("before\0after", 12), "before" },
    };

    for (const auto& c : cases)
    {
        const auto text = Utf8Text::fromBytes (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (std::string (text.toRawUTF8()), std::string (c.text)) << c.bytes;

        // What the framework measures is what it holds: a copy keeps every byte.
        const auto copied = text + "!";
        EXPECT_EQ (copied.getNumBytesAsUTF8(), std::strlen (c.text) + 1) << c.bytes;
        EXPECT_EQ (std::string (copied.toRawUTF8()), std::string (c.text) + "!") << c.bytes;
    }

    EXPECT_EQ (Utf8Text::fromBytes (nullptr), juce::String());
}
