/*
 * Checks which folders HostFolders says plugin hosts search for each format, how the LV2_PATH and
 * CLAP_PATH variables change that list, and whether hosts will see a given install folder. Each
 * case runs inside a temporary home and a temporary system root, and its variables are set through
 * a ScopedVariables that lasts one loop iteration. describe turns the returned places into "origin
 * path" lines with the root shown as ROOT and the home as ~, so the expected lists read the same
 * on any machine and also fix the search order.
 */
#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "core/status/HostFolders.h"
#include "window/look/Constants.h"

#include <cstdlib>
#include <map>
#include <optional>

#include <unistd.h>

namespace
{
    // The root's path is replaced before the home's, and the order of places is kept, so comparing
    // whole arrays also checks the order in which hosts search.
    juce::StringArray describe (const std::vector<HostFolders::Place>& places, const juce::File& home, const juce::File& root)
    {
        juce::StringArray lines;

        for (const auto& p : places)
            lines.add (p.origin + " " + p.folder.getFullPathName().replace (root.getFullPathName(), "ROOT").replace (home.getFullPathName(), "~"));

        return lines;
    }
}

TEST (HostFolders, ThePlacesOfEachFormatAndWhatTheVariablesChange)
{
    TemporaryHome home;
    TemporaryFolder root;
    const auto studio = root.folder.getChildFile ("studio").getFullPathName().toStdString();
    const auto shared = root.folder.getChildFile ("shared").getFullPathName().toStdString();
    // The "::" gives an empty item, "relative/lv2" a relative one, and studio appears twice, so
    // one value covers skipping empty items, skipping relative items and naming repeats once.
    const auto both = studio + "::relative/lv2:" + shared + ":" + studio;

    struct Case
    {
        const char* what;
        int format;
        const char* lv2Path;
        const char* clapPath;
        juce::StringArray places;
    };

    const juce::StringArray vst3 { "homeFolder ~/.vst3", "systemFolder ROOT/usr/lib/vst3", "systemFolder ROOT/usr/local/lib/vst3",
                                   "systemFolder ROOT/usr/lib64/vst3" };
    const juce::StringArray lv2 { "homeFolder ~/.lv2", "systemFolder ROOT/usr/lib/" VK_MULTIARCH "/lv2", "systemFolder ROOT/usr/lib/lv2",
                                  "systemFolder ROOT/usr/local/lib/lv2", "systemFolder ROOT/usr/lib64/lv2" };
    // Mixes "~/", a bare "~", a $NAME, "~user" and an absolute path; the LV2 case expects the
    // first three expanded, "~user" dropped and the absolute studio path kept.
    const auto tilde = "~/mine:~:$VK_TEST_STUDIO/lv2:~user/lv2:" + studio;

    const Case cases[] {
        { "VST3", VST3, nullptr, nullptr, vst3 },
        { "CLAP", CLAP, nullptr, nullptr, { "homeFolder ~/.clap", "systemFolder ROOT/usr/lib/clap", "systemFolder ROOT/usr/lib64/clap" } },
        { "LV2: the distribution's multiarch folder after the home folder", LV2, nullptr, nullptr, lv2 },
        { "CLAP_PATH comes first; empty and relative items are skipped, repeats named once", CLAP, nullptr, both.c_str(),
          { "CLAP_PATH ROOT/studio", "CLAP_PATH ROOT/shared", "homeFolder ~/.clap", "systemFolder ROOT/usr/lib/clap", "systemFolder ROOT/usr/lib64/clap" } },
        { "LV2_PATH replaces the defaults", LV2, both.c_str(), nullptr, { "LV2_PATH ROOT/studio", "LV2_PATH ROOT/shared" } },
        // As LV2 hosts read it; "~user" is no home of this user's, so it stays relative and is skipped.
        { "LV2_PATH with ~ and $NAME expanded", LV2, tilde.c_str(), nullptr,
          { "LV2_PATH ~/mine", "LV2_PATH ~", "LV2_PATH ROOT/studio/lv2", "LV2_PATH ROOT/studio" } },
        { "CLAP_PATH is taken as written", CLAP, nullptr, "~/mine",
          { "homeFolder ~/.clap", "systemFolder ROOT/usr/lib/clap", "systemFolder ROOT/usr/lib64/clap" } },
        { "an empty LV2_PATH is none", LV2, "", nullptr, lv2 },
        { "LV2_PATH changes nothing for VST3", VST3, both.c_str(), both.c_str(), vst3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // nullptr and "" are given as separate cases: compare "VST3" with "an empty LV2_PATH is
        // none", which both expect the default list.
        const ScopedVariables variables ({ { "VK_INSTALLER_SYSTEM_ROOT", root.folder.getFullPathName().toRawUTF8() },
                                           { "LV2_PATH", c.lv2Path }, { "CLAP_PATH", c.clapPath }, { "VK_TEST_STUDIO", studio.c_str() } });
        // A variable for one format must not leak into another: the last case sets both variables
        // and still expects the plain VST3 list.
        EXPECT_EQ (describe (HostFolders::getPlaces (c.format), home.folder, root.folder), c.places);
    }
}

TEST (HostFolders, VisibleToHostsComparesRealPaths)
{
    TemporaryHome home;
    TemporaryFolder root;
    const auto lv2 = home.folder.getChildFile (".lv2");
    const auto studio = root.folder.getChildFile ("studio");
    const auto linkToLv2 = root.folder.getChildFile ("link-to-lv2");
    ASSERT_TRUE (lv2.createDirectory().wasOk() && studio.createDirectory().wasOk());
    // The link points at ~/.lv2 from outside the home, so the cases can show that folders are
    // compared after links are resolved, not by their written paths.
    ASSERT_EQ (::symlink (lv2.getFullPathName().toRawUTF8(), linkToLv2.getFullPathName().toRawUTF8()), 0);
    const auto studioPath = studio.getFullPathName().toStdString();

    struct Case
    {
        const char* what;
        const char* lv2Path;
        juce::File folder;
        juce::String whyNot; // empty: visible
    };

    const Case cases[] {
        { "~/.lv2 without LV2_PATH", nullptr, lv2, {} },
        { "~/.lv2 through a link to it", nullptr, linkToLv2, {} },
        { "~/.lv2 with LV2_PATH naming another folder", studioPath.c_str(), lv2,
          "hosts that read LV2_PATH will not find " + lv2.getFullPathName() + "/Tavik.lv2" },
        { "the folder LV2_PATH names", studioPath.c_str(), studio, {} },
        { "a folder of the user's choosing", nullptr, studio,
          "hosts find " + studio.getFullPathName() + "/Tavik.lv2 only if their own settings name " + studio.getFullPathName() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const ScopedVariables variables ({ { "VK_INSTALLER_SYSTEM_ROOT", root.folder.getFullPathName().toRawUTF8() }, { "LV2_PATH", c.lv2Path } });
        // The two calls must agree: an empty reason from describeInvisibility means
        // isVisibleToHosts is true.
        EXPECT_EQ (HostFolders::isVisibleToHosts (LV2, c.folder), c.whyNot.isEmpty());
        EXPECT_EQ (HostFolders::describeInvisibility (LV2, c.folder, "Tavik.lv2"), c.whyNot);
    }

    // A link in the variable counts as well.
    const ScopedVariables variables (std::map<std::string, const char*> { { "LV2_PATH", linkToLv2.getFullPathName().toRawUTF8() } });
    // LV2_PATH names only the link, yet ~/.lv2 itself counts as visible, so the items in the
    // variable are resolved as well.
    EXPECT_TRUE (HostFolders::isVisibleToHosts (LV2, lv2));
}
