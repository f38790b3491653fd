#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "core/state/InstallRecord.h"
#include "core/status/HostFolders.h"
#include "window/look/Constants.h"

#include <cstdlib>
#include <map>
#include <optional>

#include <unistd.h>

namespace
{
    /** Sets (or, with nullptr, unsets) environment variables for the life of the object. */
    struct ScopedVariables
    {
        explicit ScopedVariables (const std::map<std::string, const char*>& values)
        {
            for (const auto& [name, value] : values)
            {
                const auto* old = std::getenv (name.c_str());
                previous[name] = old != nullptr ? std::optional<std::string> (old) : std::nullopt;

                if (value != nullptr)
                    setenv (name.c_str(), value, 1);
                else
                    unsetenv (name.c_str());
            }
        }

        ~ScopedVariables()
        {
            for (const auto& [name, value] : previous)
            {
                if (value.has_value())
                    setenv (name.c_str(), value->c_str(), 1);
                else
                    unsetenv (name.c_str());
            }
        }

        std::map<std::string, std::optional<std::string>> previous;
    };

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
    const auto both = studio + "::relative/lv2:" + shared + ":" + studio;

    struct Case
    {
        const char* what;
        int format;
        const char* lv2Path;
        const char* clapPath;
        juce::StringArray places;
    };

    const Case cases[] {
        { "VST3", VST3, nullptr, nullptr, { "homeFolder ~/.vst3", "systemFolder ROOT/usr/lib/vst3", "systemFolder ROOT/usr/local/lib/vst3" } },
        { "CLAP", CLAP, nullptr, nullptr, { "homeFolder ~/.clap", "systemFolder ROOT/usr/lib/clap" } },
        { "LV2", LV2, nullptr, nullptr, { "homeFolder ~/.lv2", "systemFolder ROOT/usr/lib/lv2", "systemFolder ROOT/usr/local/lib/lv2" } },
        { "CLAP_PATH comes first; empty and relative items are skipped, repeats named once", CLAP, nullptr, both.c_str(),
          { "CLAP_PATH ROOT/studio", "CLAP_PATH ROOT/shared", "homeFolder ~/.clap", "systemFolder ROOT/usr/lib/clap" } },
        { "LV2_PATH replaces the defaults", LV2, both.c_str(), nullptr, { "LV2_PATH ROOT/studio", "LV2_PATH ROOT/shared" } },
        { "an empty LV2_PATH is none", LV2, "", nullptr, { "homeFolder ~/.lv2", "systemFolder ROOT/usr/lib/lv2", "systemFolder ROOT/usr/local/lib/lv2" } },
        { "LV2_PATH changes nothing for VST3", VST3, both.c_str(), both.c_str(),
          { "homeFolder ~/.vst3", "systemFolder ROOT/usr/lib/vst3", "systemFolder ROOT/usr/local/lib/vst3" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const ScopedVariables variables ({ { "VK_INSTALLER_SYSTEM_ROOT", root.folder.getFullPathName().toRawUTF8() },
                                           { "LV2_PATH", c.lv2Path }, { "CLAP_PATH", c.clapPath } });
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
        EXPECT_EQ (HostFolders::isVisibleToHosts (LV2, c.folder), c.whyNot.isEmpty());
        EXPECT_EQ (HostFolders::describeInvisibility (LV2, c.folder, "Tavik.lv2"), c.whyNot);
    }

    // A link in the variable counts as well.
    const ScopedVariables variables (std::map<std::string, const char*> { { "LV2_PATH", linkToLv2.getFullPathName().toRawUTF8() } });
    EXPECT_TRUE (HostFolders::isVisibleToHosts (LV2, lv2));
}

TEST (HostFolders, OtherCopiesFromEveryPlaceAndTheRecordEachOnce)
{
    TemporaryHome home;
    TemporaryFolder root;
    const auto inUse = home.folder.getChildFile (".vst3");
    const auto system = root.folder.getChildFile ("usr/local/lib/vst3");
    const auto earlier = home.folder.getChildFile ("old-plugins");

    for (const auto& folder : { inUse, system, earlier })
        ASSERT_TRUE (folder.getChildFile ("Tavik.vst3/Contents/Resources").createDirectory().wasOk());

    ASSERT_TRUE (system.getChildFile ("Tavik.vst3/Contents/Resources/moduleinfo.json").replaceWithText ("{ \"Version\": \"1.3.0\" }"));

    // usr/lib/vst3 is a link to usr/local/lib/vst3: one copy, named where it is first found.
    ASSERT_TRUE (root.folder.getChildFile ("usr/lib").createDirectory().wasOk());
    ASSERT_EQ (::symlink (system.getFullPathName().toRawUTF8(), root.folder.getChildFile ("usr/lib/vst3").getFullPathName().toRawUTF8()), 0);

    InstallRecord::Change placed;
    placed.format = VST3;
    placed.bundle = earlier.getChildFile ("Tavik.vst3");
    placed.succeeded = true;
    ASSERT_TRUE (InstallRecord::noteChanges ("Tavik", "1.2.0", { placed }).wasOk());

    const ScopedVariables variables (std::map<std::string, const char*> { { "VK_INSTALLER_SYSTEM_ROOT", root.folder.getFullPathName().toRawUTF8() } });
    const auto copies = HostFolders::findOtherCopies ("Tavik", VST3, inUse);

    ASSERT_EQ (copies.size(), 2u);
    EXPECT_EQ (copies[0].bundle, root.folder.getChildFile ("usr/lib/vst3/Tavik.vst3"));
    EXPECT_EQ (copies[0].version, "1.3.0") << "from its moduleinfo.json";
    EXPECT_EQ (copies[0].origin, "systemFolder");
    EXPECT_EQ (copies[1].bundle, earlier.getChildFile ("Tavik.vst3"));
    EXPECT_EQ (copies[1].version, "1.2.0") << "from the record";
    EXPECT_EQ (copies[1].origin, "earlierInstall");

    // In use elsewhere, the home folder's copy is another copy too; the record's wins its origin.
    const auto fromEarlier = HostFolders::findOtherCopies ("Tavik", VST3, earlier);
    ASSERT_EQ (fromEarlier.size(), 2u);
    EXPECT_EQ (fromEarlier[0].bundle, inUse.getChildFile ("Tavik.vst3"));
    EXPECT_EQ (fromEarlier[0].origin, "homeFolder");
    EXPECT_EQ (fromEarlier[0].version, "") << "unknown: neither its bundle nor the record tells";
    EXPECT_EQ (fromEarlier[1].origin, "systemFolder");
}
