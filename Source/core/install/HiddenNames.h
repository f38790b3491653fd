#pragma once

#include <juce_core/juce_core.h>

/** The names of what a pass keeps beside a bundle in its install folder while it works. Each is
    hidden (a dot in front) and ends in no format's suffix, so that no host loads it as a bundle or
    picks it up when scanning a folder for ".vst3", ".clap" or ".lv2":

        .<bundle>.vk-lock      the bundle's lock file (BundleLock)
        .<bundle>.vk-work      a pass's work folder (BundleInstaller)
        .<bundle>.vk-removed   a removed bundle set aside where no work folder could be made

    A work folder or a removed bundle takes a unique part after the name when a leftover the user
    cannot delete holds the name itself.
*/
namespace HiddenNames
{
    inline juce::String lockFile (const juce::String& bundleName)      { return "." + bundleName + ".vk-lock"; }
    inline juce::String workFolder (const juce::String& bundleName)    { return "." + bundleName + ".vk-work"; }
    inline juce::String removedBundle (const juce::String& bundleName) { return "." + bundleName + ".vk-removed"; }

    /** name with a unique part, e.g. ".Tavik.lv2.vk-work-3f9a01c2"; also takes a whole path. */
    inline juce::String withUniquePart (const juce::String& name, const juce::String& uniquePart)
    {
        return name + "-" + uniquePart;
    }

    /** Whether name is hiddenName or hiddenName with a unique part. */
    inline bool isNamed (const juce::String& name, const juce::String& hiddenName)
    {
        return name == hiddenName || name.startsWith (withUniquePart (hiddenName, {}));
    }
}
