/*
 * Finds, for each plug-in format, the folders hosts search by default or through CLAP_PATH and
 * LV2_PATH, and matches folders and bundles against them by resolved real path. getPlaces builds
 * the ordered, de-duplicated list that the other functions walk. isVisibleToHosts and
 * describeInvisibility tell whether an install folder is among those places. getRecordedVersion
 * looks a bundle up in the install record. findOtherCopies gathers copies of the product outside
 * the folder in use, from the places and the record. Each call reads the environment and the disk
 * afresh.
 */
#include "HostFolders.h"

#include "BundleStatus.h"
#include "../Constants.h"

#include <climits>
#include <cstdlib>


namespace
{
    /** The real path, links resolved; the path as given when it does not exist. */
    juce::String realPath (const juce::File& f)
    {
        char resolved[PATH_MAX];

        // When realpath fails, as for a missing folder or a broken link, the raw path is compared
        // instead, so two spellings of one missing folder do not match.
        if (::realpath (f.getFullPathName().toRawUTF8(), resolved) != nullptr)
            return juce::String::fromUTF8 (resolved);

        return f.getFullPathName();
    }

    juce::String getVariable (const char* name)
    {
        const auto* value = std::getenv (name);
        return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    }

    juce::File systemFolder (const char* path)
    {
        const auto root = getVariable ("VK_INSTALLER_SYSTEM_ROOT");

        // With VK_INSTALLER_SYSTEM_ROOT=/tmp/r, "/usr/lib/vst3" becomes /tmp/r/usr/lib/vst3;
        // dropping the leading slash keeps getChildFile from treating the path as absolute.
        if (root.startsWithChar ('/'))
            return juce::File (root).getChildFile (juce::String (path).substring (1));

        return juce::File (path);
    }

    juce::File homeFolder (const char* name)
    {
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        // A home that is not absolute gives the empty File, which addPlace then skips.
        return home.getFullPathName().startsWithChar ('/') ? home.getChildFile (name) : juce::File();
    }

    void addPlace (std::vector<HostFolders::Place>& places, const juce::File& folder, const juce::String& origin)
    {
        if (folder == juce::File())
            return;

        // The first entry for a real path keeps its origin: a CLAP_PATH item naming ~/.clap shuts
        // out the later homeFolder entry.
        for (const auto& place : places)
            if (realPath (place.folder) == realPath (folder))
                return;

        places.push_back ({ folder, origin });
    }

    void addVariable (std::vector<HostFolders::Place>& places, const char* name)
    {
        // Hosts split on ":" and skip what is empty or relative.
        for (const auto& item : juce::StringArray::fromTokens (getVariable (name), ":", {}))
            if (item.startsWithChar ('/'))
                addPlace (places, juce::File (item), name);
    }

    juce::String getVariableName (int format)
    {
        // VST3 has no path variable here, so this returns empty for it.
        return format == CLAP ? "CLAP_PATH" : format == LV2 ? "LV2_PATH" : juce::String();
    }
}

std::vector<HostFolders::Place> HostFolders::getPlaces (int format)
{
    std::vector<Place> places;

    if (format == VST3)
    {
        addPlace (places, homeFolder (".vst3"), "homeFolder");
        addPlace (places, systemFolder ("/usr/lib/vst3"), "systemFolder");
        addPlace (places, systemFolder ("/usr/local/lib/vst3"), "systemFolder");
    }
    else if (format == CLAP)
    {
        addVariable (places, "CLAP_PATH");
        addPlace (places, homeFolder (".clap"), "homeFolder");
        addPlace (places, systemFolder ("/usr/lib/clap"), "systemFolder");
    }
    else if (format == LV2)
    {
        // LV2_PATH replaces the defaults: a host reading it looks nowhere else.
        if (getVariable ("LV2_PATH").isNotEmpty())
        {
            addVariable (places, "LV2_PATH");
        }
        else
        {
            addPlace (places, homeFolder (".lv2"), "homeFolder");
            addPlace (places, systemFolder ("/usr/lib/lv2"), "systemFolder");
            addPlace (places, systemFolder ("/usr/local/lib/lv2"), "systemFolder");
        }
    }

    return places;
}

bool HostFolders::isVisibleToHosts (int format, const juce::File& installFolder)
{
    const auto wanted = realPath (installFolder);

    for (const auto& place : getPlaces (format))
        if (realPath (place.folder) == wanted)
            return true;

    return false;
}

juce::String HostFolders::getHidingVariable (int format, const juce::File& installFolder)
{
    // A default place that hosts would search but for the variable.
    if (format == LV2 && getVariable ("LV2_PATH").isNotEmpty() && realPath (installFolder) == realPath (homeFolder (".lv2")))
        return getVariableName (format);

    return {};
}

juce::String HostFolders::describeInvisibility (int format, const juce::File& installFolder, const juce::String& bundleName)
{
    if (isVisibleToHosts (format, installFolder))
        return {};

    const auto bundle = installFolder.getChildFile (bundleName).getFullPathName();

    if (const auto variable = getHidingVariable (format, installFolder); variable.isNotEmpty())
        return "hosts that read " + variable + " will not find " + bundle;

    return "hosts find " + bundle + " only if their own settings name " + installFolder.getFullPathName();
}

juce::String HostFolders::getRecordedVersion (const juce::String& productName, int format, const juce::File& bundle)
{
    // The record holds one list per format, indexed by format number.
    const auto record = InstallRecord::read (InstallRecord::getRecordFile (productName), productName);
    const auto wanted = realPath (bundle);

    for (const auto& entry : record[(size_t) format])
        if (realPath (entry.bundle) == wanted)
            return entry.version;

    return {};
}

std::vector<InstallRecord::OtherCopy> HostFolders::findOtherCopies (const juce::String& productName, int format, const juce::File& folderInUse)
{
    const auto bundleName = productName + format_extensions[format];
    const auto inUse = realPath (folderInUse.getChildFile (bundleName));
    // Seeding with the bundle in use keeps it out of the result.
    juce::StringArray seen { inUse };
    std::vector<InstallRecord::OtherCopy> copies;

    const auto add = [&] (const juce::File& bundle, const juce::String& version, const juce::String& origin)
    {
        // A link to nothing is no copy to a host.
        if (! bundle.exists() || seen.contains (realPath (bundle)))
            return;

        seen.add (realPath (bundle));
        // For VST3 the version read from the bundle itself overrides the recorded one.
        auto known = format == VST3 ? BundleStatus::readVst3Version (bundle) : juce::String();
        copies.push_back ({ bundle, known.isNotEmpty() ? known : version, origin });
    };

    // What this installer placed keeps that origin, wherever it stands: --everywhere removes it.
    const auto earlier = InstallRecord::findEarlierCopies (productName, format, folderInUse);
    juce::StringArray recorded;

    for (const auto& copy : earlier)
        recorded.add (realPath (copy.bundle));

    for (const auto& place : getPlaces (format))
    {
        const auto bundle = place.folder.getChildFile (bundleName);

        // Places holding a recorded copy are left to the loop below, so that copy keeps the origin
        // the record gives it.
        if (realPath (place.folder) != realPath (folderInUse) && ! recorded.contains (realPath (bundle)))
            add (bundle, {}, place.origin);
    }

    for (const auto& copy : earlier)
        add (copy.bundle, copy.version, copy.origin);

    return copies;
}
