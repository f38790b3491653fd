/*
 * Works out, for one product and each plug-in format, what sits in the chosen folder and what
 * hosts would really load. readInstalled checks the folder's bundle and takes its version from the
 * bundle itself, or else from the install record. When that version equals the product's, it
 * checks the bundle against the embedded archive. read adds host visibility, a set-aside bundle, a
 * bounded depth-first search of every host place for other copies, the copy a host would pick,
 * recorded copies outside those places, and what an everywhere removal would leave of each.
 * FormatState turns that state into labels, lines and hints, and Product reads its VST3 class ids
 * and LV2 URIs from its archives once, on first use.
 */
#include "Inventory.h"

#include "core/files/FileTree.h"
#include "core/formats/BundleMetadata.h"
#include "core/formats/EmbeddedProduct.h"
#include "core/formats/Utf8Text.h"
#include "core/install/BundleInstaller.h"
#include "core/install/InstallPass.h"
#include "core/state/InstallRecord.h"
#include "core/status/BundleStatus.h"
#include "core/status/HostFolders.h"
#include "core/text/PlainText.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

namespace
{
    // Hosts search without limits; a status must answer even on a machine with a pathological tree.
    constexpr int maxDepth = 12;
    // The entry count and the deadline are shared by every place of one format's read, so together
    // they bound the whole search, not each place.
    constexpr int maxEntries = 200000;
    constexpr juce::uint32 maxSearchMs = 5000;

    // Resolves links and relative parts so that two routes to one bundle compare equal; when
    // realpath fails, for instance because the path no longer exists, the unresolved full path is
    // compared instead.
    juce::String realPath (const juce::File& f)
    {
        char resolved[PATH_MAX];

        if (::realpath (Utf8Text::toBytes (f).c_str(), resolved) != nullptr)
            return Utf8Text::fromBytes (resolved);

        return f.getFullPathName();
    }

    /** "1.5.0" from minor 5, micro 0 and the product's major version; empty when the bundle tells none. */
    juce::String describeLv2Version (const BundleMetadata::Lv2Plugin& plugin, const juce::String& productVersion)
    {
        if (! plugin.hasVersion)
            return {};

        // upToFirstOccurrenceOf yields the text before the first dot, or the whole version when it
        // has none: product "1.4.2" with minor 5 and micro 0 gives "1.5.0".
        return productVersion.upToFirstOccurrenceOf (".", false, false) + "." + juce::String (plugin.minorVersion)
               + "." + juce::String (plugin.microVersion);
    }

    /** Only manifest.ttl, so that the bundles of other plug-ins cost one small file each. */
    BundleMetadata::TextSource manifestOnly (const BundleMetadata::TextSource& bundle)
    {
        // The source is captured by value, so the returned function stays usable after the
        // argument is gone; any other file reads as absent.
        return [bundle] (const juce::String& path) -> std::optional<juce::String>
        {
            if (path != "manifest.ttl")
                return std::nullopt;

            return bundle (path);
        };
    }

    /** What a bundle found on disk says of itself, as far as the product is concerned. */
    struct Identity
    {
        bool isProduct = false;
        juce::String version;
        BundleMetadata::Lv2Plugin lv2; // the product's plug-in in it (LV2)
    };

    // byName says the bundle carries the product's bundle name. The version comes from the
    // bundle's own metadata even when the bundle turns out not to be the product's.
    Identity identify (const Inventory::Product& product, int format, const juce::File& bundle, bool byName)
    {
        Identity identity;

        if (pluginFormats[format].hasModuleInfo)
        {
            const auto module = BundleMetadata::readVst3Module (BundleMetadata::fromFolder (bundle));
            identity.version = module.version;
            identity.isProduct = byName;

            for (const auto& id : module.classIds)
                identity.isProduct = identity.isProduct || product.getVst3ClassIds().contains (id);

            // A module that was read but lists no class ids is matched by its name.
            if (module.read && module.classIds.isEmpty() && module.name == product.name)
                identity.isProduct = true;

            return identity;
        }

        if (format == LV2)
        {
            const auto source = BundleMetadata::fromFolder (bundle);
            const auto declares = [&] (const std::vector<BundleMetadata::Lv2Plugin>& plugins) -> const BundleMetadata::Lv2Plugin*
            {
                for (const auto& plugin : plugins)
                    if (product.getLv2Uris().contains (plugin.uri))
                        return &plugin;

                return nullptr;
            };

            // An unnamed bundle that does not declare one of the product's URIs in manifest.ttl is
            // dismissed after one small read and left marked as not the product.
            if (! byName && declares (BundleMetadata::readLv2Plugins (manifestOnly (source))) == nullptr)
                return identity;

            // The full read may find a declaration that manifest.ttl alone did not hold, which is
            // why a named bundle always comes here.
            const auto plugins = BundleMetadata::readLv2Plugins (source);

            if (const auto* plugin = declares (plugins))
            {
                identity.isProduct = true;
                identity.lv2 = *plugin;
                identity.version = describeLv2Version (*plugin, product.version);
            }
            else
            {
                // Named as ours but declaring none of our plug-ins: hosts will not load it as ours,
                // yet it is what a pass replaces.
                identity.isProduct = byName;
            }

            return identity;
        }

        // Formats without readable metadata are the product's by name only.
        identity.isProduct = byName;
        return identity;
    }

    struct Found
    {
        juce::File bundle;
        juce::String origin;
        Identity identity;
    };

    /** The candidates in one place, in the order a host meets them. VST3 and CLAP hosts walk the
        place's tree, entering no link and no bundle; LV2 hosts read its bundles only.
    */
    void searchPlace (const Inventory::Product& product, int format, const HostFolders::Place& place,
                      juce::uint32 deadline, int& entries, std::vector<Found>& found, juce::StringArray& notes)
    {
        const auto bundleName = product.getBundleName (format);
        const auto extension = format_extensions[format];
        // LV2 places are read one level deep; the other formats descend into plain subfolders.
        const auto recursive = format != LV2;

        // Depth-first without recursion, each folder's entries sorted by name.
        std::vector<std::pair<juce::File, int>> folders { { place.folder, 0 } };

        // The back of the vector is the next folder, which makes this a stack.
        while (! folders.empty())
        {
            auto [folder, depth] = folders.back();
            folders.pop_back();

            auto* dir = ::opendir (Utf8Text::toBytes (folder).c_str());

            if (dir == nullptr)
            {
                // A place that is not there is simply empty; one that cannot be read is said.
                if (errno != ENOENT && errno != ENOTDIR)
                    notes.add ("cannot search " + folder.getFullPathName() + ": " + juce::String (std::strerror (errno)));

                continue;
            }

            std::vector<std::pair<juce::String, unsigned char>> names;

            while (auto* entry = ::readdir (dir))
            {
                const auto name = Utf8Text::fromBytes (entry->d_name);

                if (name == "." || name == ".." || (name.startsWithChar ('.') && name.contains (".vk-work")))
                    continue;

                // Each kept name counts toward the shared limit; past it or past the deadline the
                // whole place is dropped, keeping what was found so far.
                if (++entries > maxEntries || juce::Time::getMillisecondCounter() > deadline)
                {
                    ::closedir (dir);
                    notes.add ("the search of " + place.folder.getFullPathName() + " stopped early: too many entries");
                    return;
                }

                names.emplace_back (name, entry->d_type);
            }

            ::closedir (dir);
            // Pairs order by name first, so the walk does not depend on the order readdir returns.
            std::sort (names.begin(), names.end());
            std::vector<std::pair<juce::File, int>> below;

            for (const auto& [name, type] : names)
            {
                const auto child = folder.getChildFile (name);
                auto kind = type;

                // Some file systems leave d_type unknown; lstat does not follow a link, so a link
                // is never taken for a folder. A failed lstat stays unknown and is not descended
                // into.
                if (kind == DT_UNKNOWN)
                {
                    struct stat info;
                    kind = ::lstat (Utf8Text::toBytes (child).c_str(), &info) != 0 ? DT_UNKNOWN
                           : S_ISLNK (info.st_mode)                                   ? DT_LNK
                           : S_ISDIR (info.st_mode)                                   ? DT_DIR
                                                                                      : DT_REG;
                }

                const auto named = name == bundleName;
                // For LV2 any folder is a candidate bundle; for the others a name ending in the
                // extension, in any case.
                const auto isCandidate = format == LV2 ? FileTree::isFolder (child) : name.endsWithIgnoreCase (extension);

                if (isCandidate && FileTree::exists (child))
                {
                    // A CLAP file says nothing of itself: only its name makes it ours.
                    if (format == CLAP && ! named)
                        continue;

                    if (auto identity = identify (product, format, child, named); identity.isProduct)
                        found.push_back ({ child, place.origin, identity });

                    // A candidate is never entered, ours or not, as hosts do not enter bundles.
                    continue;
                }

                if (recursive && kind == DT_DIR)
                {
                    // The place is depth 0, so depths 0 to 11 are read; a folder that would be
                    // depth 12 only adds a note.
                    if (depth + 1 < maxDepth)
                        below.emplace_back (child, depth + 1);
                    else
                        notes.add ("the search of " + place.folder.getFullPathName() + " stopped early: folders nested too deep");
                }
            }

            // Subfolders are pushed last-to-first, so for a, b, c the folder a is on top and is
            // read next, with its own subtree before b.
            folders.insert (folders.end(), below.rbegin(), below.rend());
        }
    }

    // True when a is older. Only minor and micro are compared, the numbers an LV2 bundle carries.
    bool compareLv2 (const BundleMetadata::Lv2Plugin& a, const BundleMetadata::Lv2Plugin& b)
    {
        return std::make_pair (a.minorVersion, a.microVersion) < std::make_pair (b.minorVersion, b.microVersion);
    }

    void setVersion (Inventory::FormatState& state, const Inventory::Product& product, const juce::String& version, bool fromBundle)
    {
        state.installedVersion = version;
        state.versionFromBundle = fromBundle && version.isNotEmpty();
        // compareNatural treats "1.10" as after "1.9", clamped to -1, 0 or 1; an empty version is
        // given 0, and versionFromBundle stays false for it.
        state.versionOrder = version.isEmpty() ? 0 : juce::jlimit (-1, 1, version.compareNatural (product.version, false));
    }

    /** The record's entries of each format by the real path of their bundle, resolved once. */
    using RecordedPaths = PerFormat<std::map<juce::String, InstallRecord::Entry>>;

    // path must already be a real path, as the map's keys are; null when the record holds no entry
    // for it.
    const InstallRecord::Entry* findRecorded (const RecordedPaths& record, int format, const juce::String& path)
    {
        const auto& entries = record[(size_t) format];
        const auto found = entries.find (path);
        return found != entries.end() ? &found->second : nullptr;
    }

    Inventory::FormatState readInstalled (const Inventory::Product& product, int format, const juce::File& folder,
                                          const RecordedPaths& record)
    {
        Inventory::FormatState state;
        const auto bundleName = product.getBundleName (format);
        state.format = format;
        state.offered = product.ships (format);
        state.folder = folder;
        state.bundle = BundleStatus::getBundle (folder, bundleName);
        state.usable = BundleInstaller::checkInstallFolder (folder, bundleName);
        // A folder that fails checkInstallFolder is never reported as installed.
        state.installed = state.usable.wasOk() && BundleStatus::isInstalled (folder, bundleName);

        if (! state.installed)
            return state;

        setVersion (state, product, identify (product, format, state.bundle, true).version, true);

        // The record fills in a version only when the bundle told none.
        if (const auto* entry = findRecorded (record, format, realPath (state.bundle)); entry != nullptr && state.installedVersion.isEmpty())
            setVersion (state, product, entry->version, false);

        // Another version's files are not this archive's, and a format not offered has no archive:
        // there is nothing to compare them with.
        if (state.versionOrder != 0 || ! state.offered)
            return state;

        // Only a copy of the product's own version with an archive to compare reaches the byte
        // check.
        const auto& archive = product.archives[(size_t) format];
        const auto report = BundleCheck::check (archive.data, archive.size, state.bundle);
        state.whole = report.whole;
        state.problems = report.problems;
        return state;
    }

    /** One format's entries by their real paths: a record may name tens of thousands of copies,
        and each is resolved once.
    */
    RecordedPaths readRecord (const Inventory::Product& product, int format, juce::String* whyUnreadable = nullptr)
    {
        // Only the slot of the given format is filled. A non-empty reason means the record could
        // not be read, and the entries are then whatever read returned.
        RecordedPaths paths;
        juce::String why;
        const auto record = InstallRecord::read (InstallRecord::getRecordFile (product.name), product.name, why);

        if (whyUnreadable != nullptr)
            *whyUnreadable = why;

        // Each entry is resolved once here so that lookups by real path need no further realpath
        // calls.
        for (const auto& entry : record[(size_t) format])
            paths[(size_t) format].emplace (realPath (entry.bundle), entry);

        return paths;
    }
}

//==============================================================================
struct Inventory::Product::Identities
{
    // call_once makes the first getIdentities call do the reading, even when threads call it
    // together; later calls wait for it, then return the result.
    std::once_flag read;
    juce::StringArray vst3ClassIds, lv2Uris;
};

// Whatever holds this pointer shares one reading and one once_flag.
std::shared_ptr<Inventory::Product::Identities> Inventory::Product::makeIdentities()
{
    return std::make_shared<Identities>();
}

Inventory::Product Inventory::Product::fromArchives (const juce::String& name, const juce::String& version,
                                                     const PerFormat<EmbeddedArchive>& archives)
{
    Product product;
    product.name = name;
    product.version = version;
    product.archives = archives;
    return product;
}

const Inventory::Product::Identities& Inventory::Product::getIdentities() const
{
    std::call_once (identities->read, [this]
    {
        for (int format = 0; format < numPluginFormats; ++format)
        {
            const auto& archive = archives[(size_t) format];

            // Formats without an archive, or not shipped, add nothing.
            if (archive.data == nullptr || ! archive.isShipped())
                continue;

            const auto source = BundleMetadata::fromArchive (archive.data, archive.size, getBundleName (format));

            // Class ids are assigned, not appended, so a later format with module info replaces an
            // earlier one's.
            if (pluginFormats[format].hasModuleInfo)
                identities->vst3ClassIds = BundleMetadata::readVst3Module (source).classIds;

            if (format == LV2)
                for (const auto& plugin : BundleMetadata::readLv2Plugins (source))
                    identities->lv2Uris.add (plugin.uri);
        }
    });

    return *identities;
}

const juce::StringArray& Inventory::Product::getVst3ClassIds() const { return getIdentities().vst3ClassIds; }
const juce::StringArray& Inventory::Product::getLv2Uris() const      { return getIdentities().lv2Uris; }

const Inventory::Product& Inventory::Product::getEmbedded()
{
    // Built on the first call, once, as C++ does for a function-local static.
    static const auto product = fromArchives (EmbeddedProduct::getName(), EmbeddedProduct::getVersion(), EmbeddedProduct::getArchives());
    return product;
}

//==============================================================================
Inventory::FormatState Inventory::readInstalled (const Product& product, int format, const juce::File& folder)
{
    // Reads the record afresh on every call.
    return ::readInstalled (product, format, folder, readRecord (product, format));
}

// Cheaper than read: no check of the folder's usability, no record, no archive comparison and no
// search; only formats with module info get a version.
Inventory::FormatState Inventory::readPresence (const Product& product, int format, const juce::File& folder)
{
    FormatState state;
    const auto bundleName = product.getBundleName (format);
    state.format = format;
    state.offered = product.ships (format);
    state.folder = folder;
    state.bundle = BundleStatus::getBundle (folder, bundleName);
    state.installed = BundleStatus::isInstalled (folder, bundleName);
    state.visibleToHosts = true; // until a full reading says otherwise

    if (state.installed && pluginFormats[format].hasModuleInfo)
        setVersion (state, product, BundleMetadata::readVst3Version (state.bundle), true);

    return state;
}

Inventory::FormatState Inventory::read (const Product& product, int format, const juce::File& folder)
{
    juce::String whyUnreadable;
    const auto record = readRecord (product, format, &whyUnreadable);
    auto state = ::readInstalled (product, format, folder, record);

    // An unusable folder gets no notes, no visibility and no search.
    if (state.usable.failed())
        return state;

    // What it named is missing below: a question must say so, as a pass does.
    if (whyUnreadable.isNotEmpty())
        state.notes.add ("the record of installed copies could not be read (" + whyUnreadable + "): copies placed earlier may be missing here");

    state.visibleToHosts = HostFolders::isVisibleToHosts (format, folder);
    state.hidingVariable = HostFolders::getHidingVariable (format, folder);
    state.invisibility = HostFolders::describeInvisibility (format, folder, product.getBundleName (format));
    state.setAside = BundleInstaller::findSetAsideBundle (folder, product.getBundleName (format));

    // Every copy where hosts search, in their order; the one in use among them when it is there.
    const auto deadline = juce::Time::getMillisecondCounter() + maxSearchMs;
    // One count and one deadline for all of this format's places.
    int entries = 0;
    std::vector<Found> found;

    for (const auto& place : HostFolders::getPlaces (format))
        searchPlace (product, format, place, deadline, entries, found, state.notes);

    // The real path of the folder's bundle, resolved even when nothing is installed there, so it
    // simply matches no copy.
    const auto inUse = realPath (state.bundle);
    std::set<juce::String> seen;
    const Found* loaded = nullptr;

    // The recorded copies among the others, asked of the removal's own rules at the end, at once.
    std::vector<std::pair<size_t, EverywhereTarget>> recordedCopies;
    // The index is the position the next pushed copy will take, so both loops call this just
    // before push_back.
    const auto askEverywhere = [&] (const InstallRecord::Entry& entry)
    {
        recordedCopies.push_back ({ state.otherCopies.size(), { format, entry.bundle.getParentDirectory(), true, entry.placed } });
    };

    for (const auto& copy : found)
    {
        const auto path = realPath (copy.bundle);

        // The same bundle reached twice (a link to a copy elsewhere in the search) loads once.
        if (! seen.insert (path).second)
            continue;

        // LV2 hosts take the highest version of a plug-in, the first found of equal ones, from
        // bundles that declare it; the others the first bundle they meet.
        const auto loadable = format != LV2 || copy.identity.lv2.uri.isNotEmpty();

        // Non-LV2 hosts keep the first copy met. LV2 replaces only on a strictly higher version:
        // with 1.5.0 loaded, 1.5.2 takes over while a second 1.5.0 does not. The bundle in use can
        // be chosen too, since this runs before it is skipped.
        if (loadable && (loaded == nullptr || (format == LV2 && compareLv2 (loaded->identity.lv2, copy.identity.lv2))))
            loaded = &copy;

        // The bundle in use is not listed among the other copies.
        if (path == inUse)
            continue;

        Copy other { copy.bundle, copy.identity.version, copy.origin, true, false, false, {} };

        // What this installer placed keeps that origin wherever it stands.
        if (const auto* entry = findRecorded (record, format, path))
        {
            other.recorded = true;
            other.origin = InstallRecord::earlierInstall;
            askEverywhere (*entry);

            // The record gives a version only where the bundle told none.
            if (other.version.isEmpty())
                other.version = entry->version;
        }

        state.otherCopies.push_back (other);
    }

    if (loaded != nullptr)
    {
        const auto loadedPath = realPath (loaded->bundle);
        state.hostLoads = loaded->bundle;
        // hostLoadsThisOne needs the bundle to be installed; otherwise the version shown is the
        // loaded copy's own, or its recorded one.
        state.hostLoadsThisOne = state.installed && loadedPath == inUse;
        state.hostLoadsVersion = state.hostLoadsThisOne ? state.installedVersion : loaded->identity.version;

        if (state.hostLoadsVersion.isEmpty())
            if (const auto* entry = findRecorded (record, format, loadedPath))
                state.hostLoadsVersion = entry->version;

        for (auto& copy : state.otherCopies)
            copy.loaded = ! state.hostLoadsThisOne && realPath (copy.bundle) == loadedPath;
    }

    // What this installer placed where hosts do not search.
    for (const auto& earlier : InstallRecord::findEarlierCopies (product.name, format, folder))
    {
        const auto path = realPath (earlier.bundle);

        // Skips the bundle in use, copies gone from the disk and any copy the search already
        // listed.
        if (path == inUse || ! FileTree::exists (earlier.bundle) || ! seen.insert (path).second)
            continue;

        if (const auto* entry = findRecorded (record, format, path))
            askEverywhere (*entry);

        // Only copies with a record entry are passed to askEverywhere, which keeps its indices in
        // step with the list.
        auto version = identify (product, format, earlier.bundle, true).version;
        state.otherCopies.push_back ({ earlier.bundle, version.isNotEmpty() ? version : earlier.version,
                                       InstallRecord::earlierInstall, false, true, false, {} });
    }

    // Said by the removal's own rules: a copy in a system folder, say, is recorded and stays.
    std::vector<EverywhereTarget> targets;

    // Targets keep recordedCopies' order, so decision i belongs to copy recordedCopies[i].first.
    for (const auto& recorded : recordedCopies)
        targets.push_back (recorded.second);

    const auto decisions = previewUninstallEverywhere (targets, product.name);

    for (size_t i = 0; i < decisions.size(); ++i)
        state.otherCopies[recordedCopies[i].first].everywhereLeaves = decisions[i].left;

    return state;
}

Inventory::Snapshot Inventory::read (const Product& product, const PerFormat<juce::File>& folders)
{
    Snapshot snapshot;

    for (int format = 0; format < numPluginFormats; ++format)
        snapshot[(size_t) format] = read (product, format, folders[(size_t) format]);

    return snapshot;
}

// The chosen folders, every host place, the earlier folders the record names and the record's own
// folder, each once: the folders whose changes can alter a read.
juce::Array<juce::File> Inventory::getWatchedFolders (const Product& product, const PerFormat<juce::File>& folders)
{
    juce::Array<juce::File> watched;

    for (int format = 0; format < numPluginFormats; ++format)
    {
        watched.addIfNotAlreadyThere (folders[(size_t) format]);

        for (const auto& place : HostFolders::getPlaces (format))
            watched.addIfNotAlreadyThere (place.folder);

        for (const auto& earlier : InstallRecord::getEarlierFolders (product.name, format, folders[(size_t) format]))
            watched.addIfNotAlreadyThere (earlier);
    }

    watched.addIfNotAlreadyThere (InstallRecord::getFolder());
    return watched;
}

//==============================================================================
bool Inventory::FormatState::isShownOutdated (Wording wording) const noexcept
{
    // The command line always says so; the window only when a module-info bundle gave the version
    // itself.
    return needsUpdate() && (wording == Wording::commandLine || (versionFromBundle && pluginFormats[format].hasModuleInfo));
}

juce::String Inventory::FormatState::getLabel (Wording wording) const
{
    // The window shows NOT OFFERED even over an installed copy; the command line does so only when
    // nothing is installed.
    if (! offered && (! installed || wording == Wording::window))
        return "NOT OFFERED";

    if (! installed)
        return "NOT INSTALLED";

    // The window shows what a bundle says of itself, and only VST3 bundles say it where no code runs.
    const auto shown = wording == Wording::commandLine || (versionFromBundle && pluginFormats[format].hasModuleInfo);
    // Installed 1.4.2, whole and current, reads "v1.4.2 INSTALLED".
    const auto version = shown && installedVersion.isNotEmpty() ? "v" + installedVersion + " " : juce::String();

    if (isDamaged())
        return version + (wording == Wording::window ? "NEEDS REPAIR" : "DAMAGED");

    return version + (isShownOutdated (wording) ? "NEEDS UPDATE" : "INSTALLED");
}

BundleCheck::Found Inventory::FormatState::getFound() const
{
    if (! installed)
        return BundleCheck::Found::nothing;

    if (versionOrder != 0)
        return BundleCheck::Found::otherVersion;

    // An installed copy whose version equals the product's is either whole or only the same
    // version, by the archive comparison.
    return isWholeAndCurrent() ? BundleCheck::Found::whole : BundleCheck::Found::sameVersion;
}

juce::StringArray Inventory::FormatState::describe (const Product& product) const
{
    juce::StringArray lines;
    const auto bundleName = product.getBundleName (format);
    const auto word = format_names[format].toLowerCase();
    const auto versionOf = [] (const juce::String& version) { return version.isNotEmpty() ? " (v" + version + ")" : juce::String(); };

    // A copy from a release that still had this format stays removable, never repaired.
    if (! offered)
        lines.add (product.describeNotShipped (format) + (installed ? "; --uninstall " + word + " removes the copy in this folder" : juce::String()));
    else if (isDamaged())
        lines.add (problems[0] + "; --install " + word + " repairs it");

    // Described and left: putting it back is for a pass, not for a question.
    if (setAside != juce::File())
        lines.add ("an interrupted pass left " + bundleName + " set aside; the next install or window start puts it back");

    // invisibility was filled only by read; readPresence sets visibleToHosts to true, so no line
    // appears for its states.
    if (installed && ! visibleToHosts)
        lines.add (invisibility);


    // One line per other copy: loaded first, then searched but passed over, then left by an
    // earlier install; a recorded copy adds what an everywhere removal does with it.
    for (const auto& copy : otherCopies)
    {
        const auto everywhere = "; --uninstall " + word + " --everywhere ";
        const auto removes = ! copy.recorded ? juce::String()
                           : copy.everywhereLeaves.isEmpty() ? everywhere + "removes it"
                                                             : everywhere + "leaves it: " + copy.everywhereLeaves;
        if (copy.loaded && format == LV2)
            lines.add ("an LV2 host loads " + copy.bundle.getFullPathName() + versionOf (copy.version)
                       + (installed ? ", not this one" : juce::String()) + removes);
        else if (copy.loaded)
            lines.add ("also in " + copy.bundle.getFullPathName() + versionOf (copy.version) + ": found first by "
                       + format_names[format] + " hosts" + removes);
        else if (copy.searched && format == LV2)
            lines.add ("also in " + copy.bundle.getFullPathName() + versionOf (copy.version)
                       + ": not loaded, LV2 hosts take the highest version and the first found of equal ones" + removes);
        else if (copy.searched)
            lines.add ("also in " + copy.bundle.getFullPathName() + versionOf (copy.version) + ": not loaded, "
                       + format_names[format] + " hosts find another copy first" + removes);
        else
            lines.add ("also in " + copy.bundle.getFullPathName() + versionOf (copy.version) + ": left by an earlier install" + removes);
    }

    // Search and record notes come last.
    lines.addArray (notes);
    return lines;
}

// The first case that holds decides: not offered, damaged, another copy loaded, hidden from hosts,
// installed, absent.
juce::String Inventory::FormatState::getHint (const Product& product) const
{
    const auto name = format_names[format];

    if (! offered)
        return product.describeNotShipped (format);

    if (isDamaged())
        return "Select to repair " + name + ": " + PlainText::escapeControls (problems[0]);

    if (hostLoads != juce::File() && ! hostLoadsThisOne)
        return "Hosts load the copy in " + PlainText::escapeControls (hostLoads.getParentDirectory().getFullPathName()) + (installed ? " instead" : juce::String());

    if (installed && ! visibleToHosts)
        return hidingVariable.isNotEmpty() ? "Hosts that read " + hidingVariable + " will not find this copy"
                                           : "Hosts find this copy only if their settings name " + PlainText::escapeControls (folder.getFullPathName());

    if (installed)
        return "Select to update " + name + " to " + product.version;

    return "Select to install " + name;
}
