/*
 * Checks the mailto link built for support requests: the exact percent-encoded subject and body
 * for plain machine facts, the body's lines once decoded, and that facts holding URL, header or
 * shell syntax stay inside the body text.
 */
#include <gtest/gtest.h>

#include "core/text/SupportMail.h"
#include "window/look/Constants.h"

namespace
{
    const SupportMail::MachineFacts plainFacts { "Linux", "Generic PC", "Example CPU @ 3.00GHz" };

    // Returns the decoded value as juce::URL parses it, or <missing>, so an absent parameter
    // differs from an empty one.
    juce::String decodedParameter (const juce::String& mailUrl, const juce::String& name)
    {
        const juce::URL url (mailUrl);
        const auto index = url.getParameterNames().indexOf (name);
        return index < 0 ? juce::String ("<missing>") : url.getParameterValues()[index];
    }
}

TEST (SupportMail, EncodesSubjectAndBodyForThisProduct)
{
    const auto text = SupportMail::composeMailUrl ("Tavik", "1.4.0", plainFacts);

    const juce::String start = juce::String ("mailto:") + Links::supportAddress + "?subject=Tavik%20help&body=";
    ASSERT_TRUE (text.startsWith (start)) << text;

    const auto body = text.fromFirstOccurrenceOf ("&body=", false, false);
    EXPECT_TRUE (body.startsWith ("Product%3A%20Tavik%201.4.0%0AOperating%20System%3A%20")) << body;
    // Every character outside the plain set is encoded: space as %20, colon as %3A, newline as
    // %0A, comma as %2C and @ as %40.
    EXPECT_EQ (body, "Product%3A%20Tavik%201.4.0%0A"
                     "Operating%20System%3A%20Linux%0A"
                     "Device%3A%20Generic%20PC%0A"
                     "CPU%3A%20Example%20CPU%20%40%203.00GHz%0A"
                     "%0A"
                     "Your%20problem%2C%20and%20the%20steps%20to%20recreate%20it%2C%20if%20possible%3A%0A");
}

TEST (SupportMail, BodyLinesComeInTheirOrder)
{
    const auto text = SupportMail::composeMailUrl ("Tavik", "1.4.0", plainFacts);

    juce::StringArray lines;
    lines.addTokens (decodedParameter (text, "body"), "\n", {});

    const juce::StringArray expected { "Product: Tavik 1.4.0",
                                       "Operating System: Linux",
                                       "Device: Generic PC",
                                       "CPU: Example CPU @ 3.00GHz",
                                       "",
                                       "Your problem, and the steps to recreate it, if possible:",
                                       "" }; // the prompt ends with a line break

    EXPECT_EQ (lines, expected);
    EXPECT_EQ (decodedParameter (text, "subject"), "Tavik help");
}

TEST (SupportMail, NoFactCanAddAHeaderOrReachTheShell)
{
    // Facts come from the machine: anything in them must stay text of the body.
    const char* const hostile[] = {
        "A&cc=someone@else.example",
        "B?bcc=x@y.example",
        "C#fragment",
        "100% sure %0A%26",
        "two\nlines\r\nand more",
        "plus+sign = equals",
        "$(touch /tmp/x) `id` \"quoted\" 'single' \\ ;|<>",
        "Gr\xc3\xa4" "fin \xe2\x82\xac",
    };

    for (const char* fact : hostile)
    {
        // The hostile text goes into the operating system fact, while device and CPU stay plain.
        const auto facts = SupportMail::MachineFacts { juce::String::fromUTF8 (fact), "D", "C" };
        const auto text = SupportMail::composeMailUrl ("Tavik", "1.4.0", facts);
        const auto query = text.fromFirstOccurrenceOf ("?", false, false);

        SCOPED_TRACE (fact);
        // The query must still start with subject and have body as its second parameter.
        EXPECT_EQ (query.upToFirstOccurrenceOf ("&", false, false).upToFirstOccurrenceOf ("=", false, false), "subject");
        EXPECT_EQ (query.fromFirstOccurrenceOf ("&", false, false).upToFirstOccurrenceOf ("=", false, false), "body");
        // A single & means no fact added a parameter of its own.
        EXPECT_EQ (query.removeCharacters ("&").length(), query.length() - 1) << "exactly one '&'";
        // Only letters, digits, - _ . ~ ( ) and the query's own %, = and & may appear raw, so
        // newlines, #, ?, +, spaces, quotes and shell characters all arrive percent-encoded.
        EXPECT_TRUE (query.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.~()%=&")) << query;

        // Parsed as a URL, the link yields exactly two parameters, subject then body.
        const juce::URL url (text);
        EXPECT_EQ (url.getParameterNames(), juce::StringArray ({ "subject", "body" }));
        // Decoded, the fact reads back exactly as given, followed by the device line.
        EXPECT_TRUE (decodedParameter (text, "body").contains ("Operating System: " + facts.operatingSystem + "\nDevice: D\n"));

        // What goes to the desktop is what was composed.
        EXPECT_EQ (url.toString (true), text);
    }
}
