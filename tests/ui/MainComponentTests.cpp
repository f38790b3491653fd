/*
 * Drives MainComponent against a Home test folder through its button handlers and accessors. The
 * tests cover startup state, restoring bundles left set aside by a killed pass, format selection,
 * Shift-for-uninstall, install passes, layout in units of a hundredth of the size, hosted panels,
 * links, and behaviour while a pass runs or is stopped. click calls buttonClicked directly with
 * the named child button. install clicks INSTALL, then pumps the message loop until isInstallDone,
 * because the pass runs on another thread and reports its end through that loop. holdLv2 takes a
 * BundleLock on the LV2 bundle so that a running pass stalls at that format, which lets tests
 * inspect the screen mid-pass.
 */
#include <gtest/gtest.h>

#include "ScreenHelpers.h"
#include "core/install/BundleInstaller.h"
#include "core/install/BundleLock.h"
#include "core/status/BundleStatus.h"
#include "window/MainComponent.h"
#include "window/look/Constants.h"

#include <BinaryData.h>

#include <optional>

namespace
{
    void click (MainComponent& c, const juce::String& name)
    {
        // Goes straight to the component's handler, as a real click on that button would.
        c.buttonClicked (&findButton (c, name));
    }

    /** The pass runs off the message thread: the screen learns of its end from the message loop. */
    void install (MainComponent& c)
    {
        click (c, "INSTALL");
        // This is EXPECT rather than ASSERT, so a pass that never ends is reported and the calling
        // test carries on.
        EXPECT_TRUE (runMessageLoopUntil ([&c] { return c.isInstallDone(); })) << "the pass did not end";
    }
}

//==============================================================================
TEST (MainComponentState, StartsLaidOutWithPresentBundlesPreselected)
{
    Home home;
    // The LV2 archive is unpacked before the component exists, so the constructor finds that
    // format already present.
    home.place (BinaryData::lv2_zip, BinaryData::lv2_zipSize, ".lv2");

    MainComponent c;

    // At the constructor's 600-pixel size, the unit is 600 / 100 = 6.
    EXPECT_FLOAT_EQ (c.getUnit(), 6.0f) << "the constructor's setSize has laid it out";
    EXPECT_FALSE (c.isSelected (VST3));
    EXPECT_FALSE (c.isSelected (CLAP));
    EXPECT_TRUE (c.isSelected (LV2));
    EXPECT_FALSE (c.isUninstallMode());
    EXPECT_FALSE (c.isInstallDone());
    EXPECT_EQ (c.getInstallDir (VST3), home.dir (".vst3"));
    // The constructor writes the settings file even though no folder has been chosen.
    EXPECT_TRUE (home.dir ("Music/Vornak/PluginManagerSettings.txt").existsAsFile());

    juce::StringArray names;
    for (auto* child : c.getChildren())
    {
        if (auto* b = dynamic_cast<juce::TextButton*> (child))
        {
            names.add (b->getName());
            // The buttons are invisible hotspots: alpha 0 with no text, yet still visible so that
            // they receive clicks.
            EXPECT_EQ (b->getAlpha(), 0.0f) << b->getName();
            EXPECT_TRUE (b->isVisible()) << b->getName();
            EXPECT_TRUE (b->getButtonText().isEmpty()) << b->getName();
        }
    }
    // The names are compared in child order, so adding, removing or reordering a button fails
    // here.
    EXPECT_EQ (names, juce::StringArray ({ "EULA", "MANUAL", "WEBSITE", "SUPPORT", "SETTINGS", "CHANGES",
                                           "VST3", "CLAP", "LV2", "INSTALL", "SELECT_ALL" }));

    // The version label is expected to be the last child.
    auto* label = dynamic_cast<juce::Label*> (c.getChildren().getLast());
    ASSERT_NE (label, nullptr);
    EXPECT_EQ (label->getText(), VK_EXPECTED_INSTALLER_VERSION);
    EXPECT_EQ (label->getJustificationType(), juce::Justification::centred);
    EXPECT_EQ (label->findColour (juce::Label::textColourId), colorLight2.withAlpha (0.5f));
}

TEST (MainComponentState, StartingPutsBackWhatAKilledPassSetAsideAndPreselectsIt)
{
    Home home;
    const std::tuple<const char*, int, const char*> archives[] { { BinaryData::vst3_zip, BinaryData::vst3_zipSize, ".vst3" },
                                                                 { BinaryData::clap_zip, BinaryData::clap_zipSize, ".clap" },
                                                                 { BinaryData::lv2_zip, BinaryData::lv2_zipSize, ".lv2" } };

    // Each format as a pass killed between its two renames leaves it: the old bundle set aside in
    // the work folder, a half-unpacked new one beside it, nothing in the bundle's place.
    for (int f = 0; f < numPluginFormats; ++f)
    {
        // Each format is placed first so that a real bundle exists to be set aside.
        const auto& [data, size, folderName] = archives[f];
        home.place (data, size, folderName);
        const auto folder = home.dir (folderName);
        const auto bundle = folder.getChildFile (TestProduct::bundle (f));
        // The work folder is derived from the format's folder and the bundle's file name, just as
        // the installer derives it.
        const auto work = BundleInstaller::getWorkFolder (folder, bundle.getFileName());

        ASSERT_TRUE (work.getChildFile ("new").createDirectory().wasOk());
        ASSERT_TRUE (work.getChildFile ("new/half-written").replaceWithText ("new"));
        // Moving the bundle into work/old leaves nothing at the bundle's own path, which is the
        // state between the two renames.
        ASSERT_TRUE (bundle.moveFileTo (work.getChildFile ("old"))) << bundle.getFullPathName();
    }

    // Building the component is what triggers the restore of all three formats.
    MainComponent c;

    for (int f = 0; f < numPluginFormats; ++f)
    {
        const auto folder = home.dir (std::get<2> (archives[f]));
        const auto bundle = folder.getChildFile (TestProduct::bundle (f));
        EXPECT_TRUE (bundle.exists()) << bundle.getFileName() << " is back in its place";
        // The half-written marker exists only in the new copy, so its absence proves the old
        // bundle came back.
        EXPECT_FALSE (bundle.getChildFile ("half-written").exists()) << bundle.getFileName() << " is the old bundle";
        EXPECT_FALSE (BundleInstaller::getWorkFolder (folder, bundle.getFileName()).exists()) << bundle.getFileName() << ": no work folder";
        // Exactly one entry means the work folder and the half-unpacked copy are both gone.
        EXPECT_EQ (folder.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1)
            << "the bundle and nothing else in " << folder.getFullPathName();
        // A restored bundle counts as present, so its format starts selected.
        EXPECT_TRUE (c.isSelected (f)) << bundle.getFileName() << " counts as installed";
    }

    EXPECT_TRUE (home.dir (".lv2/" + TestProduct::bundle (LV2) + "/manifest.ttl").existsAsFile());
    EXPECT_TRUE (home.dir (".vst3/" + TestProduct::vst3Binary()).existsAsFile());
}

TEST (MainComponentState, FormatTogglesAndSelectAll)
{
    Home home;
    MainComponent c;

    // Nothing is installed in this home, so every format starts unselected and the first click
    // selects CLAP.
    click (c, "CLAP");
    EXPECT_TRUE (c.isSelected (CLAP));
    click (c, "CLAP");
    EXPECT_FALSE (c.isSelected (CLAP)) << "a second click restores the selection";

    // Two clicks on SELECT_ALL still leave all formats selected.
    click (c, "SELECT_ALL");
    click (c, "SELECT_ALL");
    for (int f = 0; f < numPluginFormats; ++f)
        EXPECT_TRUE (c.isSelected (f)) << "select all sets, it does not flip";
}

TEST (MainComponentState, ShiftSetsUninstallModeAndOtherModifiersDoNot)
{
    Home home;
    MainComponent c;

    struct Step
    {
        juce::ModifierKeys keys;
        bool uninstall;
    };

    // Shift in any combination turns uninstall mode on. Ctrl alone, Alt alone, or no keys turns it
    // off.
    const Step steps[] = {
        { juce::ModifierKeys (juce::ModifierKeys::ctrlModifier), false },
        { juce::ModifierKeys (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier), true },
        { juce::ModifierKeys (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier), true },
        { juce::ModifierKeys (juce::ModifierKeys::altModifier | juce::ModifierKeys::shiftModifier), true },
        { juce::ModifierKeys (juce::ModifierKeys::altModifier), false },
        { juce::ModifierKeys(), false },
    };

    for (const auto& step : steps)
    {
        // The notification is fed directly instead of coming from real key presses.
        c.modifierKeysChanged (step.keys);
        EXPECT_EQ (c.isUninstallMode(), step.uninstall) << step.keys.getRawFlags();
    }
}

//==============================================================================
TEST (MainComponentPass, InstallsSelectedFormatsAndEnds)
{
    Home home;
    MainComponent c;

    // Neither format is present, so each click selects it.
    click (c, "VST3");
    click (c, "LV2");
    install (c);

    EXPECT_TRUE (home.dir (".vst3/" + TestProduct::vst3Binary()).existsAsFile());
    EXPECT_TRUE (home.dir (".lv2/" + TestProduct::bundle (LV2) + "/manifest.ttl").existsAsFile());
    // Even the .clap folder was never created.
    EXPECT_FALSE (home.dir (".clap").exists()) << "an unselected format is not touched";

    EXPECT_TRUE (c.isInstallDone());
    EXPECT_FALSE (c.passFailed());
    // After the pass, every format is deselected.
    for (int f = 0; f < numPluginFormats; ++f)
        EXPECT_FALSE (c.isSelected (f));

    // The format buttons and INSTALL are hidden, while every extra stays visible.
    for (const char* name : { "VST3", "CLAP", "LV2", "SELECT_ALL", "INSTALL" })
        EXPECT_FALSE (findButton (c, name).isVisible()) << name;
    for (const auto& name : extra_names)
        EXPECT_TRUE (findButton (c, name).isVisible()) << name;
}

TEST (MainComponentPass, WithNothingSelectedTouchesNothingButEnds)
{
    Home home;
    MainComponent c;
    // A recursive listing that does not follow symlinks, taken before the pass. Only the entry
    // count is compared afterwards.
    const auto before = home.folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no);

    install (c);

    EXPECT_TRUE (c.isInstallDone());
    EXPECT_FALSE (c.passFailed());
    EXPECT_EQ (home.folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no).size(),
               before.size());
}

TEST (MainComponentPass, ShiftAtTheClickUninstallsAndOnlyThen)
{
    Home home;
    // CLAP and LV2 are present, so both start selected.
    home.place (BinaryData::clap_zip, BinaryData::clap_zipSize, ".clap");
    home.place (BinaryData::lv2_zip, BinaryData::lv2_zipSize, ".lv2");

    {
        // Shift held while toggling, released before the click: an install.
        MainComponent c;
        // Shift is held only while VST3 is toggled and is released before the click, so the pass
        // installs.
        c.modifierKeysChanged (juce::ModifierKeys (juce::ModifierKeys::shiftModifier));
        click (c, "VST3");
        c.modifierKeysChanged (juce::ModifierKeys());
        install (c);
        // The VST3 bundle is a folder and the CLAP bundle is a file.
        EXPECT_TRUE (home.dir (".vst3/" + TestProduct::bundle (VST3)).isDirectory());
        EXPECT_TRUE (home.dir (".clap/" + TestProduct::bundle (CLAP)).existsAsFile());
    }

    // A fresh component now finds all three formats present, so all three start selected.
    MainComponent c;
    ASSERT_TRUE (c.isSelected (VST3) && c.isSelected (CLAP) && c.isSelected (LV2));
    click (c, "LV2");
    // Shift is held at the moment of the click, so VST3 and CLAP are uninstalled.
    c.modifierKeysChanged (juce::ModifierKeys (juce::ModifierKeys::shiftModifier));
    install (c);

    EXPECT_FALSE (home.dir (".vst3/" + TestProduct::bundle (VST3)).exists());
    EXPECT_FALSE (home.dir (".clap/" + TestProduct::bundle (CLAP)).exists());
    EXPECT_TRUE (home.dir (".lv2/" + TestProduct::lv2Library()).existsAsFile()) << "LV2 was unselected";
    EXPECT_TRUE (c.isInstallDone());
    EXPECT_FALSE (c.passFailed());
}

TEST (MainComponentPass, AFailedFormatIsReportedAndTheOthersStillRun)
{
    Home home;
    // A plain file. A VST3 path beneath it cannot be created as a folder, so that format fails.
    const auto blocker = home.dir ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    // The settings point VST3 below the blocking file and the other two formats at fresh folders.
    home.dir ("Music/Vornak/PluginManagerSettings.txt")
        .replaceWithText ("<Plugin_Manager_Settings VST3_Path=\"" + blocker.getFullPathName() + "/vst3\" CLAP_Path=\""
                          + home.dir ("clap").getFullPathName() + "\" LV2_Path=\"" + home.dir ("lv2").getFullPathName() + "\"/>");

    MainComponent c;
    click (c, "SELECT_ALL");
    install (c);

    ASSERT_TRUE (c.isInstallDone());
    EXPECT_TRUE (c.passFailed());
    const auto& outcomes = c.getPassOutcomes();
    // VST3 is processed and fails with a message. The other formats still run and succeed.
    EXPECT_TRUE (outcomes[VST3].processed && outcomes[VST3].result.failed());
    EXPECT_FALSE (outcomes[VST3].result.getErrorMessage().isEmpty());
    EXPECT_TRUE (outcomes[CLAP].processed && outcomes[CLAP].result.wasOk());
    EXPECT_TRUE (outcomes[LV2].processed && outcomes[LV2].result.wasOk());
    EXPECT_TRUE (home.dir ("clap/" + TestProduct::bundle (CLAP)).existsAsFile());
    EXPECT_TRUE (home.dir ("lv2/" + TestProduct::bundle (LV2)).isDirectory());
}

//==============================================================================
TEST (MainComponentLayout, RectanglesFollowTheUnit)
{
    Home home;
    MainComponent c;

    struct Case
    {
        int size;
        const char* name;
        juce::Rectangle<int> expected;
    };

    // At size 600 the unit is 6: VST3 is 4, 30, 45, 10 units, giving 24, 180, 270, 60. At size 800
    // the unit is 8, giving 32, 240, 360, 80.
    const Case cases[] = {
        { 600, "VST3", { 24, 180, 270, 60 } },
        { 600, "CLAP", { 306, 180, 270, 60 } },
        { 600, "LV2", { 24, 252, 270, 60 } },
        { 600, "INSTALL", { 516, 441, 60, 60 } },
        { 600, "SELECT_ALL", { 462, 132, 114, 30 } },
        { 600, "EULA", { 24, 444, 96, 24 } },
        { 600, "MANUAL", { 24, 474, 96, 24 } },
        { 600, "WEBSITE", { 126, 444, 96, 24 } },
        { 600, "SUPPORT", { 126, 474, 96, 24 } },
        { 600, "SETTINGS", { 228, 444, 96, 24 } },
        { 600, "CHANGES", { 228, 474, 96, 24 } },
        { 800, "VST3", { 32, 240, 360, 80 } },
        { 800, "INSTALL", { 688, 588, 80, 80 } },
        { 800, "CHANGES", { 304, 632, 128, 32 } },
    };

    for (const auto& test : cases)
    {
        // Each resize lays the buttons out again at the new unit.
        c.setSize (test.size, test.size);
        EXPECT_EQ (findButton (c, test.name).getBounds(), test.expected) << test.name << " at " << test.size;
    }

    c.setSize (800, 800);
    auto* label = dynamic_cast<juce::Label*> (c.getChildren().getLast());
    ASSERT_NE (label, nullptr);
    // At unit 8 the label sits at 4, 90, 92, 3 units, and its font is 3 units high.
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (32, 720, 736, 24));
    EXPECT_FLOAT_EQ (label->getFont().getHeight(), 24.0f);
}

TEST (MainComponentLayout, AFractionalUnitRoundsEachValueOnItsOwn)
{
    Home home;
    MainComponent c;

    // The design in units: x, y, width, height.
    const std::pair<const char*, juce::Rectangle<float>> design[] = {
        { "EULA", { 4, 74, 16, 4 } }, { "MANUAL", { 4, 79, 16, 4 } }, { "WEBSITE", { 21, 74, 16, 4 } },
        { "SUPPORT", { 21, 79, 16, 4 } }, { "SETTINGS", { 38, 74, 16, 4 } }, { "CHANGES", { 38, 79, 16, 4 } },
        { "INSTALL", { 86, 73.5f, 10, 10 } }, { "SELECT_ALL", { 77, 22, 19, 5 } },
        { "VST3", { 4, 30, 45, 10 } }, { "CLAP", { 51, 30, 45, 10 } }, { "LV2", { 4, 42, 45, 10 } },
    };

    // 655, 777 and 1013 give fractional units of 6.55, 7.77 and 10.13.
    for (int size : { 600, 655, 777, 1013 })
    {
        c.setSize (size, size);
        const auto u = (float) size / 100.0f;
        ASSERT_NEAR (c.getUnit(), u, 1e-4f);

        for (const auto& [name, units] : design)
        {
            const auto r = findButton (c, name).getBounds();
            // Each field is rounded on its own. At 655, INSTALL's x is 86 * 6.55 = 563.3, giving
            // 563. Its width of 65.5 may round to either 65 or 66, and both lie within half a
            // pixel.
            const auto ideal = units * u;
            EXPECT_LE (std::abs ((float) r.getX() - ideal.getX()), 0.5f) << name << " at " << size;
            EXPECT_LE (std::abs ((float) r.getY() - ideal.getY()), 0.5f) << name << " at " << size;
            EXPECT_LE (std::abs ((float) r.getWidth() - ideal.getWidth()), 0.5f) << name << " at " << size;
            EXPECT_LE (std::abs ((float) r.getHeight() - ideal.getHeight()), 0.5f) << name << " at " << size;
        }
    }
}

//==============================================================================
namespace
{
    // Checks that a panel is attached to the screen, covers all of it, shares its unit, stays on
    // top and is visible. The ASSERT returns only from this helper.
    template <typename Panel>
    void expectFitted (MainComponent& c, Panel* panel, const char* what)
    {
        ASSERT_NE (panel, nullptr) << what;
        EXPECT_EQ (panel->getParentComponent(), &c) << what;
        EXPECT_EQ (panel->getBounds(), c.getBounds()) << what;
        EXPECT_FLOAT_EQ (panel->unit, c.getUnit()) << what;
        EXPECT_TRUE (panel->isAlwaysOnTop()) << what;
        EXPECT_TRUE (panel->isVisible()) << what;
    }

    // Returns the panel's first direct TextEditor child, or nullptr if it has none.
    juce::TextEditor* findEditor (juce::Component& panel)
    {
        for (auto* child : panel.getChildren())
            if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
                return editor;
        return nullptr;
    }
}

TEST (PanelHosting, EachExtraOpensAPanelOverTheWholeScreen)
{
    Home home;
    MainComponent c;

    click (c, "EULA");
    expectFitted (c, c.getEulaPanel(), "EULA");
    click (c, "SUPPORT");
    expectFitted (c, c.getSupportPanel(), "SUPPORT");
    // The support panel carries the product's name and version.
    EXPECT_EQ (c.getSupportPanel()->productName, TestProduct::name());
    EXPECT_EQ (c.getSupportPanel()->productVersion, TestProduct::version());
    click (c, "SETTINGS");
    expectFitted (c, c.getSettingsPanel(), "SETTINGS");
    click (c, "CHANGES");
    expectFitted (c, c.getChangelogPanel(), "CHANGES");

    // The most recently opened panel is the last child, which puts it in front.
    EXPECT_EQ (c.getChildren().getLast(), c.getChangelogPanel()) << "the newest panel is in front";
    ASSERT_NE (findEditor (*c.getEulaPanel()), nullptr);
    EXPECT_EQ (findEditor (*c.getEulaPanel())->getText(), vk_eula);
}

TEST (PanelHosting, ReopeningReplacesAndClosingKeepsThePanelOwned)
{
    Home home;
    MainComponent c;

    click (c, "EULA");
    auto* first = c.getEulaPanel();
    // The edit marks the old panel, so that a reopened one can be shown to be fresh.
    findEditor (*first)->setText ("edited by the user");

    // The panel's X button closes it.
    first->buttonClicked (&findButton (*first, "X"));
    EXPECT_EQ (first->getParentComponent(), nullptr) << "closed: detached";
    EXPECT_EQ (c.getEulaPanel(), first) << "closed: still owned";

    // A SafePointer becomes null once its component is deleted, which shows whether reopening
    // destroys the old panel.
    juce::Component::SafePointer<juce::Component> watch (first);
    click (c, "EULA");
    EXPECT_EQ (watch.getComponent(), nullptr) << "the old panel is destroyed";
    expectFitted (c, c.getEulaPanel(), "EULA again");
    EXPECT_EQ (findEditor (*c.getEulaPanel())->getText(), vk_eula) << "a fresh panel shows the licence unchanged";

    // Other kinds are not touched by an opening.
    click (c, "SUPPORT");
    // The support panel must survive the EULA being reopened.
    juce::Component::SafePointer<juce::Component> support (c.getSupportPanel());
    click (c, "EULA");
    EXPECT_NE (support.getComponent(), nullptr);
}

TEST (PanelHosting, PanelsFollowTheWindowOpenOrClosed)
{
    Home home;
    MainComponent c;

    click (c, "EULA");
    click (c, "SETTINGS");
    click (c, "CHANGES");
    auto* settings = c.getSettingsPanel();
    // Settings is closed before the resize to check that closed panels are re-fitted too.
    settings->buttonClicked (&findButton (*settings, "X"));

    // At 900 pixels the unit becomes 9.
    c.setSize (900, 900);

    expectFitted (c, c.getEulaPanel(), "EULA");
    expectFitted (c, c.getChangelogPanel(), "CHANGES");
    EXPECT_FLOAT_EQ (c.getEulaPanel()->unit, 9.0f);
    // The editor sits at 4, 12, 92, 80 units, which is 36, 108, 828, 720 pixels at unit 9.
    EXPECT_EQ (findEditor (*c.getEulaPanel())->getBounds(), juce::Rectangle<int> (36, 108, 828, 720));
    EXPECT_EQ (settings->getBounds(), c.getBounds()) << "a closed panel is re-fitted too";
    EXPECT_FLOAT_EQ (settings->unit, 9.0f);
}

TEST (PanelHosting, ChosenFolderChangesOnlyThatFormat)
{
    Home home;
    MainComponent c;
    click (c, "VST3");
    // The install folders of all three formats, recorded before any choice is made.
    const auto before = std::array<juce::File, 3> { c.getInstallDir (VST3), c.getInstallDir (CLAP), c.getInstallDir (LV2) };

    click (c, "SETTINGS");
    const auto chosen = home.dir ("elsewhere/vst3 plug-ins");
    // Calls the panel's handler directly, as a folder picker would.
    c.getSettingsPanel()->folderChosen (VST3, chosen);

    EXPECT_EQ (c.getInstallDir (VST3), chosen);
    EXPECT_EQ (c.getInstallDir (CLAP), before[CLAP]);
    EXPECT_EQ (c.getInstallDir (LV2), before[LV2]);
    EXPECT_TRUE (c.isSelected (VST3)) << "the selection stays as it was";
    EXPECT_FALSE (chosen.exists()) << "the folder is made by the install, not by the choice";

    // The choice is written to the settings file at once.
    auto root = juce::XmlDocument::parse (home.dir ("Music/Vornak/PluginManagerSettings.txt"));
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getStringAttribute ("VST3_Path"), chosen.getFullPathName());

    // The next pass installs there.
    install (c);
    // The next pass installs into the chosen folder and creates it.
    EXPECT_TRUE (chosen.getChildFile (TestProduct::vst3Binary()).existsAsFile());
}

TEST (PanelHosting, LinksGoToTheDesktopAndLeaveTheScreenAlone)
{
    Home home;
    MainComponent c;
    juce::StringArray launched;
    // Replacing launchUrl captures each URL instead of opening it. Returning true reports success.
    c.launchUrl = [&launched] (const juce::URL& url) { launched.add (url.toString (true)); return true; };

    click (c, "WEBSITE");
    click (c, "MANUAL");
    click (c, "SUPPORT");
    c.getSupportPanel()->buttonClicked (&findButton (*c.getSupportPanel(), "DISCORD"));

    // The URLs are expected in click order.
    EXPECT_EQ (launched, juce::StringArray ({ Links::productPage, Links::manual, Links::communityInvitation }));
    EXPECT_FALSE (c.isSelected (VST3));
    EXPECT_FALSE (c.isInstallDone());
}

//==============================================================================
namespace
{
    /** Another installer working on LV2: a pass waits at that format until this is gone. */
    std::unique_ptr<BundleLock> holdLv2 (const Home& home)
    {
        // The folder is created before the lock is taken on the LV2 bundle inside it.
        home.dir (".lv2").createDirectory();
        auto lock = std::make_unique<BundleLock> (home.dir (".lv2"), TestProduct::bundle (LV2), 0);
        EXPECT_TRUE (lock->isHeld());
        return lock;
    }
}

TEST (MainComponentDuringPass, OnlyTheExtrasReactAndTheRunningPassKeepsItsFolders)
{
    Home home;
    // The lock is taken before the component exists, so the pass will find LV2 held.
    auto otherInstaller = holdLv2 (home);

    MainComponent c;
    click (c, "CLAP");
    click (c, "LV2");
    click (c, "INSTALL");
    EXPECT_TRUE (c.isPassRunning()) << "the click returns while the pass runs";
    EXPECT_FALSE (c.isInstallDone());

    // CLAP goes through while LV2 waits for the other installer: only a format held back makes
    // the caption say so.
    const juce::String caption ("WAITING");
    // Waits up to 30 seconds for the WAITING caption together with the installed CLAP bundle, or
    // for the pass to end, so the test cannot hang.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return (c.getInstallCaption() == caption && home.dir (".clap/" + TestProduct::bundle (CLAP)).existsAsFile())
                                                   || ! c.isPassRunning(); }, 30000)) << c.getInstallCaption();
    ASSERT_TRUE (c.isPassRunning()) << "the pass ended without waiting for LV2";
    // LV2 has no work folder yet, so nothing about it has been touched.
    EXPECT_FALSE (BundleInstaller::getWorkFolder (home.dir (".lv2"), TestProduct::bundle (LV2)).exists()) << "LV2 has not started";

    // The progress bar a screen reader reads holds the share done, as the square shows it.
    std::optional<double> shareRead;
    // Looks for a visible StandIn whose accessibility handler exposes a value, and takes that
    // value as the share done.
    for (auto* child : c.getChildren())
        if (auto* standIn = dynamic_cast<AccessibleControls::StandIn*> (child); standIn != nullptr && standIn->isVisible())
            if (const auto handler = standIn->createAccessibilityHandler(); handler->getValueInterface() != nullptr)
                shareRead = handler->getValueInterface()->getCurrentValue();
    ASSERT_TRUE (shareRead.has_value()) << "no progress bar shows";
    EXPECT_GT (*shareRead, 0.0) << "CLAP's share is done";
    EXPECT_LT (*shareRead, 100.0) << "LV2's is not";

    // Every one of these clicks lands during the pass and is expected to be ignored.
    for (const char* name : { "VST3", "CLAP", "LV2", "SELECT_ALL", "INSTALL" })
        click (c, name);

    // The caption stays WAITING even with Shift held.
    c.modifierKeysChanged (juce::ModifierKeys (juce::ModifierKeys::shiftModifier));
    EXPECT_EQ (c.getInstallCaption(), caption) << "Shift does not turn a running install into an uninstall";
    c.modifierKeysChanged (juce::ModifierKeys());

    EXPECT_FALSE (c.isSelected (VST3)) << "the format clicks were ignored";
    EXPECT_TRUE (c.isSelected (CLAP) && c.isSelected (LV2)) << "the format clicks were ignored";

    // The extras keep working. A folder chosen now is kept for the next start...
    click (c, "EULA");
    expectFitted (c, c.getEulaPanel(), "EULA during the pass");
    click (c, "SETTINGS");
    const auto chosen = home.dir ("elsewhere/lv2");
    c.getSettingsPanel()->folderChosen (LV2, chosen);
    auto root = juce::XmlDocument::parse (home.dir ("Music/Vornak/PluginManagerSettings.txt"));
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getStringAttribute ("LV2_Path"), chosen.getFullPathName());

    // ...and the running pass keeps the folder it started with.
    otherInstaller = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&c] { return c.isInstallDone(); }));
    EXPECT_FALSE (c.isPassRunning());
    EXPECT_FALSE (c.passFailed());
    EXPECT_TRUE (home.dir (".lv2/" + TestProduct::bundle (LV2) + "/manifest.ttl").existsAsFile());
    EXPECT_TRUE (home.dir (".clap/" + TestProduct::bundle (CLAP)).existsAsFile());
    EXPECT_FALSE (home.dir (".vst3").exists()) << "an unselected format is not touched";
    // The newly chosen LV2 folder was never used or created, because the pass kept the folder it
    // started with.
    EXPECT_FALSE (chosen.exists());
    EXPECT_EQ (c.getInstallCaption(), "INSTALL") << "the end is as it always was";

    for (int f = 0; f < numPluginFormats; ++f)
        EXPECT_FALSE (c.isSelected (f));
    for (const char* name : { "VST3", "CLAP", "LV2", "SELECT_ALL", "INSTALL" })
        EXPECT_FALSE (findButton (c, name).isVisible()) << name;
}

TEST (MainComponentDuringPass, AQuitOrTheWindowClosingStopsThePassAndKeepsTheOldBundle)
{
    enum class Ending { quitRequest, destroyed };

    // The same setup runs twice, once ending with a quit request and once with the component
    // destroyed.
    for (const auto ending : { Ending::quitRequest, Ending::destroyed })
    {
        SCOPED_TRACE (ending == Ending::quitRequest ? "quit request" : "component destroyed");
        Home home;
        home.place (BinaryData::lv2_zip, BinaryData::lv2_zipSize, ".lv2");
        // The marker file exists only in the old bundle, so it shows whether that bundle survived.
        ASSERT_TRUE (home.dir (".lv2/" + TestProduct::bundle (LV2) + "/from-the-old-release").replaceWithText ("old"));
        auto otherInstaller = holdLv2 (home);

        auto c = std::make_unique<MainComponent>(); // LV2 is present, so selected
        // With no pass running, the request returns false and the callback is not kept.
        EXPECT_FALSE (c->quitWhenPassEnds ([] {})) << "with no pass running the caller quits at once";
        click (*c, "INSTALL");
        ASSERT_TRUE (c->isPassRunning());

        const auto started = juce::Time::getMillisecondCounter();

        if (ending == Ending::quitRequest)
        {
            bool quitCalled = false;
            // During a pass the request returns true, the quit is deferred, and the caption
            // changes to the finishing text.
            EXPECT_TRUE (c->quitWhenPassEnds ([&quitCalled] { quitCalled = true; }));
            EXPECT_EQ (c->getInstallCaption(), juce::String::fromUTF8 ("FINISHING\xe2\x80\xa6"));
            EXPECT_FALSE (quitCalled) << "not before the pass has ended";

            // Waits up to 20 seconds for the deferred quit callback.
            ASSERT_TRUE (runMessageLoopUntil ([&quitCalled] { return quitCalled; }, 20000));
            // LV2 is reported as stopped before its bundle was changed.
            EXPECT_EQ (c->getPassOutcomes()[LV2].result.getErrorMessage(), "stopped before " + TestProduct::bundle (LV2) + " was changed");
        }
        else
        {
            // Destroying the component must end the pass on its own.
            c = nullptr;
        }

        // The pass gave up waiting for the other installer at once, not after its patience ran out.
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 10000u);

        // The lock is released only after the pass has stopped, so LV2 was never installed.
        otherInstaller = nullptr;
        EXPECT_TRUE (home.dir (".lv2/" + TestProduct::bundle (LV2) + "/from-the-old-release").existsAsFile()) << "the old bundle is untouched";
        // One entry means the old bundle is alone in the folder, with no work folder left beside
        // it.
        EXPECT_EQ (home.dir (".lv2").findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1)
            << "no work folder";
    }
}
