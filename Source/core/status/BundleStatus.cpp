#include "BundleStatus.h"

#include "BundleCheck.h"
#include "HostFolders.h"
#include "core/formats/BundleMetadata.h"
#include "core/formats/PluginFormats.h"

juce::File BundleStatus::getBundle (const juce::File& installFolder, const juce::String& bundleName)
{
    return installFolder.getChildFile (bundleName);
}

bool BundleStatus::isInstalled (const juce::File& installFolder, const juce::String& bundleName)
{
    if (! installFolder.getFullPathName().startsWithChar ('/') || bundleName.isEmpty())
        return false;

    // A link to nothing is no bundle to a host, so not to the screen either; the pass still
    // replaces it, with its own check.
    return getBundle (installFolder, bundleName).exists();
}

juce::String BundleStatus::FormatState::getLabel (Wording wording) const
{
    if (! installed)
        return "NOT INSTALLED";

    const auto version = installedVersion.isNotEmpty() ? "v" + installedVersion + " " : juce::String();

    if (isDamaged())
        return version + (wording == Wording::window ? "NEEDS REPAIR" : "DAMAGED");

    return version + (needsUpdate ? "NEEDS UPDATE" : "INSTALLED");
}

BundleStatus::FormatState BundleStatus::getFormatState (int format, const juce::File& installFolder, const juce::String& productName,
                                                        const juce::String& productVersion, const void* archiveData, size_t archiveSize)
{
    const auto bundleName = productName + format_extensions[format];
    FormatState state;
    state.installed = isInstalled (installFolder, bundleName);

    if (pluginFormats[format].hasModuleInfo && state.installed)
        state.installedVersion = BundleMetadata::readVst3Version (getBundle (installFolder, bundleName));

    state.needsUpdate = state.installed && state.installedVersion.isNotEmpty()
                        && state.installedVersion.compareNatural (productVersion, false) < 0;

    if (! state.installed || archiveData == nullptr)
        return state;

    // Another version's files are not this archive's: there is nothing to compare them with.
    const auto bundle = getBundle (installFolder, bundleName);
    const auto knownVersion = state.installedVersion.isNotEmpty() ? state.installedVersion
                                                                  : HostFolders::getRecordedVersion (productName, format, bundle);

    if (knownVersion.isNotEmpty() && knownVersion != productVersion)
        return state;

    const auto report = BundleCheck::check (archiveData, archiveSize, bundle, BundleCheck::Depth::quick);
    state.checked = true;
    state.whole = report.whole;
    state.problems = report.problems;
    return state;
}
