// One install pass of all three formats into <root>/.vst3, <root>/.clap and <root>/.lv2, through
// the program's own engine and the archives embedded in this executable, as the program does it.
// With --progress the pass runs as the window runs it: on a thread of its own, its progress read
// 30 times a second by another thread.

#include "core/install/InstallPass.h"

#include <BinaryData.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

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

    const auto withProgress = argc == 3 && juce::String (argv[1]) == "--progress";

    if ((argc != 2 && ! withProgress) || argv[argc - 1][0] != '/')
    {
        std::cerr << "usage: vk_bench_pass [--progress] <absolute install root> | --resource-bytes\n";
        return 2;
    }

    const juce::File root (juce::String::fromUTF8 (argv[argc - 1]));

    const std::array<EmbeddedArchive, 3> archives { {
        { BinaryData::vst3_zip, (size_t) BinaryData::vst3_zipSize },
        { BinaryData::clap_zip, (size_t) BinaryData::clap_zipSize },
        { BinaryData::lv2_zip, (size_t) BinaryData::lv2_zipSize },
    } };

    const std::array<juce::File, 3> dirs { root.getChildFile (".vst3"), root.getChildFile (".clap"), root.getChildFile (".lv2") };
    std::array<FormatOutcome, 3> outcomes;

    if (withProgress)
    {
        BackgroundPass pass ({ true, true, true }, dirs, "Tavik", "1.4.0", false, archives);
        std::mutex mutex;
        std::condition_variable ended;
        bool over = false;
        int lastPercent = -1, updates = 0;

        std::thread watcher ([&]
        {
            std::unique_lock<std::mutex> lock (mutex);

            while (! ended.wait_for (lock, std::chrono::milliseconds (33), [&over] { return over; }))
            {
                if (const auto percent = (int) (pass.getProgress() * 100.0); percent != lastPercent)
                {
                    lastPercent = percent;
                    ++updates;
                }
            }
        });

        outcomes = pass.getOutcomes();

        {
            const std::lock_guard<std::mutex> lock (mutex);
            over = true;
        }

        ended.notify_one();
        watcher.join();
        std::cout << "progress updates: " << updates << "\n";
    }
    else
    {
        outcomes = runInstallPass ({ true, true, true }, dirs, "Tavik", "1.4.0", false, archives);
    }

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
