#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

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
