#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <vector>

/** What a bundle says of itself, read from its text files without loading its code: from an
    installed bundle, or from the archive this installer carries. Every read is bounded (size,
    count, nesting) and never blocks on a file that does not end.
*/
namespace BundleMetadata
{
    /** Top-level "Version" of <vst3 bundle>/Contents/Resources/moduleinfo.json as text, whatever
        its JSON type; empty when missing, null or unreadable. Objects and arrays ending in a comma
        are accepted.
    */
    juce::String readVst3Version (const juce::File& vst3Bundle);

    /** A bundle's text file by its path inside the bundle ("manifest.ttl",
        "Contents/Resources/moduleinfo.json"); nullopt when it is missing, not a regular file, too
        large, or outside the bundle.
    */
    using TextSource = std::function<std::optional<juce::String> (const juce::String& relativePath)>;

    /** Reads from an installed bundle: regular files only, reached without leaving the bundle,
        opened so that a FIFO or a device cannot block, at most maxTextBytes each.
    */
    TextSource fromFolder (const juce::File& bundle);

    /** Reads from a zip archive held in memory whose top-level entry is bundleName. */
    TextSource fromArchive (const void* zipData, size_t zipSize, const juce::String& bundleName);

    inline constexpr juce::int64 maxTextBytes = 1024 * 1024;

    /** What moduleinfo.json says: the module's name and version, and its classes' IDs. */
    struct Vst3Module
    {
        bool read = false;        // moduleinfo.json was there and parsed
        juce::String name;        // top-level "Name"
        juce::String version;     // top-level "Version", as readVst3Version gives it
        juce::StringArray classIds; // each "Classes"[i]."CID", upper case, in file order
    };

    Vst3Module readVst3Module (const TextSource& bundle);

    /** One plug-in an LV2 bundle declares: a subject of manifest.ttl typed lv2:Plugin, with its
        version from lv2:minorVersion and lv2:microVersion found in manifest.ttl or in the files
        manifest.ttl names for that plug-in with rdfs:seeAlso (as LV2 hosts read them).
        A missing number counts as 0, as hosts count it.
    */
    struct Lv2Plugin
    {
        juce::String uri; // absolute IRI
        int minorVersion = 0;
        int microVersion = 0;
        bool hasVersion = false; // either number was found
    };

    /** The plug-ins of an LV2 bundle in manifest order; empty when manifest.ttl is missing or
        declares none. Reads the Turtle subset bundles use (prefixes, base, IRIs, prefixed names,
        "a", literals of every quoting, numbers, blank nodes, collections, comments) without
        recursion, each seeAlso file once, at most a few dozen files.
    */
    std::vector<Lv2Plugin> readLv2Plugins (const TextSource& bundle);
}
