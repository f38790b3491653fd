/*
 * Tests how BundleArchive reads a zip's directory and how BundleCheck compares an installed bundle
 * with the zip it came from. Most cases install the same zip with BundleInstaller into a fresh
 * temporary folder, change the installed tree in one way, and then expect BundleCheck::check to
 * report presence, wholeness and an exact list of problems. Damage makes a bundle not whole, while
 * extra files and folders are named but leave it whole. The last test runs the check in a child
 * process under limits, so that reading the tree itself fails, and expects the failure's reason
 * among the problems.
 */
#include <gtest/gtest.h>

#include "ArchiveFixtures.h"
#include "TestHelpers.h"
#include "TreeFixtures.h"
#include "core/archive/BundleArchive.h"
#include "core/install/BundleInstaller.h"
#include "core/status/BundleCheck.h"
#include "core/status/BundleStatus.h"

#include <algorithm>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace
{
    using namespace ArchiveFixtures;

    // One library body shared by every test; the fixed seed gives the same bytes in each run.
    const auto library = noise (40000, 7);

    /** A bundle with a folder only implied by its contents ("presets"), a link and an executable. */
    std::vector<Entry> lv2Entries()
    {
        // The link's target is relative, so it resolves inside the bundle.
        return { folder ("Tavik.lv2/"),
                 file ("Tavik.lv2/manifest.ttl", "<urn:tavik> a lv2:Plugin .\n"),
                 file ("Tavik.lv2/libTavik.so", library, 0755),
                 file ("Tavik.lv2/presets/warm.ttl", "warm\n"),
                 symlinkEntry ("Tavik.lv2/current.ttl", "manifest.ttl") };
    }

    juce::uint32 crcOf (const std::string& bytes)
    {
        // crc32 (0, Z_NULL, 0) gives zlib's starting value, and the result is the CRC-32 a zip
        // stores for each entry.
        return static_cast<juce::uint32> (::crc32 (::crc32 (0L, Z_NULL, 0), reinterpret_cast<const Bytef*> (bytes.data()), static_cast<uInt> (bytes.size())));
    }

    /** In place: the file keeps its mode. */
    bool flipFirstByte (const juce::File& f)
    {
        juce::MemoryBlock bytes;
        f.loadFileAsData (bytes);
        // XOR with a nonzero value always changes the byte, so the size stays the same and only
        // the content differs.
        const char flipped = static_cast<char> (bytes[0] ^ 0x5a);
        // O_WRONLY without O_TRUNC leaves every other byte as it was.
        const auto fd = ::open (f.getFullPathName().toRawUTF8(), O_WRONLY);
        const auto written = fd >= 0 && ::pwrite (fd, &flipped, 1, 0) == 1;

        if (fd >= 0)
            ::close (fd);

        return written;
    }
}

TEST (BundleArchive, TheDirectoryGivesKindsSizesCrcsAndModesWithImpliedFoldersFirst)
{
    const auto zip = makeZip (lv2Entries());
    std::vector<BundleArchive::Entry> entries;
    ASSERT_TRUE (BundleArchive::readEntries (zip.getData(), zip.getSize(), entries).wasOk());

    std::vector<juce::String> paths;

    for (const auto& e : entries)
        paths.push_back (e.path);

    // The implied folder "Tavik.lv2/presets" comes right before its first file; otherwise the
    // order is the archive's.
    const std::vector<juce::String> expected { "Tavik.lv2", "Tavik.lv2/manifest.ttl", "Tavik.lv2/libTavik.so", "Tavik.lv2/presets",
                                               "Tavik.lv2/presets/warm.ttl", "Tavik.lv2/current.ttl" };
    EXPECT_EQ (paths, expected);

    EXPECT_EQ (entries[2].kind, BundleArchive::Kind::file);
    EXPECT_EQ (entries[2].size, (juce::int64) library.size());
    EXPECT_EQ (entries[2].crc, crcOf (library));
    EXPECT_EQ (entries[2].mode, 0755);
    EXPECT_EQ (entries[0].kind, BundleArchive::Kind::folder);
    EXPECT_EQ (entries[3].kind, BundleArchive::Kind::folder);
    EXPECT_EQ (entries[3].mode, -1) << "an implied folder has no mode of its own";
    EXPECT_EQ (entries[5].kind, BundleArchive::Kind::link);
    // A link's crc is the CRC of its target text.
    EXPECT_EQ (entries[5].crc, crcOf ("manifest.ttl"));

    // Only regular files count toward the unpacked size: the library, manifest.ttl's text and the
    // 5 bytes of "warm\n". Folders and the link add nothing.
    EXPECT_EQ (BundleArchive::getUnpackedSize (zip.getData(), zip.getSize()),
               (juce::int64) (library.size() + std::string ("<urn:tavik> a lv2:Plugin .\n").size() + 5));

    // Cut short: the end record is gone.
    EXPECT_TRUE (BundleArchive::readEntries (zip.getData(), zip.getSize() - 10, entries).failed());
    // The result is 0 when the directory cannot be read.
    EXPECT_EQ (BundleArchive::getUnpackedSize (zip.getData(), zip.getSize() - 10), 0);
}

TEST (BundleCheck, FindsEachKindOfDamage)
{
    // whole is the verdict the case expects, and problems is the exact list in its exact order.
    struct Case
    {
        const char* what;
        std::function<bool (const juce::File& bundle)> damage;
        bool whole;
        juce::StringArray problems;
    };

    // The library's byte count, used in the truncation message.
    const auto size = juce::String ((int) library.size());

    const Case cases[] {
        { "untouched", [] (const juce::File&) { return true; }, true, {} },
        { "a file deleted", [] (const juce::File& b) { return b.getChildFile ("libTavik.so").deleteFile(); },
          false, { "missing Tavik.lv2/libTavik.so" } },
        { "a file truncated", [] (const juce::File& b) { return ::truncate (b.getChildFile ("libTavik.so").getFullPathName().toRawUTF8(), 0) == 0; },
          false, { "different size Tavik.lv2/libTavik.so (0 bytes, expected " + size + ")" } },
        { "same size, other bytes", [] (const juce::File& b) { return flipFirstByte (b.getChildFile ("libTavik.so")); },
          false, { "different content Tavik.lv2/libTavik.so" } },
        { "mode changed", [] (const juce::File& b) { return ::chmod (b.getChildFile ("libTavik.so").getFullPathName().toRawUTF8(), 0644) == 0; },
          false, { "different mode Tavik.lv2/libTavik.so (0644, expected 0755)" } },
        { "an extra file alone does not damage", [] (const juce::File& b) { return b.getChildFile ("notes.txt").replaceWithText ("mine"); },
          true, { "extra file Tavik.lv2/notes.txt" } },
        { "an extra folder is named once, not its contents", [] (const juce::File& b) { return b.getChildFile ("mine/a/b.txt").create().wasOk(); },
          true, { "extra folder Tavik.lv2/mine" } },
        { "a link pointing elsewhere, same length", [] (const juce::File& b)
          {
              // "manifest.xyz" is as long as "manifest.ttl", so the link's size matches and only
              // the CRC of its target tells them apart.
              const auto link = b.getChildFile ("current.ttl").getFullPathName();
              return ::unlink (link.toRawUTF8()) == 0 && ::symlink ("manifest.xyz", link.toRawUTF8()) == 0;
          },
          false, { "different content Tavik.lv2/current.ttl" } },
        // Not followed: hosts would read what it points to, which is not what was installed.
        { "a folder replaced by a link to a copy of it", [] (const juce::File& b)
          {
              // The copy sits beside the bundle rather than inside it, so it is not reported as
              // extra. Because the link at presets is not followed, warm.ttl counts as missing.
              const auto copy = b.getSiblingFile ("presets-copy");
              return b.getChildFile ("presets").copyDirectoryTo (copy) && b.getChildFile ("presets").deleteRecursively()
                     && ::symlink (copy.getFullPathName().toRawUTF8(), b.getChildFile ("presets").getFullPathName().toRawUTF8()) == 0;
          },
          false, { "different kind Tavik.lv2/presets (a link, expected a folder)", "missing Tavik.lv2/presets/warm.ttl" } },
        { "damage and an extra file: the damage first", [] (const juce::File& b)
          { return b.getChildFile ("aaa.txt").replaceWithText ("x") && b.getChildFile ("manifest.ttl").deleteFile(); },
          false, { "missing Tavik.lv2/manifest.ttl", "extra file Tavik.lv2/aaa.txt" } },
    };

    const auto zip = makeZip (lv2Entries());

    // Each case gets a fresh install of the same zip, so damage from one case never reaches
    // another.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryFolder temp;
        ASSERT_TRUE (BundleInstaller::install (zip.getData(), zip.getSize(), temp.folder, "Tavik.lv2").wasOk());
        const auto bundle = temp.folder.getChildFile ("Tavik.lv2");
        // ASSERT, so a damage step that fails is not mistaken for a check that found nothing.
        ASSERT_TRUE (c.damage (bundle));

        const auto report = BundleCheck::check (zip.getData(), zip.getSize(), bundle);

        // Every case leaves the bundle's folder in place, so present stays true.
        EXPECT_TRUE (report.present);
        EXPECT_EQ (report.whole, c.whole);
        EXPECT_EQ (report.problems, c.problems) << report.problems.joinIntoString ("; ");
    }
}

TEST (BundleCheck, ASingleFileBundleALinkedBundleAndNone)
{
    const auto plugin = noise (5000, 3);
    const auto zip = makeZip ({ file ("Tavik.clap", plugin, 0755) });
    TemporaryFolder temp;
    const auto bundle = temp.folder.getChildFile ("Tavik.clap");
    // A lambda, so each call checks the disk as the steps so far have left it. The steps below
    // depend on their order.
    const auto check = [&] { return BundleCheck::check (zip.getData(), zip.getSize(), bundle); };

    EXPECT_FALSE (check().present) << "nothing installed";

    ASSERT_TRUE (BundleInstaller::install (zip.getData(), zip.getSize(), temp.folder, "Tavik.clap").wasOk());
    EXPECT_TRUE (check().whole);

    // Hosts follow a link standing at the bundle's path, and so does the check.
    const auto elsewhere = temp.folder.getChildFile ("elsewhere/Tavik.clap");
    ASSERT_TRUE (elsewhere.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (bundle.moveFileTo (elsewhere));
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), bundle.getFullPathName().toRawUTF8()), 0);
    EXPECT_TRUE (check().whole) << check().problems.joinIntoString ("; ");

    // The file is truncated through elsewhere, which shows the check reads what the link points
    // to.
    ASSERT_EQ (::truncate (elsewhere.getFullPathName().toRawUTF8(), 0), 0);
    EXPECT_EQ (check().problems, juce::StringArray ("different size Tavik.clap (0 bytes, expected 5000)"));

    ASSERT_TRUE (elsewhere.deleteFile());
    EXPECT_FALSE (check().present) << "a link to nothing is no bundle";
}

TEST (BundleCheck, ABundleThatCannotBeReadToTheEndIsDamagedWithTheReason)
{
    // make builds the part that cannot be read; problem gives the text expected within one of the
    // reported problems; child sets how the check's child process runs.
    struct Case
    {
        const char* what;
        std::function<bool (const juce::File& bundle)> make;
        std::function<juce::String (const juce::File& bundle)> problem;
        TreeFixtures::ChildOptions child;
        bool needsRoot = false; // to lay out a folder the user running the check does not own
    };

    // The second case gives the child a limit only ten above the descriptors open now, fewer than
    // the 40 nested folders below presets.
    const Case cases[] {
        { "folders nested deeper than a path can name", [] (const juce::File& b) { return TreeFixtures::makeNested (b.getChildFile ("presets"), 19000); },
          [] (const juce::File& b) { return "folders nested too deep in " + b.getChildFile ("presets").getFullPathName(); }, { 0, true } },
        { "a folder opened when no descriptor is left", [] (const juce::File& b) { return TreeFixtures::makeNested (b.getChildFile ("presets"), 40); },
          [] (const juce::File&) { return juce::String ("Too many open files"); }, { static_cast<rlim_t> (TreeFixtures::openDescriptors() + 10), true } },
        { "another user's private folder", [] (const juce::File& b)
          { return b.getChildFile ("presets/theirs/secret.ttl").create().wasOk() && ::chmod (b.getChildFile ("presets/theirs").getFullPathName().toRawUTF8(), 0700) == 0; },
          [] (const juce::File& b) { return "cannot read " + b.getChildFile ("presets/theirs").getFullPathName() + ": Permission denied"; }, { 0, true }, true },
    };

    const auto zip = makeZip (lv2Entries());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // When not run as root, the case is skipped rather than failed.
        if (c.needsRoot && ::getuid() != 0)
            continue;

        TreeFixtures::DeepTemporaryFolder temp;
        ASSERT_TRUE (BundleInstaller::install (zip.getData(), zip.getSize(), temp.folder, "Tavik.lv2").wasOk());
        const auto bundle = temp.folder.getChildFile ("Tavik.lv2");
        ASSERT_TRUE (c.make (bundle));
        // The problem text is worked out in the parent, before the child runs, from the same
        // bundle path.
        const auto problem = c.problem (bundle);

        // Root reads any folder, so the check runs as a user, as people run it.

        const auto said = TreeFixtures::inChild (c.child, [&]() -> std::string
        {
            // This runs inside the child, under its limits.
            const auto report = BundleCheck::check (zip.getData(), zip.getSize(), bundle);
            // Matched with contains rather than equality, since a reported problem may carry more
            // text around the reason.
            const auto named = std::any_of (report.problems.begin(), report.problems.end(),
                                            [&] (const juce::String& p) { return p.contains (problem); });

            // Any other outcome is returned as text, so the failed EXPECT shows what the check
            // said. An empty string means the bundle is present, damaged, and the reason is named.
            if (! report.present || report.whole || ! named)
                return (report.whole ? "whole: " : "damaged: ") + report.problems.joinIntoString ("; ").toStdString();

            return "";
        });

        EXPECT_EQ (said, "");
    }
}
