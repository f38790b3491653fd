/*
 * Tests how Inventory reports a product's plugin bundles on a simulated machine. Each test builds
 * a Machine with a temporary home and root folder and places bundles by unpacking the embedded
 * archives, sometimes rewriting the version they declare. It then calls Inventory::read or
 * readInstalled and checks which copy a host loads, which other copies exist and at what version,
 * and the labels, hints and descriptions. VK_INSTALLER_SYSTEM_ROOT sends system paths to the
 * machine's root folder, and XDG_STATE_HOME gives each machine its own install record. Those
 * variables must be in place before a read, and InstallRecord::noteChanges must run before any
 * read that depends on the record.
 */
#include <gtest/gtest.h>

#include "CoreFixtures.h"
#include "TestHelpers.h"
#include "core/install/BundleInstaller.h"
#include "core/inventory/Inventory.h"
#include "core/state/InstallRecord.h"

#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // One archive per format number, indexed as archives[(size_t) format] by place and by the
    // not-offered test.
    const auto& archives = CoreFixtures::embeddedArchives;

    const Inventory::Product& carriedProduct()
    {
        // A function-local static, so the Product is built once on first use and shared by every
        // test that compares bundle names, URIs or versions against it.
        static const auto product = Inventory::Product::fromArchives (TestProduct::name(), TestProduct::version(), archives);
        return product;
    }

    // The carried bundles' names, and versions around the carried one.
    const auto vst3Bundle = TestProduct::bundle (VST3), clapBundle = TestProduct::bundle (CLAP), lv2Bundle = TestProduct::bundle (LV2);
    // newer and older are built from the carried version, so a case saying newer must win over the
    // carried copy, and a case saying older must lose to it.
    const auto newer = TestProduct::newerVersion(), older = TestProduct::olderVersion();

    /** "~/x" in the home, "/x" under the stand-in for the system's root. */
    struct Machine
    {
        TemporaryHome home;
        TemporaryFolder root;
        // Each machine keeps its own record.
        ScopedVariables state { { { "XDG_STATE_HOME", home.folder.getChildFile (".local/state").getFullPathName().toRawUTF8() } } };

        // A path beginning "~/" goes under the home folder; any other path loses its first
        // character and goes under the root folder, so "/usr/lib/lv2" becomes root/usr/lib/lv2. An
        // empty path gives the root folder itself.
        juce::File at (const juce::String& path) const
        {
            if (path.startsWith ("~/"))
                return home.folder.getChildFile (path.substring (2));

            return root.folder.getChildFile (path.substring (1));
        }
    };

    /** The carried bundle of one format placed at path, telling the version given (VST3 in
        moduleinfo.json, LV2 in its Turtle), or a link to another place's copy.
    */
    struct Placed
    {
        juce::String path;
        // When set, place rewrites the version declared in moduleinfo.json or dsp.ttl. CLAP
        // bundles are left unchanged, because they have no such file.
        juce::String version = {}; // empty: as carried
        // When set, place makes a symlink and unpacks nothing, so the linked copy must come
        // earlier in the same list.
        juce::String linkTo = {};
        // Lets a test see whether a bundle with the carried name, but no manifest, still counts as
        // a copy a host loads.
        bool declaresNothing = false; // an LV2 bundle whose manifest.ttl is gone
    };

    // Fails the current test through ASSERT when any step fails, returning early and leaving any
    // partial placement behind.
    void place (const Machine& machine, int format, const Placed& placed)
    {
        const auto bundle = machine.at (placed.path);
        // The parent folders must exist before either the symlink or the final move can create the
        // bundle there.
        ASSERT_TRUE (bundle.getParentDirectory().createDirectory().wasOk());

        if (placed.linkTo.isNotEmpty())
        {
            // The link target is an absolute path inside this machine, so resolving it stays
            // within the temporary folders.
            ASSERT_EQ (::symlink (machine.at (placed.linkTo).getFullPathName().toRawUTF8(), bundle.getFullPathName().toRawUTF8()), 0);
            return;
        }

        // Unpacked under the carried name, then renamed: a copy is known by what it says, not by its name.
        const auto staging = bundle.getParentDirectory().getChildFile (".staging");
        const auto carried = staging.getChildFile (carriedProduct().getBundleName (format));
        const auto& archive = archives[(size_t) format];
        // The archive is unpacked under the carried bundle name. When the wanted path uses another
        // name, only the move below renames it.
        ASSERT_TRUE (BundleInstaller::install (archive.data, archive.size, staging, carried.getFileName()).wasOk());

        // CLAP is skipped: its file declares no version, so a CLAP copy's version can come only
        // from the install record.
        if (placed.version.isNotEmpty() && format != CLAP)
        {
            // VST3 states its version in its module info and LV2 in dsp.ttl, and
            // TestProduct::sayingVersion rewrites just that statement.
            const auto statement = carried.getChildFile (format == VST3 ? "Contents/Resources/moduleinfo.json" : "dsp.ttl");
            ASSERT_TRUE (statement.replaceWithText (TestProduct::sayingVersion (statement.loadFileAsString(), placed.version)));
        }

        if (placed.declaresNothing)
        {
            ASSERT_TRUE (carried.getChildFile ("manifest.ttl").deleteFile());
        }

        // The move both renames the bundle and puts it in place, so the bundle is found by what it
        // declares and not by its folder name.
        ASSERT_TRUE (carried.moveFileTo (bundle));
        // The now-empty staging folder is removed, so a later place into the same parent starts
        // fresh and nothing extra remains beside the bundle.
        ASSERT_TRUE (staging.deleteRecursively());
    }

    /** The bundle lv2info says an LV2 host loads for the URI; empty when it knows none. */
    juce::String askLv2Info (const juce::String& uri)
    {
        // Runs the lilv command-line tool as an independent check of which bundle an LV2 host
        // would load.
        juce::ChildProcess lv2info;

        // The failure text is returned in place of a path. Comparing it with a real path then
        // fails and shows how to install the tool.
        if (! lv2info.start (juce::StringArray { "lv2info", uri }, juce::ChildProcess::wantStdOut))
            return "lv2info cannot be started (scripts/setup installs lilv-utils)";

        // The "Bundle:" line holds a file URL; converting it through juce::URL gives the local
        // path in the same form Inventory returns.
        for (auto line : juce::StringArray::fromLines (lv2info.readAllProcessOutput()))
            if (line.trim().startsWith ("Bundle:"))
                return juce::URL (line.fromFirstOccurrenceOf ("Bundle:", false, false).trim()).getLocalFile().getFullPathName();

        return {};
    }
}

TEST (Inventory, KnowsCopiesByWhatTheySayAndWhichOneAHostLoads)
{
    // One row is one machine: the bundles placed on it, the folder the installer treats as in use,
    // and what Inventory must report.
    struct Case
    {
        const char* what;
        int format;
        // nullptr unsets LV2_PATH through ScopedVariables, so the default LV2 folders under the
        // machine root apply.
        const char* lv2Path;                 // nullptr: unset
        std::vector<Placed> placed;
        const char* inUse;                   // the folder in use
        // Paths here are machine paths such as "~/a/x.lv2" and are mapped through Machine::at
        // before comparing.
        juce::String hostLoads;              // "" for none
        // Copies outside the in-use folder, mapped to their version; the in-use copy is never
        // listed here.
        std::map<juce::String, juce::String> otherCopies; // path: version
    };

    // Worked example, "three versions": older sits in ~/a, the carried copy in ~/b, which is in
    // use, and newer in ~/c/newer.lv2. The host loads ~/c because the highest version wins, and
    // the other copies are ~/a and ~/c, never ~/b. In the link case, ~/b holds only a link to ~/a,
    // so the host loads ~/a, and no other copy is listed because the target is not counted twice.
    const Case cases[] {
        { "a renamed, newer LV2 bundle in a system folder", LV2, nullptr,
          { { "~/.lv2/" + lv2Bundle }, { "/usr/lib/lv2/vornak-renamed.lv2", newer } },
          "~/.lv2", "/usr/lib/lv2/vornak-renamed.lv2", { { "/usr/lib/lv2/vornak-renamed.lv2", newer } } },
        { "the distribution's multiarch folder comes before /usr/lib/lv2", LV2, nullptr,
          { { "/usr/lib/" VK_MULTIARCH "/lv2/" + lv2Bundle, newer }, { "/usr/lib/lv2/" + lv2Bundle, newer } },
          "~/.lv2", "/usr/lib/" VK_MULTIARCH "/lv2/" + lv2Bundle,
          { { "/usr/lib/" VK_MULTIARCH "/lv2/" + lv2Bundle, newer }, { "/usr/lib/lv2/" + lv2Bundle, newer } } },
        { "three versions of one URI: the highest wherever it is", LV2, "~/a:~/b:~/c",
          { { "~/a/" + lv2Bundle, older }, { "~/b/" + lv2Bundle }, { "~/c/newer.lv2", newer } },
          "~/b", "~/c/newer.lv2", { { "~/a/" + lv2Bundle, older }, { "~/c/newer.lv2", newer } } },
        { "equal versions: the first found", LV2, "~/a:~/b",
          { { "~/a/first.lv2" }, { "~/b/" + lv2Bundle } },
          "~/b", "~/a/first.lv2", { { "~/a/first.lv2", TestProduct::version() } } },
        { "~ in LV2_PATH is the home folder", LV2, "~/.lv2",
          { { "~/.lv2/" + lv2Bundle } }, "~/.lv2", "~/.lv2/" + lv2Bundle, {} },
        { "a link to a copy is that copy, once", LV2, "~/a:~/b",
          { { "~/a/" + lv2Bundle, newer }, { "~/b/" + lv2Bundle, {}, "~/a/" + lv2Bundle } },
          "~/b", "~/a/" + lv2Bundle, {} },
        { "a bundle named as ours that declares nothing is loaded by no host", LV2, "~/.lv2",
          { { "~/.lv2/" + lv2Bundle, {}, {}, true } }, "~/.lv2", "", {} },
        { "VST3 in a vendor sub-folder, found first", VST3, nullptr,
          { { "~/studio/" + vst3Bundle }, { "~/.vst3/Vornak/" + vst3Bundle, older }, { "/usr/lib/vst3/" + vst3Bundle, TestProduct::version() } },
          "~/studio", "~/.vst3/Vornak/" + vst3Bundle,
          { { "~/.vst3/Vornak/" + vst3Bundle, older }, { "/usr/lib/vst3/" + vst3Bundle, TestProduct::version() } } },
        { "VST3 renamed, known by its classes", VST3, nullptr,
          { { "/usr/local/lib/vst3/Delay.vst3", newer } },
          "~/.vst3", "/usr/local/lib/vst3/Delay.vst3", { { "/usr/local/lib/vst3/Delay.vst3", newer } } },
        { "the copy in use found first", VST3, nullptr,
          { { "~/.vst3/" + vst3Bundle }, { "/usr/lib/vst3/" + vst3Bundle, newer } },
          "~/.vst3", "~/.vst3/" + vst3Bundle, { { "/usr/lib/vst3/" + vst3Bundle, newer } } },
        { "CLAP in a vendor sub-folder", CLAP, nullptr,
          { { "~/.clap/Vornak/" + clapBundle }, { "/usr/lib/clap/" + clapBundle } },
          "/usr/local/lib/clap", "~/.clap/Vornak/" + clapBundle,
          { { "~/.clap/Vornak/" + clapBundle, "" }, { "/usr/lib/clap/" + clapBundle, "" } } },
        { "nothing anywhere", CLAP, nullptr, {}, "~/.clap", "", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh Machine per case gives new temporary folders and a new state folder, so no
        // bundle or record carries over between rows.
        Machine machine;

        for (const auto& placed : c.placed)
            place (machine, c.format, placed);

        // Set after placing and before reading. CLAP_PATH is unset so only the default CLAP
        // folders are searched.
        const ScopedVariables variables ({ { "VK_INSTALLER_SYSTEM_ROOT", machine.root.folder.getFullPathName().toRawUTF8() },
                                           // Left as written: expanding "~" is the reader's work.
                                           { "LV2_PATH", c.lv2Path },
                                           { "CLAP_PATH", nullptr } });

        // The in-use folder is read as a machine path, so "~/b" means the home folder's b.
        const auto state = Inventory::read (carriedProduct(), c.format, machine.at (c.inUse));
        // An empty expectation is compared with an empty string rather than mapped, since
        // Machine::at ("") would give the root folder's path.
        EXPECT_EQ (state.hostLoads.getFullPathName(), c.hostLoads.isEmpty() ? juce::String() : machine.at (c.hostLoads).getFullPathName());

        // Both sides become path-to-version maps, so the order in which Inventory lists other
        // copies does not matter.
        std::map<juce::String, juce::String> copies;

        for (const auto& copy : state.otherCopies)
            copies[copy.bundle.getFullPathName()] = copy.version;

        std::map<juce::String, juce::String> expected;

        for (const auto& [path, version] : c.otherCopies)
            expected[machine.at (path).getFullPathName()] = version;

        EXPECT_EQ (copies, expected);

        // The judge of what an LV2 host loads, with the same folders.
        if (c.format == LV2 && c.lv2Path != nullptr)
        {
            EXPECT_EQ (askLv2Info (carriedProduct().getLv2Uris()[0]), state.hostLoads.getFullPathName());
        }
    }
}

TEST (Inventory, SaysWhatHostsDoWithEachCopy)
{
    // A version below older, so the copy under ~/old is the lowest of the three VST3 copies.
    const auto oldest = TestProduct::olderVersion (older);
    Machine machine;
    place (machine, LV2, { "~/.lv2/" + lv2Bundle });
    place (machine, LV2, { "/usr/lib/lv2/vornak-renamed.lv2", newer });
    place (machine, LV2, { "/usr/local/lib/lv2/" + lv2Bundle, older });
    place (machine, VST3, { "~/studio/" + vst3Bundle });
    place (machine, VST3, { "~/.vst3/Vornak/" + vst3Bundle, older });
    place (machine, VST3, { "~/old/" + vst3Bundle, oldest });

    // This installer placed the old one, where no host looks.
    InstallRecord::Change placed;
    placed.format = VST3;
    placed.bundle = machine.at ("~/old/" + vst3Bundle);
    placed.succeeded = true;
    ASSERT_TRUE (InstallRecord::noteChanges (TestProduct::name(), oldest, { placed }).wasOk());

    // And, as the record says (a system-wide run's, or one planted), the system folder's: an
    // uninstall everywhere of this user's leaves it, and the status must not promise otherwise.
    placed.format = LV2;
    placed.bundle = machine.at ("/usr/local/lib/lv2/" + lv2Bundle);
    ASSERT_TRUE (InstallRecord::noteChanges (TestProduct::name(), older, { placed }).wasOk());

    // LV2_PATH is unset so the default folders apply, and /usr/lib/lv2 and /usr/local/lib/lv2
    // under the root are searched.
    const ScopedVariables variables ({ { "VK_INSTALLER_SYSTEM_ROOT", machine.root.folder.getFullPathName().toRawUTF8() },
                                       { "LV2_PATH", nullptr } });
    const auto at = [&] (const juce::String& path) { return machine.at (path).getFullPathName(); };

    // The in-use ~/.lv2 holds the carried version, but the renamed newer copy in /usr/lib/lv2 is
    // the one a host loads.
    const auto lv2 = Inventory::read (carriedProduct(), LV2, machine.at ("~/.lv2"));
    EXPECT_EQ (lv2.getLabel(), "v" + TestProduct::version() + " INSTALLED") << "its version read from its Turtle";
    EXPECT_EQ (lv2.getLabel (Inventory::Wording::window), "INSTALLED");
    // The first line says which copy is loaded. The second gives the LV2 loading rule and says why
    // an uninstall everywhere leaves a copy in a system folder.
    const juce::StringArray lv2Lines { "an LV2 host loads " + at ("/usr/lib/lv2/vornak-renamed.lv2") + " (v" + newer + "), not this one",
                                                            "also in " + at ("/usr/local/lib/lv2/" + lv2Bundle) + " (v" + older + "): not loaded, LV2 hosts take the highest version and the first found of equal ones; --uninstall lv2 --everywhere leaves it: in a system folder" };
    EXPECT_EQ (lv2.describe (carriedProduct()), lv2Lines);
    // The hint names the folder of the loaded copy, not the bundle itself.
    EXPECT_EQ (lv2.getHint (carriedProduct()), "Hosts load the copy in " + at ("/usr/lib/lv2") + " instead");

    const auto vst3 = Inventory::read (carriedProduct(), VST3, machine.at ("~/studio"));
    // ~/studio is not a standard VST3 folder, so the first line says hosts find it only through
    // their own settings.
    const juce::StringArray vst3Lines { "hosts find " + at ("~/studio/" + vst3Bundle) + " only if their own settings name " + at ("~/studio"),
                                                             "also in " + at ("~/.vst3/Vornak/" + vst3Bundle) + " (v" + older + "): found first by VST3 hosts",
                                                             "also in " + at ("~/old/" + vst3Bundle) + " (v" + oldest + "): left by an earlier install; --uninstall vst3 --everywhere removes it" };
    EXPECT_EQ (vst3.describe (carriedProduct()), vst3Lines);
    // Two other copies: the vendor sub-folder copy first, then the recorded ~/old copy, which is
    // checked at index 1.
    ASSERT_EQ (vst3.otherCopies.size(), 2u);
    EXPECT_EQ (vst3.otherCopies[1].origin, InstallRecord::earlierInstall);
    EXPECT_TRUE (vst3.otherCopies[1].recorded);

    // Nothing in use: no "not this one", and no "instead".
    const auto none = Inventory::read (carriedProduct(), LV2, machine.at ("~/elsewhere"));
    EXPECT_EQ (none.getLabel(), "NOT INSTALLED");
    EXPECT_TRUE (none.describe (carriedProduct()).contains ("an LV2 host loads " + at ("/usr/lib/lv2/vornak-renamed.lv2") + " (v" + newer + ")"))
        << none.describe (carriedProduct()).joinIntoString ("\n");
    EXPECT_EQ (none.getHint (carriedProduct()), "Hosts load the copy in " + at ("/usr/lib/lv2"));

    // A record that cannot be read is said, as a pass says it: the copies it named go unnamed.
    ASSERT_TRUE (InstallRecord::getRecordFile (TestProduct::name()).replaceWithText ("{ \"formats\": ["));
    const auto unread = Inventory::read (carriedProduct(), VST3, machine.at ("~/studio"));
    // The parse failure becomes one note, carried into describe, instead of failing the read.
    ASSERT_EQ (unread.notes.size(), 1) << unread.notes.joinIntoString ("\n");
    EXPECT_TRUE (unread.notes[0].startsWith ("the record of installed copies could not be read (not valid JSON: ")) << unread.notes[0];
    EXPECT_TRUE (unread.notes[0].endsWith ("): copies placed earlier may be missing here")) << unread.notes[0];
    EXPECT_TRUE (unread.describe (carriedProduct()).contains (unread.notes[0]));
    // vst3 was read before the record was broken, so it has no notes.
    EXPECT_TRUE (vst3.notes.isEmpty()) << "a record that was read is no note";
}

TEST (Inventory, OneRuleForWholeAndOnlyForTheCarriedVersion)
{
    Machine machine;
    // Only the system root is set; LV2_PATH and CLAP_PATH keep whatever the process already has.
    const ScopedVariables variables (std::map<std::string, const char*> { { "VK_INSTALLER_SYSTEM_ROOT", machine.root.folder.getFullPathName().toRawUTF8() } });
    // One install folder per format inside the home folder, indexed by format number like the
    // archives.
    const auto dirs = CoreFixtures::installDirsIn (machine.home.folder);

    // Each format gets an unchanged bundle under its carried name, so each must start as whole and
    // current.
    for (int format = 0; format < 3; ++format)
        place (machine, format, { "~/" + dirs[(size_t) format].getFileName() + "/" + carriedProduct().getBundleName (format) });

    // The lambda reads again on every call, so each check below sees the files as they are at that
    // point.
    const auto state = [&] (int format) { return Inventory::readInstalled (carriedProduct(), format, dirs[(size_t) format]); };

    for (int format = 0; format < 3; ++format)
    {
        EXPECT_TRUE (state (format).isWholeAndCurrent()) << format << state (format).problems.joinIntoString ("; ");
        EXPECT_EQ (state (format).getFound(), BundleCheck::Found::whole);
    }

    // A change that keeps every size is still damage.
    const auto so = dirs[0].getChildFile (TestProduct::vst3Binary());
    // One byte at offset 100 is flipped in place: the file keeps its size, but its content no
    // longer matches the archive.
    const auto fd = ::open (so.getFullPathName().toRawUTF8(), O_RDWR);
    char byte = 0;
    // Assumes the binary is longer than 100 bytes; the ASSERT stops the test if the read comes
    // back short.
    ASSERT_EQ (::pread (fd, &byte, 1, 100), 1);
    byte ^= 1;
    ASSERT_EQ (::pwrite (fd, &byte, 1, 100), 1);
    ::close (fd);
    EXPECT_EQ (state (VST3).getLabel(), "v" + TestProduct::version() + " DAMAGED");
    EXPECT_EQ (state (VST3).getLabel (Inventory::Wording::window), "v" + TestProduct::version() + " NEEDS REPAIR");
    // The problem names the changed file, and the hint repeats it after the repair prompt.
    EXPECT_EQ (state (VST3).problems, juce::StringArray ("different content " + TestProduct::vst3Binary()));
    EXPECT_EQ (state (VST3).getHint (carriedProduct()), "Select to repair VST3: different content " + TestProduct::vst3Binary());
    // The version still matches the carried one, so the bundle is found as the same version but is
    // no longer whole.
    EXPECT_EQ (state (VST3).getFound(), BundleCheck::Found::sameVersion);

    // Another version is not this archive's: not compared, not damaged.
    const auto dsp = dirs[2].getChildFile (lv2Bundle + "/dsp.ttl");
    // A newer declared version leaves whole unset: only a bundle of the carried version is
    // compared with the archive.
    ASSERT_TRUE (dsp.replaceWithText (TestProduct::sayingVersion (dsp.loadFileAsString(), newer)));
    EXPECT_EQ (state (LV2).installedVersion, newer);
    EXPECT_FALSE (state (LV2).whole.has_value());
    EXPECT_EQ (state (LV2).getLabel(), "v" + newer + " INSTALLED");
    EXPECT_EQ (state (LV2).getFound(), BundleCheck::Found::otherVersion);

    const auto info = dirs[0].getChildFile (TestProduct::vst3ModuleInfo());
    // Declaring an older version makes the VST3 copy need an update, and this replaces the damage
    // label.
    ASSERT_TRUE (info.replaceWithText (TestProduct::sayingVersion (info.loadFileAsString(), older)));
    EXPECT_EQ (state (VST3).getLabel(), "v" + older + " NEEDS UPDATE");
    EXPECT_TRUE (state (VST3).needsUpdate());

    // A CLAP file tells nothing of itself: the record's version counts.
    InstallRecord::Change placed;
    placed.format = CLAP;
    placed.bundle = dirs[1].getChildFile (clapBundle);
    placed.succeeded = true;
    ASSERT_TRUE (InstallRecord::noteChanges (TestProduct::name(), older, { placed }).wasOk());
    EXPECT_EQ (state (CLAP).installedVersion, older);
    EXPECT_EQ (state (CLAP).getLabel(), "v" + older + " NEEDS UPDATE");
    // The window wording skips the recorded version and shows only INSTALLED.
    EXPECT_EQ (state (CLAP).getLabel (Inventory::Wording::window), "INSTALLED") << "the window shows only what a bundle says of itself";
}

TEST (Inventory, AFormatTheProductDoesNotComeInIsNotOfferedAndItsEarlierCopiesOnlyRemoved)
{
    Machine machine;
    const ScopedVariables variables (std::map<std::string, const char*> { { "VK_INSTALLER_SYSTEM_ROOT", machine.root.folder.getFullPathName().toRawUTF8() } });
    const auto dirs = CoreFixtures::installDirsIn (machine.home.folder);

    // The build packs an archive of no bytes for each format the payload lacks.
    auto shipped = archives;
    shipped[(size_t) VST3].size = 0;
    shipped[(size_t) CLAP].size = 0;
    const auto product = Inventory::Product::fromArchives (carriedProduct().name, carriedProduct().version, shipped);
    EXPECT_FALSE (product.ships (VST3));
    EXPECT_TRUE (product.ships (LV2));

    // An earlier release's VST3 copy, older than the product; no CLAP copy at all.
    place (machine, VST3, { "~/.vst3/" + vst3Bundle, older });
    place (machine, LV2, { "~/.lv2/" + lv2Bundle });

    // VST3 is read in its usual folder, where the older copy from an earlier release was placed.
    const auto vst3 = Inventory::read (product, VST3, dirs[(size_t) VST3]);
    EXPECT_FALSE (vst3.offered);
    EXPECT_TRUE (vst3.installed);
    EXPECT_EQ (vst3.installedVersion, older);
    // With nothing shipped for VST3, an older copy does not need an update, and there is no
    // archive to check it against.
    EXPECT_FALSE (vst3.needsUpdate()) << "nothing here can update it";
    EXPECT_FALSE (vst3.whole.has_value()) << "there is no archive to compare it with";
    EXPECT_EQ (vst3.getLabel(), "v" + older + " INSTALLED");
    EXPECT_EQ (vst3.getLabel (Inventory::Wording::window), "NOT OFFERED");
    EXPECT_EQ (vst3.getHint (product), TestProduct::name() + " has no VST3 version");
    // The description still offers removal of the existing copy, though the format is no longer
    // offered.
    EXPECT_EQ (vst3.describe (product)[0], TestProduct::name() + " has no VST3 version; --uninstall vst3 removes the copy in this folder");

    // With neither an offer nor a copy, both wordings say NOT OFFERED and the description is a
    // single line.
    const auto clap = Inventory::read (product, CLAP, dirs[(size_t) CLAP]);
    EXPECT_FALSE (clap.installed);
    EXPECT_EQ (clap.getLabel(), "NOT OFFERED");
    EXPECT_EQ (clap.getLabel (Inventory::Wording::window), "NOT OFFERED");
    EXPECT_EQ (clap.describe (product), juce::StringArray (TestProduct::name() + " has no CLAP version"));

    const auto lv2 = Inventory::read (product, LV2, dirs[(size_t) LV2]);
    EXPECT_TRUE (lv2.offered);
    EXPECT_TRUE (lv2.isWholeAndCurrent()) << "the formats it comes in are read as ever";
}
