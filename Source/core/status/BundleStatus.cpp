#include "BundleStatus.h"

#include "core/files/FileTree.h"

juce::File BundleStatus::getBundle (const juce::File& installFolder, const juce::String& bundleName)
{
    return installFolder.getChildFile (bundleName);
}

bool BundleStatus::isInstalled (const juce::File& installFolder, const juce::String& bundleName)
{
    if (! installFolder.getFullPathName().startsWithChar ('/') || bundleName.isEmpty())
        return false;

    // A link to nothing is no bundle to a host, so not to the screen either; the pass still
    // replaces it, with its own check.
    return FileTree::exists (getBundle (installFolder, bundleName));
}
