#pragma once

#include <juce_graphics/juce_graphics.h>

// The palette, the name tables and the licence text, shared by every screen.
// C++17 inline variables: one object per name for the whole program.

inline const juce::String ff { "FF" };

inline const juce::Colour colorDark1 = juce::Colour::fromString (ff + "111111");
inline const juce::Colour colorDark2 = juce::Colour::fromString (ff + "171717");
inline const juce::Colour colorLight1 = juce::Colour::fromString (ff + "F5F5F5");
inline const juce::Colour colorLight2 = juce::Colour::fromString (ff + "AAA6A6");
inline const juce::Colour colorHighlight1 = juce::Colour::fromString (ff + "86cf7a");
inline const juce::Colour colorHighlight2 = juce::Colour::fromString (ff + "0094d8");
inline const juce::Colour colorHighlight3 = juce::Colour::fromString (ff + "D3C55F");
inline const juce::Colour colorHighlight4 = juce::Colour::fromString (ff + "E08A2A");

/** Indexes format_names, format_extensions and every per-format array. */
enum PluginFormat
{
    VST3 = 0,
    CLAP = 1,
    LV2 = 2
};

inline constexpr int numPluginFormats = 3;

extern const juce::String vk_eula;

inline const juce::StringArray extra_names { "EULA", "MANUAL", "WEBSITE", "SUPPORT", "SETTINGS", "CHANGES" };
inline const juce::StringArray format_names { "VST3", "CLAP", "LV2" };
inline const juce::StringArray format_extensions { ".vst3", ".clap", ".lv2" };

/** Where the product lives on the web: the one place to change them. */
namespace Links
{
    inline constexpr const char* productPage = "https://vornak.example/products/tavik";
    inline constexpr const char* manual = "https://vornak.example/manuals/Tavik-1.4-manual.pdf";
    inline constexpr const char* supportAddress = "support@vornak.example";
    inline constexpr const char* communityInvitation = "https://chat.vornak.example/invite/vornak";
    inline constexpr const char* copyright = "Copyright 2026 Vornak. All rights reserved.";
}
