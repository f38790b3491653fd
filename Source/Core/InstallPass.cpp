#include "InstallPass.h"

#include "BundleInstaller.h"

#include "../Constants.h"

#include <sched.h>

#include <system_error>
#include <thread>
#include <vector>

namespace
{
    juce::Result processFormat (size_t format,
                                const std::array<juce::File, 3>& installDirs,
                                const juce::String& productName,
                                bool uninstall,
                                const std::array<EmbeddedArchive, 3>& archives)
    {
        const auto bundleName = productName + format_extensions[static_cast<int> (format)];

        return uninstall ? BundleInstaller::uninstall (installDirs[format], bundleName)
                         : BundleInstaller::install (archives[format].data, archives[format].size,
                                                     installDirs[format], bundleName);
    }

    /** The engine unpacks relative to the working folder (libarchive has no base folder of its
        own) and libarchive reads the umask by setting it; both belong to the whole process. A
        thread that stops sharing them with the others may enter its own work folder safely.
    */
    bool takeOwnWorkingFolder()
    {
        return ::unshare (CLONE_FS) == 0;
    }
}

std::array<FormatOutcome, 3> runInstallPass (const std::array<bool, 3>& selected,
                                             const std::array<juce::File, 3>& installDirs,
                                             const juce::String& productName,
                                             bool uninstall,
                                             const std::array<EmbeddedArchive, 3>& archives)
{
    std::array<FormatOutcome, 3> outcomes;
    std::array<bool, 3> done {};
    std::vector<std::thread> workers;

    // Unpacking is bound by inflating, one core per archive: the formats run side by side.
    for (size_t format = 0; format < outcomes.size(); ++format)
    {
        if (! selected[format])
            continue;

        outcomes[format].processed = true;

        try
        {
            workers.emplace_back ([&, format]
            {
                if (! takeOwnWorkingFolder())
                    return;

                outcomes[format].result = processFormat (format, installDirs, productName, uninstall, archives);
                done[format] = true;
            });
        }
        catch (const std::system_error&)
        {
            // No thread to be had: this format runs below, on the caller's thread.
        }
    }

    for (auto& worker : workers)
        worker.join();

    // Whatever could not run on a thread of its own runs here, one format after the other.
    for (size_t format = 0; format < outcomes.size(); ++format)
        if (outcomes[format].processed && ! done[format])
            outcomes[format].result = processFormat (format, installDirs, productName, uninstall, archives);

    return outcomes;
}
