#pragma once

#include <juce_core/juce_core.h>

#include "PluginFormats.h"

#include <ProductDescription.h>

// The shared constants that need no graphics: the formats, the licence text and the product's
// places on the web, for the core, the window and the command line alike.

extern const juce::String vk_eula;

/** Where the product and its maker live on the web; the product's own come from its description. */
namespace Links
{
    inline const char* const& productPage = ProductDescription::page;
    inline const char* const& manual = ProductDescription::manual;
    inline constexpr const char* supportAddress = "support@vornak.example";
    inline constexpr const char* communityInvitation = "https://chat.vornak.example/invite/vornak";
    inline constexpr const char* copyright = "Copyright 2026 Vornak. All rights reserved.";
}
