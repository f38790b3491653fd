// One install pass of all three formats into <root>/.vst3, <root>/.clap and <root>/.lv2, through
// the program's own engine and the archives embedded in this executable, as the program does it.

#include "Core/InstallPass.h"

#include <BinaryData.h>

#include <iostream>

int main (int argc, char** argv)
{
    if (argc == 2 && juce::String (argv[1]) == "--resource-bytes")
    {
        // Everything the program embeds: part of the memory budget of a pass. The archives are
        // not in the framework's list of resources.
        long long total = (long long) BinaryData::vst3_zipSize + BinaryData::clap_zipSize + BinaryData::lv2_zipSize;

        for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        {
            int size = 0;
            BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
            total += size;
        }

        std::cout << total << "\n";
        return 0;
    }

    if (argc != 2 || argv[1][0] != '/')
    {
        std::cerr << "usage: vk_bench_pass <absolute install root> | --resource-bytes\n";
        return 2;
    }

    const juce::File root (juce::String::fromUTF8 (argv[1]));

    const std::array<EmbeddedArchive, 3> archives { {
        { BinaryData::vst3_zip, (size_t) BinaryData::vst3_zipSize },
        { BinaryData::clap_zip, (size_t) BinaryData::clap_zipSize },
        { BinaryData::lv2_zip, (size_t) BinaryData::lv2_zipSize },
    } };

    const std::array<juce::File, 3> dirs { root.getChildFile (".vst3"), root.getChildFile (".clap"), root.getChildFile (".lv2") };
    const auto outcomes = runInstallPass ({ true, true, true }, dirs, "Tavik", false, archives);

    auto status = 0;

    for (const auto& outcome : outcomes)
    {
        if (! outcome.processed || outcome.result.failed())
        {
            std::cerr << "pass failed: " << outcome.result.getErrorMessage() << "\n";
            status = 1;
        }
    }

    return status;
}
