#include "MainComponent.h"

#include "FormatTiles.h"
#include "OutcomeLayout.h"
#include "core/formats/EmbeddedProduct.h"
#include "core/install/BundleInstaller.h"
#include "core/state/HomeGuard.h"
#include "core/state/InstallSettings.h"
#include "window/look/Constants.h"
#include "window/look/Controls.h"

#include <BinaryData.h>
#include <InstallerVersion.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
    std::unique_ptr<juce::Drawable> loadIcon (const char* data, int size, bool recolour)
    {
        auto drawable = juce::Drawable::createFromImageData (data, (size_t) size);

        if (recolour)
            drawable->replaceColour (juce::Colours::black, colorDark2);

        return drawable;
    }

    /** Draws an icon fitted into area. The renderer sizes the coverage table of every shape it
        fills by the clip, not by the shape: with the whole window as the clip, as in the first
        paint, each shape of an icon would cost a table the height of the window. The clip keeps
        a pixel's margin, so that no edge of the icon is cut and not one pixel changes.
    */
    void drawIcon (juce::Graphics& g, const juce::Drawable& icon, juce::Rectangle<float> area, juce::RectanglePlacement placement,
                   float opacity = 1.0f)
    {
        const juce::Graphics::ScopedSaveState savedState (g);

        if (g.reduceClipRegion (area.getSmallestIntegerContainer().expanded (1)))
            icon.drawWithin (g, area, placement, opacity);
    }
}

//==============================================================================
MainComponent::MainComponent()
{
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    unit = 9.0f;
    uninstallMode = false;
    installDone = false;

    for (int format = 0; format < numPluginFormats; ++format)
        formatIcons[(size_t) format] = loadIcon (formatTiles[format].icon, formatTiles[format].iconSize, true);

    installIcon = loadIcon (BinaryData::icon_install_svg, BinaryData::icon_install_svgSize, true);
    logoDrawable = loadIcon (BinaryData::logo_vornak_svg, BinaryData::logo_vornak_svgSize, false);
    logoDrawable->replaceColour (juce::Colours::black, colorLight1);

    platformSuffix = " for Linux";

    for (int format = 0; format < numPluginFormats; ++format)
        installDirs[(size_t) format] = InstallSettings::getDefaultInstallDir (format);

    productName = EmbeddedProduct::getName();
    productVersion = EmbeddedProduct::getVersion();

    productPageUrl = juce::URL (Links::productPage);
    manualUrl = juce::URL (Links::manual);

    // Root in another user's home reads it and changes nothing there: its pass fails with the
    // reason (HomeGuard).
    PerFormat<bool> allFormats;
    allFormats.fill (true);
    const auto mayChangeHome = HomeGuard::whyRefused (allFormats, InstallSettings::peek().installDirs).isEmpty();
    const auto locations = mayChangeHome ? InstallSettings::resolve() : InstallSettings::peek();
    settingsFolder = locations.settingsFolder;
    installDirs = locations.installDirs;

    for (size_t i = 0; i < extraButtons.size(); ++i)
        extraButtons[i] = Controls::addTransparentButton (*this, *this, extra_names[(int) i]);

    // A pass killed half-way may have set a bundle aside: put it back before asking what is there.
    if (mayChangeHome)
        repairInterruptedPasses (installDirs, productName);

    for (int format = 0; format < numPluginFormats; ++format)
    {
        presentRows[(size_t) format] = readPresence (format);
        selected[(size_t) format] = presentRows[(size_t) format].state.installed && isOffered (format);
        formatButtons[(size_t) format] = Controls::addTransparentButton<AccessibleControls::CheckBoxButton> (*this, *this, format_names[format]);
        formatButtons[(size_t) format]->isChecked = [this, format] { return selected[(size_t) format]; };
    }

    installButton = Controls::addTransparentButton (*this, *this, "INSTALL");
    selectAllButton = Controls::addTransparentButton (*this, *this, "SELECT_ALL");

    // Before the hint line, which stays the last child.
    addChildComponent (progressText);
    addChildComponent (outcomeText);
    // A screen reader's progress bar reads the share the install square shows.
    progressText.getValue = [this] { return (double) getShownPercent(); };

    versionLabel = std::make_unique<juce::Label>();
    addAndMakeVisible (*versionLabel);
    versionLabel->setJustificationType (juce::Justification::centred);
    versionLabel->setColour (juce::Label::textColourId, colorLight2.withAlpha (0.5f));
    versionLabel->setText (Installer::version, juce::dontSendNotification);

    describeControls();

    // Tab order: the formats and the install square, then the extras in reading order.
    std::vector<juce::Component*> order;

    for (const auto& button : formatButtons)
        order.push_back (button.get());

    order.insert (order.end(), { selectAllButton.get(), installButton.get(), &getExtraButton ("EULA"),
                                 &getExtraButton ("WEBSITE"), &getExtraButton ("SETTINGS"), &getExtraButton ("MANUAL"),
                                 &getExtraButton ("SUPPORT"), &getExtraButton ("CHANGES") });
    keyboard.setOrder (order);
    keyboard.onActivate = [this] (juce::Button& button, const juce::ModifierKeys& modifiers)
    { return controlActivated (button, modifiers); };
    keyboard.onFocusShown = [this] (juce::Component& control)
    {
        if (auto* button = dynamic_cast<juce::Button*> (&control); button != nullptr && button->getParentComponent() == this)
        {
            // As the pointer does when it moves on: the last control's hint goes, even to SELECT
            // ALL, which has none of its own.
            if (button == selectAllButton.get())
                clearHint();

            showHintFor (*button);
        }
    };

    // paint() covers every pixel, so the window's own background is never drawn beneath it.
    setOpaque (true);
    setSize (600, 600);

    reader = std::thread ([this, safeThis = juce::Component::SafePointer<MainComponent> (this)] { readSnapshots (safeThis); });

    // The first reading waits for the first frame, whose start it would slow on a machine of two
    // cores; a component never painted reads all the same, a moment later.
    juce::Timer::callAfterDelay (firstReadingDelayMs, [safeThis = juce::Component::SafePointer<MainComponent> (this)]
    {
        if (auto* self = safeThis.getComponent())
            self->requestFirstReading();
    });
}

void MainComponent::requestFirstReading()
{
    // A pass reads afresh when it ends.
    if (firstReadingRequested || pass != nullptr)
        return;

    firstReadingRequested = true;
    refreshSnapshot();
}

MainComponent::~MainComponent()
{
    // A pass still running stops at its next safe point: every bundle stays whole, old or new.
    stopTimer();
    pass = nullptr;

    {
        const std::lock_guard<std::mutex> held (readerLock);
        readerStopping = true;
    }

    readerWake.notify_one();

    if (reader.joinable())
        reader.join();

    // The members then go in reverse order, the look and feel last, after every child.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

bool MainComponent::passFailed() const
{
    return std::any_of (passOutcomes.begin(), passOutcomes.end(),
                        [] (const FormatOutcome& o) { return o.processed && o.result.failed(); });
}

juce::StringArray MainComponent::getOutcomeLines (int format) const
{
    const auto& outcome = passOutcomes[(size_t) format];

    if (! outcome.processed)
        return {};

    if (outcome.result.wasOk())
        return { getOutcomeText (outcome, passWasUninstall) };

    // The column right of the format's name on the failure screen (paintFailure).
    return OutcomeLayout::layOut (outcome.result.getErrorMessage(), juce::Font (2.55f * unit), 80.0f * unit);
}

void MainComponent::layOutOutcomeLines()
{
    for (int format = 0; format < numPluginFormats; ++format)
        outcomeLines[(size_t) format] = getOutcomeLines (format);
}

//==============================================================================
void MainComponent::buttonClicked (juce::Button* button)
{
    const auto name = button->getName();

    if (name == "EULA")
        openEula();
    else if (name == "WEBSITE")
        launchUrl (productPageUrl);
    else if (name == "MANUAL")
        launchUrl (manualUrl);
    else if (name == "SUPPORT")
        openSupport();
    else if (name == "SETTINGS")
        openSettings();
    else if (name == "CHANGES")
        openChangelog();
    else if (pass != nullptr)
        return; // the formats and the install square wait for the running pass
    else if (const auto format = format_names.indexOf (name); format >= 0)
        toggleFormat (format);
    else if (name == "INSTALL")
        runPass();
    else if (name == "SELECT_ALL")
        selectAllFormats();
}

bool MainComponent::isOffered (int format)
{
    return Inventory::Product::getEmbedded().ships (format);
}

void MainComponent::toggleFormat (int format)
{
    // Its row answers the pointer and the keys with its hint, and is never chosen.
    if (! isOffered (format))
        return;

    selected[(size_t) format] = ! selected[(size_t) format];
    selectionChanged();
    repaint();
}

void MainComponent::selectAllFormats()
{
    for (int format = 0; format < numPluginFormats; ++format)
        selected[(size_t) format] = isOffered (format);

    selectionChanged();
    repaint();
}

void MainComponent::selectionChanged()
{
    for (auto& button : formatButtons)
        button->changed();
}

void MainComponent::runPass()
{
    for (int format = 0; format < numPluginFormats; ++format)
        rowsAtPassStart[(size_t) format] = getRow (format).state;

    // Shift counts at the moment of the click only.
    passWasUninstall = uninstallMode;
    pass = std::make_unique<BackgroundPass> (selected, installDirs, productName, productVersion, passWasUninstall, EmbeddedProduct::getArchives());
    unitsShown = -1;

    {
        const std::lock_guard<std::mutex> held (readerLock);
        readsPaused = true;
    }

    // "Click to install selected" no longer holds.
    clearHint();
    progressText.setText (getInstallCaption());
    progressText.setVisible (true);

    startTimerHz (30);
    repaint (getInstallControlArea());
}

void MainComponent::timerCallback()
{
    if (pass == nullptr)
    {
        stopTimer();
        return;
    }

    if (pass->isFinished())
    {
        finishPass();
        return;
    }

    const auto waiting = ! pass->getWaitingBundles().isEmpty();

    if (const auto units = pass->getUnitsDone(); units != unitsShown || waiting != waitingShown)
    {
        unitsShown = units;
        waitingShown = waiting;
        progressText.setText (getInstallCaption());
        progressText.valueChanged();
        repaint (getInstallControlArea());
    }
}

void MainComponent::finishPass()
{
    stopTimer();
    passOutcomes = pass->getOutcomes();

    // Quitting: the screen goes on saying so until the window has gone.
    if (quitAfterPass != nullptr)
    {
        quitAfterPass();
        return;
    }

    pass = nullptr;
    refreshSnapshot();

    selected.fill (false);
    selectionChanged();
    installDone = true;
    layOutOutcomeLines();

    for (auto& b : formatButtons)
        b->setVisible (false);

    selectAllButton->setVisible (false);
    installButton->setVisible (false);

    // Said by a screen reader as it shows, before the focus moves on.
    progressText.setVisible (false);
    outcomeText.setVisible (true);
    outcomeText.setText (getOutcomeSummary());
    keyboard.focusFirstControl();
    repaint();
}

bool MainComponent::quitWhenPassEnds (std::function<void()> quit)
{
    if (pass == nullptr || pass->isFinished())
        return false;

    pass->requestStop();
    quitAfterPass = std::move (quit);
    progressText.setText (getInstallCaption());
    repaint (getInstallControlArea());
    return true;
}

int MainComponent::getShownPercent() const
{
    return pass != nullptr ? pass->getShownPercent() : 0;
}

juce::String MainComponent::getInstallCaption() const
{
    if (pass == nullptr)
        return uninstallMode ? "UNINSTALL" : "INSTALL";

    if (quitAfterPass != nullptr)
        return juce::String::fromUTF8 ("FINISHING\xe2\x80\xa6");

    if (! pass->getWaitingBundles().isEmpty())
        return "WAITING";

    if (passWasUninstall)
        return "UNINSTALLING";

    return "INSTALLING " + juce::String (getShownPercent()) + "%";
}

//==============================================================================
// Each opening builds a fresh panel: one of the same kind, open or closed, is destroyed here.
void MainComponent::openEula()
{
    eulaPanel = std::make_unique<panel_eula> (vk_eula);
    addAndMakeVisible (*eulaPanel);
    fitPanel (*eulaPanel, eulaPanel->unit);
    keyboard.panelOpened (*eulaPanel, eulaPanel->getFocusOrder(), getExtraButton ("EULA"));
}

void MainComponent::openSupport()
{
    supportPanel = std::make_unique<panel_support>();
    addAndMakeVisible (*supportPanel);
    supportPanel->unit = unit;
    supportPanel->productName = productName;
    supportPanel->productVersion = productVersion;
    supportPanel->launchUrl = [this] (const juce::URL& url) { return launchUrl (url); };
    fitPanel (*supportPanel, supportPanel->unit);
    keyboard.panelOpened (*supportPanel, supportPanel->getFocusOrder(), getExtraButton ("SUPPORT"));
}

void MainComponent::openSettings()
{
    // The panel is owned here and cannot outlive this component.
    settingsPanel = std::make_unique<panel_settings> (InstallSettings::getSettingsFile (settingsFolder),
                                                      [this] (const juce::String& key, const juce::String& value)
                                                      { installFolderChosen (key, value); });
    addAndMakeVisible (*settingsPanel);
    fitPanel (*settingsPanel, settingsPanel->unit);
    keyboard.panelOpened (*settingsPanel, settingsPanel->getFocusOrder(), getExtraButton ("SETTINGS"));
}

void MainComponent::openChangelog()
{
    changelogPanel = std::make_unique<panel_changelog> (juce::String::createStringFromData (BinaryData::CHANGELOG_md,
                                                                                           BinaryData::CHANGELOG_mdSize),
                                                        productName);
    addAndMakeVisible (*changelogPanel);
    fitPanel (*changelogPanel, changelogPanel->unit);
    keyboard.panelOpened (*changelogPanel, changelogPanel->getFocusOrder(), getExtraButton ("CHANGES"));
}

void MainComponent::fitPanel (juce::Component& panel, float& panelUnit)
{
    panelUnit = unit;
    panel.setBounds (getBounds());
    panel.setAlwaysOnTop (true);
}

void MainComponent::installFolderChosen (const juce::String& key, const juce::String& value)
{
    for (int format = 0; format < numPluginFormats; ++format)
    {
        if (key == InstallSettings::getPathKey (format))
        {
            installDirs[(size_t) format] = InstallSettings::toFolder (value);
            presentRows[(size_t) format] = readPresence (format);
        }
    }

    describeFormats();
    refreshSnapshot();
    repaint();
}

void MainComponent::refreshSnapshot()
{
    {
        const std::lock_guard<std::mutex> held (readerLock);
        dirsToRead = installDirs;
        readWanted = true;
        readsPaused = false;
    }

    readerWake.notify_one();
}

void MainComponent::folderChanged()
{
    {
        const std::lock_guard<std::mutex> held (readerLock);
        readWanted = true;
    }

    readerWake.notify_one();
}

/** The reader's thread: the full check and every host's folders, so never on the message thread. */
void MainComponent::readSnapshots (juce::Component::SafePointer<MainComponent> safeThis)
{
    // The full check reads every installed byte: on a machine of two cores it must not take the
    // time the window and the display need for the first frame.
    ::setpriority (PRIO_PROCESS, (id_t) ::syscall (SYS_gettid), 10);

    const auto& product = Inventory::Product::getEmbedded();

    for (;;)
    {
        PerFormat<juce::File> dirs;

        {
            std::unique_lock<std::mutex> held (readerLock);
            readerWake.wait (held, [this] { return readerStopping || (readWanted && ! readsPaused); });

            if (readerStopping)
                return;

            readWanted = false;
            dirs = dirsToRead;
        }

        // Watched before it is read, so that a change made meanwhile brings another reading.
        folderWatch.setFolders (Inventory::getWatchedFolders (product, dirs));
        const auto states = Inventory::read (product, dirs);
        PerFormat<Row> read;

        for (int format = 0; format < numPluginFormats; ++format)
            read[(size_t) format] = { states[(size_t) format], states[(size_t) format].getHint (product) };

        juce::MessageManager::callAsync ([safeThis, read = std::move (read)]() mutable
        {
            if (auto* self = safeThis.getComponent())
                self->snapshotRead (std::move (read));
        });
    }
}

void MainComponent::snapshotRead (PerFormat<Row> read)
{
    snapshot = std::move (read);
    wholeCheckDone = true;

    describeFormats();

    if (hintFormat >= 0)
        versionLabel->setText (getFormatHint (hintFormat), juce::dontSendNotification);

    repaint();
}

const MainComponent::Row& MainComponent::getRow (int format) const
{
    const auto& read = snapshot[(size_t) format];

    // A reading of another folder says nothing of this one.
    return wholeCheckDone && read.state.folder == installDirs[(size_t) format] ? read : presentRows[(size_t) format];
}

/** What a row shows until a snapshot of its folder arrives, as the window always drew it first:
    presence, and the version a VST3 bundle states. A stat and one small file, when the folder is
    set; never while painting.
*/
MainComponent::Row MainComponent::readPresence (int format) const
{
    const auto& product = Inventory::Product::getEmbedded();
    const auto state = Inventory::readPresence (product, format, installDirs[(size_t) format]);
    return { state, state.getHint (product) };
}

//==============================================================================
void MainComponent::modifierKeysChanged (const juce::ModifierKeys& modifiers)
{
    const std::bitset<4> now ((unsigned long) (modifiers.getRawFlags() & 0xf));
    const auto changed = now ^ lastModifiers;

    for (size_t i = 0; i < 4; ++i)
        if (changed[i])
            modifierChanged ((int) i, now[i]);

    lastModifiers = now;
}

void MainComponent::modifierChanged (int index, bool isDown)
{
    if (index == 0)
        uninstallMode = isDown;

    // While a pass runs the caption names that pass, whatever Shift does now.
    if (pass == nullptr)
    {
        // The square's name is its caption, INSTALL or UNINSTALL.
        if (installButton->getTitle() != getInstallCaption())
        {
            installButton->setTitle (getInstallCaption());

            if (auto* handler = installButton->getAccessibilityHandler())
                handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
        }

        repaint();
    }
}

//==============================================================================
void MainComponent::buttonStateChanged (juce::Button* button)
{
    if (! button->isMouseOver (false))
    {
        clearHint();
        return;
    }

    showHintFor (*button);
}

void MainComponent::showHintFor (const juce::Button& button)
{
    // SELECT ALL leaves the line as it is, and so what it describes.
    if (&button != selectAllButton.get() || pass != nullptr)
        hintFormat = pass == nullptr ? format_names.indexOf (button.getName()) : -1;

    versionLabel->setText (getHintFor (button), juce::dontSendNotification);
}

void MainComponent::clearHint()
{
    hintFormat = -1;
    versionLabel->setText ({}, juce::dontSendNotification);
}

/** The hint of a control under the pointer or, once keys are used, in focus. SELECT ALL leaves
    the line as it is.
*/
juce::String MainComponent::getHintFor (const juce::Button& button) const
{
    // During a pass only the extras answer: the formats and the install square take no clicks.
    if (pass != nullptr && ! extra_names.contains (button.getName()))
        return {};

    static const std::pair<const char*, const char*> fixedHints[] = {
        { "EULA", "Click to read End-User License Agreement" },
        { "MANUAL", "Click to open product manual in your web browser" },
        { "WEBSITE", "Click to open product page on the Vornak website" },
        { "SUPPORT", "Email and Discord support" },
        { "SETTINGS", "Click to set the install folder for each format" },
        { "CHANGES", "Click to view release notes" },
    };

    const auto name = button.getName();

    for (const auto& [buttonName, hint] : fixedHints)
        if (name == buttonName)
            return hint;

    if (const auto format = format_names.indexOf (name); format >= 0)
        return getFormatHint (format);

    if (name == "INSTALL")
        return juce::String ("Click to install selected. ") + "Shift-click to uninstall selected";

    return versionLabel->getText();
}

void MainComponent::childrenChanged()
{
    keyboard.panelsChanged();
}

/** Space or Return on one of the screen's controls does what its click does; Shift+Return on
    INSTALL is a Shift-click. A panel's controls are simply clicked.
*/
bool MainComponent::controlActivated (juce::Button& button, const juce::ModifierKeys& modifiers)
{
    if (button.getParentComponent() != this)
        return false;

    if (&button == installButton.get() && pass == nullptr)
        uninstallMode = modifiers.isShiftDown();

    buttonClicked (&button);
    return true;
}

juce::Button& MainComponent::getExtraButton (const char* name) const
{
    return *extraButtons[(size_t) extra_names.indexOf (name)];
}

/** Titles and descriptions for assistive technology (Source/window/atspi): each control is named
    by the caption it shows; the help text is the hint.
*/
void MainComponent::describeControls()
{
    for (const auto& name : extra_names)
    {
        auto& button = getExtraButton (name.toRawUTF8());
        button.setTitle (name);
        button.setDescription (getHintFor (button));
        button.setHelpText (getHintFor (button));
    }

    describeFormats();

    selectAllButton->setTitle ("SELECT ALL");
    const juce::String selectsAll ("Selects every format");
    selectAllButton->setDescription (selectsAll);
    selectAllButton->setHelpText (selectsAll);

    installButton->setTitle (getInstallCaption());
    installButton->setDescription ("Installs the selected formats; with Shift held, uninstalls them");
    installButton->setHelpText (getHintFor (*installButton));

    versionLabel->setTitle ("Hint");
    versionLabel->setDescription ("What the control under the pointer or in focus does");
}

/** A format's check box: its name, and its row's status as said ("installed, v1.4.0"). */
void MainComponent::describeFormats()
{
    for (int format = 0; format < numPluginFormats; ++format)
    {
        auto& button = *formatButtons[(size_t) format];
        const auto label = getRowLabel (format);
        const auto version = label.upToFirstOccurrenceOf (" ", false, false);
        const auto status = version.startsWithChar ('v') && label.containsChar (' ')
                                ? label.fromFirstOccurrenceOf (" ", false, false).toLowerCase() + ", " + version
                                : label.toLowerCase();
        const auto changed = button.getDescription() != status && button.getTitle().isNotEmpty();

        button.setTitle (format_names[format]);
        button.setDescription (status);
        button.setHelpText (getFormatHint (format));

        if (auto* handler = changed ? button.getAccessibilityHandler() : nullptr)
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
    }
}

/** What the screen says once a pass has ended, as one text. */
juce::String MainComponent::getOutcomeSummary() const
{
    if (! passFailed())
        return "SUCCESS!";

    juce::StringArray parts { passWasUninstall ? "UNINSTALL FAILED" : "INSTALL FAILED" };

    for (int format = 0; format < numPluginFormats; ++format)
        if (passOutcomes[(size_t) format].processed)
            parts.add (format_names[format] + ": " + outcomeLines[(size_t) format].joinIntoString (" "));

    return parts.joinIntoString (". ");
}

juce::String MainComponent::getFormatHint (int format) const
{
    return getRow (format).hint;
}

//==============================================================================
void MainComponent::resized()
{
    unit = (float) getWidth() * 0.01f;

    if (installDone)
        layOutOutcomeLines();
    const auto u = unit;

    for (size_t i = 0; i < extraButtons.size(); ++i)
    {
        const auto column = (float) (i / 2), row = (float) (i % 2);
        extraButtons[i]->setBounds (juce::Rectangle<float> (4.0f * u + column * 17.0f * u, 74.0f * u + row * 5.0f * u,
                                                            16.0f * u, 4.0f * u)
                                        .toNearestInt());
    }

    installButton->setBounds (juce::Rectangle<float> (86.0f * u, 73.5f * u, 10.0f * u, 10.0f * u).toNearestInt());
    selectAllButton->setBounds (juce::Rectangle<float> (77.0f * u, 22.0f * u, 19.0f * u, 5.0f * u).toNearestInt());

    for (int format = 0; format < numPluginFormats; ++format)
    {
        const auto& tile = formatTiles[format];
        formatButtons[(size_t) format]->setBounds (juce::Rectangle<float> (tile.x * u, tile.y * u, 45.0f * u, 10.0f * u).toNearestInt());
    }

    versionLabel->setFont (juce::Font (lookAndFeel.getFont (0)).withHeight (3.0f * u));
    versionLabel->setBounds (juce::Rectangle<float> (4.0f * u, 90.0f * u, 92.0f * u, 3.0f * u).toNearestInt());

    progressText.setBounds (getPassCaptionArea().toNearestInt());
    outcomeText.setBounds (juce::Rectangle<float> (4.0f * u, 28.0f * u, 92.0f * u, 38.0f * u).toNearestInt());

    // Open or closed, every panel follows the window, the release notes included.
    if (eulaPanel != nullptr)
        fitPanel (*eulaPanel, eulaPanel->unit);

    if (supportPanel != nullptr)
        fitPanel (*supportPanel, supportPanel->unit);

    if (settingsPanel != nullptr)
        fitPanel (*settingsPanel, settingsPanel->unit);

    if (changelogPanel != nullptr)
        fitPanel (*changelogPanel, changelogPanel->unit);

    keyboard.updateMark();
}

//==============================================================================
void MainComponent::setTextHeight (juce::Graphics& g, float heightInUnits)
{
    g.setFont (heightInUnits * unit);
}

void MainComponent::paint (juce::Graphics& g)
{
    requestFirstReading(); // a signal to the reader, no disk

    g.setFont (juce::Font (lookAndFeel.getFont (0)));

    paintHeader (g);
    paintExtras (g);
    paintInstallControl (g);

    if (installDone)
    {
        if (passFailed())
            paintFailure (g);
        else
            paintSuccess (g);

        return;
    }

    paintSelectAll (g);

    for (int format = 0; format < numPluginFormats; ++format)
        paintFormatRow (g, format);
}

void MainComponent::paintHeader (juce::Graphics& g)
{
    const auto u = unit;
    const auto w = (float) getWidth(), h = (float) getHeight();

    g.fillAll (colorDark1);

    g.setColour (colorHighlight2);
    g.fillRect (0.0f, 0.0f, 100.0f * u, 1.0f * u);

    // The grip in the bottom-right corner, where the window's resize corner is.
    g.setColour (colorLight2.withAlpha (0.5f));
    for (auto [cx, cy] : { std::pair (1.5f, 1.5f), std::pair (1.5f, 3.5f), std::pair (3.5f, 1.5f) })
        g.fillEllipse (w - cx * u - 0.5f * u, h - cy * u - 0.5f * u, u, u);

    const juce::Rectangle<float> titleArea (4.0f * u, 8.0f * u, w, 12.0f * u);

    setTextHeight (g, 9.0f);
    g.setColour (colorLight2);
    g.drawText (productName.toUpperCase() + " DEMO", titleArea, juce::Justification::topLeft, true);

    setTextHeight (g, 4.0f);
    g.setColour (colorLight2.withAlpha (0.5f));
    g.drawText ("Version " + productVersion + platformSuffix, titleArea, juce::Justification::bottomLeft, true);

    drawIcon (g, *logoDrawable, { 4.0f * u, 2.5f * u, 26.7f * u, 3.7f * u },
              juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid);

    g.setColour (colorLight2.withAlpha (0.5f));
    setTextHeight (g, 3.0f);
    g.drawSingleLineText ("PLUGIN MANAGER", (int) (75.0f * u), (int) (4.0f * u));
    setTextHeight (g, 2.0f);
    g.drawSingleLineText (juce::String ("v") + Installer::version, (int) (75.0f * u), (int) (6.0f * u));

    g.setColour (colorLight2);
    setTextHeight (g, 4.0f);
    g.drawSingleLineText ("FORMATS", (int) (4.0f * u), (int) (26.0f * u));
    g.fillRect (4.0f * u, 27.5f * u, 92.0f * u, 0.25f * u);
    g.drawSingleLineText ("EXTRAS", (int) (4.0f * u), (int) (70.0f * u));
    g.fillRect (4.0f * u, 71.5f * u, 92.0f * u, 0.25f * u);
}

void MainComponent::paintExtras (juce::Graphics& g)
{
    setTextHeight (g, 2.25f);

    for (size_t i = 0; i < extraButtons.size(); ++i)
    {
        const auto& button = *extraButtons[i];
        const auto area = button.getBounds().toFloat();

        g.setColour (Controls::getControlFill (button));
        g.fillRoundedRectangle (area, 0.5f * unit);
        g.setColour (colorDark1);
        g.drawText (extra_names[(int) i], area, juce::Justification::centred, true);
    }
}

void MainComponent::paintInstallControl (juce::Graphics& g)
{
    const auto area = installButton->getBounds().toFloat();

    // While the pass runs the square takes no clicks, so it keeps its face at rest.
    g.setColour (pass != nullptr ? colorLight2.withAlpha (0.5f) : Controls::getControlFill (*installButton));
    g.fillRoundedRectangle (area, 1.0f * unit);
    drawIcon (g, *installIcon, area.reduced (1.5f * unit), juce::RectanglePlacement::centred);

    g.setColour (colorLight2);

    if (pass == nullptr)
    {
        g.drawText (getInstallCaption(), area.translated (0.0f, 3.5f * unit), juce::Justification::centredBottom, true);
        return;
    }

    // Wider than the square: it ends where the square ends, on the screen's right margin.
    g.drawText (getInstallCaption(), getPassCaptionArea(), juce::Justification::bottomRight, true);

    // The share done, as a bar along the bottom edge, inside the square's rounded corners.
    const juce::Graphics::ScopedSaveState savedState (g);
    juce::Path square;
    square.addRoundedRectangle (area, 1.0f * unit);
    g.reduceClipRegion (square);

    const auto track = area.withTop (area.getBottom() - 1.2f * unit);
    g.setColour (colorDark1.withAlpha (0.35f));
    g.fillRect (track);
    g.setColour (colorHighlight2);
    g.fillRect (track.withWidth (track.getWidth() * (float) pass->getProgress()));
}

juce::Rectangle<float> MainComponent::getPassCaptionArea() const
{
    // Room for the longest caption of a pass, left of the square's right edge.
    const auto square = installButton->getBounds().toFloat();
    return square.translated (0.0f, 3.5f * unit).withLeft (square.getRight() - 30.0f * unit);
}

juce::Rectangle<int> MainComponent::getInstallControlArea() const
{
    return installButton->getBounds().toFloat().getUnion (getPassCaptionArea()).getSmallestIntegerContainer().expanded (1);
}

void MainComponent::paintSuccess (juce::Graphics& g)
{
    const auto u = unit;
    const juce::Rectangle<float> area (4.0f * u, 28.0f * u, 92.0f * u, 38.0f * u);

    installIcon->replaceColour (colorDark2, colorHighlight1);
    drawIcon (g, *installIcon, area.reduced (12.0f * u), juce::RectanglePlacement::centred);
    installIcon->replaceColour (colorHighlight1, colorDark2);

    setTextHeight (g, 8.0f);
    g.setColour (colorLight1);
    g.drawText ("SUCCESS!", area, juce::Justification::centredBottom, true);
}

void MainComponent::paintFailure (juce::Graphics& g)
{
    const auto u = unit;
    auto area = juce::Rectangle<float> (4.0f * u, 28.0f * u, 92.0f * u, 38.0f * u).reduced (0.0f, 2.0f * u);

    setTextHeight (g, 6.0f);
    g.setColour (colorHighlight4);
    g.drawText (passWasUninstall ? "UNINSTALL FAILED" : "INSTALL FAILED", area.removeFromTop (8.0f * u),
                juce::Justification::centredLeft, true);
    area.removeFromTop (2.0f * u);

    for (int format = 0; format < numPluginFormats; ++format)
    {
        const auto& outcome = passOutcomes[(size_t) format];

        if (! outcome.processed)
            continue;

        // A line of 5u; a reason that needs a second line gets 3u more below it.
        const auto& lines = outcomeLines[(size_t) format];
        auto line = area.removeFromTop (5.0f * u);
        area.removeFromTop (3.0f * u * (float) (lines.size() - 1));
        const auto failed = outcome.result.failed();

        g.setColour (failed ? colorHighlight4 : colorHighlight1);
        g.fillEllipse (line.getX(), line.getCentreY() - 0.75f * u, 1.5f * u, 1.5f * u);

        line.removeFromLeft (3.0f * u);
        setTextHeight (g, 3.0f);
        g.setColour (colorLight1);
        g.drawText (format_names[format], line.removeFromLeft (9.0f * u), juce::Justification::centredLeft, true);

        setTextHeight (g, 2.55f);
        g.setColour (failed ? colorLight1 : colorLight2);

        for (int i = 0; i < lines.size(); ++i)
            g.drawText (lines[i], line.translated (0.0f, 3.0f * u * (float) i), juce::Justification::centredLeft, true);
    }
}

void MainComponent::paintSelectAll (juce::Graphics& g)
{
    const auto area = selectAllButton->getBounds().toFloat();
    const auto pressed = pass == nullptr && selectAllButton->isMouseButtonDown (false);

    g.setColour (pressed ? colorHighlight1 : colorLight2.withAlpha (0.1f));
    g.fillRoundedRectangle (area, 1.0f * unit);

    setTextHeight (g, 2.7f);
    g.setColour (pressed ? colorDark2 : colorLight2);
    g.drawText ("SELECT ALL", area, juce::Justification::centred, true);
}

void MainComponent::paintFormatRow (juce::Graphics& g, int format)
{
    const auto u = unit;
    const auto& button = *formatButtons[(size_t) format];
    const auto& state = pass != nullptr ? rowsAtPassStart[(size_t) format] : getRow (format).state;
    const auto label = state.getLabel (Inventory::Wording::window);

    const auto r = button.getBounds().toFloat();
    const auto hovered = pass == nullptr && button.isMouseOver (false) && state.offered;
    // A format the product does not come in: the same row, greyed. Not a transparency layer: its
    // pixels would change with the clip of each repaint.
    const auto opacity = state.offered ? 1.0f : 0.4f;

    // The colour says what the label says: NOT OFFERED is grey, whatever an earlier release left.
    if (state.installed && state.offered)
        g.setColour ((state.isDamaged() || state.isShownOutdated (Inventory::Wording::window) ? colorHighlight4 : colorHighlight2)
                         .withAlpha (hovered ? 1.0f : 0.9f));
    else
        g.setColour (colorLight2.withAlpha ((hovered ? 0.5f : 0.35f) * opacity));

    g.fillRoundedRectangle (r, 1.0f * u);

    if (selected[(size_t) format])
    {
        g.setColour (colorHighlight3);
        g.drawRoundedRectangle (r, 1.0f * u, 0.5f * u);
    }

    const auto textArea = r.reduced (1.5f * u).translated (10.0f * u, 0.0f);

    g.setColour (colorDark1.withMultipliedAlpha (opacity));
    setTextHeight (g, 2.975f);
    g.drawText (format_names[format], textArea, juce::Justification::topLeft, true);

    setTextHeight (g, 2.55f);
    g.drawText (label, textArea, juce::Justification::bottomLeft, true);

    drawIcon (g, *formatIcons[(size_t) format], r.withWidth (10.0f * u).reduced (1.0f * u), juce::RectanglePlacement::centred, opacity);
}
