#pragma once

#include "PluginFormats.h"

#include <ProductDescription.h>

/** The product this installer carries, for the window and the command line alike: its description
    (product.txt beside the payload, read when the project is configured) and its archives.
*/
namespace EmbeddedProduct
{
    /** The name the bundles take: the product's, with its first blank made an underscore. */
    inline juce::String getName()    { return juce::String (ProductDescription::name).replaceFirstOccurrenceOf (" ", "_"); }
    inline juce::String getVersion() { return ProductDescription::version; }

    inline PerFormat<EmbeddedArchive> getArchives()
    {
        PerFormat<EmbeddedArchive> archives;

        for (int format = 0; format < numPluginFormats; ++format)
            archives[(size_t) format] = getEmbeddedArchive (format);

        return archives;
    }
}
