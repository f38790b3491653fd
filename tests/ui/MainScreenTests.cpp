/*
 * Checks the installer's main screen in a temporary home given by Home: it renders the component
 * to an image and reads pixels, queries its accessors, and, where an X display with a window
 * manager runs, drives it through a real window with the system pointer and keys. Helpers unpack
 * the embedded archives with their file modes, take other installers' bundle locks so that a pass
 * waits, and count lit or differing pixels in given areas. Painting checks use a 600 px square,
 * where the layout unit is size / 100, so fixed points fall in known rows; some repeat at 900 px,
 * scaling by 1.5. Hint checks wait on the message loop until the framework reports the hovered or
 * focused control before reading the hint. Repair checks wait for the whole-bundle check, and may
 * move the system folders under a temporary root through an environment variable.
 */
#include <gtest/gtest.h>

#include "ScreenHelpers.h"
#include "core/install/BundleInstaller.h"
#include "core/install/BundleLock.h"
#include "window/MainComponent.h"
#include "window/OutcomeLayout.h"
#include "window/look/Constants.h"

#include <BinaryData.h>

#include <initializer_list>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>

#include <X11/Xlib.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
    /** Leftmost column in the area holding a pixel brighter than the background, or -1. */
    int leftmostLitColumn (const juce::Image& image, juce::Rectangle<int> area)
    {
        // Columns are the outer loop, so the first lit pixel found lies in the leftmost lit
        // column; brightness above 0.3 tells drawn text from the dark background.
        for (int x = area.getX(); x < area.getRight(); ++x)
            for (int y = area.getY(); y < area.getBottom(); ++y)
                if (image.getPixelAt (x, y).getBrightness() > 0.3f)
                    return x;
        // No lit pixel anywhere in the area, including an empty area.
        return -1;
    }

    /** As Home::place, with each entry's mode as the archive gives it: whole by the full check. */
    void placeWhole (const Home& home, const char* data, int size, const char* installFolder)
    {
        // The bundle is unpacked first; the archive is then read a second time only to set the
        // permission bits of the files it wrote.
        home.place (data, size, installFolder);
        // The stream reads the embedded bytes in place, without keeping a copy of its own.
        juce::MemoryInputStream stream (data, (size_t) size, false);
        juce::ZipFile zip (stream);

        // The high 16 bits of a zip entry's external attributes hold a Unix mode, and the mask
        // keeps its permission bits: 0x81ED0000 gives 0x81ED, and 0x81ED & 0777 is 0755. A mode of
        // zero means the archive recorded none, so the file keeps whatever place gave it; links
        // are skipped so chmod never follows one.
        for (int i = 0; i < zip.getNumEntries(); ++i)
            if (const auto* entry = zip.getEntry (i); entry != nullptr && ! entry->isSymbolicLink)
                if (const auto mode = (entry->externalFileAttributes >> 16) & 0777; mode != 0)
                    ::chmod (home.dir (installFolder).getChildFile (entry->filename).getFullPathName().toRawUTF8(), (mode_t) mode);
    }

    // At 600 by 600 the unit is 6: the VST3 row is (24, 180, 270, 60), CLAP (306, 180, ...),
    // LV2 (24, 252, ...). A point at a row's right end shows its fill and nothing else.
    const juce::Point<int> rowFillPoint[] = { { 280, 210 }, { 562, 210 }, { 280, 282 } };
    // A point on each row's top edge, where the selection frame is drawn and the fill is not;
    // indexed like rowFillPoint by format.
    const juce::Point<int> rowTopEdge[] = { { 150, 180 }, { 432, 180 }, { 150, 252 } };
}

// VST3 and CLAP are placed and LV2 is not; only the VST3 version changes from case to case, so the
// CLAP and LV2 fills must be the same in every case.
TEST (MainScreenPainting, AccentStripAndRowFillsPerState)
{
    Home home;
    home.place (BinaryData::vst3_zip, BinaryData::vst3_zipSize, ".vst3");
    home.place (BinaryData::clap_zip, BinaryData::clap_zipSize, ".clap");

    // One VST3 state and the row fill it should give.
    struct Case
    {
        const char* what;
        std::optional<juce::String> vst3Version; // none: leave the bundle's own file
        juce::Colour vst3Fill;
    };

    // The product's second part made ten more: newer, though it sorts first as text where that part
    // is 2 to 9 (1.4.0 gives 1.14.0).
    auto parts = juce::StringArray::fromTokens (TestProduct::version(), ".", {});
    // Parts are compared as numbers, so the longer part must count as newer even where a text
    // comparison would put it first.
    parts.set (1, juce::String (parts[1].getIntValue() + 10));
    const auto longerPart = parts.joinIntoString (".");

    // The cases share one Home, so each change to the VST3 version file stays for the next case;
    // the case that deletes the file comes last. Only the older version gets the outdated fill;
    // newer, longer-part and missing versions all show as installed.
    const Case cases[] = {
        { "current", std::nullopt, over (colorHighlight2, 0.9f) },
        { "older", TestProduct::olderVersion(), over (colorHighlight4, 0.9f) },
        { "newer", TestProduct::newerVersion(), over (colorHighlight2, 0.9f) },
        { "natural order: a longer part is newer", longerPart, over (colorHighlight2, 0.9f) },
        { "no version", juce::String(), over (colorHighlight2, 0.9f) },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.what);

        // No value keeps the file as it is, an empty value deletes the VST3 module info, and any
        // other value is written as the version.
        if (test.vst3Version.has_value())
        {
            if (test.vst3Version->isEmpty())
                home.dir (".vst3/" + TestProduct::vst3ModuleInfo()).deleteFile();
            else
                home.setVst3Version (*test.vst3Version);
        }

        // A fresh component per case, built after the disk has changed.
        MainComponent c;
        const auto image = render (c);

        // Exact colours: y 2 lies in the accent strip at the top and y 8 just below it, on the
        // plain background.
        EXPECT_EQ (image.getPixelAt (300, 2), colorHighlight2) << "accent strip";
        EXPECT_EQ (image.getPixelAt (300, 8), colorDark1) << "below the strip";
        // The actual colour is printed on failure, since near allows a tolerance.
        EXPECT_TRUE (near (image.getPixelAt (rowFillPoint[VST3].x, rowFillPoint[VST3].y), test.vst3Fill))
            << image.getPixelAt (rowFillPoint[VST3].x, rowFillPoint[VST3].y).toString();
        EXPECT_TRUE (near (image.getPixelAt (rowFillPoint[CLAP].x, rowFillPoint[CLAP].y), over (colorHighlight2, 0.9f)))
            << "CLAP of any age is just installed";
        // The not-installed fill is the light colour at 0.35 opacity, not the 0.9 opacity used for
        // installed or outdated rows.
        EXPECT_TRUE (near (image.getPixelAt (rowFillPoint[LV2].x, rowFillPoint[LV2].y), over (colorLight2, 0.35f)))
            << "LV2 not installed";
    }
}

// Only LV2 is placed, so only its row is present when the component starts.
TEST (MainScreenPainting, SelectionFrameFollowsTheSelection)
{
    Home home;
    home.place (BinaryData::lv2_zip, BinaryData::lv2_zipSize, ".lv2");
    MainComponent c;

    // LV2 is present, so it starts selected; VST3 is not.
    auto image = render (c);
    // The frame is drawn in colorHighlight3 along the row's top edge.
    EXPECT_TRUE (near (image.getPixelAt (rowTopEdge[LV2].x, rowTopEdge[LV2].y), colorHighlight3));
    EXPECT_FALSE (near (image.getPixelAt (rowTopEdge[VST3].x, rowTopEdge[VST3].y), colorHighlight3));

    // VST3 is selected even though it is absent, and the second click takes LV2 out of the
    // selection.
    c.buttonClicked (&findButton (c, "VST3"));
    c.buttonClicked (&findButton (c, "LV2"));
    image = render (c);
    EXPECT_TRUE (near (image.getPixelAt (rowTopEdge[VST3].x, rowTopEdge[VST3].y), colorHighlight3))
        << "a frame whether or not the format is present";
    EXPECT_FALSE (near (image.getPixelAt (rowTopEdge[LV2].x, rowTopEdge[LV2].y), colorHighlight3));
}

// The caption width changes with the word, so its leftmost lit column tells which word is shown
// without reading the text.
TEST (MainScreenPainting, CaptionUnderTheInstallSquareFollowsShift)
{
    Home home;
    MainComponent c;

    // The square is (516, 441, 60, 60); its caption sits below it.
    const juce::Rectangle<int> captionArea (470, 503, 130, 20);

    // The same component is rendered with no modifier, with Shift held, and with Shift released
    // again.
    const auto installLeft = leftmostLitColumn (render (c), captionArea);
    c.modifierKeysChanged (juce::ModifierKeys (juce::ModifierKeys::shiftModifier));
    const auto uninstallLeft = leftmostLitColumn (render (c), captionArea);
    c.modifierKeysChanged (juce::ModifierKeys());
    const auto againLeft = leftmostLitColumn (render (c), captionArea);

    // A caption not found gives -1, and the comparisons below would mean nothing, so the test
    // stops here.
    ASSERT_GT (installLeft, 0);
    // The uninstall wording must start more than 5 px further left than the install wording.
    EXPECT_LT (uninstallLeft, installLeft - 5) << "the longer word, centred under the square, starts further left";
    EXPECT_EQ (againLeft, installLeft);
}

// One block runs a pass that succeeds and one that fails, each in a fresh Home with a fresh
// component.
TEST (MainScreenPainting, SuccessAndFailureScreens)
{
    // The install icon in green above "SUCCESS!", where the rows were.
    const juce::Rectangle<int> iconArea (96, 240, 408, 84);
    // The heading area where the failure heading is drawn in colorHighlight4.
    const juce::Rectangle<int> headingArea (24, 180, 552, 48);

    {
        Home home;
        MainComponent c;
        // Only CLAP is selected, so the pass installs into the empty home's default CLAP folder.
        c.buttonClicked (&findButton (c, "CLAP"));
        c.buttonClicked (&findButton (c, "INSTALL"));
        // The pass runs off the message loop, so the loop is run until the component reports it
        // done.
        ASSERT_TRUE (runMessageLoopUntil ([&c] { return c.isInstallDone(); }));
        ASSERT_FALSE (c.passFailed());

        const auto image = render (c);
        // More than 200 pixels in colorHighlight1 in the icon area, and more than 100 in
        // colorLight1 where the heading word is drawn.
        EXPECT_GT (countNear (image, iconArea, colorHighlight1), 200);
        EXPECT_GT (countNear (image, { 24, 300, 552, 96 }, colorLight1), 100) << "SUCCESS!";
        EXPECT_EQ (countNear (image, headingArea, colorHighlight4), 0);
        // The CLAP row's installed fill would show here if the rows were still drawn after the
        // pass.
        EXPECT_FALSE (near (image.getPixelAt (rowFillPoint[CLAP].x, rowFillPoint[CLAP].y), over (colorHighlight2, 0.9f)))
            << "the rows are gone";
    }

    {
        Home home;
        // A plain file named plain-file takes the place of a folder; the settings file points
        // CLAP_Path below it, so creating the CLAP folder must fail.
        const auto blocker = home.dir ("plain-file");
        ASSERT_TRUE (blocker.replaceWithText ("x"));
        home.dir ("Music/Vornak/PluginManagerSettings.txt")
            .replaceWithText ("<Plugin_Manager_Settings CLAP_Path=\"" + blocker.getFullPathName() + "/clap\"/>");

        MainComponent c;
        c.buttonClicked (&findButton (c, "CLAP"));
        c.buttonClicked (&findButton (c, "INSTALL"));
        ASSERT_TRUE (runMessageLoopUntil ([&c] { return c.isInstallDone(); }));
        ASSERT_TRUE (c.passFailed());

        const auto image = render (c);
        // The failure shows as heading pixels in colorHighlight4 and no success icon at all.
        EXPECT_GT (countNear (image, headingArea, colorHighlight4), 200) << "INSTALL FAILED heading";
        EXPECT_EQ (countNear (image, iconArea, colorHighlight1), 0) << "no success icon";
    }
}

// The Version member of the module info is given as a JSON number, boolean or null, not as a
// string.
TEST (MainScreenPainting, AVersionThatIsNoTextShowsAsItsText)
{
    Home home;
    home.place (BinaryData::vst3_zip, BinaryData::vst3_zipSize, ".vst3");
    const auto moduleInfo = home.dir (".vst3/" + TestProduct::vst3ModuleInfo());
    const juce::Rectangle<int> vst3Row (24, 180, 270, 60);

    // Writes a module info with the given Version member, which may be empty, builds a component
    // and returns only the VST3 row, so the two renders can be compared pixel for pixel.
    const auto rowWith = [&] (const juce::String& versionMember)
    {
        EXPECT_TRUE (moduleInfo.replaceWithText ("{\n  \"Name\": \"" + TestProduct::name() + "\",\n" + versionMember
                                                 + "  \"Classes\": [ { \"Version\": \"0.1.0\", }, ],\n}\n"));
        MainComponent c;
        return render (c).getClippedImage (vst3Row);
    };

    struct Case
    {
        juce::String value;
        std::optional<juce::String> shownAs; // the same row as this text would give; none: as no version at all
        juce::Colour fill;
    };

    // Numbers below and above the product's version: 1.3 and 2 for 1.4.0.
    const auto older = TestProduct::olderVersion().upToLastOccurrenceOf (".", false, false);
    // The integer value of the product version plus one: a version of 1.4.0 gives 1, so newer is
    // 2.
    const auto newer = juce::String (TestProduct::version().getIntValue() + 1);

    // 1.3 reads v1.3 NEEDS UPDATE, true v1 NEEDS UPDATE, 2 v2 INSTALLED; null is no version.
    const Case cases[] = {
        { older, older, over (colorHighlight4, 0.9f) },
        { "true", juce::String ("1"), over (colorHighlight4, 0.9f) },
        { "false", juce::String ("0"), over (colorHighlight4, 0.9f) },
        { newer, newer, over (colorHighlight2, 0.9f) },
        { "null", std::nullopt, over (colorHighlight2, 0.9f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        // The value goes in unquoted, so 1.3 stays a JSON number and true, false and null stay
        // JSON literals.
        const auto shown = rowWith ("  \"Version\": " + c.value + ",\n");
        // The expected row comes from the same component given the quoted text, or from a file
        // with no Version member at all.
        const auto expected = rowWith (c.shownAs.has_value() ? "  \"Version\": \"" + *c.shownAs + "\",\n" : juce::String());

        // Inside the clipped row, (256, 30) is rowFillPoint for VST3 less the row's origin: 280 -
        // 24 and 210 - 180.
        EXPECT_TRUE (near (shown.getPixelAt (256, 30), c.fill)) << shown.getPixelAt (256, 30).toString();
        int differing = 0;

        // Every pixel of the row must match, which covers the status line's text as well as the
        // fill.
        for (int y = 0; y < vst3Row.getHeight(); ++y)
            for (int x = 0; x < vst3Row.getWidth(); ++x)
                differing += shown.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;

        EXPECT_EQ (differing, 0) << "the status line reads as for the text";
    }
}

// The failure messages hold long paths; the checks are that the reason at the end survives whole
// and that no line leaves the failure area.
TEST (MainScreenPainting, FailureLinesKeepTheirWholeReason)
{
    Home home;

    // Real folders to some 150 characters, then a plain file where the install folders' parent
    // should be: each format fails on a path of 200 characters.
    auto deep = home.folder;
    // Nested folders named "Audio Plug-ins 0", "Audio Plug-ins 1" and so on are added until the
    // path reaches 150 characters.
    for (int i = 0; deep.getFullPathName().length() < 150; ++i)
        deep = deep.getChildFile ("Audio Plug-ins " + juce::String (i));

    // createDirectory makes every missing folder in the chain down to the deepest one.
    ASSERT_TRUE (deep.createDirectory().wasOk());
    const auto blocker = deep.getChildFile ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));

    juce::String settings ("<Plugin_Manager_Settings");
    juce::StringArray paths;

    for (int f = 0; f < numPluginFormats; ++f)
    {
        // Each format's path starts below the plain file and is padded with x to exactly 200
        // characters: a start of 170 characters gets 30.
        const auto start = blocker.getFullPathName() + "/" + format_names[f] + "-";
        paths.add (start + juce::String::repeatedString ("x", 200 - start.length()));
        settings << " " << format_names[f] << "_Path=\"" << paths[f] << "\"";
    }

    // All three format paths go into the settings file read when the component is built.
    ASSERT_TRUE (home.dir ("Music/Vornak/PluginManagerSettings.txt").replaceWithText (settings + "/>"));

    MainComponent c;
    // Every format is selected, so each format fails and has a failure line.
    c.buttonClicked (&findButton (c, "SELECT_ALL"));
    c.buttonClicked (&findButton (c, "INSTALL"));
    ASSERT_TRUE (runMessageLoopUntil ([&c] { return c.isInstallDone(); }));
    ASSERT_TRUE (c.passFailed());

    // At 600 px the unit is 6, at 900 px it is 9; the same pass result is drawn at both sizes.
    for (const int size : { 600, 900 })
    {
        SCOPED_TRACE (size);
        c.setSize (size, size);
        const auto u = (float) size / 100.0f;
        const auto image = render (c);

        for (int f = 0; f < numPluginFormats; ++f)
        {
            // The outcome keeps the full message, whatever the screen later shortens.
            const auto message = c.getPassOutcomes()[(size_t) f].result.getErrorMessage();
            ASSERT_EQ (message, "cannot create folder " + paths[f] + ": Not a directory");

            // The reason and the head stay whole; each line fits the column right of the format's name.
            const auto lines = c.getOutcomeLines (f);
            // The line count is checked before the contents, and the joined lines must end with
            // the whole reason.
            EXPECT_TRUE (lines.size() == 1 || lines.size() == 2) << lines.joinIntoString ("|");
            EXPECT_TRUE (lines.joinIntoString (" ").endsWith (": Not a directory")) << lines.joinIntoString ("|");
            EXPECT_TRUE (lines[0].startsWith ("cannot create folder /")) << lines[0];

            // 2.55u and 80u are a 15.3 font and a 480 px column at 600 px, the values the next
            // test passes to OutcomeLayout.
            for (const auto& line : lines)
                EXPECT_LE (juce::Font (2.55f * u).getStringWidthFloat (line), 80.0f * u) << line;
        }

        // Nothing of the three lines reaches past the failure area (4u, 28u, 92u, 38u).
        const auto lit = [&] (juce::Rectangle<int> area)
        {
            int n = 0;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    n += image.getPixelAt (x, y).getBrightness() > 0.3f ? 1 : 0;
            return n;
        };

        // At 600 px: right is 576, top 168, bottom 396, column 96 and firstLine 240.
        const auto right = juce::roundToInt (96.0f * u), top = juce::roundToInt (28.0f * u), bottom = juce::roundToInt (66.0f * u);
        const auto column = juce::roundToInt (16.0f * u), firstLine = juce::roundToInt (40.0f * u);
        // The strip from the area's right edge to the image's right edge, across the failure
        // area's height, must be dark.
        EXPECT_EQ (lit ({ right, top, size - right, bottom - top }), 0) << "right of the area";
        // A strip 0.5u tall right under the area, 3 px at 600 px, must be dark too, so no line
        // spills down.
        EXPECT_EQ (lit ({ 0, bottom, size, juce::roundToInt (0.5f * u) }), 0) << "below the area";
        // More than 300 lit pixels where the messages start show that they were drawn at all.
        EXPECT_GT (lit ({ column, firstLine, right - column, bottom - firstLine }), 300) << "the messages are drawn";
    }
}

TEST (MainScreenPainting, OutcomeTextsGiveWayInTheirPathsNeverInTheirReason)
{
    // The default look is process-wide, so it is set for this test only and cleared at the end,
    // where later tests no longer see it.
    CustomLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    // The failure screen's message font and column at 600 px.
    const juce::Font font (15.3f);
    const auto width = 480.0f;

    // 11 + 12 × 15 + 10 characters: a 201-character path, too wide for one 480 px line.
    const auto longPath = "/home/user/" + juce::String::repeatedString ("Audio Plug-ins/", 12) + "Tavik.vst3";
    // U+2026, the single-character ellipsis, marks where text was left out.
    const auto ellipsis = juce::String::charToString (0x2026);

    struct Case
    {
        const char* what;
        juce::String text;
        int lines;
        juce::String start, end; // empty: the text shows whole
    };

    // The cases cover text that fits, a long path that loses its middle, a slash inside a file
    // name that must not be taken for a path, a long reason wrapped to two lines, and a reason too
    // long even for two lines.
    const Case cases[] = {
        { "short: as it is", "cannot create folder /home/user/.vst3: Not a directory", 1, {}, {} },
        { "a long path loses its middle", "cannot put " + longPath + " in place: Read-only file system", 1,
          "cannot put /home/", " in place: Read-only file system" },
        { "a slash in the reason is no path", "cannot write Tavik.vst3/Contents/x86_64-linux/Tavik.so to disk: Input/output error", 1,
          "cannot write Tavik", "/Tavik.so to disk: Input/output error" },
        { "a long reason takes a second line", "damaged archive entry Tavik.clap: ZIP decompression failed (-3) while reading "
                                               "the data of the entry at offset 12345678", 2, {}, {} },
        { "a reason beyond two lines: the text's own middle goes",
          "cannot unpack Tavik.lv2: " + juce::String::repeatedString ("very ", 60) + "odd failure", 2,
          "cannot unpack", "very very odd failure" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Lays out the text directly, without a component, in the failure screen's font and column
        // width.
        const auto lines = OutcomeLayout::layOut (c.text, font, width);
        const auto joined = lines.joinIntoString (" ");

        EXPECT_EQ (lines.size(), c.lines) << lines.joinIntoString ("|");

        // No line may be wider than the column, whatever the case.
        for (const auto& line : lines)
            EXPECT_LE (font.getStringWidthFloat (line), width) << line;

        // With no start given, the lines joined by spaces must give back the exact text; otherwise
        // its head and tail must survive around an ellipsis.
        if (c.start.isEmpty())
        {
            EXPECT_EQ (joined, c.text);
        }
        else
        {
            EXPECT_TRUE (joined.startsWith (c.start)) << joined;
            EXPECT_TRUE (joined.endsWith (c.end)) << joined;
            EXPECT_TRUE (joined.contains (ellipsis)) << joined;
        }
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

namespace
{
    /** Other installers working on the given formats: a pass waits at each until this is gone. */
    struct OtherInstaller
    {
        // For each format the install folder is created if it is missing, and a BundleLock is
        // taken on the product's bundle in it; the lock must be held, or no pass would wait on it.
        OtherInstaller (const Home& home, std::initializer_list<int> formats)
        {
            for (auto f : formats)
            {
                const auto folder = home.dir (format_extensions[f].toRawUTF8());
                folder.createDirectory();
                locks.push_back (std::make_unique<BundleLock> (folder, TestProduct::bundle (f), 0));
                EXPECT_TRUE (locks.back()->isHeld());
            }
        }

        // The locks live as long as the object; the tests reset their pointer to it to let a
        // waiting pass go on.
        std::vector<std::unique_ptr<BundleLock>> locks;
    };

    // The share of the three archives' total unpacked size that belongs to the given formats: 0
    // for none and 1 for all three.
    double unpackedShare (std::initializer_list<int> formats)
    {
        const std::pair<const char*, int> archives[] { { BinaryData::vst3_zip, BinaryData::vst3_zipSize },
                                                       { BinaryData::clap_zip, BinaryData::clap_zipSize },
                                                       { BinaryData::lv2_zip, BinaryData::lv2_zipSize } };
        double part = 0.0, total = 0.0;

        for (int f = 0; f < numPluginFormats; ++f)
        {
            const auto size = (double) BundleInstaller::getUnpackedSize (archives[f].first, (size_t) archives[f].second);
            total += size;
            // A format counts toward the part only if it is in the list; each counts once toward
            // the total.
            part += std::find (formats.begin(), formats.end(), f) != formats.end() ? size : 0.0;
        }

        return part / total;
    }

    // At 600 by 600: the install square is (516, 441, 60, 60); a pass may redraw it and the caption
    // below it, which reaches left to x 396, and the hint line is cleared when the pass starts.
    const juce::Rectangle<int> installControl (395, 440, 182, 83);
    const juce::Rectangle<int> hintLine (24, 540, 552, 18);

    // Counts pixels that differ between two images of the same size, skipping any pixel inside an
    // allowed rectangle.
    int countDifferentOutside (const juce::Image& a, const juce::Image& b, std::initializer_list<juce::Rectangle<int>> allowed)
    {
        int n = 0;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (std::none_of (allowed.begin(), allowed.end(), [x, y] (auto r) { return r.contains (x, y); }))
                    n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

        return n;
    }

    /** The lit columns of the caption under the install square: first and last. */
    std::pair<int, int> captionExtent (const juce::Image& image)
    {
        // Wider than the caption area in the caption test, so the longer wordings fit too.
        const juce::Rectangle<int> captionArea (380, 503, 220, 20);
        int first = -1, last = -1;

        // Columns are the outer loop: first is set once, at the leftmost lit column, and last
        // moves on to each later lit column. Both stay -1 if nothing is lit.
        for (int x = captionArea.getX(); x < captionArea.getRight(); ++x)
            for (int y = captionArea.getY(); y < captionArea.getBottom(); ++y)
                if (image.getPixelAt (x, y).getBrightness() > 0.3f)
                {
                    first = first < 0 ? x : first;
                    last = x;
                }

        return { first, last };
    }
}

// Other installers hold some formats' locks, so the pass stops partway, where its progress is
// drawn and checked against the rest of the screen.
TEST (MainScreenPainting, ProgressInTheInstallSquareAndNothingElseChanges)
{
    struct Case
    {
        const char* what;
        // Formats held by another installer before the component is built.
        std::initializer_list<int> waiting;  // formats another installer holds
        std::initializer_list<int> through;  // formats that get through meanwhile
    };

    const Case cases[] {
        { "at 0 %: every format waits", { VST3, CLAP, LV2 }, {} },
        { "part-way: LV2 waits", { LV2 }, { VST3, CLAP } },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.what);
        Home home;
        // The locks are taken before the component exists, so the pass meets them from the start.
        auto others = std::make_unique<OtherInstaller> (home, test.waiting);

        MainComponent c;
        c.buttonClicked (&findButton (c, "SELECT_ALL"));
        // All three formats selected, rendered before the pass, for comparison with the screens
        // drawn during it.
        const auto before = render (c);

        // The share of unpacked bytes the pass can finish while the held formats wait.
        const auto share = unpackedShare (test.through);
        c.buttonClicked (&findButton (c, "INSTALL"));
        // The formats nobody else holds go through; the others wait, and the caption says so.
        const auto throughDone = [&]
        {
            // In place, and its lock given back: nothing of that format is left to count.
            return std::all_of (test.through.begin(), test.through.end(), [&] (int f)
            {
                const auto folder = home.dir (format_extensions[f].toRawUTF8());
                return folder.getChildFile (TestProduct::bundle (f)).exists()
                    && ! folder.getChildFile (BundleLock::getLockFileName (TestProduct::bundle (f))).exists();
            });
        };
        // The caption must read WAITING and every free format be through before the screen is
        // compared; the limit is raised to 30000 for this.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return c.getInstallCaption() == "WAITING" && throughDone(); }, 30000))
            << c.getInstallCaption();
        const auto during = render (c);

        // Only the install control and the hint line may differ from the screen before the pass,
        // although some rows are installed by now.
        EXPECT_EQ (countDifferentOutside (before, during, { installControl, hintLine }), 0)
            << "the rows (some of them installed by now), the extras and the header stay as they were";

        // A bar in colorHighlight2 along the square's bottom edge, as long as the share done.
        const auto barPixels = countNear (during, { 516, 497, 60, 1 }, colorHighlight2);
        EXPECT_NEAR (barPixels, share * 60.0, 3.0);
        // Past the bar's end, where the payload leaves any track (the sample's VST3 is most of it).
        if (const auto trackX = 516 + (int) std::ceil (share * 60.0) + 2; trackX < 575)
        {
            // The track is the square's face darkened by colorDark1 at 0.35 opacity.
            EXPECT_TRUE (near (during.getPixelAt (trackX, 497), over (colorLight2, 0.5f).overlaidWith (colorDark1.withAlpha (0.35f))))
                << "the rest of the bar's track is darker than the square";
        }
        // A point on the square away from the bar keeps the face it has at rest.
        EXPECT_TRUE (near (during.getPixelAt (519, 470), over (colorLight2, 0.5f))) << "the square keeps its face";

        // WAITING, in place of INSTALL, fits under the square as INSTALL does.
        const auto [installFirst, installLast] = captionExtent (before);
        const auto [passFirst, passLast] = captionExtent (during);
        EXPECT_GT (installFirst, 516) << "INSTALL fits under the square";
        EXPECT_GT (passFirst, 516);
        EXPECT_LT (passLast, 576);
        EXPECT_NE (std::make_pair (passFirst, passLast), std::make_pair (installFirst, installLast));

        bool quit = false;
        // The quit request is accepted while the pass still runs; the callback only sets a flag
        // here.
        ASSERT_TRUE (c.quitWhenPassEnds ([&quit] { quit = true; }));
        const auto finishing = render (c);
        // The caption's first lit column moves, so its wording changed once the quit was heard.
        EXPECT_NE (captionExtent (finishing).first, passFirst) << "the caption says the quit was heard";
        // Between the waiting screen and the quitting one only the install control may change; the
        // hint line was cleared already.
        EXPECT_EQ (countDifferentOutside (during, finishing, { installControl }), 0);

        // Dropping the locks lets the held formats go on; the pass then ends and calls the quit
        // callback.
        others = nullptr;
        ASSERT_TRUE (runMessageLoopUntil ([&quit] { return quit; }));
    }
}

//==============================================================================
namespace
{
    // Opens the default X display; without one there is no window manager to find.
    bool windowManagerIsRunning()
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return false;

        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        // The last argument asks only for an atom that already exists; with a window manager that
        // follows the extended window manager hints, the root window carries this property, one
        // window id long.
        const auto check = XInternAtom (display, "_NET_SUPPORTING_WM_CHECK", True);
        const bool running = check != 0
                             && XGetWindowProperty (display, DefaultRootWindow (display), check, 0, 1, False, AnyPropertyType,
                                                    &type, &format, &count, &remaining, &data) == Success
                             && count == 1;
        // Xlib allocates the property data and leaves freeing it to the caller.
        if (data != nullptr)
            XFree (data);

        XCloseDisplay (display);
        return running;
    }

    /** The component in a real window, hovered with the real pointer. */
    struct OnScreen
    {
        // Shows the component in its own top-level window at (100, 100) and waits until X reports
        // that window viewable.
        explicit OnScreen (MainComponent& comp) : c (comp)
        {
            // The pointer starts outside, so that no button sees a leave it never had an enter for.
            juce::Desktop::setMousePosition ({ 2, 2 });
            c.setTopLeftPosition (100, 100);
            c.addToDesktop (juce::ComponentPeer::windowIsTemporary); // not moved by the window manager
            c.setVisible (true);

            // The throw fails the test at once rather than let it move the pointer over a window
            // that is not shown.
            if (! runMessageLoopUntil ([this] { return isMapped(); }))
                throw std::runtime_error ("the screen's window was never mapped");
        }

        // Asks X on a connection of its own for the peer's native window, and compares its map
        // state with IsViewable.
        bool isMapped() const
        {
            auto* display = XOpenDisplay (nullptr);
            XWindowAttributes attributes {};
            const auto window = (Window) (juce::pointer_sized_uint) c.getPeer()->getNativeHandle();
            const auto viewable = XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
            XCloseDisplay (display);
            return viewable;
        }

        // The window goes away with this object; the component belongs to the test and outlives
        // it.
        ~OnScreen() { c.removeFromDesktop(); }

        static void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

        // The real pointer is moved, so the framework itself works out which button is under it.
        // Xlib may have read the move's events already, and the framework only looks when its
        // connection has news: a no-op message sent afterwards is that news.
        void moveTo (juce::Point<int> positionInComponent, const std::function<bool()>& arrived)
        {
            // Moves the system pointer to the point in screen coordinates, then sends a nudge so
            // the framework reads the move.
            juce::Desktop::setMousePosition (c.localPointToGlobal (positionInComponent));
            nudge();

            int polls = 0;

            // A move may also be read before the nudge's news; nudged again now and then.
            if (! runMessageLoopUntil ([&] { if (++polls % 20 == 0) nudge(); return arrived(); }))
                throw std::runtime_error ("the pointer's move never reached the screen");
        }

        // Sends a ClientMessage of a made-up type to the window on a new connection; closing that
        // connection flushes the request, and the framework then reads the pending pointer events.
        void nudge()
        {
            auto* display = XOpenDisplay (nullptr);
            XEvent event {};
            event.xclient.type = ClientMessage;
            event.xclient.window = (Window) (juce::pointer_sized_uint) c.getPeer()->getNativeHandle();
            event.xclient.message_type = XInternAtom (display, "VK_TEST_NUDGE", False);
            event.xclient.format = 32;
            XSendEvent (display, event.xclient.window, False, NoEventMask, &event);
            XCloseDisplay (display);
        }

        // What the framework has handled so far: the enters and leaves are sent as it changes.
        static juce::Component* underPointer()
        {
            // The component the framework has worked out to be under the main pointer, after its
            // own enter and leave handling.
            return juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
        }

        // Hovers a button's centre and waits until the framework has the button under the pointer.
        void hover (const juce::String& name)
        {
            auto& button = findButton (c, name);
            moveTo (button.getBounds().getCentre(), [&button] { return underPointer() == &button; });
        }

        void hoverNothing()
        {
            // A point in the header where the component itself, not one of its buttons, is under
            // the pointer.
            moveTo ({ 300, 20 }, [this] { return underPointer() == &c; });
        }

        MainComponent& c;
    };
}

// The hint line follows the pointer over each control, and follows the VST3 bundle as it leaves
// and returns on disk.
TEST (MainScreenHints, FollowThePointerAndTheDisk)
{
    if (! windowManagerIsRunning())
        GTEST_SKIP() << "needs a display with a window manager (scripts/test starts both)";

    Home home;
    // Placed with its file modes, so that the VST3 bundle is whole and gives the update hint.
    placeWhole (home, BinaryData::vst3_zip, BinaryData::vst3_zipSize, ".vst3");
    MainComponent c;
    OnScreen screen (c);

    screen.hoverNothing();
    // Until the pointer first leaves a control, the line shows the installer's version, and SELECT
    // ALL gives it no hint.
    ASSERT_EQ (c.getHint(), VK_EXPECTED_INSTALLER_VERSION) << "the installer's version until the first leave";
    screen.hover ("SELECT_ALL");
    EXPECT_EQ (c.getHint(), VK_EXPECTED_INSTALLER_VERSION) << "SELECT ALL leaves the line alone";

    struct Step
    {
        const char* hover;
        juce::String hint;
    };

    // A null hover moves the pointer off every control, which empties the line; hovering SELECT
    // ALL keeps it empty.
    const Step steps[] = {
        { "WEBSITE", "Click to open product page on the Vornak website" },
        { nullptr, "" },
        { "SELECT_ALL", "" },
        { "EULA", "Click to read End-User License Agreement" },
        { "SETTINGS", "Click to set the install folder for each format" },
        { "VST3", "Select to update VST3 to " + TestProduct::version() },
        { "LV2", "Select to install LV2" },
        { "INSTALL", "Click to install selected. Shift-click to uninstall selected" },
    };

    for (const auto& step : steps)
    {
        if (step.hover != nullptr)
            screen.hover (step.hover);
        else
            screen.hoverNothing();

        EXPECT_EQ (c.getHint(), step.hint) << (step.hover != nullptr ? step.hover : "nothing");
    }

    // A bundle removed behind the installer's back: the watch hears it, the row says so, and the
    // next hover gives the install wording.
    ASSERT_TRUE (home.dir (".vst3/" + TestProduct::bundle (VST3)).deleteRecursively());
    EXPECT_TRUE (runMessageLoopUntil ([&c] { return c.getRowLabel (VST3) == "NOT INSTALLED"; })) << c.getRowLabel (VST3);
    screen.hover ("VST3");
    EXPECT_EQ (c.getHint(), "Select to install VST3");

    // Put back while the pointer rests on it: the hint under the pointer follows.
    placeWhole (home, BinaryData::vst3_zip, BinaryData::vst3_zipSize, ".vst3");
    EXPECT_TRUE (runMessageLoopUntil ([&c] { return c.getHint() == "Select to update VST3 to " + TestProduct::version(); })) << c.getHint();
    EXPECT_EQ (c.getRowLabel (VST3), "v" + TestProduct::version() + " INSTALLED");
}

#undef KeyPress // Xlib's event type, not the framework's class

// Once a key moves the focus, the hint line follows the focused control, and a mouse click hands
// the line back to the pointer.
TEST (MainScreenHints, FollowTheKeyboardFocusOnceAKeyIsUsed)
{
    if (! windowManagerIsRunning())
        GTEST_SKIP() << "needs a display with a window manager (scripts/test starts both)";

    Home home;
    placeWhole (home, BinaryData::vst3_zip, BinaryData::vst3_zipSize, ".vst3");
    MainComponent c;
    OnScreen screen (c);
    auto& vst3 = findButton (c, "VST3");
    // The pointer rests where no control answers, so the hint before any key can be compared.
    screen.hoverNothing();
    const auto hintBefore = c.getHint();

    // takeStartFocus is called again on each poll until VST3 has the focus.
    ASSERT_TRUE (runMessageLoopUntil ([&] { c.takeStartFocus(); return vst3.hasKeyboardFocus (false); }))
        << "VST3 takes the focus at start";
    EXPECT_FALSE (c.getKeyboardNavigation().isMarkShown());
    EXPECT_EQ (c.getHint(), hintBefore) << "nothing changes before a key is used";

    struct Step
    {
        const char* key;
        const char* focused;
        juce::String hint;
    };

    // Tab walks every control once and comes back to VST3; Shift+Tab then goes back to CHANGES.
    const Step steps[] = {
        { "tab", "CLAP", "Select to install CLAP" },
        { "tab", "LV2", "Select to install LV2" },
        { "tab", "SELECT_ALL", "" }, // the line no longer speaks of LV2, as when the pointer moves on
        { "tab", "INSTALL", "Click to install selected. Shift-click to uninstall selected" },
        { "tab", "EULA", "Click to read End-User License Agreement" },
        { "tab", "WEBSITE", "Click to open product page on the Vornak website" },
        { "tab", "SETTINGS", "Click to set the install folder for each format" },
        { "tab", "MANUAL", "Click to open product manual in your web browser" },
        { "tab", "SUPPORT", "Email and Discord support" },
        { "tab", "CHANGES", "Click to view release notes" },
        { "tab", "VST3", "Select to update VST3 to " + TestProduct::version() },
        { "shift+tab", "CHANGES", "Click to view release notes" },
    };

    for (const auto& step : steps)
    {
        // A key name that starts with shift adds the Shift modifier to the Tab key.
        const auto modifiers = juce::String (step.key).startsWith ("shift") ? juce::ModifierKeys::shiftModifier
                                                                            : juce::ModifierKeys::noModifiers;
        // The key goes straight to the window's peer, as if typed into it.
        c.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey, modifiers, 0));

        // Focus changes reach their listeners asynchronously.
        runMessageLoopUntil ([&] { return c.getHint() == step.hint && findButton (c, step.focused).hasKeyboardFocus (false); }, 10000);
        EXPECT_TRUE (findButton (c, step.focused).hasKeyboardFocus (false)) << step.key << " to " << step.focused;
        EXPECT_EQ (c.getHint(), step.hint) << step.focused;
        EXPECT_TRUE (c.getKeyboardNavigation().isMarkShown());
    }

    // The mark: 2 pixels of the accent colour along the focused control's inside edge, over it.
    const auto changes = findButton (c, "CHANGES").getBounds();
    auto image = render (c);
    // The mark is 2 px wide: one pixel inside the left edge is in the accent colour, three pixels
    // inside is not.
    EXPECT_TRUE (near (image.getPixelAt (changes.getX() + 1, changes.getCentreY()), colorHighlight2));
    EXPECT_FALSE (near (image.getPixelAt (changes.getX() + 3, changes.getCentreY()), colorHighlight2));

    // A click takes the mark away, and the hint line goes back to following the pointer alone.
    screen.moveTo ({ 300, 340 }, [] { return true; });
    // A left button press and release at the same point, given to the peer directly.
    c.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { 300.0f, 340.0f },
                                   juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, juce::Time::currentTimeMillis());
    c.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { 300.0f, 340.0f },
                                   {}, 0.0f, 0.0f, juce::Time::currentTimeMillis());
    EXPECT_FALSE (c.getKeyboardNavigation().isMarkShown());
    image = render (c);
    EXPECT_FALSE (near (image.getPixelAt (changes.getX() + 1, changes.getCentreY()), colorHighlight2));
}

// A dangling link at each bundle path counts as no bundle: no selection, no frame, not-installed
// fill and install hints.
TEST (MainScreenHints, ALinkToNothingAtABundlePathIsNotInstalled)
{
    Home home;

    for (int f = 0; f < numPluginFormats; ++f)
    {
        // The folders are ".vst3", ".clap" and ".lv2", made from the lowercased format names.
        const auto folder = home.folder.getChildFile ("." + format_names[f].toLowerCase());
        ASSERT_TRUE (folder.createDirectory().wasOk());
        // Each link points into /nonexistent, so it resolves to nothing.
        ASSERT_EQ (::symlink (("/nonexistent/" + TestProduct::bundle (f)).toRawUTF8(),
                              folder.getChildFile (TestProduct::bundle (f)).getFullPathName().toRawUTF8()), 0);
    }

    MainComponent c;
    const auto image = render (c);

    for (int f = 0; f < numPluginFormats; ++f)
    {
        SCOPED_TRACE (format_names[f]);
        // The component's install folder is the one that holds the link.
        ASSERT_TRUE (c.getInstallDir (f).getChildFile (TestProduct::bundle (f)).isSymbolicLink());
        EXPECT_FALSE (c.isSelected (f)) << "not preselected";
        EXPECT_TRUE (near (image.getPixelAt (rowFillPoint[f].x, rowFillPoint[f].y), over (colorLight2, 0.35f)))
            << "the not-installed fill " << image.getPixelAt (rowFillPoint[f].x, rowFillPoint[f].y).toString();
        EXPECT_FALSE (near (image.getPixelAt (rowTopEdge[f].x, rowTopEdge[f].y), colorHighlight3)) << "no frame";
    }

    // The drawing checks have run by now; only the hints need a display.
    if (! windowManagerIsRunning())
        GTEST_SKIP() << "the hints need a display with a window manager (scripts/test starts both)";

    OnScreen screen (c);
    screen.hoverNothing();

    for (int f = 0; f < numPluginFormats; ++f)
    {
        screen.hover (format_names[f]);
        EXPECT_EQ (c.getHint(), "Select to install " + format_names[f]);
    }
}

// While a pass waits on a lock, only the extras answer the pointer; the rows and the square show
// neither hint nor hover.
TEST (MainScreenHints, DuringAPassOnlyTheExtrasAnswer)
{
    if (! windowManagerIsRunning())
        GTEST_SKIP() << "needs a display with a window manager (scripts/test starts both)";

    Home home;
    // LV2 is held, so the pass started below waits on it.
    auto other = std::make_unique<OtherInstaller> (home, std::initializer_list<int> { LV2 });
    MainComponent c;
    OnScreen screen (c);

    // LV2 is absent and not preselected; this click selects it before the pass.
    c.buttonClicked (&findButton (c, "LV2"));
    screen.hover ("INSTALL");
    ASSERT_EQ (c.getHint(), "Click to install selected. Shift-click to uninstall selected");
    c.buttonClicked (&findButton (c, "INSTALL"));
    // The pass is still running when the click returns, because LV2 waits on the lock.
    ASSERT_TRUE (c.isPassRunning());
    EXPECT_EQ (c.getHint(), "") << "the square takes no clicks now";

    struct Step
    {
        const char* hover;
        juce::String hint;
    };

    // Rows, SELECT ALL and the square give an empty hint; EULA and CHANGES keep theirs.
    const Step steps[] = {
        { "VST3", "" },
        { "SELECT_ALL", "" },
        { "INSTALL", "" },
        { "EULA", "Click to read End-User License Agreement" },
        { "LV2", "" },
        { "CHANGES", "Click to view release notes" },
    };

    for (const auto& step : steps)
    {
        screen.hover (step.hover);
        EXPECT_EQ (c.getHint(), step.hint) << step.hover;

        // Hovered or not, the rows and the square keep their faces at rest.
        const auto image = render (c);
        // Hovered or not, the VST3 and LV2 rows keep the not-installed fill, and the square keeps
        // its resting face.
        EXPECT_TRUE (near (image.getPixelAt (rowFillPoint[VST3].x, rowFillPoint[VST3].y), over (colorLight2, 0.35f))) << step.hover;
        EXPECT_TRUE (near (image.getPixelAt (rowFillPoint[LV2].x, rowFillPoint[LV2].y), over (colorLight2, 0.35f))) << step.hover;
        EXPECT_TRUE (near (image.getPixelAt (519, 470), over (colorLight2, 0.5f))) << step.hover;
    }

    // Dropping the lock lets the pass finish and put the LV2 bundle in place, with its
    // manifest.ttl.
    other = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&c] { return c.isInstallDone(); }));
    EXPECT_TRUE (home.dir (".lv2/" + TestProduct::bundle (LV2) + "/manifest.ttl").existsAsFile());
}

//==============================================================================
namespace
{
    /** Stands in for "/" in the system folders hosts search, for the life of the object. */
    struct ScopedSystemRoot : TemporaryFolder
    {
        // The variable is overwritten if set, and unset when the object goes away.
        ScopedSystemRoot()  { setenv ("VK_INSTALLER_SYSTEM_ROOT", folder.getFullPathName().toRawUTF8(), 1); }
        ~ScopedSystemRoot() { unsetenv ("VK_INSTALLER_SYSTEM_ROOT"); }
    };

    // Places all three bundles with their file modes, so all three pass the whole check.
    void placeAll (const Home& home)
    {
        placeWhole (home, BinaryData::vst3_zip, BinaryData::vst3_zipSize, ".vst3");
        placeWhole (home, BinaryData::clap_zip, BinaryData::clap_zipSize, ".clap");
        placeWhole (home, BinaryData::lv2_zip, BinaryData::lv2_zipSize, ".lv2");
    }

    // Waits for the whole check to report before sizing and rendering, so the rows already show
    // its result.
    juce::Image renderChecked (MainComponent& c, int size)
    {
        EXPECT_TRUE (runMessageLoopUntil ([&c] { return c.isWholeCheckDone(); }));
        c.setSize (size, size);
        return render (c);
    }

    // Counts pixels that differ between two images of the same size.
    int countDiffering (const juce::Image& a, const juce::Image& b)
    {
        int differing = 0;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

        return differing;
    }
}

// A whole bundle and another copy in a system folder must leave the screen exactly as it looks
// before the check reports.
TEST (MainScreenRepair, AWholeBundleAndAnotherCopyLeaveEveryPixelAsBefore)
{
    Home home;
    placeAll (home);
    const ScopedSystemRoot root;
    // The LV2 bundle is copied into usr/local/lib/lv2 below the temporary system root.
    ASSERT_TRUE (home.dir (".lv2/" + TestProduct::bundle (LV2)).copyDirectoryTo (root.folder.getChildFile ("usr/local/lib/lv2/" + TestProduct::bundle (LV2))));

    for (const int size : { 600, 900 })
    {
        SCOPED_TRACE (size);

        // Before the check has reported the rows are drawn from presence and version alone, as
        // they always were; after it, a whole bundle changes none of them.
        MainComponent before;
        // Rendered at once, before the check reports, as the assertion below confirms.
        before.setSize (size, size);
        ASSERT_FALSE (before.isWholeCheckDone());
        const auto unchecked = render (before);

        MainComponent after;
        const auto checked = renderChecked (after, size);

        // No pixel may differ, at either size.
        EXPECT_EQ (countDiffering (unchecked, checked), 0);

        for (int f = 0; f < numPluginFormats; ++f)
            EXPECT_EQ (after.getRowLabel (f), f == VST3 ? "v" + TestProduct::version() + " INSTALLED" : "INSTALLED");
    }
}

// A VST3 bundle without its binary and a CLAP bundle that is an empty file both need repair and
// are drawn in the outdated colour.
TEST (MainScreenRepair, ADamagedBundleNeedsRepairInTheOutdatedColourAndIsPreselected)
{
    Home home;
    placeAll (home);
    ASSERT_TRUE (home.dir (".vst3/" + TestProduct::vst3Binary()).deleteFile());
    ASSERT_TRUE (home.dir (".clap/" + TestProduct::bundle (CLAP)).replaceWithText ({}));

    for (const int size : { 600, 900 })
    {
        SCOPED_TRACE (size);
        MainComponent c;
        const auto image = renderChecked (c, size);
        // Maps the 600 px points to this size: at 900 px (280, 210) becomes (420, 315).
        const auto scale = (float) size / 600.0f;
        const auto fill = [&] (int f) { return image.getPixelAt (juce::roundToInt ((float) rowFillPoint[f].x * scale), juce::roundToInt ((float) rowFillPoint[f].y * scale)); };

        EXPECT_EQ (c.getRowLabel (VST3), "v" + TestProduct::version() + " NEEDS REPAIR");
        EXPECT_EQ (c.getRowLabel (CLAP), "NEEDS REPAIR");
        EXPECT_EQ (c.getRowLabel (LV2), "INSTALLED");
        EXPECT_TRUE (near (fill (VST3), over (colorHighlight4, 0.9f))) << fill (VST3).toString();
        EXPECT_TRUE (near (fill (CLAP), over (colorHighlight4, 0.9f))) << fill (CLAP).toString();
        EXPECT_TRUE (near (fill (LV2), over (colorHighlight2, 0.9f))) << fill (LV2).toString();

        // Every row is selected at start, the damaged rows and the whole LV2 alike.
        for (int f = 0; f < numPluginFormats; ++f)
            EXPECT_TRUE (c.isSelected (f)) << format_names[f] << " is preselected";

        // The row reads otherwise than an outdated one of the same colour: only its label differs.
        home.setVst3Version (TestProduct::olderVersion());
        MainComponent outdated;
        const auto outdatedImage = renderChecked (outdated, size);
        ASSERT_EQ (outdated.getRowLabel (VST3), "v" + TestProduct::olderVersion() + " NEEDS UPDATE");
        // The VST3 row (24, 180, 270, 60), scaled like the points.
        const auto row = juce::Rectangle<int> (24, 180, 270, 60).toFloat().transformedBy (juce::AffineTransform::scale (scale)).toNearestInt();
        // The rows differ in some pixels, their labels, yet have the same fill.
        EXPECT_GT (countDiffering (image.getClippedImage (row), outdatedImage.getClippedImage (row)), 0);
        EXPECT_TRUE (near (outdatedImage.getPixelAt (juce::roundToInt ((float) rowFillPoint[VST3].x * scale), juce::roundToInt ((float) rowFillPoint[VST3].y * scale)),
                           fill (VST3)));
        // The VST3 damage is set up again from scratch, so the 900 px round starts from the same
        // disk as the 600 px round.
        ASSERT_TRUE (home.dir (".vst3/" + TestProduct::vst3ModuleInfo()).deleteFile());
        placeWhole (home, BinaryData::vst3_zip, BinaryData::vst3_zipSize, ".vst3");
        ASSERT_TRUE (home.dir (".vst3/" + TestProduct::vst3Binary()).deleteFile());
    }
}

// Hints name the missing file of a damaged bundle, a system copy that hosts load instead, and a
// folder that LV2_PATH hides.
TEST (MainScreenRepair, TheHintsNameRepairAnotherCopyAndAnUnseenFolder)
{
    if (! windowManagerIsRunning())
        GTEST_SKIP() << "the hints need a display with a window manager (scripts/test starts both)";

    Home home;
    placeAll (home);
    const ScopedSystemRoot root;
    const auto systemLv2 = root.folder.getChildFile ("usr/local/lib/lv2");
    ASSERT_TRUE (home.dir (".lv2/" + TestProduct::bundle (LV2)).copyDirectoryTo (systemLv2.getChildFile (TestProduct::bundle (LV2))));
    ASSERT_TRUE (home.dir (".vst3/" + TestProduct::vst3Binary()).deleteFile());

    // A later release in the system folder: LV2 hosts load the highest version of a plug-in.
    const auto dsp = systemLv2.getChildFile (TestProduct::bundle (LV2) + "/dsp.ttl");
    // Raises the system copy's minor version to 99; the assertion below confirms that the pattern
    // matched and something changed.
    const auto later = std::regex_replace (dsp.loadFileAsString().toStdString(), std::regex ("lv2:minorVersion\\s+[0-9]+"), "lv2:minorVersion 99");
    ASSERT_NE (later, dsp.loadFileAsString().toStdString());
    ASSERT_TRUE (dsp.replaceWithText (later));

    // A fresh component for each call, checked at the given size and shown in a window, then each
    // row is hovered in turn.
    const auto hints = [] (int size, std::initializer_list<std::pair<const char*, juce::String>> expected)
    {
        MainComponent c;
        renderChecked (c, size);
        OnScreen screen (c);

        for (const auto& [row, hint] : expected)
        {
            screen.hover (row);
            EXPECT_EQ (c.getHint(), hint) << row;
        }
    };

    for (const int size : { 600, 900 })
    {
        SCOPED_TRACE (size);
        // VST3 misses its binary, LV2 has a later copy in the system folder, and CLAP is whole,
        // alone and seen.
        hints (size, { { "VST3", "Select to repair VST3: missing " + TestProduct::vst3Binary() },
                       { "LV2", "Hosts load the copy in " + systemLv2.getFullPathName() + " instead" },
                       { "CLAP", "Select to update CLAP to " + TestProduct::version() } }); // whole, alone and seen: the usual hint

        // The variable is read with the rest when the window starts.
        const auto studio = root.folder.getChildFile ("studio").getFullPathName();
        // LV2_PATH names a folder under the temporary root, so the LV2 bundle in the home is
        // outside every folder hosts will search.
        const ScopedVariables lv2Path (std::map<std::string, const char*> { { "LV2_PATH", studio.toRawUTF8() } });
        hints (size, { { "LV2", "Hosts that read LV2_PATH will not find this copy" } });
    }
}
