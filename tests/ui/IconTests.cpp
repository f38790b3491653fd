/*
 * Checks that each embedded SVG icon parses into a juce::Drawable whose shapes lie inside, and
 * mostly fill, its declared view box. It also checks that replacing black recolours every icon
 * except the mail icon into colorDark2, while the mail icon keeps its own colour. The icons table
 * drives both tests. countSolidPixels rasterises a drawable at 96 pixels high and returns two
 * tallies: fully opaque pixels, and those within two steps per channel of a target colour.
 */
#include <gtest/gtest.h>

#include "window/look/Constants.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <BinaryData.h>

namespace
{
    // One row per embedded drawing: its SVG bytes, their count, and the view box that the
    // drawing's bounds are checked against.
    struct Icon
    {
        const char* name;
        const char* data;
        int size;
        // View box size in SVG units. The ratio sets the test image's width: 1000 / 131 is about
        // 7.63, so roundToInt (96 * 7.63) gives 733 pixels.
        float viewBoxWidth, viewBoxHeight;
    };

    const Icon icons[] = {
        { "icon_vst3", BinaryData::icon_vst3_svg, BinaryData::icon_vst3_svgSize, 32, 32 },
        { "icon_clap", BinaryData::icon_clap_svg, BinaryData::icon_clap_svgSize, 32, 32 },
        { "icon_lv2", BinaryData::icon_lv2_svg, BinaryData::icon_lv2_svgSize, 32, 32 },
        { "icon_install", BinaryData::icon_install_svg, BinaryData::icon_install_svgSize, 256, 256 },
        { "icon_discord", BinaryData::icon_discord_svg, BinaryData::icon_discord_svgSize, 256, 256 },
        { "icon_mail", BinaryData::icon_mail_svg, BinaryData::icon_mail_svgSize, 256, 256 },
        { "logo_vornak", BinaryData::logo_vornak_svg, BinaryData::logo_vornak_svgSize, 1000, 131 },
    };

    // matching is only ever raised inside the opaque branch, so it can never exceed opaque.
    struct ColourCount
    {
        int opaque = 0, matching = 0;
    };

    /** Draws the drawable into a 96-pixel-high image and counts its solid pixels of one colour. */
    ColourCount countSolidPixels (const juce::Drawable& drawable, float aspect, juce::Colour colour)
    {
        // The last argument clears the image, so pixels the drawing leaves untouched stay
        // transparent and are never counted.
        juce::Image image (juce::Image::ARGB, juce::roundToInt (96.0f * aspect), 96, true);
        {
            // The Graphics lives in its own scope so all drawing is done before any pixel is read
            // back.
            juce::Graphics g (image);
            // Centred placement keeps the drawing's proportions while scaling it to the image,
            // which already has the view box's aspect ratio.
            drawable.drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
        }

        ColourCount count;
        for (int y = 0; y < image.getHeight(); ++y)
        {
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto pixel = image.getPixelAt (x, y);
                // Only fully opaque pixels count. Anti-aliased edges blend with transparency, so
                // they are left out of both tallies.
                if (pixel.getAlpha() == 255)
                {
                    ++count.opaque;
                    // Where anti-aliased edges overlap, rounding moves a channel by a step or two.
                    const bool near = std::abs (pixel.getRed() - colour.getRed()) <= 2
                                      && std::abs (pixel.getGreen() - colour.getGreen()) <= 2
                                      && std::abs (pixel.getBlue() - colour.getBlue()) <= 2;
                    count.matching += near ? 1 : 0;
                }
            }
        }
        return count;
    }
}

TEST (Icons, EveryDrawingLoadsAndFillsItsViewBox)
{
    for (const auto& icon : icons)
    {
        // createFromImageData gives nullptr for data it cannot parse. The ASSERT ends this test
        // before the pointer is used.
        auto drawable = juce::Drawable::createFromImageData (icon.data, (size_t) icon.size);
        ASSERT_NE (drawable, nullptr) << icon.name;

        // Shapes sit inside the view box and use a fair part of it.
        const auto bounds = drawable->getDrawableBounds();
        // Half a unit of slack on each side absorbs rounding in the computed shape bounds.
        EXPECT_GE (bounds.getX(), -0.5f) << icon.name;
        EXPECT_GE (bounds.getY(), -0.5f) << icon.name;
        EXPECT_LE (bounds.getRight(), icon.viewBoxWidth + 0.5f) << icon.name;
        EXPECT_LE (bounds.getBottom(), icon.viewBoxHeight + 0.5f) << icon.name;
        // For the 32-unit icons, the width must exceed 19.2 and the height must exceed 16.
        EXPECT_GT (bounds.getWidth(), icon.viewBoxWidth * 0.6f) << icon.name;
        EXPECT_GT (bounds.getHeight(), icon.viewBoxHeight * 0.5f) << icon.name;
    }
}

TEST (Icons, BlackIconsTakeTheDarkGreyAndTheMailIconKeepsItsOwnColour)
{
    // The mail icon's drawn colour, expected both before and after recolouring.
    const juce::Colour mailColour (0xFF1D1D1B);

    for (const auto& icon : icons)
    {
        auto drawable = juce::Drawable::createFromImageData (icon.data, (size_t) icon.size);
        ASSERT_NE (drawable, nullptr) << icon.name;

        const auto aspect = icon.viewBoxWidth / icon.viewBoxHeight;
        const auto isMail = juce::String (icon.name) == "icon_mail";
        const auto ownColour = isMail ? mailColour : juce::Colours::black;

        // Before recolouring, each icon must draw more than 50 solid pixels in its own colour.
        const auto before = countSolidPixels (*drawable, aspect, ownColour);
        EXPECT_GT (before.matching, 50) << icon.name << " draws in " << ownColour.toString();
        // Equal counts mean every solid pixel is that one colour, so a stray colour in any icon
        // would fail here.
        EXPECT_EQ (before.matching, before.opaque) << icon.name << " draws in one colour only";

        // Only pixels drawn exactly black are swapped, so the mail icon's colour is left as it is.
        drawable->replaceColour (juce::Colours::black, colorDark2);

        const auto after = countSolidPixels (*drawable, aspect, isMail ? mailColour : colorDark2);
        // The same count afterwards shows that recolouring changes the colour but not the
        // coverage.
        EXPECT_EQ (after.matching, before.matching) << icon.name;
        // No solid black may remain in any icon once the swap is done.
        EXPECT_EQ (countSolidPixels (*drawable, aspect, juce::Colours::black).matching, 0) << icon.name;
    }
}
