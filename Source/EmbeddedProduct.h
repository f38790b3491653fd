#pragma once

#include "Core/InstallPass.h"

#include <BinaryData.h>

#include <array>

/** The product this installer carries, for the window and the command line alike. */
namespace EmbeddedProduct
{
    /** The name the bundles take: the product's, with its first blank made an underscore. */
    inline juce::String getName()    { return juce::String ("Tavik").replaceFirstOccurrenceOf (" ", "_"); }
    inline juce::String getVersion() { return "1.4.0"; }

    inline std::array<EmbeddedArchive, 3> getArchives()
    {
        return { {
            { BinaryData::vst3_zip, (size_t) BinaryData::vst3_zipSize },
            { BinaryData::clap_zip, (size_t) BinaryData::clap_zipSize },
            { BinaryData::lv2_zip, (size_t) BinaryData::lv2_zipSize },
        } };
    }
}
