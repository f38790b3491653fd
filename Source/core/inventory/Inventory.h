#pragma once

#include <juce_core/juce_core.h>

#include "core/formats/PluginFormats.h"
#include "core/status/BundleCheck.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

/** The one answer to "what is installed, where, which version, whole or not, and which copy each
    host loads". The window's rows and hints, --status, --verify and the passes' "if needed" all
    read it; nothing else decides these things. Reads only: it changes nothing on disk and never
    loads a plug-in's code.

    Copies are known as hosts know them:
        VST3  moduleinfo.json's class IDs or name, else the bundle's name; every bundle under the
              places hosts search, recursively, the first in search order being the one loaded
        CLAP  the file's name, and the bundles this installer recorded (a CLAP file tells nothing
              of itself without being loaded); searched like VST3
        LV2   the plug-in URIs of manifest.ttl, each bundle of a search folder (not recursive);
              the highest lv2:minorVersion.microVersion of the URI is the one loaded
*/
namespace Inventory
{
    /** The product as this installer carries it, and what hosts know it by, read from its
        archives once.
    */
    struct Product
    {
        juce::String name;
        juce::String version;
        PerFormat<EmbeddedArchive> archives {};

        static Product fromArchives (const juce::String& name, const juce::String& version, const PerFormat<EmbeddedArchive>& archives);

        /** The product this program carries. */
        static const Product& getEmbedded();

        juce::String getBundleName (int format) const { return name + format_extensions[format]; }

        /** Whether the product comes in the format at all. A product without one still has its
            folder, kept for the maker's other installers, and may find copies of earlier releases.
        */
        bool ships (int format) const { return archives[(size_t) format].isShipped(); }

        /** "Orvel has no CLAP version". */
        juce::String describeNotShipped (int format) const { return name + " has no " + format_names[format] + " version"; }

        /** The carried module's classes, and the carried LV2 bundle's plug-ins: read from the
            archives when first asked, so that a window's first frame waits for no inflating.
        */
        const juce::StringArray& getVst3ClassIds() const;
        const juce::StringArray& getLv2Uris() const;

    private:
        struct Identities;
        static std::shared_ptr<Identities> makeIdentities();
        std::shared_ptr<Identities> identities { makeIdentities() };

        const Identities& getIdentities() const;
    };

    /** One copy of the product other than the one in the folder in use. */
    struct Copy
    {
        juce::File bundle;
        juce::String version;  // e.g. "1.5.0"; empty when neither the bundle nor the record tells
        juce::String origin;   // InstallRecord::earlierInstall for one this installer placed, wherever
                               // it stands; else the search place's (HostFolders::Place::origin)
        bool searched = false; // it stands where hosts search
        bool recorded = false; // this installer placed it
        bool loaded = false;   // it is the one hosts load
        juce::String everywhereLeaves; // recorded: why --uninstall --everywhere would leave it
    };

    enum class Wording { commandLine, window };

    /** One format, as every view shows it. */
    struct FormatState
    {
        int format = 0;
        juce::File folder; // the folder in use
        juce::File bundle; // the product's bundle in it
        bool offered = true; // the product comes in this format (Product::ships)
        juce::Result usable = juce::Result::ok(); // failed: no pass can use the folder, and why

        bool installed = false;
        juce::String installedVersion; // from the bundle, else from the record; empty when unknown
        bool versionFromBundle = false;  // the bundle itself told it
        int versionOrder = 0;          // against the product's: -1 older, 1 newer, 0 the same or unknown
        std::optional<bool> whole;     // by the full check; none when not installed or of another version
        juce::StringArray problems;    // what makes it damaged first, then extra files

        bool visibleToHosts = false;
        juce::String hidingVariable;   // "LV2_PATH" when that variable hides the folder in use
        juce::String invisibility;     // why hosts will not find the bundle in use; empty when they will
        juce::File setAside;           // a bundle an interrupted pass set aside
        std::vector<Copy> otherCopies; // in the hosts' search order, then those only the record names

        /** The bundle a host following the format's rules loads, this one or another; File() for none. */
        juce::File hostLoads;
        juce::String hostLoadsVersion;
        bool hostLoadsThisOne = false;

        juce::StringArray notes; // folders that could not be searched, a search cut short

        bool needsUpdate() const noexcept { return offered && installed && versionOrder < 0; }
        bool isDamaged() const noexcept { return installed && whole == std::optional<bool> (false); }
        bool isWholeAndCurrent() const noexcept { return installed && whole == std::optional<bool> (true); }

        /** Whether the label says NEEDS UPDATE: the window words only what a bundle states itself. */
        bool isShownOutdated (Wording wording) const noexcept;

        /** "NOT INSTALLED", "INSTALLED", "v1.5.0 INSTALLED" or "v1.3.0 NEEDS UPDATE"; a damaged
            bundle reads "DAMAGED" on the command line and "NEEDS REPAIR" in the window. A format
            the product does not come in reads "NOT OFFERED" (on the command line, only when no
            copy of an earlier release is there).
        */
        juce::String getLabel (Wording wording = Wording::commandLine) const;

        /** What the pass found before it ran, for its wording. The wording below reads no disk. */
        BundleCheck::Found getFound() const;

        /** The status's lines under the format's line: the first problem, a set-aside bundle,
            why hosts will not find this one, each other copy and whether hosts load it.
        */
        juce::StringArray describe (const Product& product) const;

        /** The window's hint for the format's row. */
        juce::String getHint (const Product& product) const;
    };

    using Snapshot = PerFormat<FormatState>;

    /** What the window shows before its first reading: presence, and the version a bundle states
        in a file of its own (VST3). One stat and one small file.
    */
    FormatState readPresence (const Product& product, int format, const juce::File& folder);

    /** Only the bundle in the folder in use: presence, version, whole. What a pass needs first. */
    FormatState readInstalled (const Product& product, int format, const juce::File& folder);

    /** Everything, for one format. */
    FormatState read (const Product& product, int format, const juce::File& folder);

    /** Everything, for every format. */
    Snapshot read (const Product& product, const PerFormat<juce::File>& folders);

    /** The folders whose entries a snapshot of these folders depends on, for a watcher: the
        folders in use, the places hosts search, and the folders the record names.
    */
    juce::Array<juce::File> getWatchedFolders (const Product& product, const PerFormat<juce::File>& folders);
}
