#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "core/formats/BundleMetadata.h"
#include "core/formats/NestingDepth.h"
#include "core/formats/PluginFormats.h"
#include "core/state/InstallRecord.h"
#include "core/state/InstallSettings.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Built only under AddressSanitizer and UndefinedBehaviorSanitizer, which abort on the first fault:
// besides what is asserted here, every read below must touch no memory it does not own and hit no
// undefined behaviour.

namespace
{
    // The same inputs on every run, so that a failure seen once can be replayed.
    constexpr std::mt19937::result_type fuzzSeed = 0x7a5c31;

    // Far above what one of these reads takes under the sanitizers on a busy machine, far below what
    // a read that loops or goes quadratic on a megabyte takes.
    constexpr auto timeBound = std::chrono::seconds (5);

    const juce::String productName = TestProduct::name();

    std::string readSample (const char* name)
    {
        juce::MemoryBlock block;
        EXPECT_TRUE (juce::File (VK_SAMPLE_BUNDLE_DIR).getChildFile (name).loadFileAsData (block)) << name;
        return { static_cast<const char*> (block.getData()), block.getSize() };
    }

    std::string repeated (const std::string& text, size_t times)
    {
        std::string out;
        out.reserve (text.size() * times);

        for (size_t i = 0; i < times; ++i)
            out += text;

        return out;
    }

    /** The input as a failure message shows it: its size and its start, bytes outside ASCII escaped. */
    std::string preview (const std::string& input)
    {
        std::string out = std::to_string (input.size()) + " bytes: ";

        for (size_t i = 0; i < std::min<size_t> (input.size(), 400); ++i)
        {
            const auto c = static_cast<unsigned char> (input[i]);
            out += c >= 0x20 && c < 0x7f ? std::string (1, static_cast<char> (c)) : juce::String::formatted ("\\x%02x", c).toStdString();
        }

        return out;
    }

    /** Ends the run, naming the input, when one read has not come back within the time bound: a read
        that never returns would otherwise only meet ctest's timeout, which names nothing.
    */
    class Watchdog
    {
    public:
        Watchdog()
            : thread ([this] { watch(); })
        {
        }

        ~Watchdog()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                stopping = true;
            }

            wake.notify_all();
            thread.join();
        }

        void start (const std::string& input)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            current = &input;
            deadline = std::chrono::steady_clock::now() + timeBound;
        }

        void stop()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            current = nullptr;
        }

    private:
        void watch()
        {
            std::unique_lock<std::mutex> lock (mutex);

            while (! stopping)
            {
                wake.wait_for (lock, std::chrono::milliseconds (100));

                if (current != nullptr && std::chrono::steady_clock::now() > deadline)
                {
                    // Whole, to replay it: the message shows only its start.
                    const auto kept = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vk_fuzz_unanswered");
                    kept.replaceWithData (current->data(), current->size());
                    std::fprintf (stderr, "No answer within the time bound for %s\n(whole in %s)\n", preview (*current).c_str(),
                                  kept.getFullPathName().toRawUTF8());
                    std::abort();
                }
            }
        }

        std::mutex mutex;
        std::condition_variable wake;
        const std::string* current = nullptr;
        std::chrono::steady_clock::time_point deadline;
        bool stopping = false;
        std::thread thread;
    };

    template <typename Call>
    auto withinTimeBound (const std::string& input, Call&& call)
    {
        static Watchdog watchdog;
        watchdog.start (input);
        auto result = call();
        watchdog.stop();
        return result;
    }

    /** Random edits of a text: bit flips, bytes set, inserted and removed, spans copied, and the
        format's own tokens dropped in where they change the reading most.
    */
    class Mutator
    {
    public:
        explicit Mutator (std::vector<std::string> formatTokens)
            : tokens (std::move (formatTokens))
        {
        }

        std::string operator() (std::string text)
        {
            for (auto steps = 1 + below (4); steps > 0; --steps)
            {
                const auto at = below (text.size() + 1);

                switch (below (6))
                {
                    case 0:
                        if (at < text.size())
                            text[at] = static_cast<char> (text[at] ^ (1 << below (8)));
                        break;

                    case 1:
                        if (at < text.size())
                            text[at] = static_cast<char> (below (256));
                        break;

                    case 2:
                        text.insert (at, 1, static_cast<char> (below (256)));
                        break;

                    case 3:
                        text.erase (at, 1 + below (16));
                        break;

                    case 4:
                        text.insert (at, tokens[below (tokens.size())]);
                        break;

                    default:
                    {
                        const auto from = below (text.size() + 1);
                        text.insert (at, text.substr (from, 1 + below (64)));
                        break;
                    }
                }
            }

            return text;
        }

        size_t below (size_t count) { return std::uniform_int_distribution<size_t> (0, count - 1) (random); }

    private:
        std::vector<std::string> tokens;
        std::mt19937 random { fuzzSeed };
    };

    /** A seed, every truncation of it, every byte value inserted somewhere in it, and mutations. */
    std::vector<std::string> variantsOf (const std::string& seed, Mutator& mutate, size_t mutations)
    {
        std::vector<std::string> inputs { seed };

        for (size_t length = 0; length < seed.size(); ++length)
            inputs.push_back (seed.substr (0, length));

        for (int byte = 0; byte < 256; ++byte)
            inputs.push_back (std::string (seed).insert (mutate.below (seed.size() + 1), 1, static_cast<char> (byte)));

        for (size_t i = 0; i < mutations; ++i)
            inputs.push_back (mutate (seed));

        return inputs;
    }

    /** Replaces the file with exactly these bytes, none included. */
    void plant (const juce::File& file, const std::string& bytes)
    {
        ASSERT_TRUE (file.deleteFile());
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (out.write (bytes.data(), bytes.size()));
        out.flush();
        ASSERT_TRUE (out.getStatus().wasOk());
    }

    juce::String textOf (const std::string& bytes)
    {
        return juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
    }

    /** How deep objects and arrays nest in a parsed document; a scalar is 0. */
    int depthOf (const juce::var& root)
    {
        auto deepest = 0;
        std::vector<std::pair<const juce::var*, int>> pending { { &root, 1 } };

        while (! pending.empty())
        {
            const auto [value, depth] = pending.back();
            pending.pop_back();

            if (auto* object = value->getDynamicObject())
            {
                deepest = std::max (deepest, depth);

                for (const auto& property : object->getProperties())
                    pending.push_back ({ &property.value, depth + 1 });
            }
            else if (const auto* array = value->getArray())
            {
                deepest = std::max (deepest, depth);

                for (const auto& item : *array)
                    pending.push_back ({ &item, depth + 1 });
            }
        }

        return deepest;
    }

    /** How deep elements nest below and including the root; text is no element. */
    int depthOf (const juce::XmlElement& root)
    {
        auto deepest = 0;
        std::vector<std::pair<const juce::XmlElement*, int>> pending { { &root, 1 } };

        while (! pending.empty())
        {
            const auto [element, depth] = pending.back();
            pending.pop_back();
            deepest = std::max (deepest, depth);

            for (const auto* child : element->getChildIterator())
                if (! child->isTextElement())
                    pending.push_back ({ child, depth + 1 });
        }

        return deepest;
    }

    const std::vector<std::string> jsonTokens { "[", "]", "{", "}", "\"", "\\", "\\u", "\\ud800", ":", ",", "null", "-1e999",
                                                "9223372036854775808", "\"bundle\": ", "\"formats\": {", "\"VST3\": [", "\"Classes\": [",
                                                "\"CID\": ", "/..", "//", "\xef\xbb\xbf", std::string (1, '\0') };

    const std::vector<std::string> turtleTokens { "[", "]", "(", ")", "<", ">", "\"", "\"\"\"", "'", "'''", "\\", "\\u0000", "\\U0010FFFF",
                                                  "#", ".", ";", ",", "^^", "@", "@prefix", "@base <../../> .", "PREFIX x: <y:z> ",
                                                  "_:b", "a lv2:Plugin", "rdfs:seeAlso <ui.ttl>", "rdfs:seeAlso <../x.ttl>",
                                                  "lv2:minorVersion -2147483648 ", "lv2:microVersion 99999999999 ",
                                                  "\"7\"^^<http://www.w3.org/2001/XMLSchema#int>", "%2e%2e/", "<>", ":" };

    // No processing instruction: these tokens also go straight to the framework's XML reader, which
    // one inside an element sends into a loop that never ends; the settings reader refuses them
    // (Fuzz.SettingsWithAProcessingInstructionInAnElementAreRefusedInTime).
    const std::vector<std::string> xmlTokens { "<a>", "</a>", "<a/>", "<b x=\"1>2\">", "<c y='/>'>", "</b>", "</c>", "<!-- ", " -->",
                                               "<![CDATA[", "]]>", "&lt;", "&#0;", "&#x110000;", "\"", "'", "<", ">", "/", "=",
                                               "\xef\xbb\xbf" };
}

//==============================================================================
TEST (Fuzz, RecordReadsOnlyWellFormedEntriesOfThisProduct)
{
    const auto makeEntry = [] (const juce::String& bundle, const char* version, const char* time)
    {
        InstallRecord::Entry e;
        e.bundle = juce::File (bundle);
        e.version = version;
        e.time = time;
        return e;
    };

    InstallRecord::Record written;
    written[VST3] = { makeEntry ("/home/someone/.vst3/" + productName + ".vst3", "1.4.0", "2026-12-13T16:30:00Z"),
                      makeEntry ("/usr/local/lib/vst3/" + productName + ".vst3", "1.3.9", "2026-01-02T03:04:05Z") };
    written[CLAP] = { makeEntry ("/home/someone/.clap/" + productName + ".clap", "1.4.0", "2026-12-13T16:30:00Z") };
    written[LV2] = { makeEntry ("/opt/lv2 folder/" + productName + ".lv2", "", "") };

    const auto seed = InstallRecord::toJson (written, productName).toStdString();
    TemporaryFolder folder;
    const auto file = folder.folder.getChildFile (productName + ".json");

    struct Read
    {
        InstallRecord::Record record;
        juce::String why;
    };

    const auto read = [&] (const std::string& bytes)
    {
        plant (file, bytes);

        return withinTimeBound (bytes, [&]
        {
            Read r;
            r.record = InstallRecord::read (file, productName, r.why);
            return r;
        });
    };

    const auto check = [&] (const std::string& input, const Read& r)
    {
        for (int format = 0; format < numPluginFormats; ++format)
        {
            const auto& entries = r.record[static_cast<size_t> (format)];
            EXPECT_TRUE (r.why.isEmpty() || entries.empty()) << "an unreadable record keeps nothing: " << preview (input);

            std::set<juce::String> seen;

            for (const auto& entry : entries)
            {
                const auto path = entry.bundle.getFullPathName();
                EXPECT_TRUE (path.startsWithChar ('/') && ! path.contains ("//") && ! path.contains ("/./") && ! path.contains ("/../"))
                    << path << " from " << preview (input);
                EXPECT_EQ (entry.bundle.getFileName(), productName + pluginFormats[format].extension) << preview (input);
                EXPECT_TRUE (seen.insert (path).second) << path << " twice in " << preview (input);
            }
        }
    };

    // The record as written is read back whole.
    const auto seedRead = read (seed);
    EXPECT_EQ (seedRead.why, "");

    for (size_t format = 0; format < written.size(); ++format)
    {
        ASSERT_EQ (seedRead.record[format].size(), written[format].size());

        for (size_t i = 0; i < written[format].size(); ++i)
        {
            EXPECT_EQ (seedRead.record[format][i].bundle, written[format][i].bundle);
            EXPECT_EQ (seedRead.record[format][i].version, written[format][i].version);
            EXPECT_EQ (seedRead.record[format][i].time, written[format][i].time);
        }
    }

    Mutator mutate (jsonTokens);
    std::map<bool, int> keptEntries;

    for (const auto& input : variantsOf (seed, mutate, 1500))
    {
        const auto r = read (input);
        check (input, r);
        ++keptEntries[! r.record[VST3].empty() || ! r.record[CLAP].empty() || ! r.record[LV2].empty()];
    }

    // Inputs that reach past the first parse error as well as inputs that do not.
    EXPECT_GT (keptEntries[true], 0);
    EXPECT_GT (keptEntries[false], 0);

    // Deeper than any record, before or after good entries: unreadable, and said so.
    const auto closing = seed.rfind ('}');
    constexpr size_t bound = 64;

    for (const auto& opener : { std::string ("["), std::string ("{\"a\":") })
    {
        for (const auto depth : { bound + 1, size_t { 1000 }, size_t { 100000 } })
        {
            for (const auto& input : { repeated (opener, depth), seed.substr (0, closing) + ", \"x\": " + repeated (opener, depth) + "}" })
            {
                const auto r = read (input);
                check (input, r);
                EXPECT_EQ (r.why, "nested deeper than 64 levels") << preview (input);
            }
        }
    }

    // As deep as the bound is read.
    const auto atBound = seed.substr (0, closing) + ", \"x\": " + repeated ("[", bound - 1) + repeated ("]", bound - 1) + "}";
    EXPECT_EQ (read (atBound).why, "");
    EXPECT_EQ (read (atBound).record[VST3].size(), written[VST3].size());

    for (const auto& input : { repeated ("<a>", 100000), repeated ("(", 100000) })
        EXPECT_TRUE (read (input).why.startsWith ("not valid JSON")) << preview (input);

    // Up to the size bound it is read as it was written; a byte more and it is not.
    constexpr size_t maxRecordBytes = 1024 * 1024;
    const auto padded = seed + std::string (maxRecordBytes - seed.size(), ' ');
    const auto full = read (padded);
    EXPECT_EQ (full.why, "");
    EXPECT_EQ (full.record[LV2].size(), written[LV2].size());
    EXPECT_EQ (read (padded + " ").why, "larger than 1048576 bytes");
}

//==============================================================================
TEST (Fuzz, ModuleInfoReadsOrSaysItDidNot)
{
    const auto seed = readSample ("moduleinfo.json");

    const auto read = [] (const std::string& bytes)
    {
        const auto text = textOf (bytes);
        const BundleMetadata::TextSource source = [text] (const juce::String& path) -> std::optional<juce::String>
        {
            if (path == "Contents/Resources/moduleinfo.json")
                return text;

            return std::nullopt;
        };

        return withinTimeBound (bytes, [&] { return BundleMetadata::readVst3Module (source); });
    };

    const auto check = [] (const std::string& input, const BundleMetadata::Vst3Module& module)
    {
        EXPECT_TRUE (module.read || (module.name.isEmpty() && module.version.isEmpty() && module.classIds.isEmpty())) << preview (input);

        for (const auto& id : module.classIds)
            EXPECT_TRUE (id.isNotEmpty() && id == id.toUpperCase()) << id << " from " << preview (input);
    };

    const auto seedModule = read (seed);
    EXPECT_TRUE (seedModule.read && seedModule.name.isNotEmpty() && seedModule.version.isNotEmpty() && ! seedModule.classIds.isEmpty());

    Mutator mutate (jsonTokens);
    std::map<bool, int> wasRead;

    for (const auto& input : variantsOf (seed, mutate, 2000))
    {
        const auto module = read (input);
        check (input, module);
        ++wasRead[module.read];
    }

    EXPECT_GT (wasRead[true], 0);
    EXPECT_GT (wasRead[false], 0);

    // 64 levels of objects are read, 65 are not, however much deeper the text goes.
    const auto objects = [] (size_t depth) { return repeated ("{\"a\":", depth) + "1" + repeated ("}", depth); };
    EXPECT_TRUE (read (objects (64)).read);

    for (const auto& input : { objects (65), objects (100000), repeated ("[", 100000), repeated ("{\"a\":", 100000),
                               seed.substr (0, seed.rfind ('}')) + ", \"x\": " + repeated ("[", 100000) + "}" })
    {
        const auto module = read (input);
        check (input, module);
        EXPECT_FALSE (module.read) << preview (input);
    }

    // From a folder, a file of the size bound is read and one a byte larger is not.
    TemporaryFolder bundle;
    const auto file = bundle.folder.getChildFile ("Contents/Resources/moduleinfo.json");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    const auto padded = seed + std::string (static_cast<size_t> (BundleMetadata::maxTextBytes) - seed.size(), ' ');

    plant (file, padded);
    EXPECT_EQ (withinTimeBound (padded, [&] { return BundleMetadata::readVst3Module (BundleMetadata::fromFolder (bundle.folder)); }).classIds,
               seedModule.classIds);

    plant (file, padded + " ");
    EXPECT_FALSE (BundleMetadata::readVst3Module (BundleMetadata::fromFolder (bundle.folder)).read);
}

//==============================================================================
TEST (Fuzz, Lv2PluginsAreAbsoluteUrisFromFilesInsideTheBundle)
{
    const std::vector<std::pair<juce::String, std::string>> seeds {
        { "manifest.ttl", readSample ("manifest.ttl") },
        { "dsp.ttl", readSample ("dsp.ttl") },
        { "ui.ttl", readSample ("ui.ttl") },
    };

    struct Read
    {
        std::vector<BundleMetadata::Lv2Plugin> plugins;
        std::vector<juce::String> asked;
    };

    // One file of the bundle replaced by the input, the others as the sample has them.
    const auto read = [&] (size_t replaced, const std::string& bytes)
    {
        std::map<juce::String, juce::String> files;

        for (size_t i = 0; i < seeds.size(); ++i)
            files[seeds[i].first] = textOf (i == replaced ? bytes : seeds[i].second);

        Read r;
        const BundleMetadata::TextSource source = [&] (const juce::String& path) -> std::optional<juce::String>
        {
            r.asked.push_back (path);
            const auto found = files.find (path);
            return found != files.end() ? std::optional<juce::String> (found->second) : std::nullopt;
        };

        r.plugins = withinTimeBound (bytes, [&] { return BundleMetadata::readLv2Plugins (source); });
        return r;
    };

    const auto check = [] (const std::string& input, const Read& r)
    {
        std::set<juce::String> uris;

        for (const auto& plugin : r.plugins)
        {
            // Absolute: a scheme, which starts with a letter and ends at a ':' before any '/', '?' or
            // '#'. Looked at as bytes: a file's invalid UTF-8 reaches the URI as it was.
            const auto bytes = plugin.uri.toStdString();
            const auto schemeEnd = bytes.find_first_of (":/?#");
            EXPECT_TRUE (schemeEnd != std::string::npos && schemeEnd > 0 && bytes[schemeEnd] == ':'
                         && std::isalpha (static_cast<unsigned char> (bytes[0])))
                << plugin.uri << " from " << preview (input);
            EXPECT_TRUE (uris.insert (plugin.uri).second) << plugin.uri << " twice from " << preview (input);
            EXPECT_TRUE (plugin.hasVersion || (plugin.minorVersion == 0 && plugin.microVersion == 0)) << preview (input);
        }

        // Each file once, a bounded number of them, and never one outside the bundle.
        EXPECT_LE (r.asked.size(), 32u) << preview (input);
        EXPECT_EQ (std::set<juce::String> (r.asked.begin(), r.asked.end()).size(), r.asked.size()) << preview (input);

        for (const auto& path : r.asked)
        {
            const auto parts = juce::StringArray::fromTokens (path, "/", "");
            EXPECT_TRUE (path.isNotEmpty() && ! path.startsWithChar ('/') && ! parts.contains ("..") && ! parts.contains (".")
                         && ! parts.contains (""))
                << path << " asked for by " << preview (input);
        }
    };

    const auto seedRead = read (seeds.size(), {});
    ASSERT_EQ (seedRead.plugins.size(), 1u);
    EXPECT_TRUE (seedRead.plugins.front().hasVersion);
    check ({}, seedRead);

    Mutator mutate (turtleTokens);
    std::map<bool, int> foundPlugins;

    for (size_t replaced = 0; replaced < seeds.size(); ++replaced)
    {
        for (const auto& input : variantsOf (seeds[replaced].second, mutate, replaced == 0 ? 1500 : 500))
        {
            const auto r = read (replaced, input);
            check (input, r);
            ++foundPlugins[! r.plugins.empty()];
        }
    }

    EXPECT_GT (foundPlugins[true], 0);
    EXPECT_GT (foundPlugins[false], 0);

    // Blank nodes and collections nested without end, open or closed, keep what came before them.
    const auto& manifest = seeds.front().second;

    for (const auto& [open, close] : { std::pair<std::string, std::string> { "[", "]" }, { "(", ")" }, { "[ <p:x> (", ") ]" } })
    {
        for (const auto& tail : { std::string(), repeated (close, 100000) + " ." })
        {
            const auto input = manifest + "\n<urn:x:deep> <urn:x:p> " + repeated (open, 100000) + tail;
            const auto r = read (0, input);
            check (input, r);
            ASSERT_EQ (r.plugins.size(), 1u) << preview (input);
            EXPECT_EQ (r.plugins.front().uri, seedRead.plugins.front().uri);
            EXPECT_EQ (r.plugins.front().minorVersion, seedRead.plugins.front().minorVersion);
        }

        check ({}, read (0, repeated (open, 100000)));
    }

    // An IRI of the length bound is a plug-in's; one a byte longer is no IRI.
    const std::string base = "https://vornak.example/";
    const auto pluginOfLength = [&] (size_t length) { return "<" + base + std::string (length - base.size(), 'p') + "> a <http://lv2plug.in/ns/lv2core#Plugin> .\n"; };
    EXPECT_EQ (read (0, pluginOfLength (4096)).plugins.size(), 1u);
    EXPECT_TRUE (read (0, pluginOfLength (4097)).plugins.empty());

    // A manifest of the size a bundle's file may have is read in time, to its end.
    const auto longComment = "# " + std::string (static_cast<size_t> (BundleMetadata::maxTextBytes) - manifest.size() - 3, 'c') + "\n";
    const auto padded = longComment + manifest;
    ASSERT_EQ (padded.size(), static_cast<size_t> (BundleMetadata::maxTextBytes));
    EXPECT_EQ (read (0, padded).plugins.size(), 1u);
}

//==============================================================================
TEST (Fuzz, SettingsFileIsReadOnlyWithinItsBounds)
{
    std::string seed;

    {
        TemporaryHome home;
        ASSERT_TRUE (InstallSettings::getSettingsFolder().createDirectory());
        InstallSettings::resolve();
        const auto written = InstallSettings::getSettingsFile (InstallSettings::getSettingsFolder());
        juce::MemoryBlock block;
        ASSERT_TRUE (written.loadFileAsData (block));
        seed.assign (static_cast<const char*> (block.getData()), block.getSize());
    }

    TemporaryFolder folder;
    const auto file = folder.folder.getChildFile ("PluginManagerSettings.txt");

    const auto read = [&] (const std::string& bytes)
    {
        plant (file, bytes);
        return withinTimeBound (bytes, [&] { return InstallSettings::readFile (file); });
    };

    constexpr int bound = 64;

    const auto check = [&] (const std::string& input, const std::unique_ptr<juce::XmlElement>& root)
    {
        // An element closed in its own tag opens no level: the deepest may stand one below the bound.
        if (root != nullptr)
        {
            EXPECT_LE (depthOf (*root), bound + 1) << preview (input);
        }
    };

    const auto seedRoot = read (seed);
    ASSERT_NE (seedRoot, nullptr);
    EXPECT_TRUE (seedRoot->hasAttribute (InstallSettings::getPathKey (VST3)));

    Mutator mutate (xmlTokens);
    std::map<bool, int> parsed;

    for (const auto& input : variantsOf (seed, mutate, 2000))
    {
        const auto root = read (input);
        check (input, root);
        ++parsed[root != nullptr];
    }

    EXPECT_GT (parsed[true], 0);
    EXPECT_GT (parsed[false], 0);

    // 64 levels are read; deeper, closed or not, are not.
    const auto nested = [] (int depth) { return repeated ("<a>", static_cast<size_t> (depth)) + repeated ("</a>", static_cast<size_t> (depth)); };
    EXPECT_NE (read (nested (bound)), nullptr);

    for (const auto& input : { nested (bound + 1), repeated ("<a>", 100000), repeated ("<a x='>'>", 10000),
                               seed.substr (0, seed.rfind ("/>")) + ">" + repeated ("<a>", 1000) + "</Plugin_Manager_Settings>" })
        EXPECT_EQ (read (input), nullptr) << preview (input);

    // JSON's nesting is no element.
    check ({}, read (repeated ("[", 100000)));

    // Up to the size bound it is read; a byte more and it is not.
    constexpr size_t maxSettingsBytes = 64 * 1024;
    const auto declarationEnd = seed.find ("?>") + 2;
    const auto padded = seed.substr (0, declarationEnd) + "<!--" + std::string (maxSettingsBytes - seed.size() - 7, 'x') + "-->"
                      + seed.substr (declarationEnd);
    ASSERT_EQ (padded.size(), maxSettingsBytes);
    EXPECT_NE (read (padded), nullptr);
    EXPECT_EQ (read (padded + " "), nullptr);
}

// Found by this fuzz: the settings reader hands such a file to the framework's XML reader, which
// never returns. Enabled once the reader refuses it.
TEST (Fuzz, SettingsWithAProcessingInstructionInAnElementAreRefusedInTime)
{
    TemporaryFolder folder;
    const auto file = folder.folder.getChildFile ("PluginManagerSettings.txt");
    const std::string planted = "<Plugin_Manager_Settings VST3_Path=\"/v\"><?a?>x</Plugin_Manager_Settings>";
    plant (file, planted);
    EXPECT_EQ (withinTimeBound (planted, [&] { return InstallSettings::readFile (file); }), nullptr);
}

//==============================================================================
// What makes the framework's recursive readers safe: a text the checks pass never nests deeper,
// once parsed, than the bound they were given.
TEST (Fuzz, NestingChecksCountAtLeastWhatTheParsersNest)
{
    Mutator mutate (jsonTokens);

    const auto randomText = [&] (const std::vector<std::string>& tokens)
    {
        std::string text;

        for (auto count = mutate.below (200); count > 0; --count)
            text += tokens[mutate.below (tokens.size())] + (mutate.below (4) == 0 ? " " : "");

        return text;
    };

    // How many texts both passed a check and parsed: the comparison below must not be idle.
    std::map<std::string, int> compared;

    const auto checkJson = [&] (const std::string& input)
    {
        const auto text = textOf (input);
        juce::var parsed;
        const auto parsedOk = withinTimeBound (input, [&] { return juce::JSON::parse (text, parsed).wasOk(); });

        for (int bound = 0; bound <= 8; ++bound)
        {
            const auto within = withinTimeBound (input, [&] { return NestingDepth::isJsonAtMost (text, bound); });
            EXPECT_TRUE (! within || NestingDepth::isJsonAtMost (text, bound + 1)) << "a larger bound passes too: " << preview (input);

            if (within && parsedOk)
            {
                EXPECT_LE (depthOf (parsed), bound) << preview (input);
                ++compared["json"];
            }
        }
    };

    const auto checkXml = [&] (const std::string& input)
    {
        const auto text = textOf (input);
        const auto parsed = withinTimeBound (input, [&] { return juce::XmlDocument::parse (text); });

        for (int bound = 0; bound <= 8; ++bound)
        {
            const auto within = withinTimeBound (input, [&] { return NestingDepth::isXmlAtMost (text, bound); });
            EXPECT_TRUE (! within || NestingDepth::isXmlAtMost (text, bound + 1)) << "a larger bound passes too: " << preview (input);

            // An element closed in its own tag opens no level: the deepest may stand one below the bound.
            if (within && parsed != nullptr)
            {
                EXPECT_LE (depthOf (*parsed), bound + 1) << preview (input);
                ++compared["xml"];
            }
        }
    };

    for (int i = 0; i < 3000; ++i)
    {
        const auto text = randomText (jsonTokens);
        checkJson (text);
        checkJson ("{\"a\": " + text + "}");
    }

    for (int i = 0; i < 3000; ++i)
    {
        const auto text = randomText (xmlTokens);
        checkXml (text);
        checkXml ("<r>" + text + "</r>");
    }

    EXPECT_GT (compared["json"], 0);
    EXPECT_GT (compared["xml"], 0);

    // Exactly as deep as the bound passes; a level more does not, for every way of nesting.
    for (const auto& [open, close] : { std::pair<std::string, std::string> { "[", "]" }, { "{\"a\":", "}" }, { "[\"]\",", "]" } })
    {
        EXPECT_TRUE (NestingDepth::isJsonAtMost (textOf (repeated (open, 64) + repeated (close, 64)), 64)) << open;
        EXPECT_FALSE (NestingDepth::isJsonAtMost (textOf (repeated (open, 65) + repeated (close, 65)), 64)) << open;
    }

    for (const auto& [open, close] : { std::pair<std::string, std::string> { "<a>", "</a>" }, { "<a x='/>'>", "</a>" }, { "<a><!-- <b> --><c/>", "</a>" } })
    {
        EXPECT_TRUE (NestingDepth::isXmlAtMost (textOf (repeated (open, 64) + repeated (close, 64)), 64)) << open;
        EXPECT_FALSE (NestingDepth::isXmlAtMost (textOf (repeated (open, 65) + repeated (close, 65)), 64)) << open;
    }
}
