#include <gtest/gtest.h>

#include "CoreFixtures.h"
#include "TestHelpers.h"
#include "core/install/InstallPass.h"
#include "core/state/InstallRecord.h"
#include "window/look/Constants.h"

#include <BinaryData.h>

#include <cstdlib>
#include <regex>
#include <thread>

namespace
{
    using CoreFixtures::embeddedArchives;

    /** A home whose record lies where a user's does: XDG_STATE_HOME unset. */
    struct RecordHome : TemporaryHome
    {
        RecordHome()
            : previousState (juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {}))
        {
            unsetenv ("XDG_STATE_HOME");
        }

        ~RecordHome() { setenv ("XDG_STATE_HOME", previousState.toRawUTF8(), 1); }

        juce::File recordFile() const { return folder.getChildFile (".local/state/vk_installer/Tavik.json"); }
        juce::File logFile() const { return folder.getChildFile (".local/state/vk_installer/Tavik.log"); }

        std::array<juce::File, 3> dirs (const juce::String& under = {}) const
        {
            const auto base = under.isEmpty() ? folder : folder.getChildFile (under);
            return { base.getChildFile (".vst3"), base.getChildFile (".clap"), base.getChildFile (".lv2") };
        }

        juce::String previousState;
    };

    std::array<FormatOutcome, 3> pass (std::array<bool, 3> selected, const std::array<juce::File, 3>& dirs, bool uninstall)
    {
        return runInstallPass (selected, dirs, "Tavik", "1.4.0", uninstall, embeddedArchives);
    }

    /** The recorded bundles of one format, as paths. */
    juce::StringArray recorded (const juce::File& recordFile, int format)
    {
        juce::StringArray paths;
        const auto record = InstallRecord::read (recordFile, "Tavik");

        for (const auto& entry : record[(size_t) format])
            paths.add (entry.bundle.getFullPathName());

        return paths;
    }

    juce::StringArray logLines (const juce::File& log)
    {
        juce::StringArray lines;
        lines.addLines (log.loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    bool standsThere (const juce::File& f)
    {
        struct stat info;
        return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0;
    }
}

TEST (InstallRecord, FollowsInstallsReinstallsElsewhereAndUninstalls)
{
    RecordHome home;
    const auto first = home.dirs(), second = home.dirs ("studio");
    const auto bundle = [] (const std::array<juce::File, 3>& d, int format)
    { return d[(size_t) format].getChildFile ("Tavik" + format_extensions[format]).getFullPathName(); };

    for (const auto& outcome : pass ({ true, true, true }, first, false))
        ASSERT_TRUE (outcome.result.wasOk() && outcome.note.isEmpty()) << outcome.result.getErrorMessage() << outcome.note;

    for (int format = 0; format < numPluginFormats; ++format)
        EXPECT_EQ (recorded (home.recordFile(), format), juce::StringArray (bundle (first, format))) << format;

    const auto entry = InstallRecord::read (home.recordFile(), "Tavik")[VST3].front();
    EXPECT_EQ (entry.version, "1.4.0");
    EXPECT_TRUE (std::regex_match (entry.time.toStdString(), std::regex (R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << entry.time;
    EXPECT_TRUE (InstallRecord::findEarlierCopies ("Tavik", VST3, first[VST3]).empty()) << "the copy in use is no other copy";

    // The folder changes: the first copy stays, and is known.
    pass ({ true, false, false }, second, false);
    EXPECT_EQ (recorded (home.recordFile(), VST3), juce::StringArray (bundle (first, VST3), bundle (second, VST3)));
    const auto earlier = InstallRecord::findEarlierCopies ("Tavik", VST3, second[VST3]);
    ASSERT_EQ (earlier.size(), 1u);
    EXPECT_EQ (earlier[0].bundle.getFullPathName(), bundle (first, VST3));
    EXPECT_EQ (earlier[0].version, "1.4.0");
    EXPECT_EQ (earlier[0].origin, "earlierInstall");

    // Reinstalling refreshes an entry, never doubles it.
    pass ({ true, false, false }, second, false);
    EXPECT_EQ (recorded (home.recordFile(), VST3).size(), 2);

    // A failed install leaves the record as it was, and says so in the log.
    const auto blocked = home.folder.getChildFile ("a-file");
    ASSERT_TRUE (blocked.replaceWithText ("x"));
    const std::array<juce::File, 3> throughAFile { blocked.getChildFile ("vst3"), second[CLAP], second[LV2] };
    EXPECT_TRUE (pass ({ true, false, false }, throughAFile, false)[VST3].result.failed());
    EXPECT_EQ (recorded (home.recordFile(), VST3).size(), 2);

    // An uninstall drops the entry of its folder only.
    pass ({ true, true, false }, second, true);
    EXPECT_EQ (recorded (home.recordFile(), VST3), juce::StringArray (bundle (first, VST3)));
    EXPECT_EQ (recorded (home.recordFile(), CLAP), juce::StringArray (bundle (first, CLAP))) << "not there: nothing to drop";

    const auto lines = logLines (home.logFile());
    ASSERT_EQ (lines.size(), 8);
    const auto fields = [&lines] (int i) { return juce::StringArray::fromTokens (lines[i], "\t", {}); };
    EXPECT_EQ (fields (0).size(), 5);
    EXPECT_EQ (fields (0)[1] + " " + fields (0)[2] + " " + fields (0)[3] + " " + fields (0)[4], "install VST3 " + bundle (first, VST3) + " installed");
    EXPECT_TRUE (fields (5)[4].startsWith ("failed: cannot create folder ")) << lines[5];
    EXPECT_EQ (fields (6)[1] + " " + fields (6)[4], "uninstall removed");
    EXPECT_EQ (fields (7)[2] + " " + fields (7)[4], "CLAP not there");
}

TEST (InstallRecord, UninstallEverywhereRemovesEveryRecordedCopyAndNothingElse)
{
    RecordHome home;
    const auto old = home.dirs ("old"), current = home.dirs();

    pass ({ true, true, false }, old, false);
    pass ({ true, true, false }, current, false);

    // Copies this installer did not place: one in a folder of another tool, one beside a recorded
    // copy under another name. A recorded copy removed by hand since.
    const auto foreign = home.folder.getChildFile ("other-tool/Tavik.vst3");
    const auto beside = old[VST3].getChildFile ("Other.vst3");
    ASSERT_TRUE (foreign.getChildFile ("Contents/x").create() && beside.getChildFile ("y").create());
    ASSERT_TRUE (old[CLAP].getChildFile ("Tavik.clap").deleteFile());

    const auto results = runUninstallEverywhere ({ true, true, true }, current, "Tavik", "1.4.0");

    juce::StringArray said;

    for (const auto& r : results)
        said.add (describeOutcome (r.format, r.outcome, true, r.folder));

    const auto h = home.folder.getFullPathName();
    EXPECT_EQ (said.joinIntoString ("\n"), "VST3 removed from " + h + "/.vst3\n"
                                           "CLAP removed from " + h + "/.clap\n"
                                           "LV2 was not installed in " + h + "/.lv2\n"
                                           "VST3 removed from " + h + "/old/.vst3\n"
                                           "CLAP was not installed in " + h + "/old/.clap");

    for (const auto& d : { old, current })
        for (int format = 0; format < numPluginFormats; ++format)
            EXPECT_FALSE (standsThere (d[(size_t) format].getChildFile ("Tavik" + format_extensions[format]))) << format;

    EXPECT_TRUE (foreign.getChildFile ("Contents/x").existsAsFile());
    EXPECT_TRUE (beside.getChildFile ("y").existsAsFile());

    for (int format = 0; format < numPluginFormats; ++format)
        EXPECT_TRUE (recorded (home.recordFile(), format).isEmpty()) << format;
}

TEST (InstallRecord, AnUnreadableRecordIsEmptyAndRebuiltWithoutStoppingThePass)
{
    struct Case
    {
        const char* what;
        std::string content;
        int keptEntries; // recorded entries that survive next to the new one
    };

    const std::string goodEntry = R"({"bundle": "$H/kept/Tavik.vst3", "version": "1.3.0", "time": "t"})";

    const Case cases[] {
        { "empty", "", 0 },
        { "not JSON", "{ \"formats\": [", 0 },
        { "a list", "[1, 2]", 0 },
        { "formats of the wrong type", R"({"formats": {"VST3": "x", "CLAP": 3}})", 0 },
        { "entries of the wrong type", R"({"formats": {"VST3": [1, null, {"bundle": 5}, {"version": "1"}]}})", 0 },
        { "another bundle's name", R"({"formats": {"VST3": [{"bundle": "/usr/lib/vst3/Other.vst3"}]}})", 0 },
        { "another format's bundle", R"({"formats": {"VST3": [{"bundle": "$H/x/Tavik.clap"}]}})", 0 },
        { "a relative path", R"({"formats": {"VST3": [{"bundle": "x/Tavik.vst3"}]}})", 0 },
        { "a path with ..", R"({"formats": {"VST3": [{"bundle": "$H/x/../../Tavik.vst3"}]}})", 0 },
        { "binary", std::string ("\0\xff\xfe{", 4), 0 },
        { "one good entry among broken ones", R"({"formats": {"VST3": [7, )" + goodEntry + R"(, {"bundle": "rel/Tavik.vst3"}]}})", 1 },
        { "too large to be the installer's", R"({"formats": {"VST3": [)" + goodEntry + "]}}" + std::string (2 * 1024 * 1024, ' '), 0 },
    };

    for (const auto& c : cases)
    {
        RecordHome home;
        const auto h = home.folder.getFullPathName().toStdString();
        auto content = c.content;

        for (auto at = content.find ("$H"); at != std::string::npos; at = content.find ("$H"))
            content.replace (at, 2, h);

        ASSERT_TRUE (home.recordFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (home.recordFile().replaceWithData (content.data(), content.size()));

        EXPECT_EQ ((int) recorded (home.recordFile(), VST3).size(), c.keptEntries) << c.what;

        const auto outcome = pass ({ true, false, false }, home.dirs(), false)[VST3];
        EXPECT_TRUE (outcome.result.wasOk() && outcome.note.isEmpty()) << c.what << ": " << outcome.note;
        EXPECT_EQ ((int) recorded (home.recordFile(), VST3).size(), c.keptEntries + 1) << c.what;
        EXPECT_TRUE (juce::JSON::parse (home.recordFile().loadFileAsString()).isObject()) << c.what;
    }

    // A record that cannot be written at all: the pass succeeds and says so beside its result.
    RecordHome home;
    ASSERT_TRUE (home.recordFile().getChildFile ("in-the-way").create());
    const auto outcome = pass ({ true, false, false }, home.dirs(), false)[VST3];
    EXPECT_TRUE (outcome.result.wasOk());
    EXPECT_TRUE (outcome.note.startsWith ("not kept in the record of installed copies: cannot write ")) << outcome.note;
    EXPECT_TRUE (home.dirs()[VST3].getChildFile ("Tavik.vst3").isDirectory());
}

TEST (InstallRecord, PassesAtOnceEachKeepTheirEntries)
{
    RecordHome home;
    constexpr int passes = 6;
    std::vector<std::thread> threads;

    // Each pass reads, changes and writes the record whole; without the lock one would overwrite
    // what another had just added.
    for (int i = 0; i < passes; ++i)
        threads.emplace_back ([&home, i]
        {
            const auto entries = std::vector<InstallRecord::Change> { { VST3, false,
                home.folder.getChildFile ("f" + juce::String (i) + "/Tavik.vst3"), true, false, {} } };

            for (int round = 0; round < 20; ++round)
            {
                const auto noted = InstallRecord::noteChanges ("Tavik", "1.4.0", entries);
                EXPECT_TRUE (noted.wasOk()) << noted.getErrorMessage();
            }
        });

    // And two real passes among them.
    const auto outcomes = pass ({ true, false, false }, home.dirs ("real"), false);
    EXPECT_TRUE (outcomes[VST3].result.wasOk() && outcomes[VST3].note.isEmpty()) << outcomes[VST3].note;

    for (auto& t : threads)
        t.join();

    EXPECT_EQ (recorded (home.recordFile(), VST3).size(), passes + 1);
    EXPECT_EQ (logLines (home.logFile()).size(), passes * 20 + 1);
    EXPECT_EQ (home.recordFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2)
        << "no temporary file left beside the record and the log";
}

TEST (InstallRecord, TheLogDropsItsOldestLinesPastItsBound)
{
    RecordHome home;
    juce::String old;

    for (int i = 0; old.length() < 2 * InstallRecord::maxLogBytes; ++i)
        old << "old line " << i << "\n";

    ASSERT_TRUE (home.logFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (home.logFile().replaceWithText (old));

    pass ({ true, true, true }, home.dirs(), false);

    const auto log = home.logFile().loadFileAsString();
    EXPECT_LE (home.logFile().getSize(), InstallRecord::maxLogBytes);
    EXPECT_GT (home.logFile().getSize(), InstallRecord::maxLogBytes - 200) << "only what the bound needs is dropped";
    EXPECT_TRUE (log.startsWith ("old line ")) << "cut at a line's start";

    const auto lines = logLines (home.logFile());
    EXPECT_TRUE (lines[lines.size() - 4].startsWith ("old line "));
    EXPECT_TRUE (lines[lines.size() - 3].contains ("\tinstall\tVST3\t"));
    EXPECT_TRUE (lines[lines.size() - 1].contains ("\tinstall\tLV2\t"));
}

TEST (InstallRecord, WhereItLiesAndWhatCountsAsTheFolderInUse)
{
    RecordHome home;
    const auto h = home.folder.getFullPathName();

    const std::pair<const char*, juce::String> places[] {
        { nullptr, h + "/.local/state/vk_installer" },
        { "/var/tmp/st", "/var/tmp/st/vk_installer" },
        { "/var/tmp/st/../s2/", "/var/tmp/s2/vk_installer" },
        { "relative/state", h + "/.local/state/vk_installer" },
        { "", h + "/.local/state/vk_installer" },
    };

    for (const auto& [state, expected] : places)
    {
        if (state != nullptr)
            setenv ("XDG_STATE_HOME", state, 1);
        else
            unsetenv ("XDG_STATE_HOME");

        EXPECT_EQ (InstallRecord::getFolder().getFullPathName(), expected) << (state ? state : "unset");
    }

    unsetenv ("XDG_STATE_HOME");

    // The folder in use reached through a link is the same folder: its copy is no other copy.
    const auto real = home.folder.getChildFile ("real");
    pass ({ true, false, false }, { real, {}, {} }, false);
    const auto link = home.folder.getChildFile ("link");
    ASSERT_TRUE (real.createSymbolicLink (link, true));
    EXPECT_TRUE (InstallRecord::findEarlierCopies ("Tavik", VST3, link).empty());
    EXPECT_EQ (InstallRecord::findEarlierCopies ("Tavik", VST3, home.folder.getChildFile ("elsewhere")).size(), 1u);
    EXPECT_TRUE (InstallRecord::getEarlierFolders ("Tavik", VST3, link).isEmpty());

    // Without a usable home there is nowhere to keep it, and nothing is written.
    setenv ("HOME", "relative", 1);
    EXPECT_EQ (InstallRecord::getFolder(), juce::File());
    EXPECT_FALSE (InstallRecord::noteChanges ("Tavik", "1.4.0", { { VST3, false, juce::File ("/x/Tavik.vst3"), true, false, {} } }).wasOk());
}
