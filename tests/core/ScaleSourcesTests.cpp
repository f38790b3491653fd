/*
 * Checks how the window scale is chosen and capped. choose takes the first usable of GDK_SCALE,
 * QT_SCALE_FACTOR and the Xft.dpi resource, rounds to a quarter and clamps to 1 through 4.
 * findXftDpi picks the exact Xft.dpi key out of a resource list. capToWorkArea lowers a scale
 * until a 600-pixel window and its frame fit the work area.
 */
#include <gtest/gtest.h>

#include "core/text/ScaleSources.h"

namespace
{
    struct Case
    {
        const char* what;
        const char* gdkScale;
        const char* qtScaleFactor;
        const char* resources;
        double expected;
    };
}

TEST (ScaleSources, FirstUsableSourceToTheNearestQuarterBetweenOneAndFour)
{
    // GDK_SCALE counts only as a whole number, so 1.5 and 0 fall through. QT_SCALE_FACTOR counts
    // only as a number, so 2x falls through. Xft.dpi is divided by 96, so 144 gives 1.5 and 120
    // gives 1.25.
    const Case cases[] = {
        { "none set", "", "", "", 1.0 },
        { "GDK_SCALE", "2", "", "", 2.0 },
        { "GDK_SCALE before the others", "2", "3", "Xft.dpi:\t288\n", 2.0 },
        { "GDK_SCALE=1 is a choice, not an absence", "1", "2", "Xft.dpi:\t192\n", 1.0 },
        { "GDK_SCALE not a whole number: the next source", "1.5", "1.25", "", 1.25 },
        { "GDK_SCALE=0: the next source", "0", "", "Xft.dpi:\t144\n", 1.5 },
        { "QT_SCALE_FACTOR before Xft.dpi", "", "1.5", "Xft.dpi:\t192\n", 1.5 },
        { "QT_SCALE_FACTOR to the nearest quarter", "", "1.3", "", 1.25 },
        { "QT_SCALE_FACTOR with a typo: the next source", "", "2x", "Xft.dpi:\t192\n", 2.0 },
        { "Xft.dpi 192", "", "", "Xft.dpi:\t192\n", 2.0 },
        { "Xft.dpi 120", "", "", "Xft.dpi:\t120\n", 1.25 },
        { "Xft.dpi 96", "", "", "Xft.dpi:\t96\n", 1.0 },
        { "below 1 is 1", "", "0.5", "", 1.0 },
        { "above 4 is 4", "9", "", "", 4.0 },
        { "spaces around a value", " 2 ", "", "", 2.0 },
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (ScaleSources::choose (c.gdkScale, c.qtScaleFactor, c.resources), c.expected) << c.what;
}

TEST (ScaleSources, XftDpiIsFoundAmongOtherResources)
{
    const auto resources = "*customization:\t-color\n"
                           "Xft.antialias:\t1\n"
                           "Xft.dpiExtra:\t300\n"
                           "Xft.dpi: 144\n"
                           "Xft.hinting:\t1\n";

    // Xft.dpiExtra earlier in the list must not match, and a space after the colon is accepted as
    // well as a tab.
    EXPECT_DOUBLE_EQ (ScaleSources::findXftDpi (resources), 144.0);
    // Zero stands for no usable value, both when the key is absent and when its value is not a
    // number.
    EXPECT_DOUBLE_EQ (ScaleSources::findXftDpi ("Xft.antialias:\t1\n"), 0.0) << "absent";
    EXPECT_DOUBLE_EQ (ScaleSources::findXftDpi ("Xft.dpi:\tlarge\n"), 0.0) << "not a number";
    EXPECT_DOUBLE_EQ (ScaleSources::findXftDpi (""), 0.0);
}

TEST (ScaleSources, CappedSoThatTheWindowAndItsFrameFitTheWorkArea)
{
    // This frame adds 4 pixels to the width and 44 to the height, as the exact fit of 1204 by 1244
    // at scale 2 shows.
    const ScaleSources::Frame openboxAt2 { 2, 2, 42, 2 }, none {};

    struct Fit
    {
        const char* what;
        double scale;
        int workWidth, workHeight;
        ScaleSources::Frame frame;
        int expectedSize; // the window's side in screen pixels
    };

    // The window side drops in whole hundreds. At 1920 by 1080, an 1100 window plus its 44-pixel
    // frame needs 1144 and is too tall, while 1000 needs 1044 and fits. It never drops below 600,
    // which is scale 1, and a work area of 0 leaves the scale as asked.
    const Fit fits[] = {
        { "fits: as asked", 2.0, 2560, 1600, openboxAt2, 1200 },
        { "fits exactly, frame included", 2.0, 1204, 1244, openboxAt2, 1200 },
        { "a pixel short: the next whole hundred", 2.0, 1204, 1243, openboxAt2, 1100 },
        { "1920x1080 at 2: the frame's height decides", 2.0, 1920, 1080, openboxAt2, 1000 },
        { "a panel's work area", 2.0, 1920, 1053, openboxAt2, 1000 },
        { "the width decides on a portrait screen", 2.0, 1080, 1920, openboxAt2, 1000 },
        { "a quarter scale capped to whole hundreds", 1.75, 1366, 768, none, 700 },
        { "never below scale 1", 2.0, 1024, 600, openboxAt2, 600 },
        { "scale 1 on a small screen stays", 1.0, 800, 480, openboxAt2, 600 },
        { "no work area known: as asked", 2.0, 0, 0, none, 1200 },
    };

    for (const auto& f : fits)
    {
        const auto scale = ScaleSources::capToWorkArea (f.scale, 600, f.workWidth, f.workHeight, f.frame);
        EXPECT_EQ (juce::roundToInt (600 * scale), f.expectedSize) << f.what;
        EXPECT_LE (scale, f.scale) << f.what;
    }
}
