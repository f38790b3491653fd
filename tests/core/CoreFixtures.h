#pragma once

#include <juce_core/juce_core.h>

#include "core/formats/PluginFormats.h"

#include <BinaryData.h>

#include <chrono>
#include <functional>
#include <thread>

/** What the core's tests of whole passes share: the archives the build embeds, named here from the
    build's resources rather than through the code under test, and the home's default folders.
*/
namespace CoreFixtures
{
    inline const PerFormat<EmbeddedArchive> embeddedArchives {
        EmbeddedArchive { BinaryData::vst3_zip, static_cast<size_t> (BinaryData::vst3_zipSize) },
        EmbeddedArchive { BinaryData::clap_zip, static_cast<size_t> (BinaryData::clap_zipSize) },
        EmbeddedArchive { BinaryData::lv2_zip, static_cast<size_t> (BinaryData::lv2_zipSize) },
    };

    inline PerFormat<juce::File> installDirsIn (const juce::File& home)
    {
        return { home.getChildFile (".vst3"), home.getChildFile (".clap"), home.getChildFile (".lv2") };
    }

    /** Polls until the condition holds, for at most half a minute. */
    inline bool eventually (const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

        while (! condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        return true;
    }
}
