/*
 * Lists, per plug-in format, the folders hosts search, and tells whether an install folder is
 * among them. getPlaces gathers the folders of the format's search variable first. Then, unless
 * that variable is set and replaces the defaults, it adds the home folder and the system folders,
 * keeping each folder once by its real path. isVisibleToHosts, getHidingVariable and
 * describeInvisibility all compare real paths, so a folder reached through a link matches its
 * target. The environment and settings are read again at each call.
 */
#include "HostFolders.h"

#include "core/formats/Utf8Text.h"
#include "core/state/InstallSettings.h"

#include <climits>
#include <cstdlib>
#include <set>

namespace
{
    /** The real path, links resolved; the path as given when it does not exist. */
    juce::String realPath (const juce::File& f)
    {
        // realpath writes at most PATH_MAX bytes here; when it fails, for example because the path
        // does not exist, the unresolved full path serves as the key instead.
        char resolved[PATH_MAX];

        if (::realpath (Utf8Text::toBytes (f).c_str(), resolved) != nullptr)
            return Utf8Text::fromBytes (resolved);

        return f.getFullPathName();
    }

    juce::String getVariable (const char* name)
    {
        // An unset variable gives a null pointer, which is handed to Utf8Text::fromBytes
        // unchanged.
        const auto* value = std::getenv (name);
        return Utf8Text::fromBytes (value);
    }

    juce::File systemFolder (const char* path)
    {
        // Only an absolute root counts. With root "/tmp/r" and path "/usr/lib/vst3", substring (1)
        // drops the leading slash and gives /tmp/r/usr/lib/vst3; an unset or relative root leaves
        // the path as given.
        const auto root = getVariable ("VK_INSTALLER_SYSTEM_ROOT");

        if (root.startsWithChar ('/'))
            return juce::File (root).getChildFile (juce::String (path).substring (1));

        return juce::File (path);
    }

    juce::File homeFolder (const char* name)
    {
        // When no home folder is known, this gives the default File, which PlaceList::add skips.
        const auto home = InstallSettings::getHomeFolder();
        return home != juce::File() ? home.getChildFile (name) : juce::File();
    }

    /** The places in order, each folder once by its real path, each path resolved once. */
    struct PlaceList
    {
        std::vector<HostFolders::Place> places;
        // Keyed by real path, so two spellings of one folder, or a link and its target, count
        // once.
        std::set<juce::String> seen;

        void add (const juce::File& folder, const juce::String& origin)
        {
            // A default File is never listed. On a repeat, insert reports false, so the first
            // entry keeps its origin: CLAP_PATH naming ~/.clap leaves the later homeFolder entry
            // out.
            if (folder != juce::File() && seen.insert (realPath (folder)).second)
                places.push_back ({ folder, origin });
        }
    };

    /** A leading "~" and each $NAME expanded, as hosts expand the variable's folders. */
    juce::String expand (const juce::String& item)
    {
        juce::String result;
        auto rest = item;

        // Only "~" alone or "~/..." expands; "~user/x" stays literal. The tilde is dropped and
        // HOME is put in front of the rest, so "~/lv2" with HOME=/home/a gives /home/a/lv2.
        if (rest == "~" || rest.startsWith ("~/"))
        {
            result = getVariable ("HOME");
            rest = rest.substring (1);
        }

        for (int i = 0; i < rest.length(); ++i)
        {
            if (rest[i] != '$')
            {
                result += rest[i];
                continue;
            }

            // The name runs over letters, digits and underscores, so "$HOME/lv2" reads HOME and
            // resumes at "/".
            auto end = i + 1;

            while (end < rest.length() && (juce::CharacterFunctions::isLetterOrDigit (rest[end]) || rest[end] == '_'))
                ++end;

            result += getVariable (Utf8Text::toBytes (rest.substring (i + 1, end)).c_str());
            // The loop's ++i then lands on the first character after the name.
            i = end - 1;
        }

        return result;
    }

    void addVariable (PlaceList& places, const PluginFormatInfo& info)
    {
        // Hosts split on ":" and skip what is empty or relative.
        for (const auto& item : juce::StringArray::fromTokens (getVariable (info.searchVariable), ":", {}))
            if (const auto folder = info.variableExpanded ? expand (item) : item; folder.startsWithChar ('/'))
                places.add (juce::File (folder), info.searchVariable);
    }

    /** The variable whose folders, once it is set, are the only ones hosts search. */
    bool isReplacedByVariable (int format)
    {
        // A variable that is set but empty counts as unset here, so the defaults stay searched.
        const auto& info = pluginFormats[format];
        return info.variableReplacesDefaults && getVariable (info.searchVariable).isNotEmpty();
    }
}

std::vector<HostFolders::Place> HostFolders::getPlaces (int format)
{
    PlaceList list;
    const auto& info = pluginFormats[format];

    // The variable's folders are added first, so they keep the front of the list and their origin.
    if (info.searchVariable != nullptr)
        addVariable (list, info);

    // LV2_PATH replaces the defaults: a host reading it looks nowhere else.
    if (isReplacedByVariable (format))
        return list.places;

    // The home folder comes before the system folders; a null entry in systemSearchFolders is
    // skipped.
    list.add (homeFolder (info.homeFolder), "homeFolder");

    for (const auto* folder : info.systemSearchFolders)
        if (folder != nullptr)
            list.add (systemFolder (folder), "systemFolder");

    return list.places;
}

bool HostFolders::isVisibleToHosts (int format, const juce::File& installFolder)
{
    // Both sides are real paths, so a link to a listed folder still matches that folder.
    const auto wanted = realPath (installFolder);

    for (const auto& place : getPlaces (format))
        if (realPath (place.folder) == wanted)
            return true;

    return false;
}

juce::String HostFolders::getHidingVariable (int format, const juce::File& installFolder)
{
    // A default place that hosts would search but for the variable.
    if (isReplacedByVariable (format) && realPath (installFolder) == realPath (homeFolder (pluginFormats[format].homeFolder)))
        return pluginFormats[format].searchVariable;

    // Empty when the variable is unset, when it does not replace the defaults, or when the folder
    // is not the home default.
    return {};
}

juce::String HostFolders::describeInvisibility (int format, const juce::File& installFolder, const juce::String& bundleName)
{
    if (isVisibleToHosts (format, installFolder))
        return {};

    // The visible case has already returned empty. The variable's reason is preferred over the
    // general one about the host's own settings.
    const auto bundle = installFolder.getChildFile (bundleName).getFullPathName();

    if (const auto variable = getHidingVariable (format, installFolder); variable.isNotEmpty())
        return "hosts that read " + variable + " will not find " + bundle;

    return "hosts find " + bundle + " only if their own settings name " + installFolder.getFullPathName();
}
