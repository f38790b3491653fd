/*
 * Checks two status queries by building each situation in a fresh temporary folder and comparing
 * the answer. One query is whether a bundle counts as installed in an install folder. The other is
 * which version a VST3 bundle's moduleinfo.json reports. Each table case lays out its entries
 * through a callback that must succeed before the query runs, so a failed setup stops the case
 * rather than passing for a wrong answer. A last test puts a FIFO, and then a folder, where the
 * module info file belongs, and expects an empty version back instead of a hang.
 */
#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "core/formats/BundleMetadata.h"
#include "core/install/BundleInstaller.h"
#include "core/status/BundleStatus.h"

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

TEST (BundleStatus, WhatExistsAtTheBundlePathCountsAndAWorkFolderNever)
{
    struct Case
    {
        const char* what;
        // Returns false when the layout could not be made; the loop asserts on it before asking
        // anything.
        std::function<bool (const juce::File& installFolder)> make;
        bool installed;
    };

    // Puts a symbolic link named Tavik.lv2 in the install folder pointing at target. symlink does
    // not need the target to exist, which the dangling cases rely on. It is true only when symlink
    // returns 0.
    const auto linkTo = [] (const juce::File& installFolder, const juce::String& target)
    {
        return ::symlink (target.toRawUTF8(), installFolder.getChildFile ("Tavik.lv2").getFullPathName().toRawUTF8()) == 0;
    };

    // A folder, a plain file and links to either count as installed. A link that leads nowhere,
    // even through a second link, does not. Nor does a BundleInstaller work folder holding a whole
    // bundle under "new", or a bundle with another extension.
    const Case cases[] {
        { "folder", [] (const juce::File& f) { return f.getChildFile ("Tavik.lv2/manifest.ttl").create().wasOk(); }, true },
        { "file", [] (const juce::File& f) { return f.getChildFile ("Tavik.lv2").create().wasOk(); }, true },
        { "link to a folder", [=] (const juce::File& f) { return f.getChildFile ("elsewhere").createDirectory().wasOk() && linkTo (f, f.getChildFile ("elsewhere").getFullPathName()); }, true },
        { "link to a file", [=] (const juce::File& f) { return f.getChildFile ("elsewhere").create().wasOk() && linkTo (f, f.getChildFile ("elsewhere").getFullPathName()); }, true },
        // What the screen shows is what a host would find: a link to nothing is no bundle.
        { "dangling link", [=] (const juce::File& f) { return linkTo (f, "/nonexistent/Tavik.lv2"); }, false },
        { "link to a dangling link", [=] (const juce::File& f) { return ::symlink ("/nonexistent", f.getChildFile ("hop").getFullPathName().toRawUTF8()) == 0 && linkTo (f, f.getChildFile ("hop").getFullPathName()); }, false },
        { "nothing", [] (const juce::File&) { return true; }, false },
        { "only a leftover work folder holding a whole bundle",
          [] (const juce::File& f) { return BundleInstaller::getWorkFolder (f, "Tavik.lv2").getChildFile ("new/manifest.ttl").create().wasOk(); }, false },
        { "another format's bundle", [] (const juce::File& f) { return f.getChildFile ("Tavik.vst3").createDirectory().wasOk(); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new TemporaryFolder for each case keeps one case's entries from being seen by the
        // next.
        TemporaryFolder temp;
        ASSERT_TRUE (c.make (temp.folder));
        EXPECT_EQ (BundleStatus::isInstalled (temp.folder, "Tavik.lv2"), c.installed);
    }

    // A default-constructed juce::File has an empty path, and that must answer false rather than
    // resolve to some folder.
    EXPECT_FALSE (BundleStatus::isInstalled (juce::File(), "Tavik.lv2")) << "an empty install folder is no folder";
    // An install folder that does not exist also answers false.
    EXPECT_FALSE (BundleStatus::isInstalled (juce::File ("/nonexistent-vk-folder"), "Tavik.lv2"));
}

TEST (BundleStatus, ReadsTheTopLevelVersionOfModuleInfo)
{
    struct Case
    {
        const char* what;
        const char* json; // nullptr: no file
        const char* version;
    };

    // The first case has commas after last members, which strict JSON does not allow, and a nested
    // Classes entry with a different version; only the top-level "1.4.0" may be returned.
    const Case cases[] {
        { "commas after last members",
          "{\n  \"Name\": \"Tavik\",\n  \"Version\": \"1.4.0\",\n  \"Factory Info\": {\n    \"Vendor\": \"Vornak\",\n"
          "    \"Flags\": { \"Unicode\": true, },\n  },\n  \"Classes\": [\n    { \"Version\": \"9.9.9\", \"Sub Categories\": [ \"Fx\", \"Delay\", ], },\n  ],\n}\n",
          "1.4.0" },
        { "only classes carry a version", "{ \"Name\": \"Tavik\", \"Classes\": [ { \"Version\": \"1.4.0\" } ] }", "" },
        // Any value is taken as its text; null is no value.
        { "a number", "{ \"Version\": 1.3 }", "1.3" },
        { "a whole number", "{ \"Version\": 2 }", "2" },
        { "true", "{ \"Version\": true }", "1" },
        { "false", "{ \"Version\": false }", "0" },
        { "null", "{ \"Version\": null }", "" },
        { "not JSON", "Version: 1.4.0", "" },
        { "cut short", "{ \"Version\": \"1.4.0\", \"Classes\": [", "" },
        { "an array at the top", "[ { \"Version\": \"1.4.0\" } ]", "" },
        { "empty file", "", "" },
        { "no file", nullptr, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryFolder temp;
        const auto bundle = temp.folder.getChildFile ("Tavik.vst3");
        // Resources exists in every case, so "no file" tests a missing file inside a present
        // folder.
        ASSERT_TRUE (bundle.getChildFile ("Contents/Resources").createDirectory().wasOk());

        if (c.json != nullptr)
        {
            ASSERT_TRUE (bundle.getChildFile ("Contents/Resources/moduleinfo.json").replaceWithText (c.json));
        }

        // Every failure, whether unparsable text, a wrong top-level shape or a missing file, is
        // expected to come back as an empty string.
        EXPECT_EQ (BundleMetadata::readVst3Version (bundle), juce::String (c.version));
    }
}

TEST (BundleStatus, ModuleInfoThatIsNoPlainFileIsNotReadAndDoesNotBlock)
{
    TemporaryFolder temp;
    const auto bundle = temp.folder.getChildFile ("Tavik.vst3");
    const auto moduleInfo = bundle.getChildFile ("Contents/Resources/moduleinfo.json");
    ASSERT_TRUE (moduleInfo.getParentDirectory().createDirectory().wasOk());

    // Opening a FIFO for reading waits for a writer: this would hang the window on every paint.
    ASSERT_EQ (::mkfifo (moduleInfo.getFullPathName().toRawUTF8(), 0644), 0);
    // With no writer, a blocking open would never return; the call must come back at once with an
    // empty version.
    EXPECT_EQ (BundleMetadata::readVst3Version (bundle), juce::String());

    ASSERT_TRUE (moduleInfo.deleteFile());
    // The FIFO is replaced by a folder at the same path, which is also no plain file and must also
    // give an empty version.
    ASSERT_TRUE (moduleInfo.createDirectory().wasOk());
    EXPECT_EQ (BundleMetadata::readVst3Version (bundle), juce::String());
}
