/*
 * Tests how InstallSettings finds, writes, reads and updates the plugin manager settings file
 * under a temporary home. resolve() returns the settings folder and one install folder per plugin
 * format, writing a default file on first start. peek() reads the same without touching disk.
 * writeSetting() and saveChosenFolder() change one attribute. readFile() parses with limits on
 * depth, size and file kind, and toFolder() turns a stored string into an absolute folder. Each
 * test builds the bytes it wants, calls InstallSettings, then checks both the returned locations
 * and the exact bytes left on disk.
 */
#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "core/formats/Utf8Text.h"
#include "core/state/InstallSettings.h"
#include "window/look/Constants.h"

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // The first attribute of every written file, Important_Note:, carries this text, so expected
    // documents are built from it rather than copied.
    const juce::String note { InstallSettings::importantNote };

    // Compares raw stored bytes, so CR LF endings, attribute order and escapes such as &amp; are
    // checked exactly as written, not as a parser would return them.
    juce::String readBytes (const juce::File& f)
    {
        juce::MemoryBlock block;
        f.loadFileAsData (block);
        return block.toString();
    }

    // Mirrors the writer's declaration, blank line and CR LF endings. The tag can be changed to
    // show that the root element's name is not checked.
    juce::String settingsXml (const juce::String& attributes, const juce::String& tag = "Plugin_Manager_Settings")
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<" + tag + " " + attributes + "/>\r\n";
    }
}

TEST (InstallSettings, FirstStartWritesTheDefaultsExactly)
{
    TemporaryHome home;
    const auto settingsFolder = home.folder.getChildFile ("Music/Vornak");
    ASSERT_TRUE (settingsFolder.createDirectory());

    const auto locations = InstallSettings::resolve();
    const auto h = home.folder.getFullPathName();
    // In the expected layout, CLAP_Path and VST3_Path share one indented line only while the home
    // path stays under 41 characters. Stopping here keeps a long temporary path from showing up as
    // a false layout failure.
    ASSERT_LT (h.length(), 41) << "a longer home folder moves VST3_Path to a third line";

    // Without a file, each format defaults to a hidden folder named after it directly in the home
    // folder.
    EXPECT_EQ (locations.settingsFolder, settingsFolder);
    EXPECT_EQ (locations.installDirs[VST3], home.folder.getChildFile (".vst3"));
    EXPECT_EQ (locations.installDirs[CLAP], home.folder.getChildFile (".clap"));
    EXPECT_EQ (locations.installDirs[LV2], home.folder.getChildFile (".lv2"));

    // The note alone passes 60 characters, so each path opens a line of its own once the line
    // before it is full.
    const juce::String indent (juce::String::repeatedString (" ", 25));
    // The indent is 25 spaces because "<Plugin_Manager_Settings " is 1 + 23 + 1 characters, so
    // continuation lines line up under the first attribute. The file order is note, CLAP, VST3,
    // LV2.
    const auto expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                          "<Plugin_Manager_Settings Important_Note:=\"" + note + "\"\r\n"
                          + indent + "CLAP_Path=\"" + h + "/.clap\" VST3_Path=\"" + h + "/.vst3\"\r\n"
                          + indent + "LV2_Path=\"" + h + "/.lv2\"/>\r\n";

    EXPECT_EQ (readBytes (settingsFolder.getChildFile ("PluginManagerSettings.txt")), expected);

    // Resolving only names the default folders. Creating them is left to the install step.
    for (const char* name : { ".vst3", ".clap", ".lv2" })
        EXPECT_FALSE (home.folder.getChildFile (name).exists()) << name << " is made by the first install, not at start";

    // A second start reads what the first wrote and leaves it alone.
    const auto again = InstallSettings::resolve();
    // The second start parses the file the first one wrote, so both starts must give the same
    // folders and leave identical bytes.
    EXPECT_EQ (again.installDirs, locations.installDirs);
    EXPECT_EQ (readBytes (settingsFolder.getChildFile ("PluginManagerSettings.txt")), expected);
}

TEST (InstallSettings, WithoutTheSettingsFolderNothingIsWrittenOrCreated)
{
    TemporaryHome home;

    // Two starts are run, because the first must not leave anything that changes what the second
    // does.
    for (int start = 0; start < 2; ++start)
    {
        const auto locations = InstallSettings::resolve();
        EXPECT_EQ (locations.installDirs[VST3], home.folder.getChildFile (".vst3"));
        // After either start, the home holds no visible entry: no settings file and no Music
        // folder.
        EXPECT_EQ (home.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 0);
        EXPECT_FALSE (home.folder.getChildFile ("Music").exists());
    }
}

TEST (InstallSettings, ReadsTheFolderOfEachFormatFromTheFile)
{
    struct Case
    {
        const char* what;
        juce::String content; // "$H" stands for the home folder
        const char* vst3;     // expected, relative to the home folder
        const char* clap;
        const char* lv2;
    };

    // Each case traces one reading rule. Attribute order, extra attributes, the root tag name,
    // quote style and line ends do not matter. A missing, empty or relative value falls back to
    // that format's default. An unparsable or empty file gives all three defaults.
    const Case cases[] = {
        { "all three, other order, extra attribute",
          settingsXml ("LV2_Path=\"$H/l\" Extra=\"x\" VST3_Path=\"$H/v\" CLAP_Path=\"$H/c\""), "v", "c", "l" },
        { "other root tag",
          settingsXml ("VST3_Path=\"$H/v\" CLAP_Path=\"$H/c\" LV2_Path=\"$H/l\"", "Something_Else"), "v", "c", "l" },
        { "LF line ends, single quotes",
          "<?xml version=\"1.0\"?>\n<Plugin_Manager_Settings VST3_Path='$H/v' CLAP_Path='$H/c' LV2_Path='$H/l'/>\n", "v", "c", "l" },
        { "CLAP missing: its default",
          settingsXml ("VST3_Path=\"$H/v\" LV2_Path=\"$H/l\""), "v", ".clap", "l" },
        { "LV2 empty: its default",
          settingsXml ("VST3_Path=\"$H/v\" CLAP_Path=\"$H/c\" LV2_Path=\"\""), "v", "c", ".lv2" },
        { "VST3 relative: its default",
          settingsXml ("VST3_Path=\"plugins/vst3\" CLAP_Path=\"$H/c\" LV2_Path=\"$H/l\""), ".vst3", "c", "l" },
        { "blanks, non-ASCII letters and escapes",
          settingsXml (juce::String::fromUTF8 ("VST3_Path=\"$H/Mes Plug-ins/\xc3\xa9t\xc3\xa9 &amp; hiver\" CLAP_Path=\"$H/c\" LV2_Path=\"$H/l\"")),
          "Mes Plug-ins/\xc3\xa9t\xc3\xa9 & hiver", "c", "l" },
        { "not XML: all defaults",
          "this is { not xml", ".vst3", ".clap", ".lv2" },
        { "empty file: all defaults", "", ".vst3", ".clap", ".lv2" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryHome home;
        const auto h = home.folder.getFullPathName();
        const auto file = home.folder.getChildFile ("Music/Vornak/PluginManagerSettings.txt");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        // "$H" is swapped for the real home path, because the temporary home differs on each run.
        const auto content = c.content.replace ("$H", h);
        // A null line-end argument stops the text writer from turning LF into CR LF, and false,
        // false writes no Unicode header. The bytes on disk are therefore exactly content, which
        // is compared again at the end.
        ASSERT_TRUE (file.replaceWithText (content, false, false, nullptr));

        const auto locations = InstallSettings::resolve();

        // Only the VST3 expectation can hold non-ASCII bytes, so only it goes through fromUTF8.
        EXPECT_EQ (locations.installDirs[VST3], home.folder.getChildFile (juce::String::fromUTF8 (c.vst3)));
        EXPECT_EQ (locations.installDirs[CLAP], home.folder.getChildFile (c.clap));
        EXPECT_EQ (locations.installDirs[LV2], home.folder.getChildFile (c.lv2));

        // Folders the file names are made; defaults are not; the file is never rewritten here.
        for (int format = 0; format < numPluginFormats; ++format)
        {
            const auto& dir = locations.installDirs[(size_t) format];
            // In these cases every default starts with a dot and no named folder does. So a
            // dot-led folder must not exist, and every other folder must have been created by
            // resolve(). For example, in "CLAP missing" v and l are directories but .clap is not.
            EXPECT_EQ (dir.isDirectory(), ! dir.getFileName().startsWithChar ('.')) << dir.getFullPathName();
        }

        // Reading never reformats the file, even when it names missing keys or uses other quotes.
        EXPECT_EQ (readBytes (file), content);
    }
}

TEST (InstallSettings, NamedFolderThatIsAFileOrUncreatableIsLeftAlone)
{
    TemporaryHome home;
    const auto file = home.folder.getChildFile ("Music/Vornak/PluginManagerSettings.txt");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());

    const auto aFile = home.folder.getChildFile ("plain.txt");
    ASSERT_TRUE (aFile.replaceWithText ("x"));
    const auto readOnly = home.folder.getChildFile ("ro");
    ASSERT_TRUE (readOnly.createDirectory());
    // A read-only parent keeps resolve() from making deep/c, yet the named path is still returned
    // rather than replaced by the default.
    ASSERT_TRUE (readOnly.setReadOnly (true));

    // LV2_Path is the filesystem root, an absolute folder that already exists.
    ASSERT_TRUE (file.replaceWithText (settingsXml ("VST3_Path=\"" + aFile.getFullPathName() + "\" CLAP_Path=\""
                                                    + readOnly.getFullPathName() + "/deep/c\" LV2_Path=\"/\"")));

    const auto locations = InstallSettings::resolve();
    // A value naming an existing plain file is kept as the folder, and the file itself is not
    // removed or replaced.
    EXPECT_EQ (locations.installDirs[VST3], aFile);
    EXPECT_TRUE (aFile.existsAsFile());
    EXPECT_EQ (locations.installDirs[CLAP], readOnly.getChildFile ("deep/c"));
    EXPECT_EQ (locations.installDirs[LV2], juce::File ("/"));

    // The parent is made writable again so the temporary home can be deleted.
    readOnly.setReadOnly (false);
}

TEST (InstallSettings, WriteSettingChangesOneKeyInPlaceOrAppendsIt)
{
    TemporaryHome home;
    const auto file = home.folder.getChildFile ("Music/Vornak/PluginManagerSettings.txt");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    // Writes the default file first, so the update works on the full four-attribute document.
    InstallSettings::resolve();

    const auto chosen = juce::String::fromUTF8 ("/media/Bibliothèque/lv2 & more");
    // The value holds both '&' and non-ASCII letters, to check escaping and encoding on write.
    InstallSettings::writeSetting (file, "LV2_Path", chosen);

    auto root = juce::XmlDocument::parse (file);
    ASSERT_NE (root, nullptr);
    // Four attributes means LV2_Path was changed where it stood, as the fourth attribute, not
    // appended again. VST3_Path keeps its default.
    ASSERT_EQ (root->getNumAttributes(), 4);
    EXPECT_EQ (root->getAttributeName (0), "Important_Note:");
    EXPECT_EQ (root->getAttributeValue (0), note);
    EXPECT_EQ (root->getAttributeName (3), "LV2_Path");
    EXPECT_EQ (root->getAttributeValue (3), chosen);
    EXPECT_EQ (root->getStringAttribute ("VST3_Path"), home.folder.getChildFile (".vst3").getFullPathName());
    EXPECT_TRUE (readBytes (file).contains ("lv2 &amp; more"));
    // The update keeps the writer's CR LF ending after the self-closing root.
    EXPECT_TRUE (readBytes (file).endsWith ("/>\r\n"));

    // A key the file lacks goes after the others.
    ASSERT_TRUE (file.replaceWithText (settingsXml ("Important_Note:=\"n\" VST3_Path=\"/v\"")));
    // CLAP_Path is absent here, so it is added at index 2, after the note and VST3_Path, whose
    // value stays at index 1.
    InstallSettings::writeSetting (file, "CLAP_Path", "/c");
    root = juce::XmlDocument::parse (file);
    ASSERT_NE (root, nullptr);
    ASSERT_EQ (root->getNumAttributes(), 3);
    EXPECT_EQ (root->getAttributeName (2), "CLAP_Path");
    EXPECT_EQ (root->getAttributeValue (2), "/c");
    EXPECT_EQ (root->getAttributeValue (1), "/v");
}

TEST (InstallSettings, AFolderNamedInLatin1KeepsItsBytesThroughReadAndWrite)
{
    TemporaryHome home;
    const auto file = home.folder.getChildFile ("Music/Vornak/PluginManagerSettings.txt");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    // The byte above 0x7F has no continuation bytes after it, so these bytes are not valid UTF-8.
    const std::string latin1 = "/home/u/Pl\xfcgins";
    const std::string before = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<Plugin_Manager_Settings CLAP_Path=\"" + latin1
                             + "\" VST3_Path=\"/v\" LV2_Path=\"/l\"/>\n";
    // Written as raw data, so no text conversion touches the high byte.
    ASSERT_TRUE (file.replaceWithData (before.data(), before.size()));

    const auto locations = InstallSettings::peek();
    // Utf8Text::toBytes turns the folder's path back into bytes, which must match the stored bytes
    // one for one.
    EXPECT_EQ (Utf8Text::toBytes (locations.installDirs[CLAP]), latin1);

    // Another key changed on screen: the folder another installer named stays byte for byte.
    InstallSettings::writeSetting (file, "VST3_Path", "/vst3");
    juce::MemoryBlock written;
    ASSERT_TRUE (file.loadFileAsData (written));
    EXPECT_NE (written.toString().indexOf ("VST3_Path=\"/vst3\""), -1);
    // The search is done on a std::string built from the raw block, because a juce::String
    // conversion could alter the lone high byte.
    EXPECT_NE (std::string (static_cast<const char*> (written.getData()), written.getSize()).find ("CLAP_Path=\"" + latin1 + "\""),
               std::string::npos);
    EXPECT_EQ (Utf8Text::toBytes (InstallSettings::peek().installDirs[CLAP]), latin1);
}

TEST (InstallSettings, WriteSettingDropsTheChangeWhenTheFileCannotBeRead)
{
    TemporaryHome home;
    const auto folder = home.folder.getChildFile ("Music/Vornak");
    const auto file = folder.getChildFile ("PluginManagerSettings.txt");

    // The settings folder does not exist yet. The update must neither create it nor the file.
    InstallSettings::writeSetting (file, "VST3_Path", "/v");
    EXPECT_FALSE (file.exists()) << "a missing file is not created";

    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (file.replaceWithText ("not < xml"));
    // An unparsable file is not replaced by a fresh document holding just the new key.
    InstallSettings::writeSetting (file, "VST3_Path", "/v");
    EXPECT_EQ (readBytes (file), "not < xml");
}

TEST (InstallSettings, HostileFilesAreUnreadableAndNeitherCrashNorHangNorGrow)
{
    struct Case
    {
        const char* what;
        // Content is built from the home path so cases can name a real folder inside it.
        std::function<juce::String (const juce::String& home)> content;
        const char* vst3; // expected, relative to the home folder
    };

    // Gives "/d" repeated, so 100,000 components are 200,000 bytes.
    const auto deepPath = [] (int components)
    {
        return juce::String::repeatedString ("/d", components);
    };

    // Every case expects the default VST3 folder, even where the file names a valid one. Whole
    // files are rejected, not pieces of them: an entity declaration after the root or a nesting
    // too deep is enough.
    const Case cases[] = {
        { "entity that expands into itself",
          [] (const juce::String&) { return "<!DOCTYPE a [<!ENTITY x \"/&x;\">]><a VST3_Path=\"&x;\"/>"; }, ".vst3" },
        { "external DTD that never ends",
          [] (const juce::String&) { return "<!DOCTYPE a SYSTEM \"/dev/zero\"><a VST3_Path=\"&unknown;\"/>"; }, ".vst3" },
        { "entities declared without a DOCTYPE line of their own",
          [] (const juce::String& h) { return "<a VST3_Path=\"" + h + "/v\"/><!ENTITY y \"z\">"; }, ".vst3" },
        { "100,000 components: too big to be the settings file",
          [=] (const juce::String&) { return settingsXml ("VST3_Path=\"" + deepPath (100000) + "\""); }, ".vst3" },
        // A reader that descends once per level must never see it, small as the file is.
        { "elements 9,000 deep",
          [] (const juce::String& h) { return "<Plugin_Manager_Settings VST3_Path=\"" + h + "/v\">" + juce::String::repeatedString ("<a>", 9000)
                                              + juce::String::repeatedString ("</a>", 9000) + "</Plugin_Manager_Settings>"; }, ".vst3" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryHome home;
        const auto file = home.folder.getChildFile ("Music/Vornak/PluginManagerSettings.txt");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        const auto content = c.content (home.folder.getFullPathName());
        ASSERT_TRUE (file.replaceWithText (content, false, false, nullptr));

        // resolve() and writeSetting() together must finish within one second, which rules out
        // expanding entities without end or reading a device that never ends.
        const auto start = juce::Time::getMillisecondCounter();
        const auto locations = InstallSettings::resolve();
        // Neither call may rewrite the rejected file.
        InstallSettings::writeSetting (file, "LV2_Path", "/elsewhere");

        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1000u);
        EXPECT_EQ (locations.installDirs[VST3], home.folder.getChildFile (c.vst3));
        EXPECT_EQ (readBytes (file), content) << "left as it was";
        // The only visible entry is Music, so no default or named folder was made from a rejected
        // file.
        EXPECT_EQ (home.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 1)
            << "only Music/ is there";
    }
}

TEST (InstallSettings, ElementsAreCountedAsTheParserNestsThem)
{
    // 64 levels are read and 65 are not, whatever else the file holds.
    const auto nested = [] (int depth, const juce::String& open, const juce::String& close)
    {
        // The root counts as one level, so nested(64, …) is the root plus 63 inner elements.
        return "<Plugin_Manager_Settings VST3_Path=\"/v\">" + juce::String::repeatedString (open, depth - 1)
             + juce::String::repeatedString (close, depth - 1) + "</Plugin_Manager_Settings>";
    };

    // Puts 1000 opening tags inside the given markup, so only real elements, not text that looks
    // like tags, count toward depth.
    const auto deepInside = [] (const juce::String& before, const juce::String& after)
    {
        return "<Plugin_Manager_Settings VST3_Path=\"/v\">" + before + juce::String::repeatedString ("<a>", 1000) + after
             + "</Plugin_Manager_Settings>";
    };

    // Each readable case stays within 64 real levels. The '>' and '/>' inside quoted values,
    // closed siblings, and tags inside comments, CDATA or escaped values add no depth.
    const std::pair<const char*, juce::String> readable[] {
        { "64 deep", nested (64, "<a>", "</a>") },
        { "64 deep, a '>' and a '/>' in each value", nested (64, "<a x=\"1>2\" y='/>'>", "</a >") },
        { "many siblings, each closed or empty", "<Plugin_Manager_Settings VST3_Path=\"/v\">"
                                                 + juce::String::repeatedString ("<a><b/></a><c />", 2000) + "</Plugin_Manager_Settings>" },
        { "tags in a comment", deepInside ("<!-- ", " -->") },
        { "tags in CDATA", deepInside ("<![CDATA[", "]]>") },
        { "tags in a value", "<Plugin_Manager_Settings VST3_Path=\"/v\" x=\"" + juce::String::repeatedString ("&lt;a&gt;<a>", 1000) + "\"/>" },
    };

    // Each of these is well-formed. The first three pass 64 levels, and a processing instruction
    // inside the root is refused whatever its depth.
    const std::pair<const char*, juce::String> unreadable[] {
        { "65 deep", nested (65, "<a>", "</a>") },
        { "65 deep, a '>' and a '/>' in each value", nested (65, "<a x=\"1>2\" y='/>'>", "</a >") },
        { "65 deep after a comment that closes", "<!-- <a> -->" + nested (65, "<a>", "</a>") },
        // The framework's reader can loop for ever on one inside an element: none is read.
        { "tags in a processing instruction", deepInside ("<?note ", "?>") },
    };

    TemporaryHome home;
    const auto file = home.folder.getChildFile ("settings.xml");

    for (const auto& [what, content] : readable)
    {
        ASSERT_TRUE (file.replaceWithText (content, false, false, nullptr));
        const auto root = InstallSettings::readFile (file);
        EXPECT_TRUE (root != nullptr && root->getStringAttribute ("VST3_Path") == "/v") << what;
    }

    for (const auto& [what, content] : unreadable)
    {
        ASSERT_TRUE (file.replaceWithText (content, false, false, nullptr));
        // The framework parser accepts each one, so the null from readFile comes from readFile's
        // own limits, not from malformed XML.
        ASSERT_TRUE (juce::XmlDocument::parse (content) != nullptr) << what << ": well-formed";
        EXPECT_EQ (InstallSettings::readFile (file), nullptr) << what;
    }
}

TEST (InstallSettings, OnlyAPlainFileAtTheSettingsNameIsRead)
{
    // POSIX symlink puts a link at the settings file's name.
    const auto linkTo = [] (const juce::File& at, const juce::File& target)
    { ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), at.getFullPathName().toRawUTF8()), 0); };
    // A FIFO is created with mode 0644 and no writer.
    const auto fifo = [] (const juce::File& at) { ASSERT_EQ (::mkfifo (at.getFullPathName().toRawUTF8(), 0644), 0); };

    // Where root runs with a user's HOME, the user could have linked the file to one of root's.
    const std::pair<const char*, std::function<void (const juce::File& at, const juce::File& elsewhere)>> cases[] {
        { "a link to a good settings file", [&] (auto& at, auto& elsewhere) { linkTo (at, elsewhere); } },
        { "a FIFO no one writes", [&] (auto& at, auto&) { fifo (at); } },
        { "a link to a FIFO", [&] (auto& at, auto& elsewhere) { fifo (elsewhere.getSiblingFile ("fifo")); linkTo (at, elsewhere.getSiblingFile ("fifo")); } },
    };

    for (const auto& [what, plant] : cases)
    {
        SCOPED_TRACE (what);
        TemporaryHome home;
        const auto file = home.folder.getChildFile ("Music/Vornak/PluginManagerSettings.txt");
        const auto elsewhere = home.folder.getChildFile ("elsewhere/settings.xml");
        const auto content = settingsXml ("VST3_Path=\"" + home.folder.getFullPathName() + "/v\"");
        ASSERT_TRUE (file.getParentDirectory().createDirectory() && elsewhere.getParentDirectory().createDirectory());
        ASSERT_TRUE (elsewhere.replaceWithText (content, false, false, nullptr));
        plant (file, elsewhere);

        // Opening a FIFO for reading waits for a writer under POSIX, so the one-second bound shows
        // neither call opened it.
        const auto start = juce::Time::getMillisecondCounter();
        EXPECT_EQ (InstallSettings::readFile (file), nullptr);
        EXPECT_EQ (InstallSettings::resolve().installDirs[VST3], home.folder.getChildFile (".vst3"));
        InstallSettings::writeSetting (file, "LV2_Path", "/elsewhere");
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 1000u);
        // The linked settings file must be neither read nor rewritten.
        EXPECT_EQ (readBytes (elsewhere), content) << "what a link led to is left as it was";
        // The link's target names a folder v in the home. Since it is never read, v is never made.
        EXPECT_FALSE (home.folder.getChildFile ("v").exists());
    }
}

TEST (InstallSettings, PathsAreReadAsPosixReadsThem)
{
    TemporaryHome home;
    const auto h = home.folder.getFullPathName();
    // 300 components of 17 bytes each add 5,100 bytes to the home path.
    const auto overLong = h + juce::String::repeatedString ("/long-folder-name", 300); // over 5,000 bytes

    struct Case
    {
        juce::String path;
        // An empty expectation means the path is returned as written and no folder is made.
        juce::String expected; // "" for: kept as written, nothing made
    };

    // Dot and dot-dot components and doubled slashes are resolved by their text. A ".." at the
    // root stays at the root, as in the third case.
    const Case cases[] = {
        { h + "/a/../v", h + "/v" },
        { h + "/./a//b/.", h + "/a/b" },
        { "/.." + h + "/c", h + "/c" },
        { overLong, {} },
    };

    for (const auto& c : cases)
    {
        // Only the first 120 characters go into the trace, so the overlong path does not flood the
        // output.
        SCOPED_TRACE (c.path.substring (0, 120).toStdString());
        const auto file = home.folder.getChildFile ("Music/Vornak/PluginManagerSettings.txt");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (settingsXml ("VST3_Path=\"" + c.path + "\"")));

        const auto locations = InstallSettings::resolve();

        if (c.expected.isNotEmpty())
        {
            EXPECT_EQ (locations.installDirs[VST3].getFullPathName(), c.expected);
            // A path that can be normalized is also created as a directory.
            EXPECT_TRUE (locations.installDirs[VST3].isDirectory());
        }
        else
        {
            EXPECT_EQ (locations.installDirs[VST3].getFullPathName(), c.path);
            EXPECT_FALSE (home.folder.getChildFile ("long-folder-name").exists()) << "nothing made for a path that cannot be";
        }
    }

    // "/../x" is "/x", never "x" below the working folder.
    EXPECT_EQ (InstallSettings::toFolder ("/../x").getFullPathName(), "/x");
    // A relative or empty string gives the default juce::File, which resolve() then replaces with
    // the format's default.
    EXPECT_EQ (InstallSettings::toFolder ("relative/x"), juce::File());
    EXPECT_EQ (InstallSettings::toFolder (""), juce::File());
}

TEST (InstallSettings, WithoutAUsableHomeThereAreNoFoldersAndNothingIsWritten)
{
    TemporaryFolder workingFolder;
    const auto previousFolder = juce::File::getCurrentWorkingDirectory();
    const auto previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    // The working folder is an empty temporary one, so any relative path used by mistake would
    // show up there as an entry.
    ASSERT_TRUE (workingFolder.folder.setAsCurrentWorkingDirectory());

    for (const char* home : { "", "relative/home" })
    {
        SCOPED_TRACE (std::string ("HOME=\"") + home + "\"");
        // HOME is set to an empty value and to a relative one in turn. Neither yields a home, so
        // every location comes back empty.
        setenv ("HOME", home, 1);

        const auto locations = InstallSettings::resolve();

        EXPECT_EQ (locations.settingsFolder, juce::File());

        for (const auto& dir : locations.installDirs)
            EXPECT_EQ (dir, juce::File());

        // Nothing is written relative to the working folder.
        EXPECT_EQ (workingFolder.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }

    // The previous HOME and working folder are put back, because later tests rely on them.
    setenv ("HOME", previousHome.toRawUTF8(), 1);
    previousFolder.setAsCurrentWorkingDirectory();
}

TEST (InstallSettings, AUtf8ByteOrderMarkBeforeTheXmlIsReadAndNothingElseNew)
{
    const std::string bom ("\xef\xbb\xbf");
    const std::string body = "<Plugin_Manager_Settings VST3_Path=\"$H/v\"/>";
    const std::string declared = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + body;

    // A single BOM is accepted with or without an XML declaration. Two BOMs, a leading space,
    // other leading bytes or a BOM with no XML all give the default folder.
    const std::pair<std::string, const char*> cases[] {
        { bom + declared, "v" },
        { bom + body, "v" },
        { declared, "v" },
        { bom + bom + declared, ".vst3" },
        { " " + bom + declared, ".vst3" },
        { "\xff\xfe" + declared, ".vst3" },
        { bom, ".vst3" },
    };

    for (const auto& [content, vst3] : cases)
    {
        TemporaryHome home;
        auto text = content;
        // The first "$H" is replaced by the home path, using byte positions because the text is a
        // std::string with raw bytes.
        text.replace (text.find ("$H") != std::string::npos ? text.find ("$H") : 0,
                      text.find ("$H") != std::string::npos ? 2 : 0, home.folder.getFullPathName().toStdString());
        const auto file = home.folder.getChildFile ("Music/Vornak/PluginManagerSettings.txt");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));

        EXPECT_EQ (InstallSettings::resolve().installDirs[VST3], home.folder.getChildFile (vst3)) << content;
    }
}

TEST (InstallSettings, PeekReadsAsResolveDoesAndChangesNothing)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File& settingsFolder)> prepare;
    };

    const Case cases[] {
        { "no settings folder", [] (const juce::File&) {} },
        { "a settings folder without the file", [] (const juce::File& f) { f.createDirectory(); } },
        { "an empty folder where the file should be",
          [] (const juce::File& f) { f.getChildFile ("PluginManagerSettings.txt").createDirectory(); } },
        { "a file naming folders that are missing", [] (const juce::File& f)
          {
              // The file is created before its text is written. It names one folder on a missing
              // root path and one missing folder inside the settings folder.
              f.getChildFile ("PluginManagerSettings.txt").create();
              f.getChildFile ("PluginManagerSettings.txt").replaceWithText (settingsXml (
                  "VST3_Path=\"/nonexistent-usb/vst3\" CLAP_Path=\"" + f.getFullPathName() + "/missing/clap\""));
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TemporaryHome home;
        const auto settingsFolder = home.folder.getChildFile ("Music/Vornak");
        c.prepare (settingsFolder);

        // Snapshots every entry under the home with its size and modification time in
        // milliseconds, so any created, written or touched entry shows up as a difference.
        const auto tree = [&home]
        {
            juce::StringArray paths;

            for (const auto& f : home.folder.findChildFiles (juce::File::findFilesAndDirectories, true))
                paths.add (f.getFullPathName() + " " + juce::String (f.getSize()) + " "
                           + juce::String (f.getLastModificationTime().toMilliseconds()));

            // Sorting makes the snapshot independent of directory listing order.
            paths.sort (false);
            return paths.joinIntoString ("\n");
        };

        const auto before = tree();
        const auto peeked = InstallSettings::peek();
        EXPECT_EQ (tree(), before);

        // resolve() runs after the check, since it may write. Its folders must match what peek()
        // reported.
        const auto resolved = InstallSettings::resolve();
        EXPECT_EQ (peeked.installDirs, resolved.installDirs);
        EXPECT_EQ (peeked.settingsFolder, resolved.settingsFolder);
    }
}

TEST (InstallSettings, AFolderChosenInAHomeWithoutTheSettingsFolderIsKept)
{
    TemporaryHome home;
    const auto settingsFolder = home.folder.getChildFile ("Music/Vornak");
    // The settings folder does not exist, so this is a path to a file that may be created later.
    const auto file = InstallSettings::getSettingsFile (settingsFolder);
    const auto chosen = juce::String::fromUTF8 ("/media/studio/VST3 été");

    // As at every start in such a home: nothing is made.
    InstallSettings::resolve();
    ASSERT_FALSE (settingsFolder.exists());

    // The first choice creates the settings folder and writes the full default document with the
    // chosen value in place.
    InstallSettings::saveChosenFolder (file, "VST3_Path", chosen);

    // The whole file, exactly as the first start writes it, with the choice in its place.
    TemporaryHome reference;
    ASSERT_TRUE (reference.folder.getChildFile ("Music/Vornak").createDirectory());
    InstallSettings::resolve();
    // The expected bytes come from a real first start in a second home, with its path swapped for
    // this home's path. The chosen VST3 value is swapped in, its non-ASCII letters written as
    // numeric character references.
    const auto expected = readBytes (reference.folder.getChildFile ("Music/Vornak/PluginManagerSettings.txt"))
                              .replace (reference.folder.getFullPathName(), home.folder.getFullPathName())
                              .replace ("VST3_Path=\"" + home.folder.getFullPathName() + "/.vst3\"",
                                        "VST3_Path=\"/media/studio/VST3 &#233;t&#233;\"");
    // resolve() follows HOME, which the reference home now names. Pointing HOME back makes the
    // next start read this home's file.
    setenv ("HOME", home.folder.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (readBytes (file), expected);

    // The next start reads it back; a second choice is a one-key update.
    const auto next = InstallSettings::resolve();
    EXPECT_EQ (next.installDirs[VST3], juce::File (chosen));
    EXPECT_EQ (next.installDirs[CLAP], home.folder.getChildFile (".clap"));
    InstallSettings::saveChosenFolder (file, "LV2_Path", "/l");
    // The second choice changes only LV2_Path. Every other byte matches the first write.
    EXPECT_EQ (readBytes (file), expected.replace (home.folder.getFullPathName() + "/.lv2", "/l"));

    // Everything else stays: a file that is not XML is left alone, and no other folder than the
    // home's settings folder is ever made.
    ASSERT_TRUE (file.replaceWithText ("not < xml"));
    InstallSettings::saveChosenFolder (file, "VST3_Path", "/v");
    EXPECT_EQ (readBytes (file), "not < xml");

    const auto elsewhere = home.folder.getChildFile ("elsewhere/PluginManagerSettings.txt");
    // A file outside the home's settings folder is not written, and its folder is not created.
    InstallSettings::saveChosenFolder (elsewhere, "VST3_Path", "/v");
    EXPECT_FALSE (elsewhere.getParentDirectory().exists());
}
