/*
 * Writes a juce::var tree as indented JSON text. writeValue dispatches on the value's type and
 * recurses into arrays and objects, passing the depth that sets each line's indentation.
 * writeString escapes text, and write starts at depth zero and adds the final newline.
 */
#include "JsonText.h"

#include "core/formats/Utf8Text.h"

#include <cstring>

namespace
{
    void writeString (std::string& out, const juce::String& text)
    {
        static const char hex[] = "0123456789abcdef";

        out += '"';

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            // The String's stored bytes for this character, from start to the advanced pointer, so
            // a valid character is copied as its own bytes.
            const auto* start = reinterpret_cast<const unsigned char*> (p.getAddress());
            const auto c = p.getAndAdvance();
            const auto size = static_cast<size_t> (reinterpret_cast<const unsigned char*> (p.getAddress()) - start);

            if (c == '"' || c == '\\')
            {
                out += '\\';
                out += static_cast<char> (c);
            }
            else if (c < 0x20 || c == 0x7f)
            {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xf];
            }
            else if (Utf8Text::sequenceLength (start, size, 0) == size)
            {
                // Reached only when Utf8Text::sequenceLength reports exactly the number of bytes
                // just read.
                out.append (reinterpret_cast<const char*> (start), size);
            }
            else
            {
                // A byte that was not UTF-8, or a lone surrogate from a parsed escape.
                out += "\\ufffd";
            }
        }

        out += '"';
    }

    void writeValue (std::string& out, const juce::var& value, int depth)
    {
        // Starts a new line indented by two spaces per level; level 2 gives four spaces.
        const auto newLine = [&out] (int level) { out += '\n'; out.append ((size_t) level * 2, ' '); };

        if (value.isVoid() || value.isUndefined())
        {
            out += "null";
        }
        else if (value.isBool())
        {
            out += static_cast<bool> (value) ? "true" : "false";
        }
        else if (value.isInt() || value.isInt64())
        {
            // Ints and 64-bit ints both go through int64, so no value is cut short.
            out += std::to_string (static_cast<juce::int64> (value));
        }
        else if (value.isDouble())
        {
            // Doubles use juce::String's own number formatting.
            out += juce::String (static_cast<double> (value)).toStdString();
        }
        else if (const auto* array = value.getArray())
        {
            // Empty containers stay on one line as [] or {}. Otherwise each element gets its own
            // line one level deeper, and the closing bracket returns to this depth.
            if (array->isEmpty())
            {
                out += "[]";
                return;
            }

            out += '[';

            for (int i = 0; i < array->size(); ++i)
            {
                newLine (depth + 1);
                writeValue (out, array->getReference (i), depth + 1);

                // A comma follows every element but the last.
                if (i + 1 < array->size())
                    out += ',';
            }

            newLine (depth);
            out += ']';
        }
        else if (auto* object = value.getDynamicObject())
        {
            const auto& properties = object->getProperties();

            if (properties.isEmpty())
            {
                out += "{}";
                return;
            }

            out += '{';

            for (int i = 0; i < properties.size(); ++i)
            {
                newLine (depth + 1);
                writeString (out, properties.getName (i).toString());
                out += ": ";
                writeValue (out, properties.getValueAt (i), depth + 1);

                if (i + 1 < properties.size())
                    out += ',';
            }

            newLine (depth);
            out += '}';
        }
        else
        {
            // Any other type, strings included, is written as its toString text.
            writeString (out, value.toString());
        }
    }
}

std::string JsonText::write (const juce::var& value)
{
    std::string out;
    writeValue (out, value, 0);
    // One trailing newline ends the whole document.
    out += '\n';
    return out;
}
