#pragma once

#include <juce_core/juce_core.h>

#include "core/formats/PluginFormats.h"

#include <vector>

/** Where hosts look for plug-ins, per format, as the formats define it for Linux, and the copies
    of the product they would find there besides the one in the folder in use.

        VST3  ~/.vst3, /usr/lib/vst3, /usr/local/lib/vst3, /usr/lib64/vst3
        CLAP  each folder of CLAP_PATH, then ~/.clap, /usr/lib/clap, /usr/lib64/clap
        LV2   each folder of LV2_PATH when it is set (and only those, "~" and $NAME expanded),
              else ~/.lv2, /usr/lib/<multiarch>/lv2, /usr/lib/lv2, /usr/local/lib/lv2,
              /usr/lib64/lv2

    Test hook: VK_INSTALLER_SYSTEM_ROOT, when set to an absolute folder, stands in for "/" in the
    system folders above (never in the home folder or in the variables' folders), so that tests
    can place system copies without writing to /usr.
*/
namespace HostFolders
{
    struct Place
    {
        juce::File folder;
        juce::String origin; // "LV2_PATH", "CLAP_PATH", "homeFolder" or "systemFolder"
    };

    /** The places hosts search for one format, in their order, each folder once. */
    std::vector<Place> getPlaces (int format);

    /** Whether hosts find a bundle in installFolder without being told: it is one of the places,
        compared as real paths (a folder reached through a link counts).
    */
    bool isVisibleToHosts (int format, const juce::File& installFolder);

    /** "LV2_PATH" when installFolder is a default place that the variable, being set, hides
        from hosts; empty otherwise.
    */
    juce::String getHidingVariable (int format, const juce::File& installFolder);

    /** Why hosts will not find a bundle in installFolder, for a line of its own, e.g.
        "hosts that read LV2_PATH will not find /home/a/.lv2/Tavik.lv2" or "hosts find
        /studio/Tavik.vst3 only if their own settings name /studio"; empty when they will.
    */
    juce::String describeInvisibility (int format, const juce::File& installFolder, const juce::String& bundleName);
}
