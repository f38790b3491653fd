/*
 * Exercises the per-product record of installed plugin bundles and its tab-separated log by
 * running real install and uninstall passes inside a temporary home. RecordHome unsets
 * XDG_STATE_HOME so the record and log land under the home's .local/state, and restores the
 * variable afterwards. The helpers below run one pass, read the record back from disk as paths,
 * read the log as lines and test whether anything stands at a path without following links. Each
 * test reads the record fresh after every pass, so its assertions see only what was written to
 * disk. Cases that chown to another user run only as root and are skipped with a printed note
 * otherwise.
 */
#include <gtest/gtest.h>

#include "ArchiveFixtures.h"
#include "CoreFixtures.h"
#include "TestHelpers.h"
#include "core/install/InstallPass.h"
#include "core/state/InstallRecord.h"
#include "window/look/Constants.h"

#include <BinaryData.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <regex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
    using CoreFixtures::embeddedArchives;
    using ArchiveFixtures::snapshot;

    /** A home whose record lies where a user's does: XDG_STATE_HOME unset. */
    struct RecordHome : TemporaryHome
    {
        // Saves the caller's XDG_STATE_HOME before unsetting it, so the destructor can put it back
        // once the test ends.
        RecordHome()
            : previousState (juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {}))
        {
            unsetenv ("XDG_STATE_HOME");
        }

        // A variable that was unset comes back as an empty one; getFolder treats an empty value
        // like an unset one, as the last test's places show.
        ~RecordHome() { setenv ("XDG_STATE_HOME", previousState.toRawUTF8(), 1); }

        // The same path getFolder gives when XDG_STATE_HOME is unset: the home's
        // .local/state/vk_installer, with a file named after the product.
        juce::File recordFile() const { return folder.getChildFile (".local/state/vk_installer/" + TestProduct::name() + ".json"); }
        juce::File logFile() const { return folder.getChildFile (".local/state/vk_installer/" + TestProduct::name() + ".log"); }

        // Index order is VST3, CLAP, LV2, matching the format constants the tests index with. For
        // example, dirs ("studio")[CLAP] is <home>/studio/.clap, while an empty under gives the
        // home's own hidden folders.
        std::array<juce::File, 3> dirs (const juce::String& under = {}) const
        {
            const auto base = under.isEmpty() ? folder : folder.getChildFile (under);
            return { base.getChildFile (".vst3"), base.getChildFile (".clap"), base.getChildFile (".lv2") };
        }

        juce::String previousState;
    };

    // Runs one install or uninstall pass of the test product from the embedded archives; selected
    // picks formats in the same order as dirs, and one outcome comes back per format.
    std::array<FormatOutcome, 3> pass (std::array<bool, 3> selected, const std::array<juce::File, 3>& dirs, bool uninstall)
    {
        return runInstallPass (selected, dirs, TestProduct::name(), TestProduct::version(), uninstall, embeddedArchives);
    }

    /** The recorded bundles of one format, as paths. */
    juce::StringArray recorded (const juce::File& recordFile, int format)
    {
        juce::StringArray paths;
        // The record is read from disk on every call, so it shows what the last pass actually
        // wrote rather than anything held in memory.
        const auto record = InstallRecord::read (recordFile, TestProduct::name());

        for (const auto& entry : record[(size_t) format])
            paths.add (entry.bundle.getFullPathName());

        return paths;
    }

    juce::StringArray logLines (const juce::File& log)
    {
        juce::StringArray lines;
        lines.addLines (log.loadFileAsString());
        // Drops the empty string left after the final newline, so the count equals the number of
        // logged events.
        lines.removeEmptyStrings();
        return lines;
    }

    bool standsThere (const juce::File& f)
    {
        struct stat info;
        // lstat does not follow links, so a link (even a dangling one) counts as standing where
        // File::exists would not.
        return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0;
    }
}

TEST (InstallRecord, FollowsInstallsReinstallsElsewhereAndUninstalls)
{
    RecordHome home;
    const auto first = home.dirs(), second = home.dirs ("studio");
    // The full path a format's bundle has inside one set of folders, e.g.
    // <home>/studio/.vst3/<bundle name> for second and VST3.
    const auto bundle = [] (const std::array<juce::File, 3>& d, int format)
    { return d[(size_t) format].getChildFile (TestProduct::bundle (format)).getFullPathName(); };

    // A clean first install gives no note on any format; a note here would mean the record or log
    // could not be kept.
    for (const auto& outcome : pass ({ true, true, true }, first, false))
        ASSERT_TRUE (outcome.result.wasOk() && outcome.note.isEmpty()) << outcome.result.getErrorMessage() << outcome.note;

    // Exactly one entry per format, naming the bundle placed in the first folders.
    for (int format = 0; format < numPluginFormats; ++format)
        EXPECT_EQ (recorded (home.recordFile(), format), juce::StringArray (bundle (first, format))) << format;

    const auto entry = InstallRecord::read (home.recordFile(), TestProduct::name())[VST3].front();
    EXPECT_EQ (entry.version, TestProduct::version());
    // The install time is kept in UTC to the second, in the form 2024-01-02T03:04:05Z.
    EXPECT_TRUE (std::regex_match (entry.time.toStdString(), std::regex (R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << entry.time;
    // findEarlierCopies excludes the copy in the folder it is asked about.
    EXPECT_TRUE (InstallRecord::findEarlierCopies (TestProduct::name(), VST3, first[VST3]).empty()) << "the copy in use is no other copy";

    // The folder changes: the first copy stays, and is known.
    pass ({ true, false, false }, second, false);
    // The new entry is appended after the first, so the order of the paths shows the order of
    // installs.
    EXPECT_EQ (recorded (home.recordFile(), VST3), juce::StringArray (bundle (first, VST3), bundle (second, VST3)));
    const auto earlier = InstallRecord::findEarlierCopies (TestProduct::name(), VST3, second[VST3]);
    ASSERT_EQ (earlier.size(), 1u);
    EXPECT_EQ (earlier[0].bundle.getFullPathName(), bundle (first, VST3));
    EXPECT_EQ (earlier[0].version, TestProduct::version());
    // The origin field marks a copy found through the record.
    EXPECT_EQ (earlier[0].origin, "earlierInstall");

    // Reinstalling refreshes an entry, never doubles it.
    pass ({ true, false, false }, second, false);
    // Installing again into the same folder updates the existing entry in place, keeping the count
    // at 2.
    EXPECT_EQ (recorded (home.recordFile(), VST3).size(), 2);

    // A failed install leaves the record as it was, and says so in the log.
    const auto blocked = home.folder.getChildFile ("a-file");
    ASSERT_TRUE (blocked.replaceWithText ("x"));
    // The VST3 folder lies beneath a regular file, so it cannot be created and the VST3 install
    // must fail.
    const std::array<juce::File, 3> throughAFile { blocked.getChildFile ("vst3"), second[CLAP], second[LV2] };
    EXPECT_TRUE (pass ({ true, false, false }, throughAFile, false)[VST3].result.failed());
    EXPECT_EQ (recorded (home.recordFile(), VST3).size(), 2);

    // An uninstall drops the entry of its folder only.
    pass ({ true, true, false }, second, true);
    // Only the second folder's VST3 entry goes; the first folder's copy is untouched by an
    // uninstall aimed elsewhere.
    EXPECT_EQ (recorded (home.recordFile(), VST3), juce::StringArray (bundle (first, VST3)));
    EXPECT_EQ (recorded (home.recordFile(), CLAP), juce::StringArray (bundle (first, CLAP))) << "not there: nothing to drop";

    const auto lines = logLines (home.logFile());
    // Eight lines: three from the first install, one from the move to second, one from the
    // reinstall, one from the failure, and two from the uninstall.
    ASSERT_EQ (lines.size(), 8);
    // Fields are split on tabs. Tests read index 1 as the action, 2 the format, 3 the bundle path
    // and 4 the outcome; index 0 is not checked.
    const auto fields = [&lines] (int i) { return juce::StringArray::fromTokens (lines[i], "\t", {}); };
    EXPECT_EQ (fields (0).size(), 5);
    EXPECT_EQ (fields (0)[1] + " " + fields (0)[2] + " " + fields (0)[3] + " " + fields (0)[4], "install VST3 " + bundle (first, VST3) + " installed");
    EXPECT_TRUE (fields (5)[4].startsWith ("failed: cannot create folder ")) << lines[5];
    EXPECT_EQ (fields (6)[1] + " " + fields (6)[4], "uninstall removed");
    // The last line is the CLAP uninstall in second, where no CLAP copy had been placed.
    EXPECT_EQ (fields (7)[2] + " " + fields (7)[4], "CLAP not there");
}

TEST (InstallRecord, UninstallEverywhereRemovesEveryRecordedCopyAndNothingElse)
{
    RecordHome home;
    const auto old = home.dirs ("old"), current = home.dirs();

    // VST3 and CLAP go into both sets of folders, so the record names two copies of each.
    pass ({ true, true, false }, old, false);
    pass ({ true, true, false }, current, false);

    // Copies this installer did not place: one in a folder of another tool, one beside a recorded
    // copy under another name. A recorded copy removed by hand since.
    const auto foreign = home.folder.getChildFile ("other-tool/" + TestProduct::bundle (VST3));
    // A folder beside the recorded copy but under another name, which must survive the uninstall.
    const auto beside = old[VST3].getChildFile ("Other.vst3");
    ASSERT_TRUE (foreign.getChildFile ("Contents/x").create() && beside.getChildFile ("y").create());
    // The old CLAP copy is gone before the uninstall runs, yet its entry is still in the record.
    ASSERT_TRUE (old[CLAP].getChildFile (TestProduct::bundle (CLAP)).deleteFile());

    const auto results = runUninstallEverywhere ({ true, true, true }, current, TestProduct::name(), TestProduct::version());

    juce::StringArray said;

    for (const auto& r : results)
        said.add (describeOutcome (r.format, r.outcome, true, r.folder));

    const auto h = home.folder.getFullPathName();
    // The current folders come first in format order, then each recorded earlier folder. LV2 was
    // never placed, and the old CLAP copy was deleted by hand, so both say "was not installed". No
    // line appears for old LV2, since it was never recorded.
    EXPECT_EQ (said.joinIntoString ("\n"), "VST3 removed from " + h + "/.vst3\n"
                                           "CLAP removed from " + h + "/.clap\n"
                                           "LV2 was not installed in " + h + "/.lv2\n"
                                           "VST3 removed from " + h + "/old/.vst3\n"
                                           "CLAP was not installed in " + h + "/old/.clap");

    // standsThere uses lstat, so even a leftover link at a bundle's path would fail this.
    for (const auto& d : { old, current })
        for (int format = 0; format < numPluginFormats; ++format)
            EXPECT_FALSE (standsThere (d[(size_t) format].getChildFile (TestProduct::bundle (format)))) << format;

    EXPECT_TRUE (foreign.getChildFile ("Contents/x").existsAsFile());
    EXPECT_TRUE (beside.getChildFile ("y").existsAsFile());

    // Every entry goes, including the one whose copy had already been deleted by hand.
    for (int format = 0; format < numPluginFormats; ++format)
        EXPECT_TRUE (recorded (home.recordFile(), format).isEmpty()) << format;
}

TEST (InstallRecord, KeepsTheDeviceAndInodeOfWhatWasPlacedAndReadsRecordsWithoutThem)
{
    RecordHome home;
    const auto dirs = home.dirs();
    const auto bundle = dirs[VST3].getChildFile (TestProduct::bundle (VST3));
    // Reads the device and inode kept with the first VST3 entry, fresh from disk.
    const auto placed = [&home] { return InstallRecord::read (home.recordFile(), TestProduct::name())[VST3].front().placed; };

    pass ({ true, false, false }, dirs, false);
    // Identity::of yields the bundle's device and inode, or nothing when it cannot be read.
    const auto first = InstallRecord::Identity::of (bundle);
    ASSERT_TRUE (first.has_value());
    EXPECT_EQ (placed(), first);

    // A reinstall swaps a new bundle in: the record follows it.
    pass ({ true, false, false }, dirs, false);
    // A reinstall replaces the bundle with a new one instead of writing into the old, so its inode
    // differs from the first identity.
    ASSERT_NE (InstallRecord::Identity::of (bundle), first);
    EXPECT_EQ (placed(), InstallRecord::Identity::of (bundle));

    // fields is JSON text spliced into an entry right after its bundle; expected is the identity
    // the reader should make of it.
    struct Case
    {
        const char* fields;
        std::optional<InstallRecord::Identity> expected;
    };

    // Only a whole pair of integers makes an identity. A missing, partial, string or fractional
    // value makes none, yet the entry itself is still kept.
    const Case cases[] {
        { "", std::nullopt },                                                  // written before the fields
        { R"(, "device": 2049)", std::nullopt },                               // half of it
        { R"(, "device": "2049", "inode": "12")", std::nullopt },              // not numbers
        { R"(, "device": 2049, "inode": 12.5)", std::nullopt },
        { R"(, "device": 2049, "inode": 12)", InstallRecord::Identity { 2049, 12, {} } },
        { R"(, "device": 0, "inode": -1)", InstallRecord::Identity { 0, ~(juce::uint64) 0, {} } }, // an inode past the signed range
    };

    for (const auto& c : cases)
    {
        // Writes a one-entry record by hand, with the case's fields after the bundle path.
        ASSERT_TRUE (home.recordFile().replaceWithText (R"({"formats": {"VST3": [{"bundle": ")" + bundle.getFullPathName() + "\"" + c.fields + "}]}}"));
        const auto record = InstallRecord::read (home.recordFile(), TestProduct::name());
        ASSERT_EQ (record[VST3].size(), 1u) << c.fields;
        // std::optional comparison: nullopt equals only nullopt, and two identities are equal only
        // when their values are.
        EXPECT_EQ (record[VST3].front().placed, c.expected) << c.fields;

        // Written back as read.
        ASSERT_TRUE (home.recordFile().replaceWithText (InstallRecord::toJson (record, TestProduct::name())));
        EXPECT_EQ (placed(), c.expected) << c.fields;
    }
}

TEST (InstallRecord, UninstallEverywhereLeavesWhatItMayNotActOnOrDidNotPlace)
{
    constexpr auto systemFolder = "in a system folder", notPlaced = "it is not the copy this installer placed",
                   outsideHome = "outside the home folder";

    // left is the reason the uninstall gives for leaving the copy; keptInRecord says whether the
    // entry survives. needsRoot marks cases that chown to another user.
    struct Case
    {
        const char* what;
        const char* folder; // where the earlier install went, under the home
        // Returns the folder where the copy now actually stands, which the snapshots below watch.
        std::function<juce::File (const juce::File& recorded, const juce::File& outside)> change; // the folder the record names
        const char* left;   // nullptr: removed
        bool keptInRecord;
        bool needsRoot = false;
    };

    const auto unchanged = [] (const juce::File& recorded, const juce::File&) { return recorded; };
    const Case cases[] {
        { "a copy placed", "old", unchanged, nullptr, false },
        { "a record without device and inode", "old", [] (const juce::File& recorded, const juce::File&)
          {
              // Strips the device and inode from every VST3 entry on disk. The expected result is
              // removal, so a copy recorded without them is still taken away.
              const auto file = InstallRecord::getRecordFile (TestProduct::name());
              auto record = InstallRecord::read (file, TestProduct::name());

              for (auto& entry : record[VST3])
                  entry.placed.reset();

              file.replaceWithText (InstallRecord::toJson (record, TestProduct::name()));
              return recorded;
          }, nullptr, false },
        { "a folder hosts search, inside the home", "sysroot/usr/lib/vst3", unchanged, systemFolder, true },
        { "the folder moved out of the home, a link left in its place", "studio", [] (const juce::File& recorded, const juce::File& outside)
          {
              const auto moved = outside.getChildFile ("studio");
              // Moves the folder outside the home and leaves a symbolic link at the recorded path,
              // so the record still leads to the copy.
              EXPECT_TRUE (recorded.moveFileTo (moved) && moved.createSymbolicLink (recorded, false));
              return moved;
          }, outsideHome, true },
        { "the copy replaced by another", "old", [] (const juce::File& recorded, const juce::File&)
          {
              const auto bundle = recorded.getChildFile (TestProduct::bundle (VST3)), copy = recorded.getSiblingFile ("copy.vst3");
              // A copy of the bundle takes the original's name, so the path matches but the inode
              // no longer does. The entry is dropped while the copy stays.
              EXPECT_TRUE (bundle.copyDirectoryTo (copy) && bundle.deleteRecursively() && copy.moveFileTo (bundle));
              return recorded;
          }, notPlaced, false },
        { "the copy replaced by a link to one elsewhere", "old", [] (const juce::File& recorded, const juce::File& outside)
          {
              const auto bundle = recorded.getChildFile (TestProduct::bundle (VST3)), elsewhere = outside.getChildFile (TestProduct::bundle (VST3));
              // The bundle is moved out and a link to it stands at its name. The link's target is
              // not the identity recorded, so it is left and the entry dropped.
              EXPECT_TRUE (bundle.moveFileTo (elsewhere) && elsewhere.createSymbolicLink (bundle, false));
              return recorded;
          }, notPlaced, false },
        { "a folder another user owns", "old", [] (const juce::File& recorded, const juce::File&)
          {
              // uid and gid 65534 stand for another user; chown to them needs root.
              EXPECT_EQ (::chown (recorded.getFullPathName().toRawUTF8(), 65534, 65534), 0);
              return recorded;
          }, "in a folder another user owns", true, true },
    };

    for (const auto& c : cases)
    {
        // Cases needing root are skipped with a printed note instead of failing without it.
        if (c.needsRoot && ::geteuid() != 0)
        {
            std::cout << "  not run without root: " << c.what << "\n";
            continue;
        }

        SCOPED_TRACE (c.what);
        RecordHome home;
        TemporaryFolder outside;
        // Makes the home's sysroot act as the system root for this case only.
        const ScopedVariables systemRoot (std::map<std::string, const char*> { { "VK_INSTALLER_SYSTEM_ROOT", home.folder.getChildFile ("sysroot").getFullPathName().toRawUTF8() } });
        const auto folder = home.folder.getChildFile (c.folder);

        // Places only VST3 into the case's folder; the empty CLAP and LV2 folders are not
        // selected.
        ASSERT_TRUE (pass ({ true, false, false }, { folder, {}, {} }, false)[VST3].result.wasOk());
        const auto reached = c.change (folder, outside.folder);
        const auto bundle = folder.getChildFile (TestProduct::bundle (VST3));
        // Captures what stands at the copy and outside the home, so a case that leaves the copy
        // can check that nothing there changed.
        const auto whatStood = std::make_pair (snapshot (reached.getChildFile (TestProduct::bundle (VST3))), snapshot (outside.folder));
        ASSERT_FALSE (whatStood.first.empty());

        // Uninstalls with the home's own folders as current, so the first result is the current
        // VST3 folder and the second is the recorded one.
        const auto results = runUninstallEverywhere ({ true, false, false }, home.dirs(), TestProduct::name(), TestProduct::version());

        ASSERT_EQ (results.size(), 2u);
        EXPECT_EQ (describeFolderOutcome (results[0], TestProduct::name()), "VST3 was not installed in " + home.dirs()[VST3].getFullPathName());
        EXPECT_EQ (describeFolderOutcome (results[1], TestProduct::name()), c.left == nullptr ? "VST3 removed from " + folder.getFullPathName()
                                                                                 : "left " + bundle.getFullPathName() + ": " + c.left);
        // Leaving a copy is not an error: the result is ok and the reason travels in the
        // description.
        EXPECT_TRUE (results[1].outcome.result.wasOk());

        if (c.left == nullptr)
            EXPECT_FALSE (standsThere (bundle));
        else
            EXPECT_EQ (std::make_pair (snapshot (reached.getChildFile (TestProduct::bundle (VST3))), snapshot (outside.folder)), whatStood) << "left as it stood";

        // Entries for copies left in folders the uninstall may not act on stay. Entries for copies
        // that are not the placed one are forgotten.
        EXPECT_EQ (recorded (home.recordFile(), VST3), c.keptInRecord ? juce::StringArray (bundle.getFullPathName()) : juce::StringArray());
    }

    // Where no copy stands any more, none is said to be left, and the record forgets the folder.
    RecordHome home;
    const ScopedVariables systemRoot (std::map<std::string, const char*> { { "VK_INSTALLER_SYSTEM_ROOT", home.folder.getChildFile ("sysroot").getFullPathName().toRawUTF8() } });
    const auto folder = home.folder.getChildFile ("sysroot/usr/lib/vst3");
    ASSERT_TRUE (pass ({ true, false, false }, { folder, {}, {} }, false)[VST3].result.wasOk());
    // The copy in the system folder is gone before the uninstall runs.
    ASSERT_TRUE (folder.getChildFile (TestProduct::bundle (VST3)).deleteRecursively());

    const auto results = runUninstallEverywhere ({ true, false, false }, home.dirs(), TestProduct::name(), TestProduct::version());
    ASSERT_EQ (results.size(), 2u);
    // A missing copy reads as not installed even in a system folder, where an existing one would
    // be left.
    EXPECT_EQ (describeFolderOutcome (results[1], TestProduct::name()), "VST3 was not installed in " + folder.getFullPathName());
    EXPECT_EQ (recorded (home.recordFile(), VST3), juce::StringArray());
}

TEST (InstallRecord, AnUnreadableRecordIsEmptyAndRebuiltWithoutStoppingThePass)
{
    struct Case
    {
        const char* what;
        std::string content;
        // lost is the prefix of the reason read gives for an unreadable record; nullptr means the
        // record was read, even if some entries were dropped.
        int keptEntries;  // recorded entries that survive next to the new one
        const char* lost; // why the record could not be read at all, which the pass's note says
    };

    // A valid entry once $H and $N are replaced, used to check what survives beside broken input.
    const std::string goodEntry = R"({"bundle": "$H/kept/$N.vst3", "version": "1.3.0", "time": "t"})";
    const auto repeated = [] (const std::string& unit, int times)
    {
        std::string text;

        for (int i = 0; i < times; ++i)
            text += unit;

        return text;
    };

    // Written back pretty, a record this size would outgrow what the next pass reads.
    const auto nearTheCap = [] (int entries)
    {
        std::string text = R"({"formats": {"VST3": [)";

        for (int i = 0; i < entries; ++i)
            text += (i > 0 ? ", " : "") + std::string (R"({"bundle": "$H/kept)") + std::to_string (i) + R"(/$N.vst3", "version": "1.3.0", "time": "t"})";

        return text + "]}}";
    };

    // Readable records whose entries are the wrong type, name another bundle, name another
    // format's bundle, are relative or contain .. lose those entries without a reason. Only
    // unreadable files produce a reason and a note.
    const Case cases[] {
        { "empty", "", 0, "empty" },
        { "near the size cap", nearTheCap (9000), 9000, nullptr },
        { "not JSON", "{ \"formats\": [", 0, "not valid JSON: " },
        { "a list", "[1, 2]", 0, "not a JSON object" },
        { "formats of the wrong type", R"({"formats": {"VST3": "x", "CLAP": 3}})", 0, nullptr },
        { "entries of the wrong type", R"({"formats": {"VST3": [1, null, {"bundle": 5}, {"version": "1"}]}})", 0, nullptr },
        { "another bundle's name", R"({"formats": {"VST3": [{"bundle": "/usr/lib/vst3/Other.vst3"}]}})", 0, nullptr },
        { "another format's bundle", R"({"formats": {"VST3": [{"bundle": "$H/x/$N.clap"}]}})", 0, nullptr },
        { "a relative path", R"({"formats": {"VST3": [{"bundle": "x/$N.vst3"}]}})", 0, nullptr },
        { "a path with ..", R"({"formats": {"VST3": [{"bundle": "$H/x/../../$N.vst3"}]}})", 0, nullptr },
        { "binary", std::string ("\0\xff\xfe{", 4), 0, "not text" },
        { "a good entry behind a NUL", R"({"formats": {"VST3": [)" + goodEntry + "]}}" + std::string (1, '\0') + "[", 0, "not text" },
        { "one good entry among broken ones", R"({"formats": {"VST3": [7, )" + goodEntry + R"(, {"bundle": "rel/$N.vst3"}]}})", 1, nullptr },
        { "too large to be the installer's", R"({"formats": {"VST3": [)" + goodEntry + "]}}" + std::string (2 * 1024 * 1024, ' '), 0, "larger than 1048576 bytes" },
        // Each of these would exhaust the stack of a reader that descends once per level.
        { "100,000 arrays deep", repeated ("[", 100000), 0, "nested deeper than 64 levels" },
        { "100,000 objects deep", repeated ("{\"a\":", 100000), 0, "nested deeper than 64 levels" },
        { "deep after a good entry", R"({"formats": {"VST3": [)" + goodEntry + "]}, \"x\": " + repeated ("[", 100000) + "}", 0, "nested deeper than 64 levels" },
        { "brackets in strings are text", R"({"formats": {"VST3": [)" + goodEntry + "]}, \"x\": \"" + repeated ("[{", 100000) + "\"}", 1, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RecordHome home;
        auto content = c.content;

        // $H is the home, $N the product's name.
        for (const auto& [mark, value] : { std::make_pair (std::string ("$H"), home.folder.getFullPathName().toStdString()),
                                           std::make_pair (std::string ("$N"), TestProduct::name().toStdString()) })
            for (auto at = content.find (mark); at != std::string::npos; at = content.find (mark))
                content.replace (at, mark.size(), value);

        // The framework deletes a file it is asked to replace with nothing.
        ASSERT_TRUE (home.recordFile().create().wasOk());
        // An empty case keeps the just-created empty file, because replacing with no data would
        // delete it.
        ASSERT_TRUE (content.empty() || home.recordFile().replaceWithData (content.data(), content.size()));

        const auto start = juce::Time::getMillisecondCounter();
        juce::String why;
        EXPECT_EQ ((int) InstallRecord::read (home.recordFile(), TestProduct::name(), why)[VST3].size(), c.keptEntries);
        // Each case must be read within a second, including the 100,000-deep ones.
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1000u);
        // With no reason expected, why must not start with "-", which holds for the empty string;
        // with one, why must start with that prefix.
        EXPECT_EQ (why.startsWith (c.lost != nullptr ? c.lost : "-"), c.lost != nullptr) << why;
        // The two-argument read must agree with the three-argument one on what it keeps.
        EXPECT_EQ (recorded (home.recordFile(), VST3).size(), c.keptEntries) << "the reader without a reason reads the same";

        // Rebuilt by the next pass, which says what was lost.
        const auto outcome = pass ({ true, false, false }, home.dirs(), false)[VST3];
        EXPECT_TRUE (outcome.result.wasOk());
        // The note quotes the reason exactly, e.g. "(empty)" for the first case.
        EXPECT_EQ (outcome.note, c.lost == nullptr ? juce::String()
                                                   : "not kept in the record of installed copies: the copies placed before this pass, "
                                                     "since the record could not be read (" + why + ") and was started again");
        // The pass keeps every surviving entry and adds its own, e.g. 9000 + 1 for the near-cap
        // case.
        EXPECT_EQ ((int) recorded (home.recordFile(), VST3).size(), c.keptEntries + 1);
        // A pretty record of 9001 entries must still parse; the comment above nearTheCap gives the
        // size it must stay within.
        EXPECT_TRUE (juce::JSON::parse (home.recordFile().loadFileAsString()).isObject());

        InstallRecord::read (home.recordFile(), TestProduct::name(), why);
        // Once rebuilt, the record reads with no reason.
        EXPECT_EQ (why, "") << "readable again";
    }

    // One that even on one line would grow past what is read back is left as it was, and said.
    {
        RecordHome home;
        auto content = nearTheCap (1);
        content.replace (content.find ("$H"), 2, home.folder.getFullPathName().toStdString());
        content.replace (content.find ("$N"), 2, TestProduct::name().toStdString());
        // Pads the time so the file is exactly 1 MiB. Replacing the 3 characters of "t" with n +
        // 2, where n = 2^20 − S + 1, gives S − 3 + n + 2 = 2^20.
        content.replace (content.find ("\"t\""), 3, "\"" + std::string (1024 * 1024 - content.size() + 1, 't') + "\"");
        ASSERT_EQ (content.size(), (size_t) 1024 * 1024);
        ASSERT_TRUE (home.recordFile().create().wasOk());
        ASSERT_TRUE (home.recordFile().replaceWithData (content.data(), content.size()));
        // A file exactly at the cap is still read.
        ASSERT_EQ (recorded (home.recordFile(), VST3).size(), 1) << "readable at the cap";
        const auto outcome = pass ({ true, false, false }, home.dirs(), false)[VST3];
        EXPECT_TRUE (outcome.result.wasOk());
        EXPECT_EQ (outcome.note, "not kept in the record of installed copies: " + home.recordFile().getFullPathName()
                                 + " would grow past 1048576 bytes, more than is read back");
        // Adding the new entry would push the record past the cap, so it is not written at all
        // rather than cut.
        EXPECT_EQ (home.recordFile().getSize(), (juce::int64) content.size()) << "left as it was";
        EXPECT_EQ (recorded (home.recordFile(), VST3).size(), 1);
    }

    // A record that cannot be written at all: the pass succeeds and says so beside its result.
    RecordHome home;
    // A child under the record's path makes the record a folder, so it cannot be written as a
    // file.
    ASSERT_TRUE (home.recordFile().getChildFile ("in-the-way").create());
    const auto outcome = pass ({ true, false, false }, home.dirs(), false)[VST3];
    EXPECT_TRUE (outcome.result.wasOk());
    EXPECT_TRUE (outcome.note.startsWith ("not kept in the record of installed copies: cannot write ")) << outcome.note;
    // The bundle is still installed; only the record is lost, and the note says so.
    EXPECT_TRUE (home.dirs()[VST3].getChildFile (TestProduct::bundle (VST3)).isDirectory());
}

TEST (InstallRecord, OnlyAPlainFileAtTheRecordsOrTheLogsNameIsRead)
{
    // What a user with write access to the folder could leave there instead of a file.
    struct Case
    {
        const char* what;
        const char* extension; // of the record (.json) or the log (.log), named as the product
        std::function<void (const juce::File& at, const juce::File& elsewhere)> plant;
        // nullptr for the log cases, whose planted file leaves the record simply absent.
        const char* reason; // why the record is unreadable; nullptr when the log was planted
    };

    // Makes at a symbolic link to target; the case fails if it cannot be created.
    const auto linkTo = [] (const juce::File& at, const juce::File& target) { ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), at.getFullPathName().toRawUTF8()), 0); };
    // A FIFO at at, which a plain open for reading would block on until a writer appears.
    const auto fifo = [] (const juce::File& at) { ASSERT_EQ (::mkfifo (at.getFullPathName().toRawUTF8(), 0644), 0); };

    const Case cases[] {
        { "the record: a link to a good record", ".json", [&] (auto& at, auto& elsewhere) { linkTo (at, elsewhere); }, "a link" },
        { "the record: a FIFO", ".json", [&] (auto& at, auto&) { fifo (at); }, "not a regular file" },
        { "the record: a link to a FIFO", ".json", [&] (auto& at, auto& elsewhere) { fifo (elsewhere.getSiblingFile ("fifo")); linkTo (at, elsewhere.getSiblingFile ("fifo")); }, "a link" },
        { "the log: a link to another file", ".log", [&] (auto& at, auto& elsewhere) { linkTo (at, elsewhere); }, nullptr },
        { "the log: a FIFO", ".log", [&] (auto& at, auto&) { fifo (at); }, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RecordHome home;
        const auto atRecord = juce::String (c.extension) == ".json";
        const auto stateFolder = home.recordFile().getParentDirectory();
        const auto elsewhere = home.folder.getChildFile ("elsewhere/file");
        const auto other = home.folder.getChildFile ("other/" + TestProduct::bundle (VST3)).getFullPathName();
        // A valid-looking record naming a bundle elsewhere, used to show that whatever a link
        // leads to is neither read nor changed.
        const auto secret = "{\"formats\": {\"VST3\": [{\"bundle\": \"" + other + "\"}]}}";
        ASSERT_TRUE (stateFolder.createDirectory() && elsewhere.getParentDirectory().createDirectory());
        ASSERT_TRUE (elsewhere.replaceWithText (secret));
        // Plants the link or FIFO at the record's or the log's own name in the state folder.
        c.plant (stateFolder.getChildFile (TestProduct::name() + c.extension), elsewhere);

        // A reader that would wait on the FIFO for a writer never comes back.
        const auto start = juce::Time::getMillisecondCounter();
        juce::String why;
        // No entries in any case: a planted record is refused, and a planted log leaves no record
        // at all.
        EXPECT_TRUE (InstallRecord::read (home.recordFile(), TestProduct::name(), why)[VST3].empty());
        EXPECT_EQ (why, atRecord && c.reason != nullptr ? c.reason : "");

        const auto outcome = pass ({ true, false, false }, home.dirs(), false)[VST3];
        // The read and the whole pass must finish in under five seconds, so a FIFO never stalls
        // them.
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 5000u);
        EXPECT_TRUE (outcome.result.wasOk());
        EXPECT_EQ (elsewhere.loadFileAsString(), secret) << "what a link led to is left as it was";

        if (c.reason != nullptr)
        {
            EXPECT_TRUE (outcome.note.contains ("could not be read (" + juce::String (c.reason) + ")")) << outcome.note;
            // The refused record is started again and holds only the bundle this pass placed.
            EXPECT_EQ (recorded (home.recordFile(), VST3), juce::StringArray (home.dirs()[VST3].getChildFile (TestProduct::bundle (VST3)).getFullPathName()));
        }

        if (! atRecord)
        {
            EXPECT_TRUE (outcome.note.isEmpty()) << outcome.note;
            // The log link is replaced by a plain file rather than written through.
            EXPECT_FALSE (home.logFile().isSymbolicLink());
            // One line: this pass's install, with nothing of the secret behind the link.
            EXPECT_EQ (logLines (home.logFile()).size(), 1) << "started again, with nothing of what the link led to";
        }
    }
}

TEST (InstallRecord, TheFolderIsUsedOnlyWhenItIsARealFolderOfTheCallersOwn)
{
    const auto isRoot = ::geteuid() == 0;

    // Where root runs with a user's HOME, that user could have made any of these.
    struct Case
    {
        const char* what;
        bool needsRoot;
        std::function<void (const juce::File& home, const juce::File& target)> plant;
        // refusal is appended to the home's path in the note and the read reason; nullptr means
        // the record is kept as usual.
        const char* refusal; // after the refused folder's path; nullptr: the folder serves
    };

    const auto linkAs = [] (const juce::File& at, const juce::File& target, uid_t owner)
    {
        ASSERT_TRUE (at.getParentDirectory().createDirectory());
        ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), at.getFullPathName().toRawUTF8()), 0);
        // lchown sets the owner of the link itself, not of what it points to; another owner needs
        // root.
        ASSERT_EQ (::lchown (at.getFullPathName().toRawUTF8(), owner, owner), 0);
    };

    // A link to the folder itself is always refused. A link on the way is accepted when the caller
    // owns it and refused when another user does. A folder of another user's is refused, its uid
    // named.
    const Case cases[] {
        { "the folder itself a link", false,
          [&] (auto& h, auto& target) { linkAs (h.getChildFile (".local/state/vk_installer"), target, ::geteuid()); },
          "/.local/state/vk_installer is a link, not a folder" },
        { "a folder on the way a link of the caller's own", false,
          [&] (auto& h, auto& target) { linkAs (h.getChildFile (".local/state"), target, ::geteuid()); },
          nullptr },
        { "a folder on the way another user's link", true,
          [&] (auto& h, auto& target) { linkAs (h.getChildFile (".local/state"), target, 65534); },
          "/.local/state is a link of another user's" },
        { "the folder another user's", true,
          [] (auto& h, auto&) { const auto f = h.getChildFile (".local/state/vk_installer");
                                ASSERT_TRUE (f.createDirectory());
                                ASSERT_EQ (::chown (f.getFullPathName().toRawUTF8(), 65534, 65534), 0); },
          "/.local/state/vk_installer belongs to another user (uid 65534)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        if (c.needsRoot && ! isRoot)
        {
            std::cout << "  not run without root: " << c.what << "\n";
            continue;
        }

        RecordHome home;
        const auto target = home.folder.getChildFile ("named-by-the-user");
        ASSERT_TRUE (target.createDirectory());
        // Plants the case's link or folder before any pass has created the state folder.
        c.plant (home.folder, target);
        const auto h = home.folder.getFullPathName();

        const auto outcome = pass ({ true, false, false }, home.dirs(), false)[VST3];
        EXPECT_TRUE (outcome.result.wasOk());
        juce::String why;
        const auto entries = InstallRecord::read (home.recordFile(), TestProduct::name(), why)[VST3];

        if (c.refusal == nullptr)
        {
            EXPECT_TRUE (outcome.note.isEmpty()) << outcome.note;
            EXPECT_EQ (entries.size(), 1u);
            // A link of the caller's own on the way is followed, and the record lands through it.
            continue;
        }

        EXPECT_EQ (outcome.note, "not kept in the record of installed copies: " + h + c.refusal);
        // The link's target stays empty, so nothing was written through a refused link.
        EXPECT_EQ (target.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "nothing written where the link leads";
        EXPECT_FALSE (home.recordFile().existsAsFile()) << "nor in another user's folder";
        EXPECT_TRUE (entries.empty());
        // read refuses the same folder with the same reason, so its contents are not trusted
        // either.
        EXPECT_EQ (why, h + c.refusal) << "what the folder holds is not read either";
    }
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
            // Each thread notes one VST3 bundle of its own under f<i>; its other fields are left
            // at these values.
            const auto entries = std::vector<InstallRecord::Change> { { VST3, false,
                home.folder.getChildFile ("f" + juce::String (i) + "/" + TestProduct::bundle (VST3)), true, false, {}, {}, {} } };

            for (int round = 0; round < 20; ++round)
            {
                // Twenty rounds of the same change from each thread, so repeats update one entry
                // while the threads race each other.
                const auto noted = InstallRecord::noteChanges (TestProduct::name(), TestProduct::version(), entries);
                EXPECT_TRUE (noted.wasOk()) << noted.getErrorMessage();
            }
        });

    // And two real passes among them.
    const auto outcomes = pass ({ true, false, false }, home.dirs ("real"), false);
    EXPECT_TRUE (outcomes[VST3].result.wasOk() && outcomes[VST3].note.isEmpty()) << outcomes[VST3].note;

    for (auto& t : threads)
        t.join();

    // One entry per thread plus the real pass's, e.g. 6 + 1 = 7; a lost update would show fewer.
    EXPECT_EQ (recorded (home.recordFile(), VST3).size(), passes + 1);
    // Each noteChanges call logs one line: 6 threads × 20 rounds + 1 real VST3 install = 121.
    EXPECT_EQ (logLines (home.logFile()).size(), passes * 20 + 1);
    // Only the record and the log: any file written and renamed into place must be gone.
    EXPECT_EQ (home.recordFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2)
        << "no temporary file left beside the record and the log";
}

TEST (InstallRecord, TheLogDropsItsOldestLinesPastItsBound)
{
    RecordHome home;
    juce::String old;

    // Fills the old log to twice the bound, so the pass has to drop about half of it.
    for (int i = 0; old.length() < 2 * InstallRecord::maxLogBytes; ++i)
        old << "old line " << i << "\n";

    ASSERT_TRUE (home.logFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (home.logFile().replaceWithText (old));

    pass ({ true, true, true }, home.dirs(), false);

    const auto log = home.logFile().loadFileAsString();
    EXPECT_LE (home.logFile().getSize(), InstallRecord::maxLogBytes);
    // At most one short line under the bound: the cut moves forward only to the next line start.
    EXPECT_GT (home.logFile().getSize(), InstallRecord::maxLogBytes - 200) << "only what the bound needs is dropped";
    EXPECT_TRUE (log.startsWith ("old line ")) << "cut at a line's start";

    const auto lines = logLines (home.logFile());
    // The last four lines are the last kept old line, then the VST3, CLAP and LV2 installs in
    // order.
    EXPECT_TRUE (lines[lines.size() - 4].startsWith ("old line "));
    EXPECT_TRUE (lines[lines.size() - 3].contains ("\tinstall\tVST3\t"));
    EXPECT_TRUE (lines[lines.size() - 1].contains ("\tinstall\tLV2\t"));
}

TEST (InstallRecord, WhereItLiesAndWhatCountsAsTheFolderInUse)
{
    RecordHome home;
    const auto h = home.folder.getFullPathName();

    // An absolute XDG_STATE_HOME is used with .. resolved; a relative or empty one falls back to
    // the home, like an unset one.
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
    // link becomes a directory link pointing at real.
    ASSERT_TRUE (real.createSymbolicLink (link, true));
    // Asked about the folder through its link, the real folder's copy is not reported; asked about
    // another folder, it is.
    EXPECT_TRUE (InstallRecord::findEarlierCopies (TestProduct::name(), VST3, link).empty());
    EXPECT_EQ (InstallRecord::findEarlierCopies (TestProduct::name(), VST3, home.folder.getChildFile ("elsewhere")).size(), 1u);
    EXPECT_TRUE (InstallRecord::getEarlierFolders (TestProduct::name(), VST3, link).isEmpty());

    // Without a usable home there is nowhere to keep it, and nothing is written.
    setenv ("HOME", "relative", 1);
    EXPECT_EQ (InstallRecord::getFolder(), juce::File());
    EXPECT_FALSE (InstallRecord::noteChanges (TestProduct::name(), TestProduct::version(), { { VST3, false, juce::File ("/x/" + TestProduct::bundle (VST3)), true, false, {}, {}, {} } }).wasOk());
}
