#include "InstallSettings.h"

#include "../Constants.h"

#include <climits>
#include <cstdlib>

#include <sys/stat.h>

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
        // An empty or relative HOME would put the default folders in "/" or the working folder.
        if (const auto* home = std::getenv ("HOME"))
            return toFolder (juce::String::fromUTF8 (home));

        return toFolder (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName());
    }

    static bool isUsable (const juce::File& f)
    {
        return f != juce::File();
    }

    std::array<juce::File, 3> getSystemInstallDirs()
    {
        return { juce::File ("/usr/local/lib/vst3"), juce::File ("/usr/local/lib/clap"), juce::File ("/usr/local/lib/lv2") };
    }

    juce::File toFolder (const juce::String& path)
    {
        // The framework would read "/../x" as the relative "x"; POSIX reads it as "/x".
        if (! path.startsWithChar ('/') || path.getNumBytesAsUTF8() >= PATH_MAX)
            return {};

        juce::StringArray kept;

        for (const auto& part : juce::StringArray::fromTokens (path, "/", {}))
        {
            if (part.isEmpty() || part == ".")
                continue;

            if (part == "..")
                kept.remove (kept.size() - 1);
            else
                kept.add (part);
        }

        return juce::File ("/" + kept.joinIntoString ("/"));
    }

    std::unique_ptr<juce::XmlElement> readFile (const juce::File& settingsFile)
    {
        // The real file is well under a kilobyte. Anything that is no plain small file, or that
        // declares a DTD or entities (which can expand without end or read other files), is
        // treated as unreadable.
        constexpr off_t maxSize = 64 * 1024;
        struct stat info;

        if (::stat (settingsFile.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > maxSize)
            return {};

        juce::MemoryBlock bytes;

        if (! settingsFile.loadFileAsData (bytes) || bytes.getSize() > (size_t) maxSize)
            return {};

        const auto text = bytes.toString();

        if (text.contains ("<!DOCTYPE") || text.contains ("<!ENTITY"))
            return {};

        return juce::XmlDocument::parse (text);
    }

    static Locations resolveFromFile();

    juce::File getSettingsFolder()
    {
        const auto home = getHome();
        return isUsable (home) ? home.getChildFile ("Music/Vornak") : juce::File();
    }

    juce::File getSettingsFile (const juce::File& settingsFolder)
    {
        return settingsFolder.getChildFile ("PluginManagerSettings.txt");
    }

    juce::File getDefaultInstallDir (int format)
    {
        const auto home = getHome();
        return isUsable (home) ? home.getChildFile (format_extensions[format]) : juce::File();
    }

    juce::String getPathKey (int format)
    {
        return format_names[format] + "_Path";
    }

    Locations resolve (const std::array<juce::File, 3>& overrides)
    {
        auto result = resolveFromFile();

        for (size_t format = 0; format < overrides.size(); ++format)
            if (overrides[format] != juce::File())
                result.installDirs[format] = overrides[format];

        return result;
    }

    Locations resolveFromFile()
    {
        Locations result;
        result.settingsFolder = getSettingsFolder();

        for (int format = 0; format < numPluginFormats; ++format)
            result.installDirs[(size_t) format] = getDefaultInstallDir (format);

        if (! isUsable (result.settingsFolder))
            return result;

        const auto settingsFile = getSettingsFile (result.settingsFolder);

        if (settingsFile.existsAsFile())
        {
            if (auto root = readFile (settingsFile))
            {
                for (int format = 0; format < numPluginFormats; ++format)
                {
                    const auto path = root->getStringAttribute (getPathKey (format));

                    // An empty or relative path would make the install pass act on the file-system
                    // root or the working folder; such a format keeps its default.
                    if (! path.startsWithChar ('/'))
                        continue;

                    // Too long to be a path at all: kept, so that the pass says why it fails, but
                    // no folder is made for it.
                    const auto folder = toFolder (path);

                    if (! isUsable (folder))
                    {
                        result.installDirs[(size_t) format] = juce::File (path);
                        continue;
                    }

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
        auto root = readFile (settingsFile);

        if (root == nullptr)
            return;

        root->setAttribute (juce::Identifier (key), value);
        root->writeTo (settingsFile, {});
    }
}
