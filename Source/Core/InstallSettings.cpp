#include "InstallSettings.h"

#include "../Constants.h"

namespace InstallSettings
{
    const char* const importantNote =
        "These are the paths that all Vornak installers will use for their respective formats. "
        "Edit them to personal taste, but keep in mind that some formats have specific homes. "
        "Use this feature at your own risk; follow the naming and separator conventions exactly "
        "as you see them, or you could end up with unintended consequences. If you delete this "
        "file, the next time you run the Plugin Manager for any VK product, a new one with the "
        "default locations will be written.";

    static juce::File getHome()
    {
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    }

    juce::File getSettingsFolder()
    {
        return getHome().getChildFile ("Music/Vornak");
    }

    juce::File getSettingsFile (const juce::File& settingsFolder)
    {
        return settingsFolder.getChildFile ("PluginManagerSettings.txt");
    }

    juce::File getDefaultInstallDir (int format)
    {
        return getHome().getChildFile (format_extensions[format]);
    }

    juce::String getPathKey (int format)
    {
        return format_names[format] + "_Path";
    }

    Locations resolve()
    {
        Locations result;
        result.settingsFolder = getSettingsFolder();

        for (int format = 0; format < numPluginFormats; ++format)
            result.installDirs[(size_t) format] = getDefaultInstallDir (format);

        const auto settingsFile = getSettingsFile (result.settingsFolder);

        if (settingsFile.existsAsFile())
        {
            if (auto root = juce::XmlDocument::parse (settingsFile))
            {
                for (int format = 0; format < numPluginFormats; ++format)
                {
                    const auto path = root->getStringAttribute (getPathKey (format));

                    // An empty or relative path would make the install pass act on the file-system
                    // root or the working folder; such a format keeps its default.
                    if (! juce::File::isAbsolutePath (path))
                        continue;

                    const juce::File folder (path);
                    result.installDirs[(size_t) format] = folder;

                    if (! folder.exists())
                        folder.createDirectory();
                }
            }

            return result;
        }

        juce::XmlElement root ("Plugin_Manager_Settings");
        root.setAttribute ("Important_Note:", importantNote);
        root.setAttribute (getPathKey (CLAP), result.installDirs[CLAP].getFullPathName());
        root.setAttribute (getPathKey (VST3), result.installDirs[VST3].getFullPathName());
        root.setAttribute (getPathKey (LV2), result.installDirs[LV2].getFullPathName());
        root.writeTo (settingsFile, {});

        return result;
    }

    void writeSetting (const juce::File& settingsFile, const juce::String& key, const juce::String& value)
    {
        auto root = juce::XmlDocument::parse (settingsFile);

        if (root == nullptr)
            return;

        root->setAttribute (juce::Identifier (key), value);
        root->writeTo (settingsFile, {});
    }
}
