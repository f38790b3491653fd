#pragma once

#include <juce_core/juce_core.h>

/** Which of the system's packages owns a path. A copy a package placed is the package
    manager's to replace or remove: changing it would leave the package's list and checksums
    wrong, and its next upgrade would undo the change.
*/
namespace PackageOwner
{
    /** The package that lists path among its files: dpkg's file lists, then rpm where it is
        installed; empty when none does. Reads only the system's own lists.
    */
    juce::String find (const juce::File& path);

    /** Why a --system run leaves path alone: "belongs to the package tavik-clap: install or
        remove it with the package manager"; empty when no package owns it.
    */
    juce::String whyLeft (const juce::File& path);
}
