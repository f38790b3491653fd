/*
 * Runs the install pass from start to end on real folders: runInstallPass processes VST3, CLAP and
 * LV2 (indices 0, 1, 2) in one call, while BackgroundPass runs the same work on another thread and
 * this thread polls its units, outcomes and end. Archives come either from the embedded binary
 * data or from PassFixture, which generates an older and a newer release of each bundle.
 * ArchiveFixtures::snapshot compares whole folder trees before and after. Another installer is
 * imitated by a BundleLock on a bundle, or by an flock on the record's folder, to hold back one
 * step. While that step waits, a test can watch the pass halfway through, stop it or destroy it.
 */
#include <gtest/gtest.h>

#include "ArchiveFixtures.h"
#include "CoreFixtures.h"
#include "TestHelpers.h"
#include "core/formats/BundleMetadata.h"
#include "core/install/BundleInstaller.h"
#include "core/install/BundleLock.h"
#include "core/install/InstallPass.h"
#include "core/state/InstallRecord.h"
#include "core/status/BundleStatus.h"

#include <BinaryData.h>

#include <algorithm>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
    using CoreFixtures::embeddedArchives;
    using CoreFixtures::installDirsIn;

    // umask can be read only by setting it, so the mask is set to 0 and the previous value is
    // restored at once.
    mode_t currentUmask()
    {
        const auto mask = ::umask (0);
        ::umask (mask);
        return mask;
    }

    // lstat reports a link's own mode, not its target's, and a missing path gives -1, which never
    // matches an expected mode. st_mode includes the type bits, so a folder is 040755 and an
    // executable file 0100755.
    int modeOf (const juce::File& f)
    {
        struct stat info;
        return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? static_cast<int> (info.st_mode) : -1;
    }
}

TEST (InstallPass, InstallsAndRemovesTheEmbeddedProductInEveryFormat)
{
    TemporaryFolder home;
    const auto dirs = installDirsIn (home.folder);

    // The formats unpack side by side, each inside its own work folder: none of that may leak
    // into the caller's working folder or umask.
    const auto workingFolder = juce::File::getCurrentWorkingDirectory();
    // Read before the pass so that any change the pass makes to the umask and does not undo shows
    // up in the check after it.
    const auto mask = currentUmask();

    // The arguments are the per-format selection, the install folders, product name and version,
    // the uninstall flag and the archives.
    const auto installed = runInstallPass ({ true, true, true }, dirs, TestProduct::name(), TestProduct::version(), false, embeddedArchives);

    EXPECT_EQ (juce::File::getCurrentWorkingDirectory(), workingFolder);
    EXPECT_EQ (currentUmask(), mask);

    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (installed[i].processed) << i;
        EXPECT_TRUE (installed[i].result.wasOk()) << i << ": " << installed[i].result.getErrorMessage();
    }

    // The modes are expected exactly, whatever the umask was. The CLAP bundle is a single
    // executable file, while the VST3 and LV2 bundles are folders with executable libraries and
    // 0644 data files.
    const std::pair<juce::File, int> expected[] {
        { dirs[0].getChildFile (TestProduct::bundle (VST3)), 040755 },
        { dirs[0].getChildFile (TestProduct::vst3Binary()), 0100755 },
        { dirs[0].getChildFile (TestProduct::vst3ModuleInfo()), 0100644 },
        { dirs[1].getChildFile (TestProduct::bundle (CLAP)), 0100755 },
        { dirs[2].getChildFile (TestProduct::bundle (LV2)), 040755 },
        { dirs[2].getChildFile (TestProduct::lv2Library()), 0100755 },
        { dirs[2].getChildFile (TestProduct::bundle (LV2) + "/manifest.ttl"), 0100644 },
        { dirs[2].getChildFile (TestProduct::bundle (LV2) + "/dsp.ttl"), 0100644 },
        { dirs[2].getChildFile (TestProduct::bundle (LV2) + "/ui.ttl"), 0100644 },
    };

    for (const auto& [f, mode] : expected)
        EXPECT_EQ (modeOf (f), mode) << f.getFullPathName();

    // The real module information, with its trailing commas.
    EXPECT_EQ (BundleMetadata::readVst3Version (dirs[0].getChildFile (TestProduct::bundle (VST3))), TestProduct::version());

    const auto removed = runInstallPass ({ true, true, true }, dirs, TestProduct::name(), TestProduct::version(), true, embeddedArchives);
    EXPECT_EQ (juce::File::getCurrentWorkingDirectory(), workingFolder);

    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (removed[i].processed) << i;
        EXPECT_TRUE (removed[i].result.wasOk()) << i << ": " << removed[i].result.getErrorMessage();
        // Counting every child also catches a leftover work folder, which sits beside the bundle
        // inside the install folder.
        EXPECT_EQ (dirs[i].getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << i << ": no bundle, no work folder";
    }
}

TEST (InstallPass, NothingSelectedTouchesNothing)
{
    TemporaryFolder home;
    const auto dirs = installDirsIn (home.folder);
    ASSERT_TRUE (dirs[0].getChildFile (TestProduct::bundle (VST3) + "/Contents/old.txt").create().wasOk());
    ASSERT_TRUE (dirs[1].getChildFile (TestProduct::bundle (CLAP)).create().wasOk());
    // Snapshot of the whole home, taken before both the install and the uninstall attempts;
    // neither may change a byte.
    const auto before = ArchiveFixtures::snapshot (home.folder);

    for (const bool uninstall : { false, true })
    {
        const auto outcomes = runInstallPass ({ false, false, false }, dirs, TestProduct::name(), TestProduct::version(), uninstall, embeddedArchives);

        for (const auto& outcome : outcomes)
            EXPECT_FALSE (outcome.processed);

        EXPECT_EQ (ArchiveFixtures::snapshot (home.folder), before) << "the missing LV2 folder is not created either";
    }
}

TEST (InstallPass, AFailedFormatDoesNotStopTheOthersAndUnselectedOnesStayAsTheyAre)
{
    TemporaryFolder home;
    auto dirs = installDirsIn (home.folder);
    const auto regularFile = home.folder.getChildFile ("file");
    ASSERT_TRUE (regularFile.replaceWithText ("x"));
    // A folder path under a regular file cannot be created, so VST3 fails at its first step.
    dirs[0] = regularFile.getChildFile (".vst3");

    // VST3 cannot get its folder; CLAP's archive is damaged; LV2 goes through.
    juce::MemoryBlock damagedClap (BinaryData::clap_zip, static_cast<size_t> (BinaryData::clap_zipSize));
    const auto at = ArchiveFixtures::locate (damagedClap, TestProduct::bundle (CLAP));
    ASSERT_TRUE (at.found);
    // The XOR changes one byte halfway through the CLAP entry's compressed data; the expected
    // error names that entry as damaged.
    damagedClap[at.data + at.compressedSize / 2] ^= 0x5a;

    auto archives = embeddedArchives;
    archives[1] = { damagedClap.getData(), damagedClap.getSize() };

    const auto outcomes = runInstallPass ({ true, true, true }, dirs, TestProduct::name(), TestProduct::version(), false, archives);

    EXPECT_TRUE (outcomes[0].result.getErrorMessage().startsWith ("cannot create folder " + regularFile.getFullPathName() + "/.vst3"))
        << outcomes[0].result.getErrorMessage();
    EXPECT_TRUE (outcomes[1].result.getErrorMessage().startsWith ("damaged archive entry " + TestProduct::bundle (CLAP)))
        << outcomes[1].result.getErrorMessage();
    EXPECT_TRUE (outcomes[2].result.wasOk()) << outcomes[2].result.getErrorMessage();
    // The failed CLAP install leaves no bundle behind, while LV2 in the same pass is installed.
    EXPECT_FALSE (BundleStatus::isInstalled (dirs[1], TestProduct::bundle (CLAP)));
    EXPECT_TRUE (BundleStatus::isInstalled (dirs[2], TestProduct::bundle (LV2)));

    // Removing only CLAP: the archives are not read (none given), LV2 stays.
    const std::array<EmbeddedArchive, 3> noArchives {};
    // An empty file at the CLAP bundle's path gives the uninstall something to remove without
    // reading any archive.
    ASSERT_TRUE (dirs[1].getChildFile (TestProduct::bundle (CLAP)).create().wasOk());
    const auto lv2Before = ArchiveFixtures::snapshot (dirs[2]);

    const auto removed = runInstallPass ({ false, true, false }, dirs, TestProduct::name(), TestProduct::version(), true, noArchives);

    EXPECT_FALSE (removed[0].processed);
    EXPECT_TRUE (removed[1].processed && removed[1].result.wasOk()) << removed[1].result.getErrorMessage();
    EXPECT_FALSE (removed[2].processed);
    EXPECT_FALSE (BundleStatus::isInstalled (dirs[1], TestProduct::bundle (CLAP)));
    EXPECT_EQ (ArchiveFixtures::snapshot (dirs[2]), lv2Before);
}

TEST (InstallPass, FirstPutsBackWhatAKilledPassSetAsideInEveryFolder)
{
    // Where the file system cannot swap in one step, a pass killed between its two renames leaves
    // the bundle set aside; the next pass puts it back, whichever formats it was asked for.
    TemporaryFolder home;
    const auto dirs = installDirsIn (home.folder);
    // The set-aside copy lives as "old" inside the LV2 bundle's work folder. A pass with nothing
    // selected still moves it back, so this recovery runs before the selection is looked at.
    const auto setAside = BundleInstaller::getWorkFolder (dirs[2], TestProduct::bundle (LV2)).getChildFile ("old");
    ASSERT_TRUE (setAside.createDirectory().wasOk() && setAside.getChildFile ("manifest.ttl").replaceWithText ("# set aside"));

    runInstallPass ({ false, false, false }, dirs, TestProduct::name(), TestProduct::version(), false, embeddedArchives);

    EXPECT_EQ (dirs[2].getChildFile (TestProduct::bundle (LV2) + "/manifest.ttl").loadFileAsString(), "# set aside");
    // One child means only the restored bundle is left: the work folder is gone too.
    EXPECT_EQ (dirs[2].getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no work folder left";
}

TEST (InstallPass, WithoutAHomeFolderEachFormatFailsSayingWhy)
{
    TemporaryFolder workingFolder;
    const auto previousFolder = juce::File::getCurrentWorkingDirectory();
    // The current folder is moved to an empty temporary one, so that anything written through a
    // relative or empty path would land where the check at the end can count it.
    ASSERT_TRUE (workingFolder.folder.setAsCurrentWorkingDirectory());

    // What the folders resolve to when HOME is empty or relative.
    const std::array<juce::File, 3> noFolders {};

    for (const bool uninstall : { false, true })
    {
        const auto outcomes = runInstallPass ({ true, true, true }, noFolders, TestProduct::name(), TestProduct::version(), uninstall, embeddedArchives);

        for (const auto& outcome : outcomes)
            EXPECT_TRUE (outcome.result.getErrorMessage().contains ("no usable home folder")) << outcome.result.getErrorMessage();
    }

    EXPECT_EQ (workingFolder.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    // Restored so that later tests run in the folder they started in.
    previousFolder.setAsCurrentWorkingDirectory();
}

TEST (InstallPass, OutcomesInWordsForTheScreenAndTheCommandLine)
{
    // The third field is what tells ok from absent: with uninstall, ok reads "removed from" and
    // absent reads "was not installed in".
    FormatOutcome ok { true, juce::Result::ok(), true, {} };
    FormatOutcome absent { true, juce::Result::ok(), false, {} };
    FormatOutcome failed { true, juce::Result::fail ("disk full while writing Tavik.clap"), true, {} };
    const juce::File folder ("/home/a/.clap");

    struct Case
    {
        const FormatOutcome& outcome;
        bool uninstall;
        const char* screen;
        const char* line;
    };

    const Case cases[] {
        { ok, false, "installed", "CLAP installed in /home/a/.clap" },
        { ok, true, "removed", "CLAP removed from /home/a/.clap" },
        { absent, true, "removed", "CLAP was not installed in /home/a/.clap" },
        { failed, false, "disk full while writing Tavik.clap", "CLAP failed: disk full while writing Tavik.clap" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (getOutcomeText (c.outcome, c.uninstall), c.screen);
        // The index 1 passed here is CLAP's, which is why every expected line begins with "CLAP".
        EXPECT_EQ (describeOutcome (1, c.outcome, c.uninstall, folder), c.line);
    }
}

//==============================================================================
namespace
{
    using ArchiveFixtures::Entry;

    const std::array<juce::String, 3> bundleNames { "Tavik.vst3", "Tavik.clap", "Tavik.lv2" };

    /** A bundle of each format's shape; the tag changes every byte, the size that of the library. */
    std::vector<Entry> bundleEntries (size_t format, const std::string& tag, size_t librarySize)
    {
        using namespace ArchiveFixtures;
        // The seed mixes the tag's hash with the format index, so each release and format gets
        // different library bytes, and an old tree cannot match a new one by chance.
        const auto library = noise (librarySize, static_cast<juce::int64> (std::hash<std::string>() (tag) + format));

        if (format == 0)
            return { folder ("Tavik.vst3/"), folder ("Tavik.vst3/Contents/"), folder ("Tavik.vst3/Contents/Resources/"),
                     file ("Tavik.vst3/Contents/Resources/moduleinfo.json", "{ \"Version\": \"" + tag + "\" }\n"),
                     folder ("Tavik.vst3/Contents/x86_64-linux/"),
                     file ("Tavik.vst3/Contents/x86_64-linux/Tavik.so", library, 0755) };

        if (format == 1)
            return { file ("Tavik.clap", library, 0755) };

        return { folder ("Tavik.lv2/"), file ("Tavik.lv2/manifest.ttl", "# " + tag + "\n"),
                 file ("Tavik.lv2/dsp.ttl", "# " + tag + "\n" + std::string (30000, 'x')), file ("Tavik.lv2/libTavik.so", library, 0755) };
    }

    /** An install counts each of these bytes twice: unpacked, then flushed to disk. */
    juce::int64 unpackedSize (const std::vector<Entry>& entries)
    {
        juce::int64 total = 0;

        for (const auto& e : entries)
            total += static_cast<juce::int64> (e.content.size());

        return total;
    }

    /** Installed bundles of an older release, and archives of a newer one big enough that a pass
        takes a while (CLAP is the small one, so that it tends to finish first).
    */
    struct PassFixture
    {
        PassFixture()
        {
            // 6 << 20 is 6291456 bytes for the VST3 and LV2 libraries, and 1 << 20 is 1048576 for
            // CLAP.
            const size_t librarySizes[] { 6 << 20, 1 << 20, 6 << 20 };

            for (size_t f = 0; f < 3; ++f)
            {
                oldEntries[f] = bundleEntries (f, "1.3.0", 50000);

                // CLAP is a single file, so only the folder bundles get a file the new release
                // lacks. It must be gone after an install, which shows the bundle is replaced
                // whole rather than written over.
                if (f != 1)
                    oldEntries[f].push_back (ArchiveFixtures::file (bundleNames[f] + "/old-only.txt", "old\n"));

                newEntries[f] = bundleEntries (f, "1.4.0", librarySizes[f]);
                zips[f] = ArchiveFixtures::makeZip (newEntries[f]);
                // archives points into zips, so the fixture must not be copied or moved; get keeps
                // its one instance in a function-local static.
                archives[f] = { zips[f].getData(), zips[f].getSize() };

                // Writing both releases into a throwaway folder gives the snapshots that an
                // installed old or new bundle must equal.
                TemporaryFolder reference;
                EXPECT_TRUE (ArchiveFixtures::writeTree (reference.folder.getChildFile ("old"), oldEntries[f]));
                EXPECT_TRUE (ArchiveFixtures::writeTree (reference.folder.getChildFile ("new"), newEntries[f]));
                oldTrees[f] = ArchiveFixtures::snapshot (reference.folder.getChildFile ("old/" + bundleNames[f]));
                newTrees[f] = ArchiveFixtures::snapshot (reference.folder.getChildFile ("new/" + bundleNames[f]));
            }
        }

        static const PassFixture& get()
        {
            // Built on first use and kept for the whole run, so the large archives are generated
            // and zipped only once.
            static const PassFixture fixture;
            return fixture;
        }

        /** Install folders in home holding the older bundles. */
        std::array<juce::File, 3> installOld (const juce::File& home) const
        {
            const auto dirs = installDirsIn (home);

            for (size_t f = 0; f < 3; ++f)
                EXPECT_TRUE (ArchiveFixtures::writeTree (dirs[f], oldEntries[f]));

            return dirs;
        }

        std::array<std::vector<Entry>, 3> oldEntries, newEntries;
        std::array<juce::MemoryBlock, 3> zips;
        std::array<EmbeddedArchive, 3> archives {};
        std::array<std::map<std::string, std::string>, 3> oldTrees, newTrees;
    };
}

TEST (InstallPassProgress, CountsUpMonotonicallyToTheTotal)
{
    const auto& fixture = PassFixture::get();

    struct Case
    {
        const char* what;
        std::array<bool, 3> selected;
        bool uninstall;
    };

    const Case cases[] {
        { "install one format", { false, false, true }, false },
        { "install three formats", { true, true, true }, false },
        { "uninstall one format", { true, false, false }, true },
        { "uninstall three formats", { true, true, true }, true },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.what);
        TemporaryFolder home;
        const auto dirs = fixture.installOld (home.folder);

        juce::int64 bundlesTotal = 0;

        for (size_t f = 0; f < 3; ++f)
            if (test.selected[f])
                bundlesTotal += test.uninstall ? 1 : 2 * unpackedSize (fixture.newEntries[f]);

        // The record of installed copies comes last, as a hundredth of the pass.
        const auto expectedTotal = bundlesTotal + std::max<juce::int64> (1, bundlesTotal / 100);

        // With three formats, LV2 is held back by another installer's lock until the other two
        // are done: the count must stop exactly at their share and go on from there.
        const auto lv2Share = test.uninstall ? 1 : 2 * unpackedSize (fixture.newEntries[2]);
        const auto pinned = bundlesTotal - lv2Share;
        const auto threeFormats = std::count (test.selected.begin(), test.selected.end(), true) == 3;
        // Taken before the pass starts, so LV2's own lock attempt finds it held from the
        // beginning.
        auto otherInstaller = threeFormats ? std::make_unique<BundleLock> (dirs[2], "Tavik.lv2", 0) : nullptr;
        ASSERT_TRUE (otherInstaller == nullptr || otherInstaller->isHeld());

        // Watched from this thread while it runs, as the window watches it.
        BackgroundPass pass (test.selected, dirs, "Tavik", "1.4.0", test.uninstall, fixture.archives);
        EXPECT_EQ (pass.getTotal(), expectedTotal) << "the archives' directories give the unpacked sizes";

        std::vector<juce::int64> seen { pass.getUnitsDone() };
        // Only changes are recorded, so seen holds the distinct values in the order they were
        // observed.
        const auto note = [&seen] (juce::int64 units)
        {
            if (units != seen.back())
                seen.push_back (units);
        };

        while (! pass.isFinished())
        {
            const auto units = pass.getUnitsDone();
            note (units);

            // Once the count sits exactly at the other formats' share, it must stay there for 100
            // ms while LV2 is blocked. Resetting the pointer then releases the lock and lets LV2
            // go on.
            if (otherInstaller != nullptr && units == pinned)
            {
                juce::Thread::sleep (100);
                EXPECT_EQ (pass.getUnitsDone(), pinned) << "LV2 waits for the lock";
                otherInstaller = nullptr;
            }

            std::this_thread::yield();
        }

        note (pass.getUnitsDone());
        EXPECT_EQ (otherInstaller, nullptr) << "the count reached the other formats' share";

        EXPECT_TRUE (std::is_sorted (seen.begin(), seen.end())) << "never goes down";
        EXPECT_EQ (seen.back(), expectedTotal);
        EXPECT_DOUBLE_EQ (pass.getProgress(), 1.0);

        if (threeFormats)
        {
            // Checked only with three formats, where the lock was held: the count must have
            // stopped exactly at the other formats' share.
            EXPECT_NE (std::find (seen.begin(), seen.end(), pinned), seen.end());
        }

        for (size_t f = 0; f < 3; ++f)
        {
            EXPECT_TRUE (pass.getOutcomes()[f].result.wasOk()) << pass.getOutcomes()[f].result.getErrorMessage();
            // Unselected formats keep the old tree, uninstalled ones have none, and installed ones
            // must match the new release exactly.
            const auto expectedTree = ! test.selected[f] ? fixture.oldTrees[f]
                                      : test.uninstall   ? std::map<std::string, std::string>()
                                                         : fixture.newTrees[f];
            EXPECT_EQ (ArchiveFixtures::snapshot (dirs[f].getChildFile (bundleNames[f])), expectedTree) << bundleNames[f];
        }
    }
}

TEST (InstallPassProgress, ASlowRecordHoldsNoSwapAndTheWholeShareMeansDone)
{
    // Another installer holds the record's folder: the bundles go in all the same, and the pass
    // shows it is not done until the record is written.
    const auto& fixture = PassFixture::get();

    for (const auto uninstall : { false, true })
    {
        SCOPED_TRACE (uninstall ? "uninstall" : "install");
        TemporaryFolder home;
        const auto dirs = fixture.installOld (home.folder);
        const auto stateFolder = InstallRecord::getFolder();
        ASSERT_TRUE (stateFolder.createDirectory().wasOk());
        // An exclusive flock on the state folder's descriptor imitates another installer holding
        // the record, so only the record step is held back and the bundle swaps still run.
        const auto held = ::open (stateFolder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE (held, 0);
        ASSERT_EQ (::flock (held, LOCK_EX), 0);

        BackgroundPass pass ({ true, true, true }, dirs, "Tavik", "1.4.0", uninstall, fixture.archives);
        // A 20-second limit, so that a pass that never reaches the end of its formats fails the
        // test instead of hanging it.
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        while (! (pass.hasFormatEnded (0) && pass.hasFormatEnded (1) && pass.hasFormatEnded (2))
               && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (5);

        for (size_t f = 0; f < 3; ++f)
        {
            ASSERT_TRUE (pass.hasFormatEnded (f)) << bundleNames[f];
            EXPECT_TRUE (pass.getEndedOutcome (f).result.wasOk()) << pass.getEndedOutcome (f).result.getErrorMessage();
            const auto expectedTree = uninstall ? std::map<std::string, std::string>() : fixture.newTrees[f];
            EXPECT_EQ (ArchiveFixtures::snapshot (dirs[f].getChildFile (bundleNames[f])), expectedTree) << "in place while the record waits";
        }

        EXPECT_FALSE (pass.isFinished());
        EXPECT_LT (pass.getProgress(), 1.0);
        EXPECT_LT (pass.getShownPercent(), 100);

        ::flock (held, LOCK_UN);
        ::close (held);
        // Called only after the lock is released. The checks below expect the pass to be complete
        // once this returns, with units equal to the total.
        const auto& outcomes = pass.getOutcomes();

        EXPECT_EQ (pass.getUnitsDone(), pass.getTotal());
        EXPECT_DOUBLE_EQ (pass.getProgress(), 1.0);

        for (const auto& outcome : outcomes)
            EXPECT_TRUE (outcome.note.isEmpty()) << outcome.note << ": the record was written once free";
    }
}

TEST (InstallPassProgress, AStopLeavesEveryFormatWholeAndNoWorkFolder)
{
    const auto& fixture = PassFixture::get();

    enum class When { share, lv2HeldBack, afterTheEnd };
    enum class How { stop, destroy };

    struct Case
    {
        const char* what;
        bool uninstall;
        When when;
        double share; // of the total, for When::share
        How how;
        int expectedStopped; // -1: depends on the timing
    };

    const Case cases[] {
        { "install, stop at once", false, When::share, 0.0, How::stop, -1 },
        { "install, stop past 30 %", false, When::share, 0.3, How::stop, -1 },
        { "install, stop past 90 %", false, When::share, 0.9, How::stop, -1 },
        { "install, stop while LV2 waits for another installer", false, When::lv2HeldBack, 0.0, How::stop, 1 },
        { "install, stop after the end", false, When::afterTheEnd, 0.0, How::stop, 0 },
        { "install, the window closes past 30 %", false, When::share, 0.3, How::destroy, -1 },
        { "uninstall, stop at once", true, When::share, 0.0, How::stop, -1 },
        { "uninstall, stop while LV2 waits for another installer", true, When::lv2HeldBack, 0.0, How::stop, 1 },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.what);
        TemporaryFolder home;
        const auto dirs = fixture.installOld (home.folder);

        auto otherInstaller = test.when == When::lv2HeldBack ? std::make_unique<BundleLock> (dirs[2], "Tavik.lv2", 0) : nullptr;
        ASSERT_TRUE (otherInstaller == nullptr || otherInstaller->isHeld());

        auto pass = std::make_unique<BackgroundPass> (std::array<bool, 3> { true, true, true }, dirs, "Tavik", "1.4.0", test.uninstall,
                                                      fixture.archives);
        // Taken as the pass starts, so the share cases can compare units with a fraction of it.
        const auto total = pass->getTotal();
        const auto lv2Share = test.uninstall ? 1 : 2 * unpackedSize (fixture.newEntries[2]);
        juce::int64 bundlesTotal = 0;

        for (size_t f = 0; f < 3; ++f)
            bundlesTotal += test.uninstall ? 1 : 2 * unpackedSize (fixture.newEntries[f]);

        // For a share case, the stop comes at the first poll at or past the fraction: with 0.3 of
        // a 10,000,000 total, at the first reading of 3,000,000 or more. afterTheEnd never asks to
        // stop, so the loop waits for isFinished.
        const auto timeToStop = [&]
        {
            const auto units = pass->getUnitsDone();

            if (test.when == When::afterTheEnd)
                return false;

            if (test.when == When::share)
                return static_cast<double> (units) >= test.share * static_cast<double> (total);

            // VST3 and CLAP all done, their locks released: only LV2 is left, waiting.
            return units == bundlesTotal - lv2Share
                && ! dirs[0].getChildFile (BundleLock::getLockFileName ("Tavik.vst3")).exists()
                && ! dirs[1].getChildFile (BundleLock::getLockFileName ("Tavik.clap")).exists();
        };

        while (! pass->isFinished() && ! timeToStop())
            std::this_thread::yield();

        // Read after the request: whatever was not written by then can only end stopped.
        pass->requestStop();
        const auto unitsAtStop = pass->getUnitsDone();
        std::array<FormatOutcome, 3> outcomes;

        if (test.how == How::destroy)
            pass = nullptr; // what the window does when it closes mid-pass
        else
            outcomes = pass->getOutcomes();

        // The other installer's lock is released only now. In the lv2HeldBack cases, LV2 could end
        // only by noticing the stop while it waited, so exactly one format is stopped.
        otherInstaller = nullptr;
        int stopped = 0;

        for (size_t f = 0; f < 3; ++f)
        {
            const auto tree = ArchiveFixtures::snapshot (dirs[f].getChildFile (bundleNames[f]));
            const auto newTree = test.uninstall ? std::map<std::string, std::string>() : fixture.newTrees[f];
            // A format that still has its old tree is the one counted as stopped. When
            // uninstalling, the new tree is an empty map.
            const auto isOld = tree == fixture.oldTrees[f];

            EXPECT_TRUE (isOld || tree == newTree) << bundleNames[f] << " is neither the old bundle nor the new one";
            stopped += isOld ? 1 : 0;

            if (test.how == How::stop)
            {
                const auto& result = outcomes[f].result;
                // A stopped format reports failure with the fixed message below, and a finished
                // one reports success; a half-done bundle fails the check above.
                EXPECT_EQ (result.failed(), isOld) << bundleNames[f] << ": " << result.getErrorMessage();

                if (result.failed())
                {
                    EXPECT_EQ (result.getErrorMessage(), "stopped before " + bundleNames[f] + " was changed");
                }
            }

            const auto left = dirs[f].findChildFiles (juce::File::findFilesAndDirectories, false);
            // Exactly one entry is left when the bundle is old or newly installed. None is left
            // after a completed uninstall, so a work folder left behind shows up as an extra
            // entry.
            EXPECT_EQ (left.size(), isOld || ! test.uninstall ? 1 : 0)
                << bundleNames[f] << ": the bundle and nothing else, no work folder" << (left.isEmpty() ? "" : ", found " + left.getFirst().getFileName());
        }

        if (test.expectedStopped >= 0)
        {
            EXPECT_EQ (stopped, test.expectedStopped);
        }

        // A format counts its last byte before its last chance to stop (a bundle being removed is
        // counted after it): one not fully written when the stop came must have stopped. The
        // record's share comes after every bundle's last chance, so it is not counted here.
        if (! test.uninstall && unitsAtStop < bundlesTotal)
        {
            EXPECT_GT (stopped, 0) << unitsAtStop << " of " << bundlesTotal << " written when the stop came";
        }
    }
}
