#pragma once

#include <juce_core/juce_core.h>

#include "core/formats/EmbeddedProduct.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

/** A fresh folder under the system's temporary folder, removed with the object. */
struct TemporaryFolder
{
    TemporaryFolder()
        : folder (juce::File::createTempFile ("vk_test").withFileExtension (""))
    {
        folder.createDirectory();
    }

    ~TemporaryFolder() { folder.deleteRecursively(); }

    juce::File folder;
};

/** Points HOME, which the framework reads for the home folder, at a temporary folder. */
struct TemporaryHome : TemporaryFolder
{
    TemporaryHome()
        : previous (juce::SystemStats::getEnvironmentVariable ("HOME", {}))
    {
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHome() { setenv ("HOME", previous.toRawUTF8(), 1); }

    juce::String previous;
};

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

/** The product this installer carries, as the build describes it (product.txt beside the payload):
    tests name its bundles, its record and its version through these, never by spelling them.
*/
namespace TestProduct
{
    /** The name its bundles, record and log take: "Tavik" for the sample. */
    inline juce::String name() { return EmbeddedProduct::getName(); }

    inline juce::String version() { return EmbeddedProduct::getVersion(); }

    /** The format's bundle: name() + ".vst3" and the like. */
    inline juce::String bundle (int format) { return name() + format_extensions[format]; }

    /** The shared objects inside the VST3 and the LV2 bundle, from the folder holding the bundle. */
    inline juce::String vst3Binary() { return bundle (VST3) + "/Contents/x86_64-linux/" + name() + ".so"; }
    inline juce::String lv2Library() { return bundle (LV2) + "/lib" + name() + ".so"; }

    /** The VST3 bundle's statement of its version, from the folder holding the bundle. */
    inline juce::String vst3ModuleInfo() { return bundle (VST3) + "/Contents/Resources/moduleinfo.json"; }

    /** A version older than the product's (or than the one given), for a copy that stands for an
        earlier release: its last part that is not 0 made one less (1.4.0 gives 1.3.0, 2.0.0 gives
        1.0.0).
    */
    inline juce::String olderVersion (const juce::String& than = version())
    {
        auto parts = juce::StringArray::fromTokens (than, ".", {});
        auto last = parts.size() - 1;

        while (last > 0 && parts[last].getIntValue() == 0)
            --last;

        parts.set (last, juce::String (parts[last].getIntValue() - 1));
        return parts.joinIntoString (".");
    }

    /** A version newer than the product's: its second part one more (1.4.0 gives 1.5.0), so that an
        LV2 bundle, which states only the last two, can say it too.
    */
    inline juce::String newerVersion()
    {
        auto parts = juce::StringArray::fromTokens (version(), ".", {});
        parts.set (1, juce::String (parts[1].getIntValue() + 1));
        return parts.joinIntoString (".");
    }

    /** The text of the product's moduleinfo.json or LV2 Turtle saying another version instead of the
        product's: "Version" for VST3, lv2:minorVersion and lv2:microVersion for LV2.
    */
    inline juce::String sayingVersion (const juce::String& text, const juce::String& other)
    {
        const auto from = juce::StringArray::fromTokens (version(), ".", {});
        const auto to = juce::StringArray::fromTokens (other, ".", {});

        return text.replace ("\"Version\": \"" + version() + "\"", "\"Version\": \"" + other + "\"")
                   .replace ("lv2:minorVersion " + from[1], "lv2:minorVersion " + to[1])
                   .replace ("lv2:microVersion " + from[2], "lv2:microVersion " + to[2]);
    }

    /** Whether the product is the sample (its name is the one in sample/product.txt): what a test
        knows of the sample's own content, beyond its name and version, it checks only then.
    */
    inline bool isSample()
    {
        juce::StringArray lines;
        juce::File (VK_SAMPLE_PRODUCT_FILE).readLines (lines);

        for (const auto& line : lines)
            if (line.upToFirstOccurrenceOf ("=", false, false).trim() == "name")
                return line.fromFirstOccurrenceOf ("=", false, false).trim() == ProductDescription::name;

        return false;
    }
}
