#include "InstallPass.h"

#include "BundleInstaller.h"

#include "../Constants.h"

std::array<FormatOutcome, 3> runInstallPass (const std::array<bool, 3>& selected,
                                             const std::array<juce::File, 3>& installDirs,
                                             const juce::String& productName,
                                             bool uninstall,
                                             const std::array<EmbeddedArchive, 3>& archives)
{
    std::array<FormatOutcome, 3> outcomes;

    for (size_t format = 0; format < outcomes.size(); ++format)
    {
        if (! selected[format])
            continue;

        const auto bundleName = productName + format_extensions[static_cast<int> (format)];
        auto& outcome = outcomes[format];
        outcome.processed = true;
        outcome.result = uninstall ? BundleInstaller::uninstall (installDirs[format], bundleName)
                                   : BundleInstaller::install (archives[format].data, archives[format].size,
                                                               installDirs[format], bundleName);
    }

    return outcomes;
}
