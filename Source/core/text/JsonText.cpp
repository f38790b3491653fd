#include "JsonText.h"

#include <cstring>

namespace
{
    // The length of the UTF-8 sequence starting at text[i], or 0 when it is not one.
    size_t sequenceLength (const unsigned char* text, size_t size, size_t i)
    {
        const auto c = text[i];

        if (c < 0x80)
            return 1;

        size_t length = 0;
        unsigned lowest = 0;

        if (c >= 0xc2 && c <= 0xdf)       { length = 2; lowest = 0x80; }
        else if (c >= 0xe0 && c <= 0xef)  { length = 3; lowest = 0x800; }
        else if (c >= 0xf0 && c <= 0xf4)  { length = 4; lowest = 0x10000; }
        else                              return 0;

        if (i + length > size)
            return 0;

        unsigned value = c & (0x7fu >> length);

        for (size_t k = 1; k < length; ++k)
        {
            if ((text[i + k] & 0xc0) != 0x80)
                return 0;

            value = (value << 6) | (text[i + k] & 0x3fu);
        }

        if (value < lowest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return 0;

        return length;
    }

    void writeString (std::string& out, const juce::String& text)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
        const auto size = std::strlen (text.toRawUTF8());
        static const char hex[] = "0123456789abcdef";

        out += '"';

        for (size_t i = 0; i < size;)
        {
            const auto c = bytes[i];

            if (c == '"' || c == '\\')
            {
                out += '\\';
                out += static_cast<char> (c);
                ++i;
            }
            else if (c < 0x20 || c == 0x7f)
            {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xf];
                ++i;
            }
            else if (const auto length = sequenceLength (bytes, size, i); length > 0)
            {
                out.append (reinterpret_cast<const char*> (bytes + i), length);
                i += length;
            }
            else
            {
                out += "\\ufffd";
                ++i;
            }
        }

        out += '"';
    }

    void writeValue (std::string& out, const juce::var& value, int depth)
    {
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
            out += std::to_string (static_cast<juce::int64> (value));
        }
        else if (value.isDouble())
        {
            out += juce::String (static_cast<double> (value)).toStdString();
        }
        else if (const auto* array = value.getArray())
        {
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
            writeString (out, value.toString());
        }
    }
}

bool JsonText::isValidUtf8 (const char* bytes, size_t size)
{
    const auto* text = reinterpret_cast<const unsigned char*> (bytes);

    for (size_t i = 0; i < size;)
    {
        const auto length = sequenceLength (text, size, i);

        if (length == 0)
            return false;

        i += length;
    }

    return true;
}

std::string JsonText::write (const juce::var& value)
{
    std::string out;
    writeValue (out, value, 0);
    out += '\n';
    return out;
}

void JsonText::setPath (juce::DynamicObject& object, const juce::String& key, const juce::File& path)
{
    const auto text = path.getFullPathName();

    if (isValidUtf8 (text.toRawUTF8(), std::strlen (text.toRawUTF8())))
    {
        object.setProperty (key, text);
        return;
    }

    object.setProperty (key, juce::var());
    object.setProperty (key + "Hex", juce::String::toHexString (text.toRawUTF8(), (int) std::strlen (text.toRawUTF8()), 0));
}
