#pragma once

#include <juce_core/juce_core.h>

#include "ZipDirectory.h"

#include <string>

#include <sys/stat.h>

/** What an archive entry may become on the disk: where it goes below the work folder, and which
    permission bits it keeps. The install and the verification of a bundle hold it to the same rules.
*/
namespace EntryRules
{
    // No bundle file runs as its owner's user or group: the program runs as root for --system,
    // and a set-user bit in an archive would then hand root to whoever starts that file.
    inline constexpr unsigned installedModeBits = 07777u & ~unsigned (S_ISUID | S_ISGID);

    /** The entry's path below the work folder: the bundle's own top-level entry becomes stagedName.
        Fails on an entry outside the bundle or a path that is not plain.
    */
    juce::Result stagedPathOf (const ZipDirectory::Record& record, const juce::String& bundleName, const char* stagedName, std::string& stagedPath);
}
