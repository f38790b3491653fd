/*
 * Pins the look's constants. Palette colours must equal fixed ARGB values. The format and extra
 * name tables must keep their order. The embedded licence text must keep its exact length, its
 * character set, its line layout and the casing of its paragraphs, so any edit to that text shows
 * up here.
 */
#include <gtest/gtest.h>

#include "window/look/Constants.h"

TEST (Palette, ColoursParseFromTheirCodesWhateverTheCase)
{
    struct Case
    {
        const char* name;
        juce::Colour colour;
        juce::uint32 argb;
    };

    // Two labels mark colours whose codes are written in lower case; the expected values are
    // written in upper case, so both must parse to the same number.
    const Case cases[] = {
        { "colorDark1", colorDark1, 0xFF111111 },
        { "colorDark2", colorDark2, 0xFF171717 },
        { "colorLight1", colorLight1, 0xFFF5F5F5 },
        { "colorLight2", colorLight2, 0xFFAAA6A6 },
        { "colorHighlight1 (lower-case code)", colorHighlight1, 0xFF86CF7A },
        { "colorHighlight2 (lower-case code)", colorHighlight2, 0xFF0094D8 },
        { "colorHighlight3", colorHighlight3, 0xFFD3C55F },
        { "colorHighlight4", colorHighlight4, 0xFFE08A2A },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (c.colour.getARGB(), c.argb) << c.name;
        // isOpaque holds only with full alpha, matching the leading FF of each expected value.
        EXPECT_TRUE (c.colour.isOpaque()) << c.name;
    }
}

TEST (NameTables, FormatsAndExtrasInTheirOrder)
{
    EXPECT_EQ (format_names, juce::StringArray ({ "VST3", "CLAP", "LV2" }));
    EXPECT_EQ (format_extensions, juce::StringArray ({ ".vst3", ".clap", ".lv2" }));
    EXPECT_EQ (extra_names, juce::StringArray ({ "EULA", "MANUAL", "WEBSITE", "SUPPORT", "SETTINGS", "CHANGES" }));

    // VST3 and LV2 are used as indexes into the tables, so their values must match the positions
    // of the names.
    EXPECT_EQ (format_names[VST3], "VST3");
    EXPECT_EQ (format_extensions[LV2], ".lv2");
}

TEST (LicenceText, ElevenParagraphsOnEighteenLines)
{
    // An exact length, so any change to the licence text fails here until this number is updated.
    EXPECT_EQ (vk_eula.length(), 4785);
    EXPECT_FALSE (vk_eula.endsWithChar ('\n'));
    EXPECT_FALSE (vk_eula.containsChar ('\r'));

    // Only newline and bytes 32 to 126 pass; a tab, a carriage return or any non-ASCII byte fails.
    for (auto c : vk_eula)
        ASSERT_TRUE (c == '\n' || (c >= 32 && c < 127)) << "not printable ASCII: " << (int) c;

    juce::StringArray lines;
    // Consecutive newlines give empty tokens, so blank lines between paragraphs stay as empty
    // entries for the shape check.
    lines.addTokens (vk_eula, "\n", {});
    ASSERT_EQ (lines.size(), 18);

    // Paragraphs 2 and 3, 8 and 9, 10 and 11 follow each other directly.
    const juce::String shape = "P.PP.P.P.P.P.PP.PP";

    for (int i = 0; i < lines.size(); ++i)
        EXPECT_EQ (lines[i].isEmpty(), shape[i] == '.') << "line " << (i + 1);

    juce::StringArray paragraphs (lines);
    paragraphs.removeEmptyStrings();
    // Eighteen lines less the seven blank ones in shape leave eleven paragraphs.
    ASSERT_EQ (paragraphs.size(), 11);

    EXPECT_EQ (paragraphs[0], paragraphs[0].toUpperCase()) << "the acceptance clause is in capitals";
    EXPECT_EQ (paragraphs[2], paragraphs[2].toUpperCase()) << "the restrictions are in capitals";
    EXPECT_TRUE (paragraphs[1].substring (0, 40).containsChar (':')) << "the grant opens with a lead-in ending in a colon";
    EXPECT_TRUE (paragraphs[0].contains ("OTHERWISE USING " + juce::String (ProductDescription::name).toUpperCase() + " (THE SOFTWARE)"))
        << "the licence names the product it comes with";

    for (int i : { 4, 5 })
    {
        // The lead-in is the text before the first full stop, without the stop itself.
        const auto leadIn = paragraphs[i].upToFirstOccurrenceOf (".", false, false);
        EXPECT_TRUE (leadIn.length() < 40 && leadIn == leadIn.toUpperCase())
            << "paragraph " << (i + 1) << " opens with an upper-case lead-in ending in a full stop";
    }
}
