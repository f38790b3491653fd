/*
 * Escapes control characters one at a time, writing named escapes for the common ones and a
 * backslash with three octal digits for the rest.
 */
#include "PlainText.h"

#include "core/formats/Utf8Text.h"

juce::String PlainText::escapeControls (const juce::String& text)
{
    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8());

    for (auto p = text.getCharPointer(); ! p.isEmpty(); )
    {
        const auto c = p.getAndAdvance();

        switch (c)
        {
            case '\\': result << "\\\\"; break;
            case '\n': result << "\\n"; break;
            case '\r': result << "\\r"; break;
            case '\t': result << "\\t"; break;
            case '\b': result << "\\b"; break;
            case '\f': result << "\\f"; break;
            case '\v': result << "\\v"; break;
            case 0x1b: result << "\\e"; break;
            default:
                // C0, DEL and the C1 controls a terminal may act on, and a byte that is not
                // UTF-8, each as its octal value.
                if (const auto byte = Utf8Text::heldByte (c); byte >= 0)
                    result << "\\" << ((byte >> 6) & 7) << ((byte >> 3) & 7) << (byte & 7);
                else if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0))
                    result << "\\" << (int) ((c >> 6) & 7) << (int) ((c >> 3) & 7) << (int) (c & 7);
                else if (c >= 0xd800 && c <= 0xdfff)
                    result += juce::juce_wchar (0xfffd);
                else
                    result += c;
        }
    }

    return result;
}
