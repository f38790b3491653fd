#include <gtest/gtest.h>

#include "core/formats/Utf8Text.h"

#include <cstring>
#include <string>

TEST (Utf8Text, HoldsEveryByteThroughTheFrameworksOwnCutsAndCopies)
{
    const struct
    {
        std::string bytes;
        bool utf8;
    } cases[] {
        { "plain", true },
        { "caf\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x8e\xb9", true },
        { "Pl\xfcgins", false },              // Latin-1: the framework would read a form feed
        { "\xfc" "abc", false },              // a lead byte it would skip three bytes past
        { "cut \xe2\x99", false },            // truncated at the end
        { "a\x80z", false },                  // a stray byte it would read as the end
        { "a\xc0\x80z", false },              // an overlong NUL
        { "a\xe0\x80\x81z", false },          // an overlong U+0001
        { "a\xf0\x80\x81\xbfz", false },      // an overlong U+007F
        { "a\xed\xb3\xbcz", false },          // a surrogate, as the held form itself is written
        { "a\xf4\x90\x80\x80z", false },      // past U+10FFFF
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bytes);
        const auto text = Utf8Text::fromBytes (c.bytes.data(), c.bytes.size());

        // Whatever was read, the framework measures what it holds as it copies it.
        const auto* raw = text.toRawUTF8();
        const auto copied = text + "!";
        EXPECT_EQ (copied.getNumBytesAsUTF8(), std::strlen (raw) + 1);
        EXPECT_EQ (std::string (copied.toRawUTF8()), std::string (raw) + "!");
        EXPECT_EQ (Utf8Text::isValid (c.bytes.data(), c.bytes.size()), c.utf8);
        EXPECT_EQ (Utf8Text::holdsStrayBytes (text), ! c.utf8);
        EXPECT_EQ (Utf8Text::toBytes (text), c.bytes);

        // A path built by the framework's own operations names the same bytes.
        const juce::File folder ("/home/u/" + text);
        EXPECT_EQ (Utf8Text::toBytes (folder.getChildFile (".Tavik.clap.vk-work")), "/home/u/" + c.bytes + "/.Tavik.clap.vk-work");
        EXPECT_EQ (Utf8Text::toBytes (folder.getChildFile ("x").getParentDirectory()), "/home/u/" + c.bytes);
        EXPECT_EQ (Utf8Text::toBytes (folder.getFileName().substring (0, 100)), c.bytes);
        EXPECT_EQ (Utf8Text::toBytes (juce::String (Utf8Text::toHex (text))), juce::String::toHexString (c.bytes.data(), (int) c.bytes.size(), 0).toStdString());
        EXPECT_EQ (Utf8Text::toBytes (Utf8Text::fromHex (Utf8Text::toHex (text)).value_or ("-")), c.bytes);

        // Shown, each stray byte is one U+FFFD.
        EXPECT_EQ (Utf8Text::forDisplay (text).contains (juce::CharPointer_UTF8 ("\xef\xbf\xbd")), ! c.utf8);
    }

    EXPECT_EQ (Utf8Text::fromBytes (nullptr), juce::String());
    EXPECT_EQ (Utf8Text::toBytes (Utf8Text::fromBytes (std::string ("before\0after", 12).data(), 12)), "before");
    EXPECT_FALSE (Utf8Text::fromHex ("abc").has_value());
    EXPECT_FALSE (Utf8Text::fromHex ("zz").has_value());
}

TEST (Utf8Text, APathPropertyIsTheTextOrItsBytesInHexadecimal)
{
    const struct
    {
        const char* bytes;
        const char* key;
        const char* hex;
    } cases[] {
        { "/home/u/caf\xc3\xa9", "/home/u/caf\xc3\xa9", nullptr },
        { "/home/u/Pl\xfcgins", nullptr, "2f686f6d652f752f506cfc67696e73" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bytes);
        juce::DynamicObject::Ptr object (new juce::DynamicObject());
        Utf8Text::setPath (*object, "folder", juce::File (Utf8Text::fromBytes (c.bytes)));

        EXPECT_EQ (object->getProperty ("folder"), c.key != nullptr ? juce::var (juce::String (juce::CharPointer_UTF8 (c.key))) : juce::var());
        EXPECT_EQ (object->hasProperty ("folderHex"), c.hex != nullptr);

        if (c.hex != nullptr)
            EXPECT_EQ (object->getProperty ("folderHex").toString(), c.hex);

        EXPECT_EQ (Utf8Text::toBytes (Utf8Text::getPath (juce::var (object.get()), "folder")), c.bytes);
    }

    EXPECT_EQ (Utf8Text::getPath (juce::var(), "folder"), juce::String());
}
