#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

/** Walking an installed tree by file descriptors: no link is followed and no mount crossed, since
    a folder mounted inside a bundle (a presets folder bound from elsewhere, say) belongs to the
    user, not to the bundle. The install, the removal and the verification of a bundle walk it here,
    at any depth, without recursion and with a few dozen descriptors open at most.
*/
namespace FileTree
{
    /** The path as the system takes it. */
    std::string nativePath (const juce::File& f);

    /** The names in a folder, without "." and ".."; none when it cannot be read. */
    juce::StringArray listNames (const juce::File& folder);

    /** Whether something stands there, a link counting by what it leads to. */
    bool exists (const juce::File& f);

    /** Whether a folder, or a link to one, stands there. */
    bool isFolder (const juce::File& f);

    /** Like exists(), but a symlink counts by itself, dangling or not. */
    bool standsThere (const juce::File& f);

    /** The system's words for an errno value, e.g. "No such file or directory". */
    juce::String describeError (int error);

    /** "what: <the system's words>" */
    juce::Result failWith (const juce::String& what, int error);

    bool isDiskFull (int error);

    /** mkdir -p, with the reason of the step that failed. Another process making the same folders
        at the same moment is no failure; a link to a folder serves as one.
    */
    juce::Result createFolders (const juce::File& folder);

    /** Removes the tree at root; a link is removed, not what it points to. Missing root = ok. */
    juce::Result removeAll (const juce::File& root);

    /** Fails naming the first folder inside root that is a mount point ("<path> is a mount point").
        A folder of the caller's own that cannot be searched is judged by the system's table of
        mounts and left exactly as it is.
    */
    juce::Result findMountPoint (const juce::File& root);

    /** Called for root and everything below it, a folder before its contents. relativePath is ""
        for root, else e.g. "Contents/x86_64-linux"; parentFd and name open the entry with openat.
    */
    using Visitor = std::function<void (int parentFd, const std::string& name, const juce::String& relativePath,
                                        const struct statx& info)>;

    /** Visits root (not followed when it is a link) and, when it is a folder, what it holds; a
        folder on another mount is visited but not entered, and so is one whose contents no path
        could name (PATH_MAX): the visit then fails with "folders nested too deep in <path>". Fails
        on what cannot be read, naming it; a folder that cannot be listed is never taken for empty.
    */
    juce::Result visit (const juce::File& root, const Visitor& visitor);
}
