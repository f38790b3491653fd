#pragma once

#include <juce_core/juce_core.h>

#include "core/formats/PluginFormats.h"

/** What root may do in homes. sudo often keeps the caller's HOME: root would then make the
    user's plug-in folders, record and settings its own, and the user's next install or uninstall
    fails on them. Root acts in a home only when the home is root's own; for everyone, --system.
*/
namespace HomeGuard
{
    /** Why this run, as root and not for every user, must not change the selected formats'
        folders or the home: "/home/ann is the home of ann: run it as ann without sudo, or use
        --system for every user". Empty when it may: not root, --system, or only root's own
        folders.
    */
    juce::String whyRefused (const PerFormat<bool>& selected, const PerFormat<juce::File>& installDirs);

    /** Root with another user's HOME: what the framework's helpers keep in a home (gsettings
        makes ~/.cache/dconf) goes to root's own home instead. Before the window starts.
    */
    void keepHelpersOutOfHome();

    /** Said when root installs or removes in its own home, where no other user's host looks;
        empty otherwise.
    */
    juce::String getRootAloneNote();
}
