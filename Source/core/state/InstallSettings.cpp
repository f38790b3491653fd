#include "InstallSettings.h"

#include "core/files/FileTree.h"
#include "core/files/UntrustedFile.h"
#include "core/formats/NestingDepth.h"
#include "core/formats/PluginFormats.h"
#include "core/formats/Utf8Text.h"

#include <climits>
#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace InstallSettings
{
    const char* const importantNote =
        "These are the paths that all Vornak installers will use for their respective formats. "
        "Edit them to personal taste, but keep in mind that some formats have specific homes. "
        "Use this feature at your own risk; follow the naming and separator conventions exactly "
        "as you see them, or you could end up with unintended consequences. If you delete this "
        "file, the next time you run the Plugin Manager for any VK product, a new one with the "
        "default locations will be written.";

    juce::File getHomeFolder()
    {
        // An empty or relative HOME would put the default folders in "/" or the working folder.
        if (const auto* home = std::getenv ("HOME"))
            return toFolder (Utf8Text::fromBytes (home));

        if (const auto* user = ::getpwuid (::geteuid()))
            return toFolder (Utf8Text::fromBytes (user->pw_dir));

        return {};
    }

    static bool isUsable (const juce::File& f)
    {
        return f != juce::File();
    }

    PerFormat<juce::File> getSystemInstallDirs()
    {
        PerFormat<juce::File> dirs;

        for (int format = 0; format < numPluginFormats; ++format)
            dirs[(size_t) format] = juce::File (pluginFormats[format].systemFolder);

        return dirs;
    }

    juce::File toFolder (const juce::String& path)
    {
        // The framework would read "/../x" as the relative "x"; POSIX reads it as "/x".
        if (! path.startsWithChar ('/') || Utf8Text::toBytes (path).size() >= PATH_MAX)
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
        // The real file is well under a kilobyte and one element deep. Anything that is no plain
        // small file, nests deeper, or declares a DTD or entities (which can expand without end or
        // read other files), is treated as unreadable.
        constexpr juce::int64 maxSize = 64 * 1024;
        constexpr int maxDepth = 64;
        const auto contents = UntrustedFile::read (settingsFile, maxSize);

        if (! contents.wasRead())
            return {};

        // Some editors save a byte order mark before the declaration; XML allows it.
        auto text = Utf8Text::fromBytes (contents.bytes.data(), contents.bytes.size());

        if (text.startsWithChar (juce::juce_wchar (0xfeff)))
            text = text.substring (1);

        if (text.contains ("<!DOCTYPE") || text.contains ("<!ENTITY") || ! NestingDepth::isXmlAtMost (text, maxDepth))
            return {};

        // The framework's reader never returns from a processing instruction inside an element;
        // the file has none but its declaration.
        const auto body = text.trimStart().startsWith ("<?xml") ? text.fromFirstOccurrenceOf ("?>", false, false) : text;

        if (body.contains ("<?"))
            return {};

        return juce::XmlDocument::parse (text);
    }

    static Locations resolveFromFile (bool mayChangeDisk);

    /** Writes the document whole. The framework writes every character past ASCII as a reference
        ("&#252;"); a byte of a path that is not UTF-8 is written back as that byte, so that a folder
        another installer named in Latin-1 keeps its name in the file.
    */
    static bool writeFile (const juce::XmlElement& root, const juce::File& settingsFile)
    {
        const auto text = root.toString().toStdString();
        std::string bytes;
        bytes.reserve (text.size());

        for (size_t i = 0; i < text.size(); ++i)
        {
            if (text.compare (i, 2, "&#") == 0)
            {
                const auto end = text.find (';', i);
                const auto digits = end == std::string::npos ? std::string() : text.substr (i + 2, end - i - 2);

                if (! digits.empty() && digits.size() <= 5 && digits.find_first_not_of ("0123456789") == std::string::npos)
                {
                    if (const auto byte = Utf8Text::heldByte ((juce::juce_wchar) std::stoi (digits)); byte >= 0)
                    {
                        bytes += static_cast<char> (byte);
                        i = end;
                        continue;
                    }
                }
            }

            bytes += text[i];
        }

        return UntrustedFile::writeWhole (settingsFile, bytes).wasOk();
    }

    static std::unique_ptr<juce::XmlElement> makeFirstStartFile (const PerFormat<juce::File>& installDirs)
    {
        auto root = std::make_unique<juce::XmlElement> ("Plugin_Manager_Settings");
        root->setAttribute ("Important_Note:", importantNote);

        for (const auto format : settingsFileOrder)
            root->setAttribute (getPathKey (format), installDirs[(size_t) format].getFullPathName());

        return root;
    }

    juce::File getSettingsFolder()
    {
        const auto home = getHomeFolder();
        return isUsable (home) ? home.getChildFile ("Music/Vornak") : juce::File();
    }

    juce::File getSettingsFile (const juce::File& settingsFolder)
    {
        return settingsFolder.getChildFile ("PluginManagerSettings.txt");
    }

    juce::File getDefaultInstallDir (int format)
    {
        const auto home = getHomeFolder();
        return isUsable (home) ? home.getChildFile (pluginFormats[format].homeFolder) : juce::File();
    }

    juce::String getPathKey (int format)
    {
        return pluginFormats[format].settingsKey;
    }

    static Locations withOverrides (Locations result, const PerFormat<juce::File>& overrides)
    {
        for (size_t format = 0; format < overrides.size(); ++format)
            if (overrides[format] != juce::File())
                result.installDirs[format] = overrides[format];

        return result;
    }

    Locations resolve (const PerFormat<juce::File>& overrides)
    {
        return withOverrides (resolveFromFile (true), overrides);
    }

    Locations peek (const PerFormat<juce::File>& overrides)
    {
        return withOverrides (resolveFromFile (false), overrides);
    }

    Locations resolveFromFile (bool mayChangeDisk)
    {
        Locations result;
        result.settingsFolder = getSettingsFolder();

        for (int format = 0; format < numPluginFormats; ++format)
            result.installDirs[(size_t) format] = getDefaultInstallDir (format);

        if (! isUsable (result.settingsFolder))
            return result;

        const auto settingsFile = getSettingsFile (result.settingsFolder);

        if (FileTree::standsThere (settingsFile))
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

                    if (mayChangeDisk)
                        FileTree::createFolders (folder);
                }
            }

            return result;
        }

        if (mayChangeDisk)
            writeFile (*makeFirstStartFile (result.installDirs), settingsFile);

        return result;
    }

    void writeSetting (const juce::File& settingsFile, const juce::String& key, const juce::String& value)
    {
        auto root = readFile (settingsFile);

        if (root == nullptr)
            return;

        root->setAttribute (juce::Identifier (key), value);
        writeFile (*root, settingsFile);
    }

    void saveChosenFolder (const juce::File& settingsFile, const juce::String& key, const juce::String& value)
    {

        const auto settingsFolder = getSettingsFolder();

        // A choice accepted on screen must hold at the next start too. Only the maker's own
        // folder in this home is made, never another one the caller names.
        if (isUsable (settingsFolder) && settingsFile == getSettingsFile (settingsFolder) && ! FileTree::exists (settingsFolder))
        {
            PerFormat<juce::File> defaults;

            for (int format = 0; format < numPluginFormats; ++format)
                defaults[(size_t) format] = getDefaultInstallDir (format);

            if (FileTree::createFolders (settingsFolder).failed())
                return;

            auto root = makeFirstStartFile (defaults);
            root->setAttribute (juce::Identifier (key), value);
            writeFile (*root, settingsFile);
            return;
        }

        writeSetting (settingsFile, key, value);
    }
}
