/*
 * Tests that a FolderWatch calls its callback when the direct entries of a watched folder change,
 * stays quiet about other folders and deeper paths, and waits for folders that are missing or have
 * gone. Each test builds folders under a TemporaryFolder and wraps a FolderWatch in a Listener
 * that counts callback calls atomically. It makes a change and then either polls with heard() or
 * waits a bounded time with silent(). Any setup happens before the Listener is built, so only the
 * change under test is counted. Tests set calls back to zero between stages so that each heard()
 * needs a fresh call.
 */
#include <gtest/gtest.h>

#include "CoreFixtures.h"
#include "TestHelpers.h"
#include "core/inventory/FolderWatch.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
    using CoreFixtures::eventually;
    using Clock = std::chrono::steady_clock;

    /** A watch that counts its calls. */
    struct Listener
    {
        // Folders are set in the body, after every member has been built, so the watch's callback
        // can only ever reach a counter that already exists.
        explicit Listener (std::initializer_list<juce::File> folders) { watch.setFolders (juce::Array<juce::File> (folders)); }

        // Polls through eventually until at least one call has arrived and passes on its verdict,
        // so a slow callback still counts as heard.
        bool heard() { return eventually ([this] { return calls > 0; }); }

        /** Long enough for several bursts to have been answered: "nothing" is a bounded wait. */
        bool silent()
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (5 * FolderWatch::quietMs));
            return calls == 0;
        }

        // Declared before watch so it is built first and destroyed last: the watch, which
        // increments it, never outlives it.
        std::atomic<int> calls { 0 };
        FolderWatch watch { [this] { ++calls; } };
    };

    // juce's createDirectory also makes missing parents, which the deeper paths later in this file
    // rely on. The folder is returned so the call can be used inline; a failure is recorded with
    // its path, but the test goes on.
    juce::File make (const juce::File& folder)
    {
        EXPECT_TRUE (folder.createDirectory().wasOk()) << folder.getFullPathName();
        return folder;
    }
}

TEST (FolderWatch, HearsEachKindOfChangeOfAWatchedFoldersEntries)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File& watched, const juce::File& outside)> before, change;
    };

    const auto nothing = [] (const juce::File&, const juce::File&) {};
    // Each case's before step builds state ahead of the watch, and its change step is the one
    // event that must be heard: create, write, append, delete, rename in, rename out, chmod and
    // symlink.
    const Case cases[] = {
        { "a bundle folder made", nothing, [] (const juce::File& w, const juce::File&) { make (w.getChildFile ("Tavik.vst3")); } },
        { "a file written", nothing, [] (const juce::File& w, const juce::File&) { w.getChildFile ("Tavik.clap").replaceWithText ("x"); } },
        { "a file written again and closed", [] (const juce::File& w, const juce::File&) { w.getChildFile ("Tavik.clap").replaceWithText ("x"); },
          [] (const juce::File& w, const juce::File&) { w.getChildFile ("Tavik.clap").appendText ("y"); } },
        { "a bundle deleted", [] (const juce::File& w, const juce::File&) { make (w.getChildFile ("Tavik.lv2")); },
          [] (const juce::File& w, const juce::File&) { w.getChildFile ("Tavik.lv2").deleteRecursively(); } },
        { "a bundle renamed in, as a pass swaps it", [] (const juce::File&, const juce::File& o) { make (o.getChildFile ("Tavik.lv2")); },
          [] (const juce::File& w, const juce::File& o) { o.getChildFile ("Tavik.lv2").moveFileTo (w.getChildFile ("Tavik.lv2")); } },
        { "a bundle renamed away", [] (const juce::File& w, const juce::File&) { make (w.getChildFile ("Tavik.lv2")); },
          [] (const juce::File& w, const juce::File& o) { w.getChildFile ("Tavik.lv2").moveFileTo (o.getChildFile ("Tavik.lv2")); } },
        { "a mode changed", [] (const juce::File& w, const juce::File&) { make (w.getChildFile ("Tavik.vst3")); },
          [] (const juce::File& w, const juce::File&) { ::chmod (w.getChildFile ("Tavik.vst3").getFullPathName().toRawUTF8(), 0700); } },
        { "a link made", nothing, [] (const juce::File& w, const juce::File& o)
          { ::symlink (o.getFullPathName().toRawUTF8(), w.getChildFile ("Tavik.vst3").getFullPathName().toRawUTF8()); } },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.what);
        TemporaryFolder home;
        const auto watched = make (home.folder.getChildFile (".lv2"));
        // A sibling of the watched folder, so moves cross the watched folder's boundary in both
        // directions.
        const auto outside = make (home.folder.getChildFile ("outside"));
        test.before (watched, outside);

        // Built after before() so that setup is never counted.
        Listener listener ({ watched });
        test.change (watched, outside);
        EXPECT_TRUE (listener.heard());
    }
}

TEST (FolderWatch, ABurstOfChangesIsAnsweredOncePerQuietTime)
{
    TemporaryFolder home;
    const auto watched = make (home.folder.getChildFile (".vst3"));
    Listener listener ({ watched });

    const auto start = Clock::now();

    for (int i = 0; i < 200; ++i)
        watched.getChildFile ("file" + juce::String (i)).replaceWithText ("x");

    // How long the 200 writes took, which sets how many answers the test allows.
    const auto burstMs = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();

    ASSERT_TRUE (listener.heard());
    // Lets any trailing answers arrive before calls is counted.
    std::this_thread::sleep_for (std::chrono::milliseconds (5 * FolderWatch::quietMs));

    // Each call answers every change made up to quietMs after the first it answers.
    EXPECT_LE (listener.calls, 1 + burstMs / FolderWatch::quietMs) << "a burst of " << burstMs << " ms";
}

TEST (FolderWatch, AFolderNotThereYetIsHeardComingAndIsThenWatchedItself)
{
    struct Case
    {
        const char* what;
        const char* folder; // under the temporary folder
    };

    const Case cases[] = {
        { "its parent exists", ".lv2" },
        { "three levels are missing", "studio/plug-ins/lv2" },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.what);
        TemporaryFolder home;
        const auto folder = home.folder.getChildFile (test.folder);
        Listener listener ({ folder });

        // createDirectory makes every missing level in one call.
        ASSERT_TRUE (folder.createDirectory().wasOk());
        EXPECT_TRUE (listener.heard()) << "the folder's coming";

        // Cleared so the next heard() needs a call caused by the bundle, not the one left over
        // from the folder's arrival.
        listener.calls = 0;
        folder.getChildFile ("Tavik.lv2").createDirectory();
        EXPECT_TRUE (listener.heard()) << "a bundle made in it";
    }
}

TEST (FolderWatch, AWatchedFolderThatGoesIsWaitedForAgain)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File& folder, const juce::File& elsewhere)> takeAway;
    };

    const Case cases[] = {
        { "deleted", [] (const juce::File& f, const juce::File&) { f.deleteRecursively(); } },
        { "renamed away", [] (const juce::File& f, const juce::File& elsewhere) { f.moveFileTo (elsewhere); } },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.what);
        TemporaryFolder home;
        const auto folder = make (home.folder.getChildFile (".clap"));
        Listener listener ({ folder });

        // The rename target is a sibling inside home, so the folder leaves the watched path
        // without leaving the disk.
        test.takeAway (folder, home.folder.getChildFile ("old clap"));
        EXPECT_TRUE (listener.heard()) << "the folder's going";

        listener.calls = 0;
        make (folder);
        EXPECT_TRUE (listener.heard()) << "the folder made again";

        listener.calls = 0;
        folder.getChildFile ("Tavik.clap").replaceWithText ("x");
        EXPECT_TRUE (listener.heard()) << "a bundle written in it";
    }
}

TEST (FolderWatch, HearsNothingOfOtherFoldersNorOfWhatLiesDeeper)
{
    TemporaryFolder home;
    const auto watched = make (home.folder.getChildFile (".vst3"));
    const auto bundle = make (watched.getChildFile ("Tavik.vst3"));
    const auto other = make (home.folder.getChildFile ("other"));
    // Neither this folder nor its parent exists, so the watch must look higher up; home is the
    // nearest existing ancestor.
    const auto missing = home.folder.getChildFile ("not yet/.lv2");
    Listener listener ({ watched, missing });

    other.getChildFile ("Tavik.vst3").createDirectory();
    // Changes in home that do not create the awaited path must stay unheard.
    home.folder.getChildFile ("settings.txt").replaceWithText ("x"); // beside the missing folder's stand-in
    // Shares a prefix with "not yet" but is a different name.
    make (home.folder.getChildFile ("not yet else"));
    // create() makes Contents, two levels below the watched folder, which is deeper than what is
    // watched.
    bundle.getChildFile ("Contents/moduleinfo.json").create();

    EXPECT_TRUE (listener.silent()) << listener.calls << " calls";
}

TEST (FolderWatch, SettingFoldersAgainMovesTheWatch)
{
    TemporaryFolder home;
    const auto first = make (home.folder.getChildFile ("first"));
    const auto second = make (home.folder.getChildFile ("second"));
    Listener listener ({ first });

    // The later call replaces the earlier set of folders rather than adding to it.
    listener.watch.setFolders ({ second });
    first.getChildFile ("Tavik.clap").replaceWithText ("x");
    EXPECT_TRUE (listener.silent()) << "the folder given before";

    second.getChildFile ("Tavik.clap").replaceWithText ("x");
    EXPECT_TRUE (listener.heard()) << "the folder given now";
}

TEST (FolderWatch, FollowsAFolderReachedThroughALink)
{
    TemporaryFolder home;
    const auto real = make (home.folder.getChildFile ("disk/vst3"));
    const auto link = home.folder.getChildFile (".vst3");
    // The watch is given the link, while changes are made through the real path.
    ASSERT_EQ (::symlink (real.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    Listener listener ({ link });

    make (real.getChildFile ("Tavik.vst3"));
    EXPECT_TRUE (listener.heard());
}

TEST (FolderWatch, EndsPromptly)
{
    struct Case
    {
        const char* what;
        bool changeFirst;
    };

    for (const auto& test : { Case { "idle", false }, Case { "with a burst under way", true } })
    {
        SCOPED_TRACE (test.what);
        TemporaryFolder home;
        const auto watched = make (home.folder.getChildFile (".lv2"));
        // Includes a missing folder, so teardown must also end the wait for it.
        auto listener = std::make_unique<Listener> (std::initializer_list<juce::File> { watched, home.folder.getChildFile ("missing") });

        if (test.changeFirst)
            make (watched.getChildFile ("Tavik.lv2"));

        const auto start = Clock::now();
        // Destroying the Listener destroys the FolderWatch; that must take less than a second.
        listener = nullptr;
        EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count(), 1000);
    }
}
