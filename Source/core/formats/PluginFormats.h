#pragma once

#include <juce_core/juce_core.h>

// The archives' names, declared from the list of formats the build packs (cmake/PluginArchives.cmake).
#include <EmbeddedArchives.h>

#include <array>
#include <iterator>

/** One format's zip archive, read in place (no copy is made). */
struct EmbeddedArchive
{
    const void* data;
    size_t size;

    /** The build packs an archive of no bytes for a format the product's payload does not hold. */
    bool isShipped() const noexcept { return size > 0; }
};

// The distribution's folder for this machine's libraries, which its LV2 hosts search first.
#if defined (__x86_64__)
 #define VK_MULTIARCH "x86_64-linux-gnu"
#elif defined (__aarch64__)
 #define VK_MULTIARCH "aarch64-linux-gnu"
#elif defined (__i386__)
 #define VK_MULTIARCH "i386-linux-gnu"
#else
 #define VK_MULTIARCH "unknown-linux-gnu"
#endif

/** Everything the installer knows of one plug-in format. */
struct PluginFormatInfo
{
    const char* name;         // "VST3": the button, the settings key, the record, the command line's word
    const char* extension;    // ".vst3": the bundle's ending
    const char* settingsKey;  // the attribute of the shared settings file holding the folder
    const char* homeFolder;   // the default folder, inside the home folder
    const char* systemFolder; // --system: where a system-wide install goes, for every user

    // Where hosts search: the folders of searchVariable (when it names one), then the home folder
    // and systemSearchFolders; when variableReplacesDefaults and the variable is set, only its folders.
    const char* searchVariable;
    bool variableReplacesDefaults;
    bool variableExpanded; // hosts expand a leading "~" and $NAME in the variable's folders
    std::array<const char*, 4> systemSearchFolders; // in the hosts' order; nullptr for none

    bool hasModuleInfo; // the bundle states its own version (Contents/Resources/moduleinfo.json)

    const char* const* archiveData; // the embedded archive, packed by the build
    const int* archiveSize;
};

/** The one table of formats. Its order is the formats' order everywhere: the rows of the window,
    the command line's status lines, the record, and every per-format array.
*/
inline constexpr PluginFormatInfo pluginFormats[] {
    { "VST3", ".vst3", "VST3_Path", ".vst3", "/usr/local/lib/vst3",
      nullptr, false, false, { "/usr/lib/vst3", "/usr/local/lib/vst3", "/usr/lib64/vst3", nullptr },
      true, &BinaryData::vst3_zip, &BinaryData::vst3_zipSize },

    { "CLAP", ".clap", "CLAP_Path", ".clap", "/usr/lib/clap",
      "CLAP_PATH", false, false, { "/usr/lib/clap", "/usr/lib64/clap", nullptr, nullptr },
      false, &BinaryData::clap_zip, &BinaryData::clap_zipSize },

    { "LV2", ".lv2", "LV2_Path", ".lv2", "/usr/local/lib/lv2",
      "LV2_PATH", true, true, { "/usr/lib/" VK_MULTIARCH "/lv2", "/usr/lib/lv2", "/usr/local/lib/lv2", "/usr/lib64/lv2" },
      false, &BinaryData::lv2_zip, &BinaryData::lv2_zipSize },
};

inline constexpr int numPluginFormats = (int) std::size (pluginFormats);

static_assert (numPluginFormats == numEmbeddedArchives, "each format in the table has one archive in the build's list");

/** Indexes pluginFormats and every per-format array. */
enum PluginFormat
{
    VST3 = 0,
    CLAP = 1,
    LV2 = 2
};

/** One value per format, in the table's order. */
template <typename T>
using PerFormat = std::array<T, (size_t) numPluginFormats>;

/** The order the settings file lists the formats' keys in, as every installer of the maker writes it. */
inline constexpr PerFormat<int> settingsFileOrder { CLAP, VST3, LV2 };

inline const juce::StringArray format_names = []
{
    juce::StringArray names;

    for (const auto& format : pluginFormats)
        names.add (format.name);

    return names;
}();

inline const juce::StringArray format_extensions = []
{
    juce::StringArray extensions;

    for (const auto& format : pluginFormats)
        extensions.add (format.extension);

    return extensions;
}();

/** The format's archive as the build embedded it. */
inline EmbeddedArchive getEmbeddedArchive (int format)
{
    const auto& info = pluginFormats[format];
    return { *info.archiveData, (size_t) *info.archiveSize };
}
