#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include "core/formats/PluginFormats.h"

#include <array>

/** The install folders, kept in one small XML file shared by every installer of the maker. */
namespace InstallSettings
{
    /** An absolute path with "." and ".." resolved as POSIX does ("/../x" is "/x"); File() when
        the path is not absolute or too long for the system.
    */
    juce::File toFolder (const juce::String& path);

    /** The settings file's root element; nullptr when it is missing, a link, no small plain file,
        not XML, nested deeper than any settings file, or declares a DTD or entities. A UTF-8 byte
        order mark before the XML is allowed.
    */
    std::unique_ptr<juce::XmlElement> readFile (const juce::File& settingsFile);

    /** The home folder from HOME, made absolute as toFolder does; File() when HOME is empty or
        not absolute.
    */
    juce::File getHomeFolder();

    /** "Music/Vornak" in the home folder; File() without a usable home folder (HOME empty or not
        absolute). Never created here.
    */
    juce::File getSettingsFolder();

    /** "PluginManagerSettings.txt" inside the given settings folder. */
    juce::File getSettingsFile (const juce::File& settingsFolder);

    /** The hidden ".vst3", ".clap" or ".lv2" folder in the home folder; File() without a usable
        home folder.
    */
    juce::File getDefaultInstallDir (int format);

    /** The folders of a system-wide install, which hosts search for every user:
        /usr/local/lib/vst3, /usr/local/lib/clap and /usr/local/lib/lv2.
    */
    PerFormat<juce::File> getSystemInstallDirs();

    /** "VST3_Path", "CLAP_Path" or "LV2_Path". */
    juce::String getPathKey (int format);

    /** The note written for people who open the file by hand. */
    extern const char* const importantNote;

    struct Locations
    {
        juce::File settingsFolder;
        PerFormat<juce::File> installDirs;
    };

    /** Reads the install folders from the settings file, writing it with the defaults when there
        is none. A named folder that is missing is created; a path that is missing, empty or not
        absolute falls back to the format's default folder, and the file is left as it is.
        A folder given in overrides (File() for none) replaces the format's folder for this run
        only; the file does not learn of it.
    */
    Locations resolve (const PerFormat<juce::File>& overrides = {});

    /** The folders resolve() would give, for a question that must change nothing on disk: no
        folder is created and no file is written.
    */
    Locations peek (const PerFormat<juce::File>& overrides = {});

    /** Sets one attribute of the settings file and writes the file back whole. Does nothing when
        the file is missing or cannot be parsed.
    */
    void writeSetting (const juce::File& settingsFile, const juce::String& key, const juce::String& value);

    /** Keeps a folder the user chose. When the settings folder in the home folder is missing (no
        installer of the maker has run yet), it is created and the whole file written as at the
        first start, with the choice in place of its default; otherwise this is writeSetting.
    */
    void saveChosenFolder (const juce::File& settingsFile, const juce::String& key, const juce::String& value);
}
