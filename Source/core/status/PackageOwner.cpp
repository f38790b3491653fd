/*
 * Finds the system package that owns a path. It first scans dpkg's per-package file lists, and
 * asks rpm only when dpkg names no owner. find returns the package name or empty, and whyLeft
 * turns a found name into the sentence explaining why the path is left alone.
 */
#include "PackageOwner.h"

#include "core/files/FileTree.h"
#include "core/formats/Utf8Text.h"

#include <fstream>
#include <string>

#include <dirent.h>

namespace
{
    juce::String findInDpkgLists (const std::string& wanted)
    {
        // Each *.list file here holds one installed path per line, so an exact line match names
        // the owner. Without this folder the answer from dpkg is empty.
        const std::string info = "/var/lib/dpkg/info";
        auto* dir = ::opendir (info.c_str());

        if (dir == nullptr)
            return {};

        juce::String owner;

        while (const auto* entry = ::readdir (dir))
        {
            const std::string name (entry->d_name);

            // Names of five characters or fewer cannot be "x.list"; ".", ".." and other files are
            // skipped here.
            if (name.size() <= 5 || name.compare (name.size() - 5, 5, ".list") != 0)
                continue;

            std::ifstream list (info + "/" + name);

            // The scan stops at the first match. The name loses ".list" and any ":" suffix, so
            // "tavik-clap:amd64.list" gives tavik-clap.
            for (std::string line; owner.isEmpty() && std::getline (list, line);)
                if (line == wanted)
                    owner = Utf8Text::fromBytes (name.substr (0, name.size() - 5).c_str()).upToFirstOccurrenceOf (":", false, false);

            if (owner.isNotEmpty())
                break;
        }

        ::closedir (dir);
        return owner;
    }

    juce::String askRpm (const juce::File& path)
    {
        // Only the first rpm found is run; when neither exists, or when it cannot be started, the
        // answer is empty.
        for (const auto* rpm : { "/usr/bin/rpm", "/bin/rpm" })
        {
            if (! FileTree::exists (juce::File (rpm)))
                continue;

            juce::ChildProcess child;

            if (! child.start (juce::StringArray { rpm, "-qf", "--queryformat", "%{NAME}\\n", path.getFullPathName() }, juce::ChildProcess::wantStdOut))
                return {};

            const auto output = child.readAllProcessOutput();
            // A run that does not finish within ten seconds, or that exits non-zero, gives empty;
            // otherwise the answer is the first line of the trimmed output.
            return child.waitForProcessToFinish (10000) && child.getExitCode() == 0 ? output.trim().upToFirstOccurrenceOf ("\n", false, false)
                                                                                    : juce::String();
        }

        return {};
    }
}

juce::String PackageOwner::find (const juce::File& path)
{
    // dpkg's lines are compared byte for byte with the path's UTF-8 bytes.
    if (const auto owner = findInDpkgLists (Utf8Text::toBytes (path)); owner.isNotEmpty())
        return owner;

    return askRpm (path);
}

juce::String PackageOwner::whyLeft (const juce::File& path)
{
    const auto package = find (path);

    if (package.isEmpty())
        return {};

    return "belongs to the package " + package + ": install or remove it with the package manager";
}
