/*
 * Checks what install passes report and leave on disk. It covers how each format reads after a
 * full install and deliberate damage, and which formats an install "if needed" then picks. It also
 * covers how a format's outcome maps to an action name, how a background pass reports a bundle
 * held by another installer's lock, and how JSON carries paths whose bytes are not UTF-8. Each
 * case works in a fresh temporary home, where format index 0, 1 and 2 hold the VST3, CLAP and LV2
 * bundles, and every pass installs from the same embedded archives.
 */
#include <gtest/gtest.h>

#include "CoreFixtures.h"
#include "TestHelpers.h"
#include "core/install/BundleLock.h"
#include "core/install/InstallPass.h"
#include "core/inventory/Inventory.h"
#include "core/status/BundleCheck.h"
#include "core/formats/Utf8Text.h"
#include "core/text/JsonText.h"

#include <BinaryData.h>

#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace
{
    const auto& archives = CoreFixtures::embeddedArchives;
    using CoreFixtures::eventually;
    using CoreFixtures::installDirsIn;

    /** What an install "if needed" finds before it runs. */
    std::array<BundleCheck::Found, 3> examineFormats (const std::array<juce::File, 3>& dirs)
    {
        // The expected contents come from the archives, the same ones the install pass unpacks.
        const auto product = Inventory::Product::fromArchives (TestProduct::name(), TestProduct::version(), archives);
        std::array<BundleCheck::Found, 3> found;

        for (int f = 0; f < 3; ++f)
            found[(size_t) f] = Inventory::readInstalled (product, f, dirs[(size_t) f]).getFound();

        return found;
    }
}

TEST (BundleCheck, TellsAWholeCurrentCopyFromOneToInstallAgain)
{
    using Found = BundleCheck::Found;

    struct Case
    {
        const char* what;
        // Runs after a full install of all three formats and breaks the bundles in a chosen way.
        std::function<void (const std::array<juce::File, 3>&)> damage;
        std::array<Found, 3> expected;
    };

    const Case cases[] {
        { "nothing installed", [] (const auto& dirs) { for (auto& d : dirs) d.deleteRecursively(); },
          { Found::nothing, Found::nothing, Found::nothing } },
        { "as installed", [] (const auto&) {}, { Found::whole, Found::whole, Found::whole } },
        { "a file missing, a file truncated, a file of another size",
          [] (const auto& dirs)
          {
              // Each change keeps the VST3 version readable, so all three read as the same version
              // but not whole: a missing binary, a CLAP file emptied to zero bytes and an LV2
              // manifest one byte longer.
              dirs[0].getChildFile (TestProduct::vst3Binary()).deleteFile();
              dirs[1].getChildFile (TestProduct::bundle (CLAP)).replaceWithText ({});
              dirs[2].getChildFile (TestProduct::bundle (LV2) + "/manifest.ttl").appendText (" ");
          },
          { Found::sameVersion, Found::sameVersion, Found::sameVersion } },
        { "another version, a folder in place of a file, a file in place of a folder",
          [] (const auto& dirs)
          {
              // A readable older version in the module info makes VST3 otherVersion, whereas the
              // swapped CLAP and LV2 entries below only make those formats sameVersion.
              dirs[0].getChildFile (TestProduct::vst3ModuleInfo()).replaceWithText ("{ \"Version\": \"" + TestProduct::olderVersion() + "\" }");
              dirs[1].getChildFile (TestProduct::bundle (CLAP)).deleteFile();
              dirs[1].getChildFile (TestProduct::bundle (CLAP)).createDirectory();
              dirs[2].getChildFile (TestProduct::bundle (LV2)).deleteRecursively();
              dirs[2].getChildFile (TestProduct::bundle (LV2)).replaceWithText ("x");
          },
          { Found::otherVersion, Found::sameVersion, Found::sameVersion } },
        // Only the full check sees these: the sizes stay.
        { "a byte changed, a mode changed",
          [] (const auto& dirs)
          {
              // In place: a new file would change the mode as well.
              const auto fd = ::open (dirs[0].getChildFile (TestProduct::vst3Binary()).getFullPathName().toRawUTF8(), O_RDWR);
              // The byte at offset 100 is read and written back in place, so the file keeps its
              // size and its mode.
              char byte = 0;
              ::pread (fd, &byte, 1, 100);
              byte ^= 1;
              ::pwrite (fd, &byte, 1, 100);
              ::close (fd);
              // Only the mode changes here, and LV2 still reads sameVersion, so the permission
              // bits are part of the full check.
              dirs[2].getChildFile (TestProduct::lv2Library()).setExecutePermission (false);
          },
          { Found::sameVersion, Found::whole, Found::sameVersion } },
        { "a VST3 of no known version", [] (const auto& dirs)
          { dirs[0].getChildFile (TestProduct::vst3ModuleInfo()).deleteFile(); },
          { Found::sameVersion, Found::whole, Found::whole } },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.what);
        TemporaryFolder home;
        const auto dirs = installDirsIn (home.folder);
        const std::array<bool, 3> all { true, true, true };
        // The false asks for an install, not an uninstall, as the same argument of BackgroundPass
        // below shows.
        runInstallPass (all, dirs, TestProduct::name(), TestProduct::version(), false, archives);
        test.damage (dirs);

        const auto found = examineFormats (dirs);

        for (size_t f = 0; f < 3; ++f)
            EXPECT_EQ (found[f], test.expected[f]) << f;

        // An install "if needed" works on exactly the formats that are not whole.
        const auto needed = getFormatsNeedingInstall (all, found);

        for (size_t f = 0; f < 3; ++f)
            EXPECT_EQ (needed[f], test.expected[f] != Found::whole) << f;

        // And afterwards each of them is whole.
        runInstallPass (needed, dirs, TestProduct::name(), TestProduct::version(), false, archives);
        // Reinstalling only the needed formats mends every kind of damage above, folders swapped
        // for files included.
        EXPECT_EQ (examineFormats (dirs), (std::array<Found, 3> { Found::whole, Found::whole, Found::whole }));
    }

    // A format not asked for is never needed, even when nothing is installed, and a whole one is
    // skipped: {true, false, true} against {nothing, nothing, whole} gives {true, false, false}.
    EXPECT_EQ (getFormatsNeedingInstall ({ true, false, true }, { Found::nothing, Found::nothing, Found::whole }),
               (std::array<bool, 3> { true, false, false }));
}

TEST (PassAction, NamesWhatEachFormatEndedAs)
{
    using Found = BundleCheck::Found;

    // A processed format whose result is left at its default, which the cases treat as success.
    FormatOutcome ok;
    ok.processed = true;
    FormatOutcome okWasThere = ok;
    // bundleWasThere splits a fresh install from an update, repair or removal; with it set and a
    // whole bundle found before, the action is still installed.
    okWasThere.bundleWasThere = true;
    FormatOutcome failed = ok;
    failed.result = juce::Result::fail ("disk full while writing " + TestProduct::lv2Library());
    FormatOutcome stopped = failed;
    // Stopped is built on a failed result, and the cases expect stopped to win over failed.
    stopped.stopped = true;

    struct Case
    {
        const FormatOutcome& outcome;
        bool uninstall;
        Found before;
        const char* action;
        bool changed;
    };

    // Only installed, updated, repaired and removed count as a change to the disk; an uninstall
    // where no bundle was there is absent and changes nothing.
    const Case cases[] {
        { ok, false, Found::nothing, "installed", true },
        { okWasThere, false, Found::whole, "installed", true },
        { okWasThere, false, Found::otherVersion, "updated", true },
        { okWasThere, false, Found::sameVersion, "repaired", true },
        { okWasThere, true, Found::nothing, "removed", true },
        { ok, true, Found::nothing, "absent", false },
        { failed, false, Found::otherVersion, "failed", false },
        { failed, true, Found::nothing, "failed", false },
        { stopped, false, Found::otherVersion, "stopped", false },
        { stopped, true, Found::nothing, "stopped", false },
    };

    for (const auto& test : cases)
    {
        const auto action = getAction (test.outcome, test.uninstall, test.before);
        EXPECT_EQ (getActionName (action), test.action);
        EXPECT_EQ (changedDisk (action), test.changed) << test.action;
    }

    // No case yields unchanged, so its name and its no-change flag are checked directly.
    EXPECT_EQ (getActionName (PassAction::unchanged), "unchanged");
    EXPECT_FALSE (changedDisk (PassAction::unchanged));
}

TEST (BackgroundPass, SaysAtOnceWhileAFormatWaitsForAnotherInstallerAndWhenItEnds)
{
    TemporaryFolder home;
    const auto dirs = installDirsIn (home.folder);
    ASSERT_TRUE (dirs[0].createDirectory());
    // A second lock on the VST3 bundle in dirs[0], held for the first half of the test, plays the
    // other installer.
    auto otherInstaller = std::make_unique<BundleLock> (dirs[0], TestProduct::bundle (VST3), 0);
    ASSERT_TRUE (otherInstaller->isHeld());

    // VST3 and CLAP are selected and LV2 is not; the pass goes on while the test runs, hence the
    // polling with eventually below.
    BackgroundPass pass ({ true, true, false }, dirs, TestProduct::name(), TestProduct::version(), false, archives);

    ASSERT_TRUE (eventually ([&] { return pass.getWaitingBundles() == juce::StringArray { TestProduct::bundle (VST3) }; }));
    // The wait is reported while it lasts, keyed by bundle name, with a message naming its limit
    // and its cause.
    EXPECT_EQ (pass.getWaits()[TestProduct::bundle (VST3)], "waiting up to 30 s: another installer is working on " + TestProduct::bundle (VST3));

    // CLAP ends on its own while VST3 still waits: its outcome is there before the pass ends.
    ASSERT_TRUE (eventually ([&] { return pass.hasFormatEnded (1); }));
    EXPECT_FALSE (pass.hasFormatEnded (0));
    EXPECT_TRUE (pass.getEndedOutcome (1).result.wasOk());
    EXPECT_FALSE (pass.isFinished());

    // Destroying the lock releases it, which lets the waiting VST3 format go ahead and the pass
    // finish.
    otherInstaller = nullptr;
    ASSERT_TRUE (eventually ([&] { return pass.isFinished(); }));
    EXPECT_TRUE (pass.getWaitingBundles().isEmpty());
    EXPECT_TRUE (pass.hasFormatEnded (0));
    EXPECT_TRUE (pass.getOutcomes()[0].result.wasOk()) << pass.getOutcomes()[0].result.getErrorMessage();
    EXPECT_FALSE (pass.hasFormatEnded (2));
}

TEST (BackgroundPass, AStoppedFormatSaysWhatItEndedAs)
{
    struct Case
    {
        bool uninstall, installedBefore;
        const char* line;
    };

    const Case cases[] {
        { false, true, "VST3 stopped; the old bundle is kept" },
        { false, false, "VST3 stopped; nothing was installed" },
        { true, true, "VST3 stopped; the bundle is kept" },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.line);
        TemporaryFolder home;
        const auto dirs = installDirsIn (home.folder);
        ASSERT_TRUE (dirs[0].createDirectory());

        // Only for the cases with an old bundle: a VST3-only install leaves one in place before
        // the stop.
        if (test.installedBefore)
            runInstallPass ({ true, false, false }, dirs, TestProduct::name(), TestProduct::version(), false, archives);

        // Held by another installer: the pass waits, and the stop ends it there.
        BundleLock otherInstaller (dirs[0], TestProduct::bundle (VST3), 0);
        ASSERT_TRUE (otherInstaller.isHeld());
        BackgroundPass pass ({ true, false, false }, dirs, TestProduct::name(), TestProduct::version(), test.uninstall, archives);
        ASSERT_TRUE (eventually ([&] { return ! pass.getWaitingBundles().isEmpty(); }));
        // The outcome is read straight after this call, so each case expects it to be marked
        // stopped by the time requestStop returns.
        pass.requestStop();

        const auto& outcome = pass.getOutcomes()[0];
        EXPECT_TRUE (outcome.stopped);
        EXPECT_EQ (describeOutcome (0, outcome, test.uninstall, dirs[0]), test.line);
        // A stopped outcome yields the stopped action whatever was found before.
        EXPECT_EQ (getAction (outcome, test.uninstall, BundleCheck::Found::whole), PassAction::stopped);
        // Stopping while waiting leaves the disk as it was: an old bundle is still there, for an
        // uninstall too, and none appears where none was.
        EXPECT_EQ (dirs[0].getChildFile (TestProduct::bundle (VST3)).exists(), test.installedBefore);
    }
}

TEST (JsonText, WritesEveryPathExactlyOrNotAtAll)
{
    struct Case
    {
        const char* what;
        const char* path;
        const char* expectedJson;
    };

    const Case cases[] {
        { "plain", "/home/a/.vst3", "{\n  \"folder\": \"/home/a/.vst3\"\n}\n" },
        { "UTF-8 kept as its bytes", "/srv/caf\xc3\xa9/\xf0\x9f\x8e\xb9", "{\n  \"folder\": \"/srv/caf\xc3\xa9/\xf0\x9f\x8e\xb9\"\n}\n" },
        { "spaces, quotes, backslashes, control characters", "/srv/ a\"b\\c\x01\x07\x7f\n ",
          "{\n  \"folder\": \"/srv/ a\\\"b\\\\c\\u0001\\u0007\\u007f\\u000a \"\n}\n" },
        { "a byte that is not UTF-8", "/home/a/Pl\xfcgins", "{\n  \"folder\": null,\n  \"folderHex\": \"2f686f6d652f612f506cfc67696e73\"\n}\n" },
        { "an overlong slash", "/a\xc0\xaf" "b", "{\n  \"folder\": null,\n  \"folderHex\": \"2f61c0af62\"\n}\n" },
        { "a surrogate", "/a\xed\xa0\x80", "{\n  \"folder\": null,\n  \"folderHex\": \"2f61eda080\"\n}\n" },
        { "cut short", "/a\xe2\x80", "{\n  \"folder\": null,\n  \"folderHex\": \"2f61e280\"\n}\n" },
        { "past U+10FFFF", "/a\xf4\x90\x80\x80", "{\n  \"folder\": null,\n  \"folderHex\": \"2f61f4908080\"\n}\n" },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.what);
        // The path as the settings file or the command line hands it over, from its bytes.
        const juce::File path (Utf8Text::fromBytes (test.path));
        // Building the path from bytes must keep them exactly, or the cases below would test a
        // different path.
        ASSERT_EQ (Utf8Text::toBytes (path), test.path);

        auto* object = new juce::DynamicObject();
        Utf8Text::setPath (*object, "folder", path);
        const auto json = JsonText::write (juce::var (object));
        EXPECT_EQ (json, test.expectedJson);

        // Read back, the document names the same bytes.
        const auto read = juce::JSON::parse (juce::String::fromUTF8 (json.data(), (int) json.size()));
        // For the invalid cases folder is null, so getPath must rebuild the bytes from folderHex;
        // both forms round-trip to the original bytes.
        EXPECT_EQ (Utf8Text::toBytes (Utf8Text::getPath (read, "folder")), test.path);
    }
}

TEST (JsonText, WritesTheOtherValuesAsJson)
{
    auto* inner = new juce::DynamicObject();
    inner->setProperty ("n", 42);
    // 2^40 needs more than 32 bits; it is expected in full as 1099511627776.
    inner->setProperty ("big", (juce::int64) 1 << 40);
    inner->setProperty ("yes", true);
    inner->setProperty ("none", juce::var());
    // Outside a path an invalid byte is not kept: this string is expected with U+FFFD in its
    // place.
    inner->setProperty ("reason", Utf8Text::fromBytes ("bad \xff byte"));

    juce::Array<juce::var> list { juce::var (inner), juce::var ("x") };
    auto* root = new juce::DynamicObject();
    root->setProperty ("list", list);
    root->setProperty ("empty", juce::Array<juce::var>());

    // Nesting indents by two spaces per level, an empty array stays [], and the text ends with a
    // newline.
    EXPECT_EQ (JsonText::write (juce::var (root)),
               "{\n  \"list\": [\n    {\n      \"n\": 42,\n      \"big\": 1099511627776,\n      \"yes\": true,\n"
               "      \"none\": null,\n      \"reason\": \"bad \\ufffd byte\"\n    },\n    \"x\"\n  ],\n  \"empty\": []\n}\n");
}
