/*
 * Checks that escapeControls leaves printable text as it is, non-ASCII letters included, and turns
 * anything that could end a line or steer a terminal into visible escapes. Newline, carriage
 * return and tab are written by name, a backslash is doubled and ESC becomes \e. Other control
 * characters and stray non-UTF-8 bytes become three octal digits, so DEL is \177 and the C1 byte
 * 0x9b is \233.
 */
#include <gtest/gtest.h>

#include "core/formats/Utf8Text.h"
#include "core/text/PlainText.h"

TEST (PlainText, EscapesWhatCouldBreakALineOrMoveTheCursor)
{
    const struct
    {
        juce::String text;
        const char* escaped;
    } cases[] {
        { "Tavik.lv2/presets/Warm Hall.ttl", "Tavik.lv2/presets/Warm Hall.ttl" },
        { "x\nLV2   WHOLE", "x\\nLV2   WHOLE" },
        { "a\rb\tc", "a\\rb\\tc" },
        { "back\\slash", "back\\\\slash" },
        { "\x1b[2Jcleared", "\\e[2Jcleared" },
        { juce::String ("nul-free \x01\x7f"), "nul-free \\001\\177" },
        { juce::String (juce::CharPointer_UTF8 ("\xc2\x9b" "31m")), "\\233" "31m" },          // a C1 control
        { juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xe2\x99\xaa")), "caf\xc3\xa9 \xe2\x99\xaa" }, // printable stays
        { Utf8Text::fromBytes ("Pl\xfcgins/\xff"), "Pl\\374gins/\\377" },                          // bytes that are not UTF-8
    };

    for (const auto& c : cases)
        EXPECT_EQ (PlainText::escapeControls (c.text), juce::String (juce::CharPointer_UTF8 (c.escaped))) << c.text;
}
