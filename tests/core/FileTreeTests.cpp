/*
 * Exercises FileTree's walks (visit, findMountPoint, removeAll and standsThere) on trees laid out
 * in temporary folders. Links are reported but never followed. A root that is no folder is handled
 * by itself. A bind mount deep inside stops every walk with an error naming it. A folder that
 * cannot be opened fails the walk with its path and the system's reason. Trees deeper than
 * PATH_MAX allows, or deeper than the open-files limit, are still walked. Tests that need a limit
 * or another user run their body through inChild and get back a string that is empty on success.
 * visitAll records what a visit met, and folderBeforeContents checks the order.
 */
#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "TreeFixtures.h"
#include "core/files/FileTree.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TreeFixtures;

namespace
{
    /** What a visit met, in its order, and how it ended. */
    struct Visit
    {
        juce::Result result = juce::Result::ok();
        // Relative paths in the order the callback met them, kept apart from types so that order
        // and duplicates can be checked.
        std::vector<juce::String> order;
        // Keyed by relative path, so an entry met twice leaves one key; only order shows the
        // repeat.
        std::map<juce::String, mode_t> types;
    };

    Visit visitAll (const juce::File& root)
    {
        Visit seen;
        // The callback's int and std::string arguments are ignored; only the relative path and the
        // statx result are recorded.
        seen.result = FileTree::visit (root, [&] (int, const std::string&, const juce::String& relative, const struct statx& info)
        {
            seen.order.push_back (relative);
            // Masking with S_IFMT keeps only the file type, so permission bits never affect a
            // comparison.
            seen.types[relative] = info.stx_mode & S_IFMT;
        });
        return seen;
    }

    /** "" when each entry was met once and after the folder holding it, else the first that was not. */
    juce::String folderBeforeContents (const Visit& seen)
    {
        std::set<juce::String> met;

        for (const auto& relative : seen.order)
        {
            // "sub/b.txt" has parent "sub", and a top-level "a.txt" has parent "", the root.
            const auto parent = relative.containsChar ('/') ? relative.upToLastOccurrenceOf ("/", false, false) : juce::String();

            // insert reports false in second when the path was already in the set.
            if (! met.insert (relative).second)
                return "met twice: " + relative;

            // Only the root "" is exempt, so it must come first; every other entry needs its
            // folder already met.
            if (relative.isNotEmpty() && met.count (parent) == 0)
                return "met before its folder: " + relative;
        }

        return {};
    }

    bool makeLink (const juce::String& target, const juce::File& at)
    {
        // symlink does not check the target, so "nowhere" makes a dangling link.
        return ::symlink (target.toRawUTF8(), at.getFullPathName().toRawUTF8()) == 0;
    }

    std::string describe (const juce::Result& r)
    {
        // Turns a Result into text ("ok" on success) so expectations can compare it with an exact
        // error message.
        return r.wasOk() ? std::string ("ok") : r.getErrorMessage().toStdString();
    }

    // The system's text for EMFILE, which every descriptor-exhaustion message is expected to end
    // with.
    const juce::String tooManyFiles { ": Too many open files" };
}

//==============================================================================
TEST (FileTree, AVisitMeetsEachEntryOnceAFolderBeforeItsContentsAndFollowsNoLink)
{
    TemporaryFolder temp;
    const auto root = temp.folder.getChildFile ("tree");
    const auto outside = temp.folder.getChildFile ("outside");
    ASSERT_TRUE (outside.getChildFile ("secret.txt").create().wasOk());
    ASSERT_TRUE (root.getChildFile ("sub/inner").createDirectory().wasOk());
    ASSERT_TRUE (root.getChildFile ("sub/b.txt").replaceWithText ("b"));
    ASSERT_TRUE (root.getChildFile ("a.txt").replaceWithText ("a"));
    ASSERT_TRUE (makeLink (outside.getFullPathName(), root.getChildFile ("sub/toOutside")));
    ASSERT_TRUE (makeLink ("nowhere", root.getChildFile ("dangling")));

    const auto seen = visitAll (root);

    EXPECT_TRUE (seen.result.wasOk()) << seen.result.getErrorMessage();
    EXPECT_EQ (folderBeforeContents (seen), "");
    // The link to outside and the dangling link show up as links, and nothing under outside (such
    // as secret.txt) appears, so no link was followed.
    const std::map<juce::String, mode_t> expected { { "", S_IFDIR }, { "a.txt", S_IFREG }, { "sub", S_IFDIR }, { "sub/b.txt", S_IFREG },
                                                    { "sub/inner", S_IFDIR }, { "sub/toOutside", S_IFLNK }, { "dangling", S_IFLNK } };
    EXPECT_EQ (seen.types, expected);
}

TEST (FileTree, WhatStandsAtTheRootIsVisitedAndRemovedByItselfWhenItIsNoFolder)
{
    struct Case
    {
        const char* what;
        std::function<bool (const juce::File& root, const juce::File& target)> make;
        std::map<juce::String, mode_t> visited;
    };

    // An absent root is visited as nothing; a file, a link to a folder and a dangling link are
    // each met once, as the root "".
    const Case cases[] {
        { "nothing", [] (const juce::File&, const juce::File&) { return true; }, {} },
        { "a file", [] (const juce::File& root, const juce::File&) { return root.replaceWithText ("x"); }, { { "", S_IFREG } } },
        { "a link to a folder", [] (const juce::File& root, const juce::File& target) { return makeLink (target.getFullPathName(), root); },
          { { "", S_IFLNK } } },
        { "a dangling link", [] (const juce::File& root, const juce::File&) { return makeLink ("gone", root); }, { { "", S_IFLNK } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryFolder temp;
        const auto root = temp.folder.getChildFile ("root");
        const auto target = temp.folder.getChildFile ("target");
        ASSERT_TRUE (target.getChildFile ("kept.txt").create().wasOk());
        // target and kept.txt exist in every case, so each removal can be checked not to reach
        // through a link.
        ASSERT_TRUE (c.make (root, target));

        const auto seen = visitAll (root);
        EXPECT_TRUE (seen.result.wasOk()) << seen.result.getErrorMessage();
        EXPECT_EQ (seen.types, c.visited);

        // With no folder at the root there is nothing to search, and the mount search is expected
        // to succeed.
        EXPECT_EQ (describe (FileTree::findMountPoint (root)), "ok");
        EXPECT_EQ (describe (FileTree::removeAll (root)), "ok");
        EXPECT_FALSE (FileTree::standsThere (root));
        EXPECT_TRUE (target.getChildFile ("kept.txt").existsAsFile()) << "what a link points to stays";
    }
}

TEST (FileTree, AUserSearchesAndRemovesTheirOwnLockedFoldersButNotWhatALinkInsidePointsTo)
{
    // Root may open anything, so the removal runs as a user, who must first open up their own folders.
    TemporaryFolder temp;
    // The temporary folder is handed to an unprivileged user so the child can lay out and remove
    // its tree there.
    ASSERT_TRUE (handToUnprivilegedUser (temp.folder));
    const auto root = temp.folder.getChildFile ("tree");
    const auto outside = temp.folder.getChildFile ("outside");

    const auto said = inChild ({ 0, true }, [&]() -> std::string
    {
        // locked/deeper is closed before locked, because once locked has mode 0 the path to deeper
        // can no longer be reached for chmod. readOnly is made 0555 only after its file and link
        // exist inside it.
        if (! outside.getChildFile ("kept.txt").create().wasOk() || ! root.getChildFile ("locked/deeper/x.txt").create().wasOk()
            || ! root.getChildFile ("readOnly/y.txt").create().wasOk() || ! makeLink (outside.getFullPathName(), root.getChildFile ("readOnly/toOutside"))
            || ::chmod (root.getChildFile ("locked/deeper").getFullPathName().toRawUTF8(), 0) != 0
            || ::chmod (root.getChildFile ("locked").getFullPathName().toRawUTF8(), 0) != 0
            || ::chmod (root.getChildFile ("readOnly").getFullPathName().toRawUTF8(), 0555) != 0)
            return "cannot lay out the tree";

        // The search for mounts that comes before a removal or a replacement opens them too.
        if (const auto searched = FileTree::findMountPoint (root); searched.failed())
            return "mount search failed: " + searched.getErrorMessage().toStdString();

        if (const auto removed = FileTree::removeAll (root); removed.failed())
            return "removal failed: " + removed.getErrorMessage().toStdString();

        if (FileTree::standsThere (root))
            return "the tree is still there";

        // Removal must delete the link inside readOnly without touching what it points to.
        return outside.getChildFile ("kept.txt").existsAsFile() ? "" : "what the link pointed to was removed";
    });

    EXPECT_EQ (said, "");
}

TEST (FileTree, AFolderMountedDeepInsideIsVisitedButNotEnteredAndStopsARemoval)
{
    TemporaryFolder temp;
    const auto root = temp.folder.getChildFile ("tree");
    const auto mounted = temp.folder.getChildFile ("mounted");
    ASSERT_TRUE (mounted.createDirectory().wasOk() && mounted.getChildFile ("theirs.txt").replaceWithText ("theirs"));
    ASSERT_TRUE (root.createDirectory().wasOk());
    // The expected count below shows that each of the 100 levels also holds a file.
    ASSERT_TRUE (makeNested (root, 100, true));

    juce::String relative;

    // Builds "d/d/.../d", 100 levels deep, the path of the deepest folder.
    for (int i = 0; i < 100; ++i)
        relative += (i == 0 ? "d" : "/d");

    const auto mountPoint = root.getChildFile (relative + "/presets");
    ASSERT_TRUE (mountPoint.createDirectory().wasOk());

    juce::ChildProcess mount;
    // A bind mount needs privilege; if it fails, the test is skipped rather than failed.
    ASSERT_TRUE (mount.start (juce::StringArray { "mount", "--bind", mounted.getFullPathName(), mountPoint.getFullPathName() }));
    const auto mountOutput = mount.readAllProcessOutput();
    mount.waitForProcessToFinish (20000);

    if (mount.getExitCode() != 0)
        GTEST_SKIP() << "cannot bind-mount here: " << mountOutput;

    // Declared after temp, so it is destroyed first and the mount is undone before the temporary
    // folder goes, whatever the expectations found.
    struct Unmount
    {
        ~Unmount()
        {
            juce::ChildProcess umount;

            if (umount.start (juce::StringArray { "umount", path }))
                umount.waitForProcessToFinish (20000);
        }

        juce::String path;
    } unmount { mountPoint.getFullPathName() };

    const auto refused = mountPoint.getFullPathName() + " is a mount point";
    const auto seen = visitAll (root);

    // The visit still ends with an error naming the mount point, even though it met the entries.
    EXPECT_EQ (describe (seen.result), refused.toStdString());
    EXPECT_EQ (seen.types.count (relative + "/presets"), 1u);
    EXPECT_EQ (seen.types.count (relative + "/presets/theirs.txt"), 0u);
    // The root, 100 folders, 100 files and the mount point make 202; the mounted folder's
    // theirs.txt is not among them.
    EXPECT_EQ (seen.types.size(), 1u + 200u + 1u) << "every folder and file above it too";

    EXPECT_EQ (describe (FileTree::findMountPoint (root)), refused.toStdString());
    EXPECT_EQ (describe (FileTree::removeAll (root)), refused.toStdString());
    // The refused removal leaves the mounted folder's file in place.
    EXPECT_TRUE (mounted.getChildFile ("theirs.txt").existsAsFile());
}

//==============================================================================
TEST (FileTree, AFolderThatCannotBeOpenedFailsTheWalkNamingItAndIsNeverTakenForEmpty)
{
    // One of the three walks, with the start its failure message must have: a path after "cannot
    // read " or "cannot remove ".
    struct Walk
    {
        const char* what;
        std::function<juce::Result (const juce::File&)> run;
        juce::String verb;
    };

    const Walk walks[] {
        { "visit", [] (const juce::File& root) { return FileTree::visit (root, [] (int, const std::string&, const juce::String&, const struct statx&) {}); },
          "cannot read " },
        { "mount search", [] (const juce::File& root) { return FileTree::findMountPoint (root); }, "cannot read " },
        { "removal", [] (const juce::File& root) { return FileTree::removeAll (root); }, "cannot remove " },
    };

    for (const auto& walk : walks)
    {
        SCOPED_TRACE (walk.what);

        {
            SCOPED_TRACE ("out of descriptors halfway down");
            TemporaryFolder temp;
            const auto root = temp.folder.getChildFile ("tree");
            ASSERT_TRUE (root.createDirectory().wasOk());
            ASSERT_TRUE (makeNested (root, 40, true));

            // The limit is ten above the descriptors already open. The walk must fail below
            // root/d/ with the EMFILE text, never report a cut-off folder as empty.
            const auto said = inChild ({ static_cast<rlim_t> (openDescriptors() + 10) }, [&]() -> std::string
            {
                const auto message = describe (walk.run (root));
                return juce::String (message).startsWith (walk.verb + root.getFullPathName() + "/d/") && juce::String (message).endsWith (tooManyFiles)
                           ? "" : message;
            });

            EXPECT_EQ (said, "");
        }

        // Only root can make a folder owned by someone other than the user the child runs as.
        if (::getuid() == 0) // only root can lay out another user's folder
        {
            SCOPED_TRACE ("another user's private folder");
            TemporaryFolder temp;
            const auto root = temp.folder.getChildFile ("tree");
            const auto theirs = root.getChildFile ("theirs");
            ASSERT_TRUE (theirs.getChildFile ("secret.txt").create().wasOk());
            ASSERT_TRUE (handToUnprivilegedUser (temp.folder) && handToUnprivilegedUser (root));
            // theirs stays root's, and 0700 shuts the child's user out of it while its parents are
            // the user's own.
            ASSERT_EQ (::chmod (theirs.getFullPathName().toRawUTF8(), 0700), 0);

            const auto said = inChild ({ 0, true }, [&] { return describe (walk.run (root)); });

            // The failure names the closed folder with the system's reason, and nothing inside it
            // is removed.
            EXPECT_EQ (said, (walk.verb + theirs.getFullPathName() + ": Permission denied").toStdString());
            EXPECT_TRUE (theirs.getChildFile ("secret.txt").existsAsFile());
        }
    }

    // The skip is reported only after every walk's descriptor case has run, so those results still
    // count.
    if (::getuid() != 0)
        GTEST_SKIP() << "another user's folder was left out: only root can lay one out";
}

//==============================================================================
TEST (FileTree, ATreeDeeperThanAPathCanNameIsRemovedWithAFewDescriptorsAtATime)
{
    // From a tight limit to one that a recursive walk would fill before the stack ran out.
    for (const rlim_t openFiles : std::initializer_list<rlim_t> { 128, 1024, 20000 })
    {
        SCOPED_TRACE ("open-files limit " + std::to_string (openFiles));
        DeepTemporaryFolder temp;
        ASSERT_TRUE (handToUnprivilegedUser (temp.folder));
        const auto root = temp.folder.getChildFile ("tree");

        const auto said = inChild ({ openFiles, true }, [&]() -> std::string
        {
            // The tree is built inside the child, as the unprivileged user under the chosen limit.
            if (! root.createDirectory().wasOk() || ! makeNested (root, 19000, true))
                return "cannot lay out the tree";

            if (const auto found = FileTree::findMountPoint (root); found.failed())
                return "mount search: " + found.getErrorMessage().toStdString();

            if (const auto removed = FileTree::removeAll (root); removed.failed())
                return "removal: " + removed.getErrorMessage().toStdString();

            return FileTree::standsThere (root) ? "the tree is still there" : "";
        });

        EXPECT_EQ (said, "");
    }
}

TEST (FileTree, AVisitMeetsEveryLevelOfADeepTreeWithAFewDescriptorsAtATime)
{
    // In memory a folder lists its newest entry first, so each "f" is met after the walk comes
    // back up from "d", through a folder it had let go.
    DeepTemporaryFolder temp;
    const auto root = temp.folder.getChildFile ("tree");
    ASSERT_TRUE (root.createDirectory().wasOk());
    ASSERT_TRUE (makeNested (root, 300, true));

    // The root, 300 folders and the file in each make 601 expected entries.
    std::map<juce::String, mode_t> expected { { "", S_IFDIR } };
    juce::String folder;

    for (int i = 0; i < 300; ++i)
    {
        folder += (i == 0 ? "d" : "/d");
        expected[folder] = S_IFDIR;
        expected[folder + "/f"] = S_IFREG;
    }

    // With 128 descriptors for 300 levels, the visit cannot hold one open per level.
    const auto said = inChild ({ 128 }, [&]() -> std::string
    {
        const auto seen = visitAll (root);

        if (seen.result.failed())
            return "visit: " + seen.result.getErrorMessage().toStdString();

        // Only the counts are reported, to keep a failure message short.
        if (seen.types != expected)
            return "met " + std::to_string (seen.types.size()) + " entries of " + std::to_string (expected.size());

        return folderBeforeContents (seen).toStdString();
    });

    EXPECT_EQ (said, "");
}

TEST (FileTree, AVisitGoesAsDeepAsAPathCanNameAndSaysWhereFoldersGoFurther)
{
    // "top.txt", made first, is listed after "d" in memory: the walk must come back up to meet it.
    DeepTemporaryFolder temp;
    const auto root = temp.folder.getChildFile ("tree");
    ASSERT_TRUE (root.getChildFile ("top.txt").create().wasOk());
    // 19000 levels of "/d" at two bytes each go far past what PATH_MAX can name.
    ASSERT_TRUE (makeNested (root, 19000));

    const auto said = inChild ({}, [&]() -> std::string
    {
        const auto seen = visitAll (root);
        // The error names the first folder of the chain, root/d, rather than the deepest one
        // reached.
        const auto refused = "folders nested too deep in " + root.getFullPathName() + "/d";

        if (seen.result.getErrorMessage() != refused)
            return "visit: " + describe (seen.result);

        if (seen.types.count ("top.txt") == 0)
            return "the rest of the tree was not met";

        // The deepest met is as deep as an absolute path can still name.
        size_t deepest = 0;

        for (const auto& relative : seen.order)
            deepest = std::max (deepest, (root.getFullPathName() + "/" + relative).getNumBytesAsUTF8());

        // With PATH_MAX at 4096 the deepest path must be 4092 to 4095 bytes long, just short of
        // the limit, since PATH_MAX counts the closing NUL.
        if (deepest >= PATH_MAX || deepest + 4 < PATH_MAX)
            return "the deepest entry met has a path of " + std::to_string (deepest) + " bytes";

        return folderBeforeContents (seen).toStdString();
    });

    EXPECT_EQ (said, "");
}
