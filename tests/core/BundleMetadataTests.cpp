/*
 * Tests the BundleMetadata readers against bundles held in memory, written to disk and packed into
 * zip archives. The readers cover LV2 plug-in URIs and versions taken from Turtle files, and VST3
 * name, version and class ids taken from moduleinfo.json. Each reader takes a TextSource, a
 * function from a bundle-relative path to optional text. Most tests feed it a MemoryBundle, which
 * records every path it is asked for, and describe turns LV2 results into comparable lines. The
 * source tests build one tree both as a folder and as a zip and check that both answer alike. The
 * FIFO tests run each read on its own thread through returnsPromptly, so a read that blocks fails
 * the test instead of stalling it.
 */
#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "core/ArchiveFixtures.h"
#include "core/CoreFixtures.h"
#include "core/formats/BundleMetadata.h"
#include "core/formats/PluginFormats.h"

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    using Files = std::map<juce::String, juce::String>;

    /** A bundle in memory that notes every file it is asked for. */
    struct MemoryBundle
    {
        explicit MemoryBundle (Files f) : files (std::move (f)) {}

        // The returned function captures this, so the MemoryBundle must outlive every call made
        // through it. Each call adds its path to asked, whether or not the file exists.
        BundleMetadata::TextSource source()
        {
            return [this] (const juce::String& path) -> std::optional<juce::String>
            {
                // The path is recorded before the lookup, so paths that miss, such as missing.ttl,
                // still show up in asked and in the test that counts requests.
                asked.add (path);
                const auto found = files.find (path);
                // Keys are matched exactly, with no normalising: "./x" and "x" are different paths
                // here. This lets the link tests see which resolved path the reader actually asked
                // for.
                return found != files.end() ? std::optional<juce::String> (found->second) : std::nullopt;
            };
        }

        // Contents keyed by path relative to the bundle root, as the reader would pass it.
        Files files;
        // Every requested path in call order, duplicates kept. AsksForEachFileOnceAndForAFewOnly
        // compares this list exactly.
        juce::StringArray asked;
    };

    /** "uri minor.micro", or "uri" alone when no number was found: one line per plug-in. */
    juce::StringArray describe (const std::vector<BundleMetadata::Lv2Plugin>& plugins)
    {
        juce::StringArray lines;

        // Plug-ins keep the order the reader returned them in, so the expected lists in the tests
        // also check that order.
        for (const auto& p : plugins)
            lines.add (p.uri + (p.hasVersion ? " " + juce::String (p.minorVersion) + "." + juce::String (p.microVersion) : juce::String()));

        return lines;
    }

    juce::StringArray readPlugins (const Files& files)
    {
        // The bundle lives only for this call; the source is used only inside readLv2Plugins,
        // before the bundle goes out of scope.
        MemoryBundle bundle (files);
        return describe (BundleMetadata::readLv2Plugins (bundle.source()));
    }

    // Declares the lv2, rdfs and xsd prefixes so the test texts can use prefixed names. The case
    // on prefix handling leaves it out and declares its own.
    const juce::String prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                  "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                  "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n";

    /** Runs the read on another thread; a read stuck on a FIFO is freed by opening the FIFO's
        other end, so that a failing test ends instead of hanging.
    */
    template <typename Read>
    bool returnsPromptly (Read read, const std::vector<juce::File>& fifos)
    {
        // std::launch::async starts a new thread. The future's destructor waits for that thread,
        // so this function cannot return while the read is still running.
        auto result = std::async (std::launch::async, read);

        // Five seconds is the bound for a read that should not block at all.
        if (result.wait_for (std::chrono::seconds (5)) == std::future_status::ready)
            return true;

        for (const auto& fifo : fifos)
        {
            // With O_NONBLOCK, opening the writing end fails at once when no reader has the FIFO
            // open, so this step never blocks. When a read is stuck opening the FIFO, this open
            // lets it through, and the close then gives it end of file.
            const auto fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);

            if (fd >= 0)
                ::close (fd);
        }

        // Returning destroys the future, which waits for the read thread; that wait ends because
        // the stuck read was just released.
        return false;
    }
}

TEST (BundleMetadataLv2, FindsThePluginsOfTheManifestAndTheirVersions)
{
    // what labels the case in the trace, files is the bundle's content, and expected lists the
    // describe lines in the order the reader must return them.
    struct Case
    {
        const char* what;
        Files files;
        juce::StringArray expected;
    };

    // Taken together, the cases show these rules. A plug-in is typed as lv2:Plugin in the manifest
    // itself. Its version may come from the manifest or from files linked from that same subject.
    // A missing number counts as 0. Repeated typing yields one entry, placed at its first mention.
    // A syntax error or a cut-off file stops reading that file but keeps everything read before
    // it, including a plug-in whose statement was cut.
    const Case cases[] {
        { "version in a file the manifest links to the plug-in",
          { { "manifest.ttl", prefixes + "<https://ex.org/p> a lv2:Plugin ;\n    lv2:binary <p.so> ;\n    rdfs:seeAlso <dsp.ttl> .\n" },
            { "dsp.ttl", prefixes + "<https://ex.org/p> lv2:minorVersion 4 ;\n    lv2:microVersion 0 .\n" } },
          { "https://ex.org/p 4.0" } },

        // "7." ends the statement after the integer 7.
        { "version in the manifest",
          { { "manifest.ttl", prefixes + "<https://ex.org/p> a lv2:Plugin ; lv2:minorVersion 2 ; lv2:microVersion 7." } },
          { "https://ex.org/p 2.7" } },

        { "typed literals",
          { { "manifest.ttl", prefixes + "<https://ex.org/p> a lv2:Plugin ;\n    lv2:minorVersion \"5\"^^xsd:int ;\n"
                                         "    lv2:microVersion \" 12 \"^^<http://www.w3.org/2001/XMLSchema#integer> .\n" } },
          { "https://ex.org/p 5.12" } },

        { "one number only; the other counts as 0",
          { { "manifest.ttl", prefixes + "<https://ex.org/p> a lv2:Plugin ; lv2:microVersion 3 ." } },
          { "https://ex.org/p 0.3" } },

        { "a value that is no whole number is no version",
          { { "manifest.ttl", prefixes + "<https://ex.org/p> a lv2:Plugin ; lv2:minorVersion \"four\" , <https://ex.org/four> ;\n"
                                         "    lv2:microVersion \"2\"^^xsd:string ." } },
          { "https://ex.org/p" } },

        { "two plug-ins, each with its own file, named twice",
          { { "manifest.ttl", prefixes + "<https://ex.org/b> a lv2:Plugin , lv2:Plugin ; rdfs:seeAlso <b.ttl> .\n"
                                         "<https://ex.org/a> a lv2:Plugin ; rdfs:seeAlso <a.ttl> .\n<https://ex.org/b> a lv2:Plugin .\n" },
            { "a.ttl", prefixes + "<https://ex.org/a> lv2:minorVersion 1 ; lv2:microVersion 1 ." },
            { "b.ttl", prefixes + "<https://ex.org/b> lv2:minorVersion 2 ; lv2:microVersion 2 ." } },
          { "https://ex.org/b 2.2", "https://ex.org/a 1.1" } },

        { "subjects of other types are not plug-ins",
          { { "manifest.ttl", prefixes + "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
                                         "<https://ex.org/p#ui> a ui:X11UI ; lv2:minorVersion 9 .\n"
                                         "<https://ex.org/preset> a <http://lv2plug.in/ns/ext/presets#Preset> ; lv2:appliesTo <https://ex.org/p> .\n"
                                         "<https://ex.org/p> a lv2:PluginBase , lv2:DelayPlugin .\n" } },
          {} },

        { "a plug-in typed only in a linked file is not one",
          { { "manifest.ttl", prefixes + "<https://ex.org/p> rdfs:seeAlso <dsp.ttl> ." },
            { "dsp.ttl", prefixes + "<https://ex.org/p> a lv2:Plugin ; lv2:minorVersion 1 ." } },
          {} },

        { "a file linked to another subject is not read for the plug-in",
          { { "manifest.ttl", prefixes + "<https://ex.org/p> a lv2:Plugin ; rdfs:seeAlso <dsp.ttl> .\n"
                                         "<https://ex.org/p#ui> a <http://lv2plug.in/ns/extensions/ui#X11UI> ; rdfs:seeAlso <ui.ttl> .\n" },
            { "dsp.ttl", prefixes + "<https://ex.org/p> lv2:binary <p.so> ." },
            { "ui.ttl", prefixes + "<https://ex.org/p> lv2:minorVersion 9 ; lv2:microVersion 9 ." } },
          { "https://ex.org/p" } },

        { "links that leave the bundle are not followed",
          { { "manifest.ttl", prefixes + "<https://ex.org/p> a lv2:Plugin ;\n"
                                         "    rdfs:seeAlso <../dsp.ttl> , <file:///tmp/dsp.ttl> , </dsp.ttl> , <../bundle/dsp.ttl> ,\n"
                                         "        <https://ex.org/dsp.ttl> , <sub/../../dsp.ttl> .\n" },
            { "../dsp.ttl", prefixes + "<https://ex.org/p> lv2:minorVersion 1 ." },
            { "/tmp/dsp.ttl", prefixes + "<https://ex.org/p> lv2:minorVersion 2 ." },
            { "/dsp.ttl", prefixes + "<https://ex.org/p> lv2:minorVersion 3 ." },
            { "dsp.ttl", prefixes + "<https://ex.org/p> lv2:minorVersion 4 ." } },
          { "https://ex.org/p" } },

        { "links are resolved against the base and unescaped",
          { { "manifest.ttl", prefixes + "<https://ex.org/p> a lv2:Plugin ; rdfs:seeAlso <./data/x/../my%20dsp.ttl> .\n"
                                         "@base <sub/> .\n<https://ex.org/q> a lv2:Plugin ; rdfs:seeAlso <q.ttl> .\n"
                                         "BASE <https://ex.org/plugins/>\n<r> a lv2:Plugin ; rdfs:seeAlso <q.ttl> .\n" },
            { "data/my dsp.ttl", prefixes + "<https://ex.org/p> lv2:minorVersion 1 ." },
            { "sub/q.ttl", prefixes + "<https://ex.org/q> lv2:minorVersion 2 .\n<https://ex.org/plugins/r> lv2:minorVersion 3 ." } },
          { "https://ex.org/p 1.0", "https://ex.org/q 2.0", "https://ex.org/plugins/r" } },

        { "prefixes redefined, in both spellings, and the empty prefix",
          { { "manifest.ttl", "@prefix lv2: <http://example.org/not-lv2#> .\n<https://ex.org/a> a lv2:Plugin .\n"
                              "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n<https://ex.org/b> a lv2:Plugin ; lv2:minorVersion 1 .\n"
                              "PREFIX lv2: <http://example.org/other#>\n<https://ex.org/c> a lv2:Plugin .\n"
                              "prefix : <http://lv2plug.in/ns/lv2core#>\n"
                              "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                              "<https://ex.org/d> rdf:type :Plugin ; :microVersion 2 .\n" } },
          { "https://ex.org/b 1.0", "https://ex.org/d 0.2" } },

        { "comments holding brackets, quotes and statements",
          { { "manifest.ttl", prefixes + "# <https://ex.org/x> a lv2:Plugin . \"an open quote and 'another [ (\n"
                                         "<https://ex.org/p> a lv2:Plugin ; # lv2:minorVersion 9 ; \"\n"
                                         "    lv2:minorVersion 1 . # ] ) <\n#<https://ex.org/y> a lv2:Plugin ." } },
          { "https://ex.org/p 1.0" } },

        { "literals holding brackets, dots, semicolons, hashes and quotes, in every quoting",
          { { "manifest.ttl", prefixes + "<https://ex.org/p> a lv2:Plugin ;\n"
                                         "    rdfs:comment \"ends ] here . ; # <x> \\\" [ still\" , 'single ] . ; # \\' (' ;\n"
                                         "    rdfs:label \"\"\"long \"quoted\" ]\n. ; # lines\"\"\"@en-GB , '''and ''this'' [ ( . '''^^xsd:string ;\n"
                                         "    rdfs:comment \"\\u00e9\\U0001F600 \\\\\" , 3.5e2 , -.5 , true ;\n"
                                         "    lv2:minorVersion 6 ." } },
          { "https://ex.org/p 6.0" } },

        { "blank nodes and collections are passed over",
          { { "manifest.ttl", prefixes + "<https://ex.org/p> a lv2:Plugin ;\n"
                                         "    lv2:port [ a lv2:InputPort ; lv2:symbol \"in]\" ; lv2:scalePoint [ rdfs:label \"(\" ; lv2:minorVersion 9 ] ] , [] ;\n"
                                         "    lv2:extensionData ( <https://ex.org/x> \"y)\" [ lv2:minorVersion 8 ] ( ) ) , _:b0 ;\n"
                                         "    lv2:minorVersion 2 .\n"
                                         "[ a lv2:Plugin ; lv2:minorVersion 7 ] .\n"
                                         "[] lv2:minorVersion 8 .\n"
                                         "_:b1 a lv2:Plugin .\n"
                                         "( <https://ex.org/p> ) lv2:microVersion 3 .\n"
                                         "<https://ex.org/p> lv2:microVersion 4 .\n" } },
          { "https://ex.org/p 2.4" } },

        { "a linked file ending mid-statement keeps what it gave",
          { { "manifest.ttl", prefixes + "<https://ex.org/p> a lv2:Plugin ; rdfs:seeAlso <dsp.ttl> ." },
            { "dsp.ttl", prefixes + "<https://ex.org/p> lv2:minorVersion 3 ;\n    lv2:microVersion" } },
          { "https://ex.org/p 3.0" } },

        { "a syntax error ends the file, keeping what came before",
          { { "manifest.ttl", prefixes + "<https://ex.org/a> a lv2:Plugin ; lv2:minorVersion 1 .\n"
                                         "<https://ex.org/b> a lv2:Plugin ; lv2:minorVersion } .\n"
                                         "<https://ex.org/c> a lv2:Plugin .\n" } },
          { "https://ex.org/a 1.0", "https://ex.org/b" } },

        { "a bracket closed by the other kind is a syntax error",
          { { "manifest.ttl", prefixes + "<https://ex.org/a> a lv2:Plugin ; lv2:port [ a lv2:InputPort ) ; lv2:minorVersion 1 ." } },
          { "https://ex.org/a" } },

        { "an unknown prefix is a syntax error",
          { { "manifest.ttl", prefixes + "<https://ex.org/a> a lv2:Plugin .\n<https://ex.org/b> a nope:Plugin .\n<https://ex.org/c> a lv2:Plugin ." } },
          { "https://ex.org/a" } },

        { "a string left open hides the rest",
          { { "manifest.ttl", prefixes + "<https://ex.org/a> a lv2:Plugin ; rdfs:label \"open\n<https://ex.org/c> a lv2:Plugin ." } },
          { "https://ex.org/a" } },

        { "no plug-in declared", { { "manifest.ttl", prefixes } }, {} },
        { "no manifest", { { "dsp.ttl", prefixes + "<https://ex.org/p> a lv2:Plugin ." } }, {} },
    };

    // One table drives every case, and SCOPED_TRACE names the case that failed.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Both sides are joined into one string, so a mismatch prints the whole list, order
        // included.
        EXPECT_EQ (readPlugins (c.files).joinIntoString (" | "), c.expected.joinIntoString (" | "));
    }
}

TEST (BundleMetadataLv2, DeepNestingIsReadInLinearTime)
{
    // Repeats unit 100000 times to build text nested or repeated to that depth.
    const auto deep = [] (const std::string& unit)
    {
        std::string text;

        for (int i = 0; i < 100000; ++i)
            text += unit;

        return juce::String (text);
    };

    // The manifest ends in 100000 unclosed "[" after p's typing. a.ttl nests collections and blank
    // nodes, with "[" also inside strings. b.ttl is only closing brackets, and c.ttl is 100000
    // flat statements about another subject. Expecting "3.1" means minorVersion came from a.ttl
    // and microVersion from b.ttl, both read before each file's nesting.
    const Files files {
        { "manifest.ttl", prefixes + "<https://ex.org/p> a lv2:Plugin ; rdfs:seeAlso <a.ttl> , <b.ttl> , <c.ttl> .\n<https://ex.org/p> lv2:port " + deep ("[") },
        { "a.ttl", prefixes + "<https://ex.org/p> lv2:minorVersion 3 .\n<https://ex.org/q> lv2:port " + deep ("( \"[\" [ ") },
        { "b.ttl", prefixes + "<https://ex.org/p> lv2:microVersion 1 .\n" + deep ("]") },
        { "c.ttl", deep ("<https://ex.org/q> lv2:port [ lv2:symbol \"x\" ] .\n") },
    };

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ (readPlugins (files).joinIntoString (" | "), "https://ex.org/p 3.1");
    // The whole read must finish in two seconds. Work that grew with the square of the depth would
    // pass that bound at this depth.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2));
}

TEST (BundleMetadataLv2, AsksForEachFileOnceAndForAFewOnly)
{
    // a links dsp.ttl, the manifest itself and dsp.ttl with a fragment. b links dsp.ttl again plus
    // a missing file. c links the missing file again plus a path that leaves the bundle.
    MemoryBundle shared ({
        { "manifest.ttl", prefixes + "<https://ex.org/a> a lv2:Plugin ; rdfs:seeAlso <dsp.ttl> , <manifest.ttl> , <dsp.ttl#x> .\n"
                                     "<https://ex.org/b> a lv2:Plugin ; rdfs:seeAlso <dsp.ttl> , <missing.ttl> .\n"
                                     "<https://ex.org/c> a lv2:Plugin ; rdfs:seeAlso <missing.ttl> , <../x.ttl> .\n" },
        { "dsp.ttl", prefixes + "<https://ex.org/a> lv2:minorVersion 1 .\n<https://ex.org/b> lv2:minorVersion 2 ." },
    });

    EXPECT_EQ (describe (BundleMetadata::readLv2Plugins (shared.source())).joinIntoString (" | "),
               "https://ex.org/a 1.0 | https://ex.org/b 2.0 | https://ex.org/c");
    // Each path is asked for once, in first-need order. The fragment link is not asked as a path
    // of its own, the manifest is not read a second time, missing.ttl is asked once although
    // linked twice, and "../x.ttl" is never asked.
    EXPECT_EQ (shared.asked.joinIntoString (" | "), "manifest.ttl | dsp.ttl | missing.ttl");

    // One plug-in with 200 distinct links, none of which exists in the bundle.
    juce::String manyLinks = prefixes + "<https://ex.org/p> a lv2:Plugin";

    for (int i = 0; i < 200; ++i)
        manyLinks << " ; rdfs:seeAlso <f" << i << ".ttl>";

    MemoryBundle many ({ { "manifest.ttl", manyLinks + " ." } });
    BundleMetadata::readLv2Plugins (many.source());
    // asked includes the manifest itself, so more than one entry means at least one link was
    // followed.
    EXPECT_GT (many.asked.size(), 1);
    // No more than 32 paths may be asked for, however many links the manifest holds.
    EXPECT_LE (many.asked.size(), 32);
}

TEST (BundleMetadataVst3, ReadsNameVersionAndClassesOfModuleInfo)
{
    // json is the file's text, or nullptr for no file. read says whether the reader accepted the
    // JSON, and classIds lists the expected ids in order.
    struct Case
    {
        const char* what;
        const char* json; // nullptr: no file
        bool read;
        const char* name;
        const char* version;
        juce::StringArray classIds;
    };

    // Commas after the last members are accepted. Ids are returned in upper case and classes
    // without a CID are skipped. A numeric version becomes text, and a null version leaves it
    // empty but still counts as read. Text that is not JSON, is cut short or has an array at the
    // top gives read false with every field empty.
    const Case cases[] {
        { "commas after last members",
          "{\n  \"Name\": \"Tavik\",\n  \"Version\": \"1.4.0\",\n  \"Factory Info\": { \"Flags\": { \"Unicode\": true, }, },\n"
          "  \"Classes\": [\n    { \"CID\": \"abcdef019182faeb56726e6b5461766b\", \"Version\": \"9.9.9\", \"Sub Categories\": [ \"Fx\", ], },\n"
          "    { \"Name\": \"no id\" },\n    { \"CID\": \"ABCDEF011234ABCD56726E6B5461766B\" },\n  ],\n}\n",
          true, "Tavik", "1.4.0", { "ABCDEF019182FAEB56726E6B5461766B", "ABCDEF011234ABCD56726E6B5461766B" } },
        { "a number as version", "{ \"Name\": \"Tavik\", \"Version\": 1.3, \"Classes\": {} }", true, "Tavik", "1.3", {} },
        { "null version", "{ \"Version\": null }", true, "", "", {} },
        { "not JSON", "Version: 1.4.0", false, "", "", {} },
        { "cut short", "{ \"Version\": \"1.4.0\", \"Classes\": [", false, "", "", {} },
        { "an array at the top", "[ { \"Version\": \"1.4.0\" } ]", false, "", "", {} },
        { "no file", nullptr, false, "", "", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The file sits at Contents/Resources/moduleinfo.json, the only path the bundle holds. The
        // reader must ask for exactly that path.
        MemoryBundle bundle (c.json != nullptr ? Files { { "Contents/Resources/moduleinfo.json", c.json } } : Files {});
        const auto module = BundleMetadata::readVst3Module (bundle.source());

        // read is checked apart from the fields, since "null version" reads the file yet leaves
        // name and version empty.
        EXPECT_EQ (module.read, c.read);
        EXPECT_EQ (module.name, juce::String (c.name));
        EXPECT_EQ (module.version, juce::String (c.version));
        EXPECT_EQ (module.classIds.joinIntoString (" "), c.classIds.joinIntoString (" "));
    }
}

TEST (BundleMetadataVst3, DeepNestingIsRefusedWithoutCrashing)
{
    // The framework's JSON reader descends once per level: this depth would exhaust the stack.
    const auto open = juce::String::repeatedString ("[", 500000);
    // 500000 opening brackets, never closed, as the value of Classes. The expected result is a
    // refusal with read false, not a crash.
    MemoryBundle bundle ({ { "Contents/Resources/moduleinfo.json", "{ \"Version\": \"1.4.0\", \"Classes\": " + open + " }" } });

    EXPECT_FALSE (BundleMetadata::readVst3Module (bundle.source()).read);

    // The same brackets inside a string value must not count as nesting, so the version after them
    // is still read.
    MemoryBundle nestedInStrings ({ { "Contents/Resources/moduleinfo.json", "{ \"Name\": \"" + open + "\", \"Version\": \"1.4.0\" }" } });
    EXPECT_EQ (BundleMetadata::readVst3Module (nestedInStrings.source()).version, "1.4.0") << "brackets inside a string are text";
}

TEST (BundleMetadataSources, ReadOnlyFilesInsideTheBundle)
{
    using namespace ArchiveFixtures;

    // full.ttl is exactly maxTextBytes long and big.ttl is one byte longer. odd.ttl holds bytes
    // that are not valid UTF-8. marked.ttl has three leading bytes that the read drops, as its
    // expected text is "manifest". out.ttl links to a file outside the bundle.
    const std::vector<Entry> entries {
        folder ("Tavik.lv2/"),
        file ("Tavik.lv2/manifest.ttl", "manifest"),
        file ("Tavik.lv2/sub/dsp.ttl", "dsp"),
        file ("outside.ttl", "outside"),
        // Names only an archive can hold as they are; on disk they land on the files above.
        file ("Tavik.lv2/../outside.ttl", "outside"),
        file ("Tavik.lv2/sub/../manifest.ttl", "manifest"),
        file ("Tavik.lv2/sub//dsp.ttl", "dsp"),
        file ("Tavik.lv2/full.ttl", std::string ((size_t) BundleMetadata::maxTextBytes, 'y')),
        file ("Tavik.lv2/big.ttl", std::string ((size_t) BundleMetadata::maxTextBytes + 1, 'x')),
        file ("Tavik.lv2/odd.ttl", "\xff\xfe odd \xc3"),
        file ("Tavik.lv2/marked.ttl", "\xef\xbb\xbf" "manifest"),
        symlinkEntry ("Tavik.lv2/out.ttl", "../outside.ttl"),
    };

    TemporaryFolder temp;
    // writeTree puts the entries, the link included, under the temporary folder. makeZip packs the
    // same entries, so both sources see one tree.
    ASSERT_TRUE (writeTree (temp.folder, entries));
    const auto zip = makeZip (entries);
    ASSERT_GT (zip.getSize(), 0u);

    // Both sources are rooted at Tavik.lv2. For the archive, the bundle name selects the entries
    // under that top folder.
    const std::pair<const char*, BundleMetadata::TextSource> sources[] {
        { "folder", BundleMetadata::fromFolder (temp.folder.getChildFile ("Tavik.lv2")) },
        { "archive", BundleMetadata::fromArchive (zip.getData(), zip.getSize(), "Tavik.lv2") },
    };

    // Only plain relative paths to regular files inside the bundle give text. Anything with ".",
    // "..", a doubled or trailing slash, an empty path, a folder, an absolute path (even to a real
    // file), a link leading out, a missing file or a file over the limit gives nullopt. Over-limit
    // files give nullopt, never cut text.
    const std::pair<juce::String, std::optional<juce::String>> cases[] {
        { "manifest.ttl", juce::String ("manifest") },
        { "sub/dsp.ttl", juce::String ("dsp") },
        { "marked.ttl", juce::String ("manifest") },
        { "big.ttl", std::nullopt },
        { "../outside.ttl", std::nullopt },
        { "sub/../manifest.ttl", std::nullopt },
        { "sub//dsp.ttl", std::nullopt },
        { "./manifest.ttl", std::nullopt },
        { "sub/", std::nullopt },
        { "sub", std::nullopt },
        { "", std::nullopt },
        { "out.ttl", std::nullopt },
        { "missing.ttl", std::nullopt },
        { temp.folder.getChildFile ("outside.ttl").getFullPathName(), std::nullopt },
    };

    // The same table runs against both sources, so a folder and its zip must agree on every path.
    for (const auto& [kind, source] : sources)
    {
        for (const auto& [path, expected] : cases)
        {
            SCOPED_TRACE (juce::String (kind) + ": \"" + path + "\"");
            // std::optional compares empty to empty and text to text, so one check covers both
            // kinds of expectation.
            EXPECT_EQ (source (path), expected);
        }

        const auto full = source ("full.ttl");
        ASSERT_TRUE (full.has_value()) << kind;
        // The limit is inclusive: a file of exactly maxTextBytes comes back whole, while big.ttl,
        // one byte more, is refused. length counts characters, which here equal bytes because the
        // file is all 'y'.
        EXPECT_EQ (full->length(), (int) BundleMetadata::maxTextBytes) << kind << ": a file of the very limit is read whole";

        // Bytes that are not UTF-8 are carried, never a reason to fail.
        const auto odd = source ("odd.ttl");
        ASSERT_TRUE (odd.has_value()) << kind;
        // Only the ASCII middle is checked, as the test does not pin down how the stray bytes are
        // carried.
        EXPECT_TRUE (odd->contains (" odd ")) << kind;
    }
}

TEST (BundleMetadataSources, FolderFollowsLinksThatStayInside)
{
    TemporaryFolder temp;
    const auto bundle = temp.folder.getChildFile ("Tavik.lv2");
    // The bundle is made up of data/dsp.ttl, a file link current.ttl and a folder link latest.
    // Both links use relative targets inside the bundle.
    ASSERT_TRUE (bundle.getChildFile ("data").createDirectory().wasOk());
    ASSERT_TRUE (bundle.getChildFile ("data/dsp.ttl").replaceWithText ("dsp"));
    ASSERT_EQ (::symlink ("data/dsp.ttl", bundle.getChildFile ("current.ttl").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("data", bundle.getChildFile ("latest").getFullPathName().toRawUTF8()), 0);

    // A bundle reached through a link is the folder it leads to.
    ASSERT_EQ (::symlink ("Tavik.lv2", temp.folder.getChildFile ("Linked.lv2").getFullPathName().toRawUTF8()), 0);

    // The source is opened on the linked name Linked.lv2, not on Tavik.lv2.
    const auto source = BundleMetadata::fromFolder (temp.folder.getChildFile ("Linked.lv2"));
    EXPECT_EQ (source ("current.ttl"), juce::String ("dsp"));
    // A link to a folder may be used as a step within a longer path.
    EXPECT_EQ (source ("latest/dsp.ttl"), juce::String ("dsp"));
    // A default juce::File has no path, and a source built on it gives nothing for any name.
    EXPECT_EQ (BundleMetadata::fromFolder (juce::File()) ("manifest.ttl"), std::nullopt);
}

TEST (BundleMetadataSources, FifosAreNotReadAndDoNotBlock)
{
    TemporaryFolder temp;
    const auto lv2 = temp.folder.getChildFile ("Tavik.lv2");
    const auto vst3 = temp.folder.getChildFile ("Tavik.vst3");
    ASSERT_TRUE (lv2.createDirectory().wasOk());
    ASSERT_TRUE (vst3.getChildFile ("Contents/Resources").createDirectory().wasOk());

    // FIFOs are placed exactly where the LV2 and VST3 readers look first.
    const auto manifestFifo = lv2.getChildFile ("manifest.ttl");
    const auto moduleInfoFifo = vst3.getChildFile ("Contents/Resources/moduleinfo.json");

    // Opening a FIFO for reading blocks until a writer appears, so a reader that opened these
    // would hang.
    for (const auto& fifo : { manifestFifo, moduleInfoFifo })
        ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);

    // Each read runs through returnsPromptly, with the FIFO that can release it. The inner check
    // requires the read to treat the FIFO as absent, giving no plug-ins here.
    EXPECT_TRUE (returnsPromptly ([&] { EXPECT_TRUE (BundleMetadata::readLv2Plugins (BundleMetadata::fromFolder (lv2)).empty()); }, { manifestFifo }));
    EXPECT_TRUE (returnsPromptly ([&] { EXPECT_FALSE (BundleMetadata::readVst3Module (BundleMetadata::fromFolder (vst3)).read); }, { moduleInfoFifo }));
    // readVst3Version takes the bundle folder itself rather than a TextSource, and must give an
    // empty version when moduleinfo.json is a FIFO.
    EXPECT_TRUE (returnsPromptly ([&] { EXPECT_EQ (BundleMetadata::readVst3Version (vst3), juce::String()); }, { moduleInfoFifo }));

    // A linked file that is a FIFO is passed over; what the manifest says still counts.
    ASSERT_TRUE (manifestFifo.deleteFile());
    // The manifest is now a regular file that states minorVersion 2 itself and links to dsp.ttl.
    ASSERT_TRUE (manifestFifo.replaceWithText (prefixes + "<https://ex.org/p> a lv2:Plugin ; lv2:minorVersion 2 ; rdfs:seeAlso <dsp.ttl> ."));
    const auto dspFifo = lv2.getChildFile ("dsp.ttl");
    ASSERT_EQ (::mkfifo (dspFifo.getFullPathName().toRawUTF8(), 0644), 0);

    // The result "2.0" means the FIFO link was skipped and the manifest's own number kept.
    EXPECT_TRUE (returnsPromptly ([&] { EXPECT_EQ (describe (BundleMetadata::readLv2Plugins (BundleMetadata::fromFolder (lv2))).joinIntoString (" | "),
                                                   "https://ex.org/p 2.0"); },
                                  { dspFifo }));
}

TEST (BundleMetadataSources, TheCarriedArchivesDeclareTheProduct)
{
    // LV2 states the last two parts of the version.
    const auto version = juce::StringArray::fromTokens (TestProduct::version(), ".", {});
    // For a product version "1.4.0" this gives "4.0", the form describe prints for an LV2 plug-in.
    const auto lv2Version = version[1] + "." + version[2];

    // embeddedArchives is indexed by the format value LV2 or VST3, cast to size_t.
    const auto& lv2Zip = CoreFixtures::embeddedArchives[(size_t) LV2];
    const auto plugins = BundleMetadata::readLv2Plugins (BundleMetadata::fromArchive (lv2Zip.data, lv2Zip.size, TestProduct::bundle (LV2)));

    // The carried LV2 bundle must declare exactly one plug-in.
    ASSERT_EQ (plugins.size(), 1u);
    // Only the version ending is checked here, as the plug-in URI differs between products.
    EXPECT_TRUE (describe (plugins)[0].endsWith (" " + lv2Version)) << describe (plugins)[0];

    const auto& vst3Zip = CoreFixtures::embeddedArchives[(size_t) VST3];
    const auto module = BundleMetadata::readVst3Module (BundleMetadata::fromArchive (vst3Zip.data, vst3Zip.size, TestProduct::bundle (VST3)));

    // The VST3 module must read, with the product's full name and version and at least one class.
    EXPECT_TRUE (module.read);
    EXPECT_EQ (module.name, TestProduct::name());
    EXPECT_EQ (module.version, TestProduct::version());
    EXPECT_FALSE (module.classIds.isEmpty());

    // What the sample's bundles declare besides.
    if (TestProduct::isSample())
    {
        EXPECT_EQ (describe (plugins).joinIntoString (" | "), "https://vornak.example/plugins/tavik " + lv2Version);
        EXPECT_EQ (module.classIds.joinIntoString (" "), "ABCDEF019182FAEB56726E6B5461766B ABCDEF011234ABCD56726E6B5461766B");
    }

    // The same archive opened under another bundle name holds no entries for it, so nothing is
    // found.
    EXPECT_TRUE (BundleMetadata::readLv2Plugins (BundleMetadata::fromArchive (lv2Zip.data, lv2Zip.size, "Other.lv2")).empty())
        << "only the named bundle's entries are read";
}
