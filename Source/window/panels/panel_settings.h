#pragma once

#include "OverlayPanel.h"
#include "core/formats/Utf8Text.h"
#include "core/state/HomeGuard.h"
#include "core/state/InstallSettings.h"

#include <functional>
#include <vector>

/** The install folder of each format: shown from the shared settings file, changed with the
    desktop's folder chooser, written back one key at a time and reported to the host.
*/
class panel_settings : public juce::Component,
                       public juce::Button::Listener
{
public:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override { return OverlayPanel::createDialogHandler (*this); }

    /** One row: the format's name as shown, and its attribute in the settings file. */
    struct FormatEntry
    {
        juce::String name;
        juce::String key;
    };

    panel_settings (const juce::File& file,
                    std::function<void (const juce::String&, const juce::String&)> changeCallback)
        : settingsFile (file),
          onChange (std::move (changeCallback))
    {
        for (int format = 0; format < numPluginFormats; ++format)
            entries.add ({ format_names[format], InstallSettings::getPathKey (format) });

        // A missing or unreadable file leaves every field empty.
        const auto root = InstallSettings::readFile (settingsFile);

        closeButton = Controls::addTransparentButton (*this, *this, "X");

        for (int i = 0; i < entries.size(); ++i)
        {
            auto editor = std::make_unique<juce::TextEditor>();
            editor->setReadOnly (true);
            editor->setCaretVisible (false);
            editor->setColour (juce::TextEditor::backgroundColourId, colorDark2);
            editor->setColour (juce::TextEditor::outlineColourId, colorLight2.withAlpha (0.3f));
            editor->setColour (juce::TextEditor::textColourId, colorLight2);
            editor->setText (root != nullptr ? Utf8Text::forDisplay (root->getStringAttribute (entries.getReference (i).key)) : juce::String(), false);
            editor->applyColourToAllText (colorLight2, true);
            addAndMakeVisible (*editor);
            pathEditors.push_back (std::move (editor));

            browseButtons.push_back (Controls::addTransparentButton (*this, *this, "BROWSE" + juce::String (i)));

            const auto& name = entries.getReference (i).name;
            OverlayPanel::describe (*pathEditors.back(), name + " install folder", "Where " + name + " is installed");
            OverlayPanel::describe (*browseButtons.back(), "Browse " + name,
                                    "Chooses the " + name + " install folder");
        }

        OverlayPanel::describe (*closeButton, "Close", "Closes the settings");
        setTitle ("SETTINGS");
    }

    /** Its controls in keyboard order, row by row, the close button last. */
    std::vector<juce::Component*> getFocusOrder() const
    {
        std::vector<juce::Component*> order;

        for (size_t i = 0; i < pathEditors.size(); ++i)
        {
            order.push_back (pathEditors[i].get());
            order.push_back (browseButtons[i].get());
        }

        order.push_back (closeButton.get());
        return order;
    }

    void buttonClicked (juce::Button* button) override
    {
        const auto name = button->getName();

        if (name == "X")
            OverlayPanel::detach (*this);
        else if (name.startsWith ("BROWSE"))
            browse (name.substring (6).getIntValue());
    }

    /** What the chooser's completion does with its result: an unset file is a cancel and changes
        nothing; a folder goes into the row's field, then the settings file, then to the host.
    */
    void folderChosen (int row, const juce::File& folder)
    {
        if (folder == juce::File() || ! juce::isPositiveAndBelow (row, entries.size()))
            return;

        const auto& entry = entries.getReference (row);
        const auto path = folder.getFullPathName();

        pathEditors[(size_t) row]->setText (Utf8Text::forDisplay (path), false);
        writeSetting (entry.key, path);

        if (onChange)
            onChange (entry.key, path);
    }

    /** Sets one attribute of the settings file, leaving the others as they are; in a home
        without the maker's settings folder, makes it and writes the whole file (InstallSettings).
    */
    void writeSetting (const juce::String& key, const juce::String& value)
    {
        // Root in another user's home writes nothing there.
        if (HomeGuard::whyRefused ({}, {}).isEmpty())
            InstallSettings::saveChosenFolder (settingsFile, key, value);
    }

    void paint (juce::Graphics& g) override
    {
        OverlayPanel::paintBackground (g, *this);
        OverlayPanel::paintTitle (g, "SETTINGS", unit);
        OverlayPanel::paintCloseMark (g, *closeButton, unit);

        for (size_t i = 0; i < pathEditors.size(); ++i)
        {
            const auto field = pathEditors[i]->getBounds().toFloat();

            g.setColour (colorLight2);
            g.setFont (2.5f * unit);
            g.drawText (entries.getReference ((int) i).name,
                        juce::Rectangle<float> (4.0f * unit, field.getY(), 16.0f * unit, field.getHeight()),
                        juce::Justification::centredLeft, true);

            const auto& browseButton = *browseButtons[i];
            const auto face = browseButton.getBounds().toFloat();

            g.setColour (Controls::getControlFill (browseButton));
            g.fillRoundedRectangle (face, 0.5f * unit);
            g.setColour (colorDark1);
            g.drawText ("BROWSE", face, juce::Justification::centred, true);
        }

        g.setColour (colorLight2.withAlpha (0.7f));
        g.setFont (2.5f * unit);
        g.drawFittedText ("Destinations used by all Vornak installers. Please note that each format defaults to the "
                          "'correct' destination as determined by the entity in charge of that format. We recommend "
                          "leaving these paths as-is. Otherwise, your mileage can and will vary.",
                          juce::Rectangle<float> (4.0f * unit, 50.0f * unit, 92.0f * unit, 20.0f * unit).toNearestInt(),
                          juce::Justification::topLeft, 3, 0.0f);
    }

    void resized() override
    {
        closeButton->setBounds (OverlayPanel::getCloseButtonBounds (unit));

        const auto rowHeight = 5.0f * unit;
        const auto gap = 1.5f * unit;
        auto y = 16.0f * unit;

        for (size_t i = 0; i < pathEditors.size(); ++i)
        {
            pathEditors[i]->setBounds (juce::Rectangle<float> (22.0f * unit, y, 56.0f * unit, rowHeight).toNearestInt());
            browseButtons[i]->setBounds (juce::Rectangle<float> (80.0f * unit, y, 16.0f * unit, rowHeight).toNearestInt());
            y += rowHeight + gap;
        }
    }

    /** Layout unit: the host's, set before every new size; 9 until then. */
    float unit = 9.0f;

private:
    void browse (int row)
    {
        if (! juce::isPositiveAndBelow (row, entries.size()))
            return;

        // Only an absolute path is taken: a relative one would be resolved against the working
        // folder, which the desktop's chooser itself moves.
        const auto shown = pathEditors[(size_t) row]->getText();
        const auto initialFolder = juce::File::isAbsolutePath (shown) && juce::File (shown).isDirectory()
                                       ? juce::File (shown)
                                       : juce::File();

        chooser = std::make_unique<juce::FileChooser> ("Choose the " + entries.getReference (row).name + " install folder",
                                                       initialFolder, juce::String());

        // The panel owns the chooser, and a destroyed chooser never calls back, so 'this' is safe.
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              [this, row] (const juce::FileChooser& finished) { folderChosen (row, finished.getResult()); });
    }

    juce::File settingsFile;
    std::function<void (const juce::String&, const juce::String&)> onChange;
    juce::Array<FormatEntry> entries;
    std::vector<std::unique_ptr<juce::TextEditor>> pathEditors;
    std::vector<std::unique_ptr<juce::TextButton>> browseButtons;
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<juce::TextButton> closeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (panel_settings)
};
