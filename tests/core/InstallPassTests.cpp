#include <gtest/gtest.h>

#include "ArchiveFixtures.h"
#include "Core/BundleInstaller.h"
#include "Core/BundleStatus.h"
#include "Core/InstallPass.h"
#include "TestHelpers.h"

#include <BinaryData.h>

namespace
{
    const std::array<EmbeddedArchive, 3> embeddedArchives {
        EmbeddedArchive { BinaryData::vst3_zip, static_cast<size_t> (BinaryData::vst3_zipSize) },
        EmbeddedArchive { BinaryData::clap_zip, static_cast<size_t> (BinaryData::clap_zipSize) },
        EmbeddedArchive { BinaryData::lv2_zip, static_cast<size_t> (BinaryData::lv2_zipSize) },
    };

    std::array<juce::File, 3> installDirsIn (const juce::File& home)
    {
        return { home.getChildFile (".vst3"), home.getChildFile (".clap"), home.getChildFile (".lv2") };
    }

    mode_t currentUmask()
    {
        const auto mask = ::umask (0);
        ::umask (mask);
        return mask;
    }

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
    const auto mask = currentUmask();

    const auto installed = runInstallPass ({ true, true, true }, dirs, "Tavik", false, embeddedArchives);

    EXPECT_EQ (juce::File::getCurrentWorkingDirectory(), workingFolder);
    EXPECT_EQ (currentUmask(), mask);

    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (installed[i].processed) << i;
        EXPECT_TRUE (installed[i].result.wasOk()) << i << ": " << installed[i].result.getErrorMessage();
    }

    const std::pair<juce::File, int> expected[] {
        { dirs[0].getChildFile ("Tavik.vst3"), 040755 },
        { dirs[0].getChildFile ("Tavik.vst3/Contents/x86_64-linux/Tavik.so"), 0100755 },
        { dirs[0].getChildFile ("Tavik.vst3/Contents/Resources/moduleinfo.json"), 0100644 },
        { dirs[1].getChildFile ("Tavik.clap"), 0100755 },
        { dirs[2].getChildFile ("Tavik.lv2"), 040755 },
        { dirs[2].getChildFile ("Tavik.lv2/libTavik.so"), 0100755 },
        { dirs[2].getChildFile ("Tavik.lv2/manifest.ttl"), 0100644 },
        { dirs[2].getChildFile ("Tavik.lv2/dsp.ttl"), 0100644 },
        { dirs[2].getChildFile ("Tavik.lv2/ui.ttl"), 0100644 },
    };

    for (const auto& [f, mode] : expected)
        EXPECT_EQ (modeOf (f), mode) << f.getFullPathName();

    // The real module information, with its trailing commas.
    EXPECT_EQ (BundleStatus::readVst3Version (dirs[0].getChildFile ("Tavik.vst3")), "1.4.0");

    const auto removed = runInstallPass ({ true, true, true }, dirs, "Tavik", true, embeddedArchives);
    EXPECT_EQ (juce::File::getCurrentWorkingDirectory(), workingFolder);

    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_TRUE (removed[i].processed) << i;
        EXPECT_TRUE (removed[i].result.wasOk()) << i << ": " << removed[i].result.getErrorMessage();
        EXPECT_EQ (dirs[i].getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << i << ": no bundle, no work folder";
    }
}

TEST (InstallPass, NothingSelectedTouchesNothing)
{
    TemporaryFolder home;
    const auto dirs = installDirsIn (home.folder);
    ASSERT_TRUE (dirs[0].getChildFile ("Tavik.vst3/Contents/old.txt").create().wasOk());
    ASSERT_TRUE (dirs[1].getChildFile ("Tavik.clap").create().wasOk());
    const auto before = ArchiveFixtures::snapshot (home.folder);

    for (const bool uninstall : { false, true })
    {
        const auto outcomes = runInstallPass ({ false, false, false }, dirs, "Tavik", uninstall, embeddedArchives);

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
    dirs[0] = regularFile.getChildFile (".vst3");

    // VST3 cannot get its folder; CLAP's archive is damaged; LV2 goes through.
    juce::MemoryBlock damagedClap (BinaryData::clap_zip, static_cast<size_t> (BinaryData::clap_zipSize));
    const auto at = ArchiveFixtures::locate (damagedClap, "Tavik.clap");
    ASSERT_TRUE (at.found);
    damagedClap[at.data + at.compressedSize / 2] ^= 0x5a;

    auto archives = embeddedArchives;
    archives[1] = { damagedClap.getData(), damagedClap.getSize() };

    const auto outcomes = runInstallPass ({ true, true, true }, dirs, "Tavik", false, archives);

    EXPECT_TRUE (outcomes[0].result.getErrorMessage().startsWith ("cannot create folder " + regularFile.getFullPathName() + "/.vst3"))
        << outcomes[0].result.getErrorMessage();
    EXPECT_TRUE (outcomes[1].result.getErrorMessage().startsWith ("damaged archive entry Tavik.clap"))
        << outcomes[1].result.getErrorMessage();
    EXPECT_TRUE (outcomes[2].result.wasOk()) << outcomes[2].result.getErrorMessage();
    EXPECT_FALSE (BundleStatus::isInstalled (dirs[1], "Tavik.clap"));
    EXPECT_TRUE (BundleStatus::isInstalled (dirs[2], "Tavik.lv2"));

    // Removing only CLAP: the archives are not read (none given), LV2 stays.
    const std::array<EmbeddedArchive, 3> noArchives {};
    ASSERT_TRUE (dirs[1].getChildFile ("Tavik.clap").create().wasOk());
    const auto lv2Before = ArchiveFixtures::snapshot (dirs[2]);

    const auto removed = runInstallPass ({ false, true, false }, dirs, "Tavik", true, noArchives);

    EXPECT_FALSE (removed[0].processed);
    EXPECT_TRUE (removed[1].processed && removed[1].result.wasOk()) << removed[1].result.getErrorMessage();
    EXPECT_FALSE (removed[2].processed);
    EXPECT_FALSE (BundleStatus::isInstalled (dirs[1], "Tavik.clap"));
    EXPECT_EQ (ArchiveFixtures::snapshot (dirs[2]), lv2Before);
}

TEST (InstallPass, FirstPutsBackWhatAKilledPassSetAsideInEveryFolder)
{
    // Where the file system cannot swap in one step, a pass killed between its two renames leaves
    // the bundle set aside; the next pass puts it back, whichever formats it was asked for.
    TemporaryFolder home;
    const auto dirs = installDirsIn (home.folder);
    const auto setAside = BundleInstaller::getWorkFolder (dirs[2], "Tavik.lv2").getChildFile ("old");
    ASSERT_TRUE (setAside.createDirectory().wasOk() && setAside.getChildFile ("manifest.ttl").replaceWithText ("# set aside"));

    runInstallPass ({ false, false, false }, dirs, "Tavik", false, embeddedArchives);

    EXPECT_EQ (dirs[2].getChildFile ("Tavik.lv2/manifest.ttl").loadFileAsString(), "# set aside");
    EXPECT_EQ (dirs[2].getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no work folder left";
}

TEST (InstallPass, WithoutAHomeFolderEachFormatFailsSayingWhy)
{
    TemporaryFolder workingFolder;
    const auto previousFolder = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (workingFolder.folder.setAsCurrentWorkingDirectory());

    // What the folders resolve to when HOME is empty or relative.
    const std::array<juce::File, 3> noFolders {};

    for (const bool uninstall : { false, true })
    {
        const auto outcomes = runInstallPass ({ true, true, true }, noFolders, "Tavik", uninstall, embeddedArchives);

        for (const auto& outcome : outcomes)
            EXPECT_TRUE (outcome.result.getErrorMessage().contains ("no usable home folder")) << outcome.result.getErrorMessage();
    }

    EXPECT_EQ (workingFolder.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    previousFolder.setAsCurrentWorkingDirectory();
}

TEST (InstallPass, OutcomesInWordsForTheScreenAndTheCommandLine)
{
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
        EXPECT_EQ (describeOutcome (1, c.outcome, c.uninstall, folder), c.line);
    }
}
