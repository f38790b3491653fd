#pragma once

#include "core/formats/PluginFormats.h"

#include <BinaryData.h>

#include <iterator>

/** How the main screen shows each format of the table (core/formats/PluginFormats.h), by the same index. */
struct FormatTile
{
    const char* icon; // the SVG resource drawn in the format's row
    int iconSize;
    float x, y;       // the button's top-left corner, in units; every format button is 45 by 10
};

inline const FormatTile formatTiles[] {
    { BinaryData::icon_vst3_svg, BinaryData::icon_vst3_svgSize, 4.0f, 30.0f },
    { BinaryData::icon_clap_svg, BinaryData::icon_clap_svgSize, 51.0f, 30.0f },
    { BinaryData::icon_lv2_svg, BinaryData::icon_lv2_svgSize, 4.0f, 42.0f },
};

static_assert (std::size (formatTiles) == (size_t) numPluginFormats, "one tile for each format of the table");
