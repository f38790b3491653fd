/*
 * Converts between raw bytes and juce::String so that no byte is lost: sequenceLength is the one
 * UTF-8 check, used by isValid and by fromBytes, which copies valid sequences as they are and
 * turns every other byte into a held character. toBytes reverses this through heldByte, and
 * holdsStrayBytes and forDisplay find or mask held characters. For JSON, toHex and fromHex carry a
 * path's bytes as digits, which setPath and getPath store beside the plain key.
 */
#include "Utf8Text.h"

#include <cstring>

size_t Utf8Text::sequenceLength (const unsigned char* bytes, size_t size, size_t i)
{
    const auto c = bytes[i];

    if (c < 0x80)
        return 1;

    size_t length = 0;
    unsigned lowest = 0;

    if (c >= 0xc2 && c <= 0xdf)       { length = 2; lowest = 0x80; }
    else if (c >= 0xe0 && c <= 0xef)  { length = 3; lowest = 0x800; }
    else if (c >= 0xf0 && c <= 0xf4)  { length = 4; lowest = 0x10000; }
    else                              return 0;

    // Checked before any continuation byte is read, so a sequence cut off by the end gives 0.
    if (i + length > size)
        return 0;

    // The lead byte's payload bits: 0x7f >> 2 keeps five bits, >> 3 keeps four, >> 4 keeps three.
    unsigned value = c & (0x7fu >> length);

    for (size_t k = 1; k < length; ++k)
    {
        if ((bytes[i + k] & 0xc0) != 0x80)
            return 0;

        value = (value << 6) | (bytes[i + k] & 0x3fu);
    }

    // For E2 82 AC the value is 0x20AC, at least 0x800, so it is kept; E0 80 80 gives 0, an
    // overlong form, and is refused, as is F4 90 80 80, which is above U+10FFFF.
    if (value < lowest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;

    return length;
}

bool Utf8Text::isValid (const char* bytes, size_t size)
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

juce::String Utf8Text::fromBytes (const char* data, size_t size)
{
    if (data == nullptr)
        return {};

    const auto* bytes = reinterpret_cast<const unsigned char*> (data);
    // Bytes after the first NUL are dropped.
    size = ::strnlen (data, size);
    std::string held;
    held.reserve (size);

    for (size_t i = 0; i < size;)
    {
        if (const auto length = sequenceLength (bytes, size, i); length > 0)
        {
            held.append (data + i, length);
            i += length;
            continue;
        }

        // U+DC00 + byte, in UTF-8.
        const auto c = 0xdc00u + bytes[i++];
        held += static_cast<char> (0xe0 | (c >> 12));
        held += static_cast<char> (0x80 | ((c >> 6) & 0x3f));
        held += static_cast<char> (0x80 | (c & 0x3f));
    }

    return juce::String::fromUTF8 (held.data(), static_cast<int> (held.size()));
}

juce::String Utf8Text::fromBytes (const char* text)
{
    return text != nullptr ? fromBytes (text, std::strlen (text)) : juce::String();
}

std::string Utf8Text::toBytes (const juce::String& text)
{
    std::string bytes;
    bytes.reserve (text.getNumBytesAsUTF8());

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto* start = p.getAddress();
        const auto c = p.getAndAdvance();

        // A held character goes out as its single byte; any other copies the string's own UTF-8
        // bytes for it, from start to where the pointer advanced.
        if (const auto byte = heldByte (c); byte >= 0)
            bytes += static_cast<char> (byte);
        else
            bytes.append (start, static_cast<size_t> (p.getAddress() - start));
    }

    return bytes;
}

std::string Utf8Text::toBytes (const juce::File& path)
{
    return toBytes (path.getFullPathName());
}

bool Utf8Text::holdsStrayBytes (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (heldByte (p.getAndAdvance()) >= 0)
            return true;

    return false;
}

juce::String Utf8Text::forDisplay (const juce::String& text)
{
    // Text with no held byte is returned unchanged, with no copy built.
    if (! holdsStrayBytes (text))
        return text;

    juce::String shown;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        shown << juce::String::charToString (heldByte (c) >= 0 ? juce::juce_wchar (0xfffd) : c);
    }

    return shown;
}

juce::String Utf8Text::toHex (const juce::String& text)
{
    const auto bytes = toBytes (text);
    return juce::String::toHexString (bytes.data(), static_cast<int> (bytes.size()), 0);
}

std::optional<juce::String> Utf8Text::fromHex (const juce::String& digits)
{
    // Only whole bytes of hex digits pass, so "abc" or "zz" give nothing.
    if (digits.length() % 2 != 0 || ! digits.containsOnly ("0123456789abcdefABCDEF"))
        return std::nullopt;

    juce::MemoryBlock bytes;
    bytes.loadFromHexString (digits);
    return fromBytes (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

void Utf8Text::setPath (juce::DynamicObject& object, const juce::String& key, const juce::File& path)
{
    const auto& text = path.getFullPathName();
    const auto exact = ! holdsStrayBytes (text);
    // A path with held bytes cannot be a JSON string, so key is set to null and the bytes go in
    // key + "Hex".
    object.setProperty (key, exact ? juce::var (text) : juce::var());

    if (! exact)
        object.setProperty (key + "Hex", toHex (text));
}

juce::String Utf8Text::getPath (const juce::var& object, const juce::String& key)
{
    // A Hex entry wins; when its digits are bad the result is empty, with no fallback to key.
    if (const auto hex = object.getProperty (key + "Hex", {}); hex.isString())
        return fromHex (hex.toString()).value_or (juce::String());

    const auto text = object.getProperty (key, {});
    return text.isString() ? text.toString() : juce::String();
}
