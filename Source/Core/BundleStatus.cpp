#include "BundleStatus.h"

#include "BundleCheck.h"
#include "HostFolders.h"
#include "PluginFormats.h"

#include <sys/stat.h>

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

juce::String BundleStatus::readVst3Version (const juce::File& vst3Bundle)
{
    const auto moduleInfo = vst3Bundle.getChildFile ("Contents/Resources/moduleinfo.json");

    // Read on every paint: a FIFO or a device at that path would block the window, and a huge
    // file would stall it.
    constexpr off_t maxSize = 1024 * 1024;
    struct stat info;

    if (::stat (moduleInfo.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > maxSize)
        return {};

    juce::var parsed;

    if (juce::JSON::parse (moduleInfo.loadFileAsString(), parsed).failed())
        return {};

    // A number or a boolean reads as its text; null, like a missing member, as none.
    return parsed.getProperty ("Version", {}).toString();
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
        state.installedVersion = readVst3Version (getBundle (installFolder, bundleName));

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
