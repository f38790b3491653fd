/*
 * Decides whether a run as root that is not system-wide may change a home. The guard applies only
 * when the effective user is root and the record is not system-wide. whyRefused first checks HOME,
 * when a record is kept. It then checks each selected format's folder, taking the owner of the
 * path or of its nearest standing ancestor, and refuses when that owner is not root and the folder
 * lies in the owner's resolved home or in HOME. keepHelpersOutOfHome and getRootAloneNote reuse
 * the same tests to move the cache and to word a note.
 */
#include "HomeGuard.h"

#include "core/files/FileTree.h"
#include "core/formats/Utf8Text.h"
#include "InstallRecord.h"
#include "InstallSettings.h"

#include <climits>
#include <string>
#include <cstdlib>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    bool actsAsRootInHomes()
    {
        // Both must hold: effective uid 0 and no system-wide record; a system-wide run as root
        // never reaches the home checks.
        return ::geteuid() == 0 && ! InstallRecord::isSystemWide();
    }

    /** The owner of the path, or of the nearest folder above it that stands, which is where
        root's pass would make it.
    */
    uid_t ownerOf (juce::File path)
    {
        struct stat info;

        // Walks upward until stat succeeds; if it fails all the way to the top, where the parent
        // equals the path, the owner counts as root (0), so nothing is refused for it.
        for (;;)
        {
            if (::stat (Utf8Text::toBytes (path).c_str(), &info) == 0)
                return info.st_uid;

            const auto parent = path.getParentDirectory();

            if (parent == path)
                return 0;

            path = parent;
        }
    }

    juce::File realPathOf (const juce::File& f)
    {
        // Resolving links and dot entries lets a home reached through a link compare equal to its
        // real path; when realpath fails the path is kept as given.
        char resolved[PATH_MAX];
        return ::realpath (Utf8Text::toBytes (f).c_str(), resolved) != nullptr ? juce::File (Utf8Text::fromBytes (resolved)) : f;
    }

    bool isWithin (const juce::File& path, const juce::File& folder)
    {
        // An empty folder contains nothing, so an unknown home never matches.
        return folder != juce::File() && (path == folder || path.isAChildOf (folder));
    }

    juce::String refusal (const juce::File& path, const juce::String& relation, uid_t owner)
    {
        const auto* user = ::getpwuid (owner);
        // An owner with no passwd entry is named by number, e.g. "uid 1001".
        const auto name = user != nullptr ? Utf8Text::fromBytes (user->pw_name) : "uid " + juce::String (owner);
        return path.getFullPathName() + " is " + relation + " " + name + ": run it as " + name
             + " without sudo, or use --system for every user";
    }
}

juce::String HomeGuard::whyRefused (const PerFormat<bool>& selected, const PerFormat<juce::File>& installDirs)
{
    if (! actsAsRootInHomes())
        return {};

    // The settings file and the record live in HOME, whatever the formats.
    const auto home = InstallSettings::getHomeFolder();

    // The home is refused only when a record is kept and the home is known and not root's: under
    // sudo with HOME=/home/ann owned by ann, this gives "/home/ann is the home of ann: run it as
    // ann ...".
    if (const auto owner = ownerOf (home); InstallRecord::isKept() && home != juce::File() && owner != 0)
        return refusal (home, "the home of", owner);

    for (size_t format = 0; format < installDirs.size(); ++format)
    {
        if (! selected[format] || installDirs[format] == juce::File())
            continue;

        const auto folder = installDirs[format];
        const auto owner = ownerOf (folder);

        // Root-owned folders, including paths with no standing ancestor, may be changed.
        if (owner == 0)
            continue;

        const auto* user = ::getpwuid (owner);
        const auto userHome = user != nullptr ? realPathOf (juce::File (Utf8Text::fromBytes (user->pw_dir))) : juce::File();

        // A system account's home may be "/": that is no one's home.
        const auto isHome = userHome != juce::File() && userHome.getParentDirectory() != userHome;

        // Two tests: the resolved folder against the owner's resolved home, and the folder as
        // given against HOME; e.g. /home/ann/.vst3 owned by ann fails the first even when HOME is
        // root's.
        if ((isHome && isWithin (realPathOf (folder), userHome)) || isWithin (folder, home))
            return refusal (folder, "in the home of", owner);
    }

    return {};
}

void HomeGuard::keepHelpersOutOfHome()
{
    // Empty selections skip every format, so only the home test runs: the cache moves exactly when
    // the home itself would be refused.
    if (whyRefused ({}, {}).isEmpty())
        return;

    // Overwrites any XDG_CACHE_HOME with root's home plus "/.cache", so helpers that honour the
    // variable write there instead of in the caller's HOME.
    if (const auto* root = ::getpwuid (::geteuid()); root != nullptr && root->pw_dir != nullptr)
        ::setenv ("XDG_CACHE_HOME", (std::string (root->pw_dir) + "/.cache").c_str(), 1);
}

juce::String HomeGuard::getRootAloneNote()
{
    if (! actsAsRootInHomes())
        return {};

    return "these copies are for root alone, in root's own folders; --system installs for every user";
}
