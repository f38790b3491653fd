#pragma once

#include <juce_core/juce_core.h>

#include "PassControl.h"

/** Puts one plug-in bundle in place from a zip archive in memory, or removes it.

    Hosts never see half a bundle: the archive is unpacked into a hidden work folder inside the
    install folder and the bundle is swapped in by renaming only once every entry is out. On any
    failure the bundle that was installed stays exactly as it was. The work folder,
    installFolder/.<bundleName>.vk-work, is gone when a call returns; one left by a process that
    was killed is cleaned up by the next call for the same bundle. One operation at a time works on
    a bundle, across processes (BundleLock); the others wait for it. Its contents:

        new      the unpacked archive, under no name a host looks for
        old      the bundle it replaced, on its way out
        ready    the unpacked archive, whole, about to go where the old bundle is being removed in
                 place (a file system that can move no folder out of it, as overlayfs); a killed
                 pass's is put in place by the next call
        removed  a bundle on its way out (uninstall)

    Failed results carry a short reason naming the step, e.g.
    "cannot create folder /x/y: Not a directory" or "disk full while writing Tavik.lv2/libTavik.so".
*/
namespace BundleInstaller
{
    /** What a call found, besides its result. */
    struct Report
    {
        bool bundleWasThere = false;
        juce::String note; // e.g. a leftover of an earlier pass that could not be deleted
    };

    /** Replaces installFolder/bundleName with the archive's single top-level entry of that name.
        Creates installFolder (and parents) if missing. A bundle that is a symbolic link is
        replaced as a link; what it points to is left alone. Every entry of the archive must lie
        inside the bundle, and an entry that is damaged (CRC or size mismatch) fails the call.
    */
    juce::Result install (const void* zipData, size_t zipSize, const juce::File& installFolder, const juce::String& bundleName,
                          PassControl* control = nullptr, Report* report = nullptr);

    /** Removes installFolder/bundleName (file, folder or symlink; a link is removed, not what it
        points to). Missing bundle = ok. A folder mounted inside the bundle fails the call before
        anything is moved.
    */
    juce::Result uninstall (const juce::File& installFolder, const juce::String& bundleName,
                            PassControl* control = nullptr, Report* report = nullptr);

    /** The bytes the archive's regular files unpack to, from its directory. An install of it
        counts twice as many units.
    */
    juce::int64 getUnpackedSize (const void* zipData, size_t zipSize);

    /** Whether installFolder can hold bundleName at all: an absolute path, short enough for the
        bundle's entries, and a name of one component. The reason when not, e.g. "install folder
        path is too long (4267 bytes)".
    */
    juce::Result checkInstallFolder (const juce::File& installFolder, const juce::String& bundleName);

    /** The hidden work folder of a bundle: installFolder/.<bundleName>.vk-work */
    juce::File getWorkFolder (const juce::File& installFolder, const juce::String& bundleName);

    /** The bundle a killed pass set aside or left ready to go in, which cleanUpInterruptedPass puts
        in place; File() when there is none. Reads only: takes no lock and changes nothing.
    */
    juce::File findSetAsideBundle (const juce::File& installFolder, const juce::String& bundleName);

    /** Finishes what a killed pass left: puts back a bundle it had set aside and removes the work
        folder. install and uninstall do this first themselves; calling it at start makes the
        presence shown before the pass right too. Nothing to do, or another installer working on
        the bundle right now = ok.
    */
    juce::Result cleanUpInterruptedPass (const juce::File& installFolder, const juce::String& bundleName, Report* report = nullptr);
}
