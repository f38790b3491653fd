#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include "AccessibleControls.h"
#include "KeyboardNavigation.h"
#include "LinkOpener.h"
#include "core/install/InstallPass.h"
#include "core/inventory/FolderWatch.h"
#include "core/inventory/Inventory.h"
#include "window/look/LookAndFeel.h"
#include "window/panels/panel_changelog.h"
#include "window/panels/panel_eula.h"
#include "window/panels/panel_settings.h"
#include "window/panels/panel_support.h"

#include <array>
#include <bitset>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

/** The installer's one screen: the product, the install folders, the format selection and the
    eleven transparent buttons whose looks paint() draws.
*/
class MainComponent : public juce::Component,
                      public juce::Button::Listener,
                      private juce::Timer
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void modifierKeysChanged (const juce::ModifierKeys&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void buttonStateChanged (juce::Button*) override;
    void childrenChanged() override;
    /** The screen itself is no element for a screen reader: its controls are the window's. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override { return createIgnoredAccessibilityHandler (*this); }

    void modifierChanged (int index, bool isDown);

    // What the screen shows, for whoever needs to look without pixels.
    float getUnit() const noexcept { return unit; }
    bool isUninstallMode() const noexcept { return uninstallMode; }
    bool isInstallDone() const noexcept { return installDone; }
    bool isPassRunning() const noexcept { return pass != nullptr; }
    juce::String getInstallCaption() const;
    bool isSelected (int format) const { return selected[(size_t) format]; }
    const juce::File& getInstallDir (int format) const { return installDirs[(size_t) format]; }
    const PerFormat<FormatOutcome>& getPassOutcomes() const noexcept { return passOutcomes; }
    bool passFailed() const;
    /** What the failure screen writes beside a format, line by line as laid out at the current size. */
    juce::StringArray getOutcomeLines (int format) const;
    juce::String getHint() const { return versionLabel->getText(); }
    /** Whether the first reading of the inventory, which runs off the message thread, has
        reported; it is read again after a pass, a folder change and a change heard on disk.
    */
    bool isWholeCheckDone() const noexcept { return wholeCheckDone; }
    /** The second line of a format's row, e.g. "v1.4.0 NEEDS REPAIR". */
    juce::String getRowLabel (int format) const { return getRow (format).state.getLabel (Inventory::Wording::window); }
    panel_eula* getEulaPanel() const noexcept { return eulaPanel.get(); }
    panel_support* getSupportPanel() const noexcept { return supportPanel.get(); }
    panel_settings* getSettingsPanel() const noexcept { return settingsPanel.get(); }
    panel_changelog* getChangelogPanel() const noexcept { return changelogPanel.get(); }

    /** For a quit request. With a pass running: stops it at its next safe point, says so under
        the install square, calls quit once the pass has ended and returns true. Otherwise
        returns false, and the caller quits at once.
    */
    bool quitWhenPassEnds (std::function<void()> quit);

    /** The first format button takes the keyboard focus, shown by no mark until a key is used. */
    void takeStartFocus() { keyboard.focusFirstControl(); }
    const KeyboardNavigation& getKeyboardNavigation() const noexcept { return keyboard; }

    /** How links reach the desktop; tests record them instead. */
    std::function<bool (const juce::URL&)> launchUrl = [this] (const juce::URL& url) { return linkOpener.open (url); };

private:
    void toggleFormat (int format);
    static bool isOffered (int format);
    void selectAllFormats();
    void runPass();
    void timerCallback() override;
    void finishPass();
    int getShownPercent() const;
    juce::Rectangle<float> getPassCaptionArea() const;
    juce::Rectangle<int> getInstallControlArea() const;

    void openEula();
    void openSupport();
    void openSettings();
    void openChangelog();
    void fitPanel (juce::Component& panel, float& panelUnit);
    void installFolderChosen (const juce::String& key, const juce::String& value);

    juce::String getFormatHint (int format) const;
    /** A row as it is shown: its format's state and the hint worded from it. Wording a hint may
        look at the disk (where a link leads), so it is worded when the state is read.
    */
    struct Row
    {
        Inventory::FormatState state;
        juce::String hint;
    };

    const Row& getRow (int format) const;
    Row readPresence (int format) const;
    void refreshSnapshot();
    void requestFirstReading();
    void readSnapshots (juce::Component::SafePointer<MainComponent>);
    void snapshotRead (PerFormat<Row>);
    void folderChanged();
    juce::String getHintFor (const juce::Button&) const;
    void showHintFor (const juce::Button&);
    void clearHint();
    bool controlActivated (juce::Button&, const juce::ModifierKeys&);
    juce::Button& getExtraButton (const char* name) const;
    void describeControls();
    void describeFormats();
    void selectionChanged();
    juce::String getOutcomeSummary() const;

    void paintHeader (juce::Graphics&);
    void paintExtras (juce::Graphics&);
    void paintInstallControl (juce::Graphics&);
    void paintSuccess (juce::Graphics&);
    void paintFailure (juce::Graphics&);
    void paintSelectAll (juce::Graphics&);
    void paintFormatRow (juce::Graphics&, int format);
    void setTextHeight (juce::Graphics&, float heightInUnits);

    LinkOpener linkOpener;
    std::bitset<4> lastModifiers;
    CustomLookAndFeel lookAndFeel; // before every child, so that it outlives them
    KeyboardNavigation keyboard { *this }; // before the controls it watches, so that it outlives them
    float unit = 9.0f;

    juce::String productName;
    juce::String productVersion;
    juce::String platformSuffix;

    std::array<std::unique_ptr<juce::TextButton>, 6> extraButtons;
    PerFormat<std::unique_ptr<AccessibleControls::CheckBoxButton>> formatButtons;
    std::unique_ptr<juce::TextButton> installButton;
    std::unique_ptr<juce::TextButton> selectAllButton;

    std::unique_ptr<panel_eula> eulaPanel;
    std::unique_ptr<panel_support> supportPanel;
    std::unique_ptr<panel_settings> settingsPanel;
    std::unique_ptr<panel_changelog> changelogPanel;

    std::unique_ptr<juce::Label> versionLabel;

    // What paint() draws of a pass, for screen readers: its progress, and how it ended.
    AccessibleControls::StandIn progressText { AccessibleControls::StandIn::Kind::progress };
    AccessibleControls::StandIn outcomeText { AccessibleControls::StandIn::Kind::notification };

    PerFormat<std::unique_ptr<juce::Drawable>> formatIcons;
    std::unique_ptr<juce::Drawable> installIcon;
    std::unique_ptr<juce::Drawable> logoDrawable;

    juce::URL productPageUrl;
    juce::URL manualUrl;
    juce::File settingsFolder;

    bool uninstallMode = false;
    bool installDone = false;
    PerFormat<bool> selected {};
    PerFormat<juce::File> installDirs;

    // The pass runs on a thread of its own; the timer polls it and draws its progress. The rows
    // keep what they showed at the click until it ends.
    std::unique_ptr<BackgroundPass> pass;
    PerFormat<Inventory::FormatState> rowsAtPassStart;

    // The rows and the hints come from memory: a snapshot of the inventory, read off the message
    // thread, which a row takes while its folder is the one read. Until then a row shows presence
    // and version alone, as read when its folder was set.
    PerFormat<Row> snapshot;
    PerFormat<Row> presentRows;
    bool wholeCheckDone = false;
    bool firstReadingRequested = false;
    static constexpr int firstReadingDelayMs = 250;
    int hintFormat = -1; // the format whose hint the line shows, so that it follows a new snapshot

    // One reader; a request made while it reads brings one more reading after it. Paused while
    // a pass runs: the pass's own changes are read once it ends.
    std::mutex readerLock;
    std::condition_variable readerWake;
    PerFormat<juce::File> dirsToRead;
    bool readWanted = false, readsPaused = false, readerStopping = false;
    std::thread reader;
    FolderWatch folderWatch { [this] { folderChanged(); } }; // after what its calls touch

    juce::int64 unitsShown = -1;
    bool waitingShown = false; // another installer holds a bundle: the caption says WAITING
    std::function<void()> quitAfterPass;

    // What the pass did per format, so that a failure is never shown as success.
    PerFormat<FormatOutcome> passOutcomes;

    // The failure screen's lines, laid out when the pass ends and on each resize, not per paint.
    PerFormat<juce::StringArray> outcomeLines;
    void layOutOutcomeLines();
    bool passWasUninstall = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
