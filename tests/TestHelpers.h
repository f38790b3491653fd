#pragma once

#include <juce_core/juce_core.h>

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
