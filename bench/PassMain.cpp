// One install pass of all three formats into <root>/.vst3, <root>/.clap and <root>/.lv2, through
// the program's own engine and the archives embedded in this executable, as the program does it.
// With --progress the pass runs as the window runs it: on a thread of its own, its progress read
// 30 times a second by another thread. With --archives, the vst3.zip, clap.zip and lv2.zip of a
// folder are mapped as the program's own pages are and stand in for the embedded ones; a format
// whose archive the folder lacks is not installed.
// Prints seconds=<pass>: the pass alone, from its first step to its last, as the floors time
// their own work; process start and exit are left out.

#include "core/install/InstallPass.h"

#include <BinaryData.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    /** The archive at path, mapped read-only; none when there is no such file. */
    EmbeddedArchive mapArchive (const std::string& path)
    {
        const auto fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info;

        if (fd < 0 || ::fstat (fd, &info) != 0 || info.st_size == 0)
        {
            if (fd >= 0)
                ::close (fd);

            return { nullptr, 0 };
        }

        auto* mapped = ::mmap (nullptr, (size_t) info.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close (fd);
        return mapped == MAP_FAILED ? EmbeddedArchive { nullptr, 0 } : EmbeddedArchive { mapped, (size_t) info.st_size };
    }
}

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

    std::vector<std::string> args (argv + 1, argv + argc);
    std::array<EmbeddedArchive, 3> archives { {
        { BinaryData::vst3_zip, (size_t) BinaryData::vst3_zipSize },
        { BinaryData::clap_zip, (size_t) BinaryData::clap_zipSize },
        { BinaryData::lv2_zip, (size_t) BinaryData::lv2_zipSize },
    } };

    if (args.size() >= 2 && args[0] == "--archives")
    {
        archives = { mapArchive (args[1] + "/vst3.zip"), mapArchive (args[1] + "/clap.zip"), mapArchive (args[1] + "/lv2.zip") };
        args.erase (args.begin(), args.begin() + 2);
    }

    const auto withProgress = args.size() == 2 && args[0] == "--progress";

    if ((args.size() != 1 && ! withProgress) || args.back()[0] != '/')
    {
        std::cerr << "usage: vk_bench_pass [--archives <folder>] [--progress] <absolute install root> | --resource-bytes\n";
        return 2;
    }

    const juce::File root (juce::String::fromUTF8 (args.back().c_str()));
    const std::array<bool, 3> selected { archives[0].data != nullptr, archives[1].data != nullptr, archives[2].data != nullptr };

    const std::array<juce::File, 3> dirs { root.getChildFile (".vst3"), root.getChildFile (".clap"), root.getChildFile (".lv2") };
    std::array<FormatOutcome, 3> outcomes;
    const auto start = std::chrono::steady_clock::now();

    if (withProgress)
    {
        BackgroundPass pass (selected, dirs, "Tavik", "1.4.0", false, archives);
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
        outcomes = runInstallPass (selected, dirs, "Tavik", "1.4.0", false, archives);
    }

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    auto status = 0;

    for (const auto& outcome : outcomes)
    {
        if (outcome.processed && outcome.result.failed())
        {
            std::cerr << "pass failed: " << outcome.result.getErrorMessage() << "\n";
            status = 1;
        }
    }

    if (status == 0)
        std::cout << "seconds=" << seconds << "\n";

    return status;
}
