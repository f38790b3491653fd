/*
 * Reads what a plug-in bundle declares about itself from text files inside it, without running
 * anything the bundle holds. A TextSource, made over a folder on disk or over a zip archive in
 * memory, returns the text of one relative path only when that path names a file inside the bundle
 * and the file is within maxTextBytes. readVst3Module parses one JSON file from such a source.
 * readLv2Plugins reads manifest.ttl and the files it links through rdfs:seeAlso, each through a
 * small Turtle lexer and a flat state machine that keep only a few predicates, then gathers
 * version numbers per plug-in URI. Each stage caps bytes, files or IRI length.
 */
#include "BundleMetadata.h"

#include "NestingDepth.h"
#include "Utf8Text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    using BundleMetadata::maxTextBytes;

    /** Names a file inside the bundle and nothing else: no root, no climbing, no empty or "." part. */
    bool isPathInsideBundle (const std::string& path)
    {
        // An empty path, a leading slash or an embedded NUL is refused before the parts are looked
        // at.
        if (path.empty() || path.front() == '/' || path.find ('\0') != std::string::npos)
            return false;

        // Walks the parts between slashes; e.g. "a//b" fails on its empty part, "a/./b" on ".",
        // and "a/b/" on the empty part after its last slash.
        for (size_t start = 0;;)
        {
            const auto end = std::min (path.find ('/', start), path.size());
            const auto part = std::string_view (path).substr (start, end - start);

            if (part.empty() || part == "." || part == "..")
                return false;

            if (end == path.size())
                return true;

            start = end + 1;
        }
    }

    bool isPathInsideBundle (const juce::String& path)
    {
        // Checked on the UTF-8 bytes, the form in which the path is later opened or looked up.
        return isPathInsideBundle (Utf8Text::toBytes (path));
    }

    juce::String textFromBytes (const std::string& bytes)
    {
        // Some editors start a file with a byte-order mark; it is no part of the text.
        const auto start = bytes.compare (0, 3, "\xef\xbb\xbf") == 0 ? 3u : 0u;
        return Utf8Text::fromBytes (bytes.data() + start, bytes.size() - start);
    }

    /** The folder's path with every link resolved, or nothing when it cannot be. */
    std::optional<std::string> realPathOf (const char* path)
    {
        // realpath with a null buffer allocates its result; the unique_ptr frees it with std::free
        // on every return.
        const std::unique_ptr<char, decltype (&std::free)> real (::realpath (path, nullptr), &std::free);

        if (real == nullptr)
            return std::nullopt;

        return std::string (real.get());
    }

    /** Where the open file really lies: links inside a bundle are followed as hosts follow them,
        but not out of it.
    */
    bool liesInside (int fd, const char* openedPath, const std::string& realFolder)
    {
        // Asks the kernel where the descriptor points through its /proc/self/fd entry, so the
        // check concerns the file that was opened; when that link cannot be read or fills the
        // buffer, the opened path is resolved with realpath instead.
        char buffer[PATH_MAX];
        const auto procPath = "/proc/self/fd/" + std::to_string (fd);
        const auto length = ::readlink (procPath.c_str(), buffer, sizeof (buffer));
        auto real = length > 0 && (size_t) length < sizeof (buffer) ? std::optional<std::string> (std::string (buffer, (size_t) length))
                                                                    : realPathOf (openedPath);

        // The real path must be longer than the folder plus a slash and begin with the folder and
        // a '/'; e.g. folder "/b" passes "/b/x.ttl" but not "/bx/y" or "/b" itself.
        return real.has_value() && real->size() > realFolder.size() + 1 && real->compare (0, realFolder.size(), realFolder) == 0
            && (*real)[realFolder.size()] == '/';
    }

    // Gives nothing for a file that is missing, not regular, larger than maxTextBytes by its size,
    // outside the folder once links are resolved, or that fails while being read.
    std::optional<juce::String> readFileInside (const juce::String& folder, const juce::String& relativePath)
    {
        // Closes the opened descriptor on every return below.
        struct Descriptor
        {
            ~Descriptor()
            {
                if (fd >= 0)
                    ::close (fd);
            }

            const int fd;
        };

        const auto path = Utf8Text::toBytes (folder + "/" + relativePath);
        // The folder is resolved once, so a bundle reached through a link is compared against
        // where it really lies.
        const auto realFolder = realPathOf (Utf8Text::toBytes (folder).c_str());

        // Non-blocking, so that a FIFO or a device opens at once; fstat then turns it away.
        const Descriptor file { ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) };
        const auto fd = file.fd;
        struct stat info;

        // Each test runs only when the ones before it passed, so fstat and liesInside always get
        // an open descriptor.
        if (fd < 0 || ! realFolder.has_value() || ::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > maxTextBytes
            || ! liesInside (fd, path.c_str(), *realFolder))
            return std::nullopt;

        std::string bytes;
        // st_size is at most maxTextBytes here, so the reservation stays within the cap.
        bytes.reserve ((size_t) info.st_size);
        char buffer[16384];

        // Bounded by the cap, not by the end: a file that grows while it is read is cut off.
        while ((juce::int64) bytes.size() < maxTextBytes)
        {
            // e.g. with 10 bytes left under the cap only 10 are asked for, so the total never
            // passes maxTextBytes.
            const auto wanted = std::min ((juce::int64) sizeof (buffer), maxTextBytes - (juce::int64) bytes.size());
            const auto got = ::read (fd, buffer, (size_t) wanted);

            if (got < 0 && errno == EINTR)
                continue;

            if (got < 0)
                return std::nullopt;

            if (got == 0)
                break;

            bytes.append (buffer, (size_t) got);
        }

        // Text cut off at the cap is still returned, decoded from the bytes that were read.
        return textFromBytes (bytes);
    }

    //==============================================================================
    // Relative IRIs, resolved against a base as every RDF reader resolves them: the paths merged,
    // then "." and ".." segments taken out.

    struct IriParts
    {
        // The flags are kept apart from the strings because an empty query or fragment, as in "x?"
        // or "x#", still counts when the IRI is written back.
        std::string scheme, authority, path, query, fragment;
        bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;
    };

    IriParts splitIri (std::string_view iri)
    {
        IriParts parts;
        const auto schemeEnd = iri.find_first_of (":/?#");

        // A scheme needs a letter first and a ':' before any '/', '?' or '#', so "a/b:c" is a
        // relative path, not the scheme "a/b".
        if (schemeEnd != std::string_view::npos && schemeEnd > 0 && iri[schemeEnd] == ':'
            && juce::CharacterFunctions::isLetter ((juce::juce_wchar) iri[0]))
        {
            parts.hasScheme = true;
            parts.scheme = iri.substr (0, schemeEnd);
            iri.remove_prefix (schemeEnd + 1);
        }

        if (iri.substr (0, 2) == "//")
        {
            const auto end = std::min (iri.find_first_of ("/?#", 2), iri.size());
            parts.hasAuthority = true;
            parts.authority = iri.substr (2, end - 2);
            iri.remove_prefix (end);
        }

        const auto pathEnd = std::min (iri.find_first_of ("?#"), iri.size());
        parts.path = iri.substr (0, pathEnd);
        iri.remove_prefix (pathEnd);

        if (! iri.empty() && iri.front() == '?')
        {
            const auto end = std::min (iri.find ('#'), iri.size());
            parts.hasQuery = true;
            parts.query = iri.substr (1, end - 1);
            iri.remove_prefix (end);
        }

        // What is left can only start with '#', which substr (1) skips.
        if (! iri.empty())
        {
            parts.hasFragment = true;
            parts.fragment = iri.substr (1);
        }

        return parts;
    }

    // Consumes the input from the front, appending or removing whole segments of out; e.g.
    // "/a/b/../c/./d" becomes "/a/c/d".
    std::string removeDotSegments (std::string_view in)
    {
        std::string out;

        // Drops the last segment with its leading slash; when out has no slash it becomes empty,
        // so ".." never climbs above the start.
        const auto popLastSegment = [&out]
        {
            const auto slash = out.rfind ('/');
            out.erase (slash == std::string::npos ? 0 : slash);
        };

        const auto startsWith = [&in] (std::string_view prefix) { return in.substr (0, prefix.size()) == prefix; };

        while (! in.empty())
        {
            // A leading "../" or "./" is dropped rather than applied, since nothing lies above the
            // start to climb to.
            if (startsWith ("../"))
                in.remove_prefix (3);
            else if (startsWith ("./"))
                in.remove_prefix (2);
            else if (startsWith ("/./"))
                in.remove_prefix (2);
            else if (in == "/.")
                in = "/";
            else if (startsWith ("/../"))
                in.remove_prefix (3), popLastSegment();
            else if (in == "/..")
                in = "/", popLastSegment();
            else if (in == "." || in == "..")
                in = {};
            else
            {
                // Moves one segment, with its leading slash if it has one, from in to out;
                // searching from 1 keeps that slash with the segment.
                const auto end = std::min (in.find ('/', 1), in.size());
                out.append (in.substr (0, end));
                in.remove_prefix (end);
            }
        }

        return out;
    }

    // A reference with a scheme stands alone; one with an authority keeps only the base's scheme;
    // one with an empty path keeps the base path and query unless it gives a query; any other path
    // is merged with the base's folder. The fragment always comes from the reference.
    std::string resolveIri (const IriParts& b, const std::string& reference)
    {
        const auto r = splitIri (reference);

        // Only the path is cleaned here; the scheme is copied as written, with its ':'.
        if (r.hasScheme)
            return reference.substr (0, r.scheme.size() + 1) + (r.hasAuthority ? "//" + r.authority : std::string())
                 + removeDotSegments (r.path) + (r.hasQuery ? "?" + r.query : std::string())
                 + (r.hasFragment ? "#" + r.fragment : std::string());

        auto t = b;
        t.hasFragment = r.hasFragment;
        t.fragment = r.fragment;

        if (r.hasAuthority)
        {
            t.authority = r.authority;
            t.path = removeDotSegments (r.path);
            t.hasQuery = r.hasQuery;
            t.query = r.query;
        }
        else if (r.path.empty())
        {
            if (r.hasQuery)
            {
                t.hasQuery = true;
                t.query = r.query;
            }
        }
        else
        {
            // e.g. base path "/b/manifest.ttl" and reference "sub/x.ttl" merge to "/b/sub/x.ttl";
            // when the base path has no slash, rfind gives npos and npos + 1 is 0, so only the
            // reference remains.
            if (r.path.front() == '/')
                t.path = removeDotSegments (r.path);
            else if (b.hasAuthority && b.path.empty())
                t.path = removeDotSegments ("/" + r.path);
            else
                t.path = removeDotSegments (b.path.substr (0, b.path.rfind ('/') + 1) + r.path);

            t.hasQuery = r.hasQuery;
            t.query = r.query;
        }

        // Written back in the order the parts were split.
        return (t.hasScheme ? t.scheme + ":" : std::string()) + (t.hasAuthority ? "//" + t.authority : std::string())
             + t.path + (t.hasQuery ? "?" + t.query : std::string()) + (t.hasFragment ? "#" + t.fragment : std::string());
    }

    // The bundle's files are named to the reader under this root. Braces cannot be written in an
    // IRI, so a reference that climbs out of it can never find its way back in by name.
    const std::string bundleRoot = "file:///{bundle}/";

    /** The path inside the bundle that an IRI names, or nothing when it names no file there. */
    std::optional<std::string> pathInBundle (const std::string& iri)
    {
        if (iri.compare (0, bundleRoot.size(), bundleRoot) != 0)
            return std::nullopt;

        const auto end = std::min (iri.find_first_of ("?#", bundleRoot.size()), iri.size());
        std::string path;

        for (auto i = bundleRoot.size(); i < end; ++i)
        {
            // A '%' is decoded only when two hex digits follow it inside the path; any other '%'
            // is kept as written.
            const auto high = i + 2 < end ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) iri[i + 1]) : -1;
            const auto low = i + 2 < end ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) iri[i + 2]) : -1;

            if (iri[i] == '%' && high >= 0 && low >= 0)
            {
                path += (char) (high * 16 + low);
                i += 2;
            }
            else
            {
                path += iri[i];
            }
        }

        // The decoded path is checked again, so an escaped slash, dot or NUL cannot make a part
        // that is empty or climbs.
        if (! isPathInsideBundle (path))
            return std::nullopt;

        return path;
    }

    //==============================================================================
    // Turtle, read as a flat run of tokens: no token nests, so nothing here recurses.

    enum class TokenType
    {
        end,
        error,
        iri,          // text: unescaped, unresolved
        prefixedName, // text: the prefix; local: the local part, unescaped
        blankLabel,
        string,       // text: the value
        number,       // text: as written; local: its datatype's name in XSD
        boolean,
        a,
        atKeyword,    // text: what follows '@' (a directive or a language tag)
        keyword,      // text: PREFIX or BASE, in any case
        doubleCaret,
        dot,
        semicolon,
        comma,
        openSquare,
        closeSquare,
        openParen,
        closeParen
    };

    struct Token
    {
        TokenType type = TokenType::end;
        std::string text, local;
    };

    // Refuses NUL, values past U+10FFFF and surrogate halves, none of which can stand in UTF-8
    // text; the callers turn false into an error token.
    bool appendUtf8 (std::string& out, juce::uint32 c)
    {
        if (c == 0 || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            return false;

        out += juce::String::charToString ((juce::juce_wchar) c).toStdString();
        return true;
    }

    // Makes tokens on demand with one token of lookahead; each token is read once, however often
    // the parser peeks at it.
    class TurtleLexer
    {
    public:
        explicit TurtleLexer (std::string_view textToRead) : text (textToRead) {}

        // Hands out the token peek already read, if there is one, so peeking never loses or
        // repeats a token.
        Token next()
        {
            if (pending.has_value())
            {
                auto t = std::move (*pending);
                pending.reset();
                return t;
            }

            return read();
        }

        const Token& peek()
        {
            if (! pending.has_value())
                pending = read();

            return *pending;
        }

    private:
        std::string_view text;
        size_t pos = 0;
        std::optional<Token> pending;

        static Token make (TokenType type, std::string t = {}, std::string local = {})
        {
            return { type, std::move (t), std::move (local) };
        }

        static bool isDigit (char c) { return c >= '0' && c <= '9'; }
        static bool isLetter (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
        // Gives NUL past the end, so lookahead such as at (pos + 2) needs no bounds check.
        char at (size_t i) const { return i < text.size() ? text[i] : '\0'; }

        // Chooses the kind of token by its first character; anything not matched in the switch,
        // nor a digit or a sign, is read as a name.
        Token read()
        {
            skipSpaceAndComments();

            if (pos >= text.size())
                return make (TokenType::end);

            const auto c = text[pos];

            switch (c)
            {
                case '<': return readIri();
                case '"':
                case '\'': return readString (c);
                case '[': ++pos; return make (TokenType::openSquare);
                case ']': ++pos; return make (TokenType::closeSquare);
                case '(': ++pos; return make (TokenType::openParen);
                case ')': ++pos; return make (TokenType::closeParen);
                case ';': ++pos; return make (TokenType::semicolon);
                case ',': ++pos; return make (TokenType::comma);
                case '@': return readAtKeyword();
                case '^':
                    if (at (pos + 1) != '^')
                        return make (TokenType::error);

                    pos += 2;
                    return make (TokenType::doubleCaret);
                // A dot followed by a digit starts a number such as ".5"; any other dot ends a
                // statement.
                case '.':
                    if (isDigit (at (pos + 1)))
                        return readNumber();

                    ++pos;
                    return make (TokenType::dot);
                default:
                    break;
            }

            if (isDigit (c) || c == '+' || c == '-')
                return readNumber();

            return readName();
        }

        void skipSpaceAndComments()
        {
            while (pos < text.size())
            {
                const auto c = text[pos];

                if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                {
                    ++pos;
                }
                else if (c == '#')
                {
                    // A comment runs up to the next line break, which is left for the whitespace
                    // branch to skip.
                    const auto end = text.find_first_of ("\r\n", pos);
                    pos = end == std::string_view::npos ? text.size() : end;
                }
                else
                {
                    break;
                }
            }
        }

        /** \uXXXX or \UXXXXXXXX, with pos on the 'u' or 'U'. */
        bool readCodePointEscape (std::string& out, bool inIri)
        {
            // 4 hex digits follow a 'u' and 8 follow a 'U'; pos then moves past the letter and
            // every digit.
            const auto digits = text[pos] == 'u' ? 4u : 8u;
            juce::uint32 value = 0;

            for (size_t i = 1; i <= digits; ++i)
            {
                const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) at (pos + i));

                if (digit < 0)
                    return false;

                value = value * 16 + (juce::uint32) digit;
            }

            pos += digits + 1;

            // Inside an IRI an escape may not give a space, a control character or one an IRI
            // cannot hold, so escaping cannot pass what readIri refuses when written directly.
            if (inIri && (value <= 0x20 || juce::String ("<>\"{}|^`\\").containsChar ((juce::juce_wchar) value)))
                return false;

            return appendUtf8 (out, value);
        }

        Token readIri()
        {
            std::string out;

            for (++pos; pos < text.size();)
            {
                const auto c = text[pos];

                if (c == '>')
                {
                    ++pos;
                    return make (TokenType::iri, std::move (out));
                }

                if (c == '\\')
                {
                    ++pos;

                    if ((at (pos) != 'u' && at (pos) != 'U') || ! readCodePointEscape (out, true))
                        return make (TokenType::error);

                    continue;
                }

                if ((unsigned char) c <= 0x20 || std::string_view ("<\"{}|^`").find (c) != std::string_view::npos)
                    return make (TokenType::error);

                out += c;
                ++pos;
            }

            return make (TokenType::error);
        }

        Token readString (char quote)
        {
            // Three of the same quote open a long string, which may hold line breaks and single
            // quotes and ends only at three of that quote in a row.
            const auto isLong = at (pos + 1) == quote && at (pos + 2) == quote;
            pos += isLong ? 3 : 1;
            std::string out;

            while (pos < text.size())
            {
                const auto c = text[pos];

                if (c == quote && (! isLong || (at (pos + 1) == quote && at (pos + 2) == quote)))
                {
                    pos += isLong ? 3 : 1;
                    return make (TokenType::string, std::move (out));
                }

                if (c == '\\')
                {
                    ++pos;
                    const auto e = at (pos);

                    if (e == 'u' || e == 'U')
                    {
                        if (! readCodePointEscape (out, false))
                            return make (TokenType::error);

                        continue;
                    }

                    // Pairs of characters: an escape letter at an even offset, then what it stands
                    // for; e.g. 'n' at offset 4 gives the line feed after it. The parity test
                    // refuses a match on the second of a pair, such as a real tab after the
                    // backslash.
                    const auto* const escapes = "t\tb\bn\nr\rf\f\"\"''\\\\";
                    const auto* found = e != 0 ? std::strchr (escapes, e) : nullptr;

                    if (found == nullptr || (found - escapes) % 2 != 0)
                        return make (TokenType::error);

                    out += found[1];
                    ++pos;
                    continue;
                }

                // A short string may not cross a line break.
                if (! isLong && (c == '\n' || c == '\r'))
                    return make (TokenType::error);

                out += c;
                ++pos;
            }

            return make (TokenType::error);
        }

        Token readAtKeyword()
        {
            // Reads letters, then any groups of '-' with letters or digits, as in a language tag
            // such as en-US; an '@' with no letter after it is an error.
            const auto start = ++pos;

            while (isLetter (at (pos)))
                ++pos;

            if (pos == start)
                return make (TokenType::error);

            while (at (pos) == '-' && (isLetter (at (pos + 1)) || isDigit (at (pos + 1))))
            {
                ++pos;

                while (isLetter (at (pos)) || isDigit (at (pos)))
                    ++pos;
            }

            return make (TokenType::atKeyword, std::string (text.substr (start, pos - start)));
        }

        // Takes the XSD type from the shape: digits alone are integer, a dot makes decimal, an
        // exponent makes double; e.g. "4" is integer, ".5" decimal and "-4.5e2" double.
        Token readNumber()
        {
            const auto start = pos;
            const auto skipDigits = [this]
            {
                const auto from = pos;

                while (isDigit (at (pos)))
                    ++pos;

                return pos - from;
            };

            if (at (pos) == '+' || at (pos) == '-')
                ++pos;

            auto digits = skipDigits();
            const char* type = "integer";

            const auto isExponent = [this] (size_t i)
            {
                if (at (i) != 'e' && at (i) != 'E')
                    return false;

                if (at (i + 1) == '+' || at (i + 1) == '-')
                    ++i;

                return isDigit (at (i + 1));
            };

            // "4." ends a statement after the integer 4; only "4.5" or "4.e1" make the dot part of it.
            if (at (pos) == '.' && (isDigit (at (pos + 1)) || (digits > 0 && isExponent (pos + 1))))
            {
                ++pos;
                digits += skipDigits();
                type = "decimal";
            }

            // A sign or dot with no digit, such as "+" or "-e5", is no number.
            if (digits == 0)
                return make (TokenType::error);

            if (isExponent (pos))
            {
                pos += (at (pos + 1) == '+' || at (pos + 1) == '-') ? 2u : 1u;
                skipDigits();
                type = "double";
            }

            return make (TokenType::number, std::string (text.substr (start, pos - start)), type);
        }

        // keptPos and keptSize mark where the name ended before any trailing dots, so "ex:a."
        // gives ex:a and leaves the dot to end the statement.
        Token readName()
        {
            std::string out;
            auto keptPos = pos;
            auto keptSize = out.size();

            // A name may not end in a dot: a trailing one ends the statement.
            while (pos < text.size())
            {
                const auto c = text[pos];

                // Bytes of 0x80 and above are taken as they stand, so names in UTF-8 pass through
                // whole.
                if (isLetter (c) || isDigit (c) || c == '_' || c == '-' || c == ':' || (unsigned char) c >= 0x80)
                {
                    out += c;
                    ++pos;
                }
                else if (c == '.')
                {
                    out += c;
                    ++pos;
                    continue;
                }
                else if (c == '%' && juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) at (pos + 1)) >= 0
                         && juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) at (pos + 2)) >= 0)
                {
                    // A percent escape is kept encoded in the name.
                    out.append (text.substr (pos, 3));
                    pos += 3;
                }
                else if (c == '\\' && at (pos + 1) != 0 && std::string_view ("_~.-!$&'()*+,;=/?#@%").find (at (pos + 1)) != std::string_view::npos)
                {
                    // A backslash escape keeps only the character escaped.
                    out += text[pos + 1];
                    pos += 2;
                }
                else
                {
                    break;
                }

                keptPos = pos;
                keptSize = out.size();
            }

            pos = keptPos;
            out.resize (keptSize);

            // The first colon splits prefix from local part; a word with no colon can only be a,
            // true, false or a directive keyword.
            const auto colon = out.find (':');

            if (colon == std::string::npos)
            {
                if (out == "a")
                    return make (TokenType::a);

                if (out == "true" || out == "false")
                    return make (TokenType::boolean, out);

                const auto word = juce::String (out).toUpperCase();

                if (word == "PREFIX" || word == "BASE")
                    return make (TokenType::keyword, word.toStdString());

                return make (TokenType::error);
            }

            auto prefix = out.substr (0, colon);
            auto local = out.substr (colon + 1);

            // A blank node label needs a name after its "_:".
            if (prefix == "_")
                return local.empty() ? make (TokenType::error) : make (TokenType::blankLabel, std::move (local));

            return make (TokenType::prefixedName, std::move (prefix), std::move (local));
        }
    };

    //==============================================================================
    const std::string rdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
    const std::string rdfLangString = "http://www.w3.org/1999/02/22-rdf-syntax-ns#langString";
    const std::string rdfsSeeAlso = "http://www.w3.org/2000/01/rdf-schema#seeAlso";
    const std::string lv2Plugin = "http://lv2plug.in/ns/lv2core#Plugin";
    const std::string lv2MinorVersion = "http://lv2plug.in/ns/lv2core#minorVersion";
    const std::string lv2MicroVersion = "http://lv2plug.in/ns/lv2core#microVersion";
    const std::string xsd = "http://www.w3.org/2001/XMLSchema#";

    // For a literal, object holds the lexical form and datatype the full datatype IRI; for an IRI
    // object the datatype stays empty.
    struct Triple
    {
        std::string subject, predicate;
        bool objectIsIri = false;
        std::string object, datatype; // a literal's lexical form and datatype
    };

    /** The triples of one file that say what a bundle declares, in file order: those whose subject
        is an IRI and whose predicate is one of the few the bundle's reading asks about. Stops at the
        first syntax error, keeping what came before.
    */
    std::vector<Triple> readTurtle (std::string_view text, const std::string& documentIri)
    {
        // Where the parser stands within a statement; together with openGroups this is the whole
        // parse state.
        enum class Expect
        {
            subject,
            verb,
            verbOrDot,    // after a subject written as [ ... ], which may stand alone
            verbOrMore,   // after ';'
            object,
            objectListEnd // after an object
        };

        // Prefixes make a short name a long IRI: both caps keep a small file from costing
        // much more time or memory than its size.
        constexpr size_t maxIriBytes = 4096;
        // The triples kept are bounded by the same figure as the text itself.
        constexpr size_t maxKeptBytes = (size_t) maxTextBytes;

        TurtleLexer lexer (text);
        std::vector<Triple> triples;
        size_t keptBytes = 0;
        std::map<std::string, std::string> prefixes;
        auto base = splitIri (documentIri);
        auto expect = Expect::subject;
        // The state to resume in once the outermost bracket closes.
        auto afterGroup = Expect::subject;
        std::string subject, predicate;
        // False while the subject is a blank node or a bracketed group, whose triples are never
        // kept.
        auto subjectCounts = false;

        // Blank nodes and collections never hold an IRI subject: their contents are only counted
        // through, by the brackets still open.
        std::vector<TokenType> openGroups;

        // Resolves an IRI token against the current base, or expands a prefixed name by its
        // declared prefix; an undeclared prefix, another kind of token, or a result over
        // maxIriBytes gives nothing, which the callers take as an error.
        const auto iriOf = [&] (const Token& t) -> std::optional<std::string>
        {
            if (t.type == TokenType::iri)
            {
                auto resolved = resolveIri (base, t.text);

                if (resolved.size() <= maxIriBytes)
                    return resolved;
            }
            else if (t.type == TokenType::prefixedName)
            {
                const auto found = prefixes.find (t.text);

                if (found != prefixes.end() && found->second.size() + t.local.size() <= maxIriBytes)
                    return found->second + t.local;
            }

            return std::nullopt;
        };

        // Triples with another predicate, or under a subject that does not count, are passed over
        // and return true so parsing goes on; false once the kept bytes pass the cap, which ends
        // the parse.
        const auto keep = [&] (bool isIri, std::string object, std::string datatype)
        {
            if (! subjectCounts || (predicate != rdfType && predicate != rdfsSeeAlso && predicate != lv2MinorVersion && predicate != lv2MicroVersion))
                return true;

            keptBytes += subject.size() + object.size() + datatype.size();
            triples.push_back ({ subject, predicate, isIri, std::move (object), std::move (datatype) });
            return keptBytes <= maxKeptBytes;
        };

        // "@prefix ex: <...> ." needs its closing dot while "PREFIX ex: <...>" takes none; a
        // prefix must be a name with an empty local part, such as "ex:".
        const auto readDirective = [&] (bool isPrefix, bool endsWithDot)
        {
            std::string prefix;

            if (isPrefix)
            {
                const auto name = lexer.next();

                if (name.type != TokenType::prefixedName || ! name.local.empty())
                    return false;

                prefix = name.text;
            }

            const auto iri = iriOf (lexer.next());

            if (! iri.has_value() || (endsWithDot && lexer.next().type != TokenType::dot))
                return false;

            // A later prefix of the same name replaces the earlier one; a new base applies to
            // every IRI read after it, including later base directives.
            if (isPrefix)
                prefixes[prefix] = *iri;
            else
                base = splitIri (*iri);

            return true;
        };

        for (;;)
        {
            const auto token = lexer.next();

            if (token.type == TokenType::error)
                return triples;

            // Inside brackets only bracket tokens matter and all else is skipped; a mismatched
            // bracket, or one still open at the end, ends the parse with what came before.
            if (! openGroups.empty())
            {
                if (token.type == TokenType::end)
                    return triples;

                if (token.type == TokenType::openSquare || token.type == TokenType::openParen)
                {
                    openGroups.push_back (token.type);
                }
                else if (token.type == TokenType::closeSquare || token.type == TokenType::closeParen)
                {
                    const auto opener = token.type == TokenType::closeSquare ? TokenType::openSquare : TokenType::openParen;

                    // e.g. "[ ( ] )" fails here on the ']', whose opener is not the innermost.
                    if (openGroups.back() != opener)
                        return triples;

                    openGroups.pop_back();

                    // Only when the outermost group closes does parsing resume, in the state
                    // openGroup saved.
                    if (openGroups.empty())
                        expect = afterGroup;
                }

                continue;
            }

            const auto openGroup = [&] (Expect next)
            {
                openGroups.push_back (token.type);
                afterGroup = next;
            };

            const auto isOpening = token.type == TokenType::openSquare || token.type == TokenType::openParen;

            switch (expect)
            {
                case Expect::subject:
                    if (token.type == TokenType::end)
                        return triples;

                    // "@prefix" and "@base" match only in lower case; the bare keywords arrive
                    // upper-cased by the lexer, so they match in any case.
                    if ((token.type == TokenType::atKeyword && (token.text == "prefix" || token.text == "base"))
                        || token.type == TokenType::keyword)
                    {
                        // Only the @ form takes a closing dot.
                        if (! readDirective (token.text == "prefix" || token.text == "PREFIX", token.type == TokenType::atKeyword))
                            return triples;
                    }
                    else if (const auto iri = iriOf (token))
                    {
                        subject = *iri;
                        subjectCounts = true;
                        expect = Expect::verb;
                    }
                    else if (token.type == TokenType::blankLabel)
                    {
                        subjectCounts = false;
                        expect = Expect::verb;
                    }
                    else if (isOpening)
                    {
                        subjectCounts = false;
                        // "[ ... ]" may stand alone as a statement and so may be followed by a
                        // dot; "( ... )" as a subject must be followed by a verb.
                        openGroup (token.type == TokenType::openSquare ? Expect::verbOrDot : Expect::verb);
                    }
                    else
                    {
                        return triples;
                    }

                    break;

                case Expect::verbOrDot:
                case Expect::verbOrMore:
                    if (token.type == TokenType::dot)
                    {
                        expect = Expect::subject;
                        break;
                    }

                    // Repeated or trailing semicolons are accepted, e.g. "<s> <p> <o> ;; ." ends
                    // cleanly.
                    if (expect == Expect::verbOrMore && token.type == TokenType::semicolon)
                        break;

                    [[fallthrough]];

                case Expect::verb:
                    // The keyword a stands for rdf:type.
                    if (token.type == TokenType::a)
                        predicate = rdfType;
                    else if (const auto iri = iriOf (token))
                        predicate = *iri;
                    else
                        return triples;

                    expect = Expect::object;
                    break;

                case Expect::object:
                {
                    // Set first, so a group opened here resumes at the end of an object.
                    expect = Expect::objectListEnd;
                    auto kept = true;

                    if (const auto iri = iriOf (token))
                    {
                        kept = keep (true, *iri, {});
                    }
                    else if (isOpening)
                    {
                        openGroup (Expect::objectListEnd);
                    }
                    else if (token.type == TokenType::number)
                    {
                        kept = keep (false, token.text, xsd + token.local);
                    }
                    else if (token.type == TokenType::string)
                    {
                        auto datatype = xsd + "string";

                        // A language tag makes the literal an rdf:langString; the tag itself is
                        // dropped.
                        if (lexer.peek().type == TokenType::atKeyword)
                        {
                            lexer.next();
                            datatype = rdfLangString;
                        }
                        else if (lexer.peek().type == TokenType::doubleCaret)
                        {
                            lexer.next();
                            const auto type = iriOf (lexer.next());

                            if (! type.has_value())
                                return triples;

                            datatype = *type;
                        }

                        kept = keep (false, token.text, datatype);
                    }
                    else if (token.type != TokenType::blankLabel && token.type != TokenType::boolean)
                    {
                        // Blank labels and booleans never reach this return: they are accepted as
                        // objects but not kept.
                        return triples;
                    }

                    if (! kept)
                        return triples;

                    break;
                }

                case Expect::objectListEnd:
                    // After an object, ',' adds another object for the same verb, ';' starts a new
                    // verb for the same subject, and '.' ends the statement.
                    if (token.type == TokenType::comma)
                        expect = Expect::object;
                    else if (token.type == TokenType::semicolon)
                        expect = Expect::verbOrMore;
                    else if (token.type == TokenType::dot)
                        expect = Expect::subject;
                    else
                        return triples;

                    break;
            }
        }
    }

    /** A literal's value when it is a whole number that fits, written bare or typed as one. */
    std::optional<int> integerValue (const Triple& t)
    {
        // Only XSD integer types count; e.g. "+7" gives 7, " -3 " gives -3 since outer whitespace
        // is skipped, and "7.0" or a decimal gives nothing.
        static const std::set<std::string> integerTypes {
            "integer", "int", "long", "short", "byte", "nonNegativeInteger", "positiveInteger",
            "nonPositiveInteger", "negativeInteger", "unsignedLong", "unsignedInt", "unsignedShort", "unsignedByte"
        };

        if (t.objectIsIri || t.datatype.compare (0, xsd.size(), xsd) != 0 || integerTypes.count (t.datatype.substr (xsd.size())) == 0)
            return std::nullopt;

        const auto first = t.object.find_first_not_of (" \t\r\n");
        const auto last = t.object.find_last_not_of (" \t\r\n");

        if (first == std::string::npos)
            return std::nullopt;

        const auto negative = t.object[first] == '-';
        auto i = first + ((negative || t.object[first] == '+') ? 1 : 0);

        if (i > last)
            return std::nullopt;

        juce::int64 value = 0;

        for (; i <= last; ++i)
        {
            if (t.object[i] < '0' || t.object[i] > '9')
                return std::nullopt;

            value = value * 10 + (t.object[i] - '0');

            // The magnitude may reach INT_MAX + 1 so that INT_MIN can be read; past that it is
            // refused at once, so the 64-bit value never overflows.
            if (value > (juce::int64) std::numeric_limits<int>::max() + 1)
                return std::nullopt;
        }

        value = negative ? -value : value;

        // A positive INT_MAX + 1 such as 2147483648 is refused here, while -2147483648 fits.
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;

        return (int) value;
    }

    /** What one Turtle file says of the subjects it names. */
    struct TurtleFacts
    {
        std::vector<std::string> plugins;                          // typed lv2:Plugin, in file order
        std::map<std::string, std::vector<std::string>> seeAlso;   // files inside the bundle
        std::map<std::string, int> minorVersions, microVersions;   // the first whole number given

        // Each plug-in is kept once, in the order first typed; only seeAlso objects naming a file
        // inside the bundle are kept, each once per subject; emplace keeps the first version given
        // for a subject and ignores later ones.
        explicit TurtleFacts (const std::vector<Triple>& triples)
        {
            std::set<std::string> typed;

            for (const auto& t : triples)
            {
                if (t.predicate == rdfType)
                {
                    if (t.objectIsIri && t.object == lv2Plugin && typed.insert (t.subject).second)
                        plugins.push_back (t.subject);
                }
                else if (t.predicate == rdfsSeeAlso)
                {
                    if (const auto path = t.objectIsIri ? pathInBundle (t.object) : std::nullopt)
                    {
                        auto& paths = seeAlso[t.subject];

                        if (std::find (paths.begin(), paths.end(), *path) == paths.end())
                            paths.push_back (*path);
                    }
                }
                else if (const auto value = integerValue (t))
                {
                    (t.predicate == lv2MinorVersion ? minorVersions : microVersions).emplace (t.subject, *value);
                }
            }
        }

        // An empty set of facts, which is what an unread or skipped file counts as.
        TurtleFacts() = default;
    };

    /** The bundle's Turtle files, each read and parsed once, and no more than a few dozen. */
    class BundleFiles
    {
    public:
        // Holds the source by reference, so a BundleFiles must not outlive the TextSource it was
        // given.
        explicit BundleFiles (const BundleMetadata::TextSource& s) : source (s) {}

        // An entry is made before any read, so each path is read at most once even when it fails;
        // past maxFiles entries a new entry stays empty, e.g. the 33rd distinct path reads as no
        // facts.
        const TurtleFacts& get (const std::string& path)
        {
            const auto found = files.find (path);

            if (found != files.end())
                return found->second;

            auto& facts = files[path];

            if (files.size() <= maxFiles)
                if (const auto text = source (Utf8Text::fromBytes (path.data(), path.size())))
                    facts = TurtleFacts (readTurtle (Utf8Text::toBytes (*text), bundleRoot + percentEncoded (path)));

            return facts;
        }

    private:
        static constexpr size_t maxFiles = 32;

        const BundleMetadata::TextSource& source;
        std::map<std::string, TurtleFacts> files;

        // Escapes each byte that cannot stand in an IRI, '%' included so that pathInBundle decodes
        // the same path back, as %XX in upper-case hex.
        static std::string percentEncoded (const std::string& path)
        {
            std::string out;

            for (const auto c : path)
            {
                if ((unsigned char) c <= 0x20 || (unsigned char) c >= 0x7f || std::string_view ("%<>\"{}|^`\\?#").find (c) != std::string_view::npos)
                    out += juce::String::formatted ("%%%02X", (unsigned int) (unsigned char) c).toStdString();
                else
                    out += c;
            }

            return out;
        }
    };
}

//==============================================================================
BundleMetadata::TextSource BundleMetadata::fromFolder (const juce::File& bundle)
{
    // The path is captured by value, so the source does not depend on the File object.
    const auto folder = bundle.getFullPathName();

    return [folder] (const juce::String& relativePath) -> std::optional<juce::String>
    {
        // An empty folder would make the path "/" plus relativePath, an absolute path, so nothing
        // is read.
        if (folder.isEmpty() || ! isPathInsideBundle (relativePath))
            return std::nullopt;

        return readFileInside (folder, relativePath);
    };
}

BundleMetadata::TextSource BundleMetadata::fromArchive (const void* zipData, size_t zipSize, const juce::String& bundleName)
{
    // Every copy of the source shares one ZipFile, which owns the stream; the stream keeps no copy
    // of zipData, so that buffer must outlive the source.
    const auto zip = std::make_shared<juce::ZipFile> (new juce::MemoryInputStream (zipData, zipSize, false), true);

    return [zip, bundleName] (const juce::String& relativePath) -> std::optional<juce::String>
    {
        if (! isPathInsideBundle (relativePath))
            return std::nullopt;

        // Entries are looked up under the bundle's own folder name inside the archive.
        const auto* entry = zip->getEntry (bundleName + "/" + relativePath);

        // Links are refused and the declared size is checked before anything is inflated.
        if (entry == nullptr || entry->isSymbolicLink || entry->uncompressedSize > maxTextBytes)
            return std::nullopt;

        const std::unique_ptr<juce::InputStream> stream (zip->createStreamForEntry (*entry));

        if (stream == nullptr)
            return std::nullopt;

        // Sized from the entry's declared size, which the check above caps at maxTextBytes.
        std::string bytes ((size_t) entry->uncompressedSize, '\0');
        auto size = 0;

        while (size < (int) bytes.size())
        {
            const auto got = stream->read (bytes.data() + size, (int) bytes.size() - size);

            if (got <= 0)
                break;

            size += got;
        }

        // Shorter than its entry says: damaged, and not to be half read.
        if (size != (int) bytes.size())
            return std::nullopt;

        return textFromBytes (bytes);
    };
}

// Returns a module with read false when the file is missing, nested deeper than 64 levels, not
// valid JSON, or not an object at its top.
BundleMetadata::Vst3Module BundleMetadata::readVst3Module (const TextSource& bundle)
{
    Vst3Module module;
    const auto text = bundle ? bundle ("Contents/Resources/moduleinfo.json") : std::nullopt;
    juce::var parsed;

    // The depth is checked before parsing, so a deeply nested document never reaches the JSON
    // parser.
    if (! text.has_value() || ! NestingDepth::isJsonAtMost (*text, 64) || juce::JSON::parse (*text, parsed).failed() || parsed.getDynamicObject() == nullptr)
        return module;

    module.read = true;
    module.name = parsed.getProperty ("Name", {}).toString();

    // A number or a boolean reads as its text; null, like a missing member, as none.
    module.version = parsed.getProperty ("Version", {}).toString();

    // Classes with no CID or an empty one are skipped; the rest are upper-cased, so IDs written in
    // either case compare equal.
    if (const auto* classes = parsed.getProperty ("Classes", {}).getArray())
        for (const auto& c : *classes)
            if (const auto id = c.getProperty ("CID", {}).toString(); id.isNotEmpty())
                module.classIds.add (id.toUpperCase());

    return module;
}

juce::String BundleMetadata::readVst3Version (const juce::File& vst3Bundle)
{
    // Read on every paint: fromFolder neither blocks on a FIFO nor reads a huge file.
    return readVst3Module (fromFolder (vst3Bundle)).version;
}

// Lists each plug-in typed in manifest.ttl; its versions are sought first in the manifest, then in
// its seeAlso files in the order linked, and the first minor and the first micro found win. One
// with neither reports 0 and 0 with its last field false.
std::vector<BundleMetadata::Lv2Plugin> BundleMetadata::readLv2Plugins (const TextSource& bundle)
{
    if (! bundle)
        return {};

    BundleFiles files (bundle);
    const std::string manifestPath = "manifest.ttl";
    // The manifest and the linked files share one cache, so a file linked by several plug-ins is
    // parsed once.
    const auto& manifest = files.get (manifestPath);
    std::vector<Lv2Plugin> plugins;

    for (const auto& uri : manifest.plugins)
    {
        // Only the files the manifest links to this very subject are read for it, as a host
        // reads them when it asks for that plug-in's data.
        std::vector<std::string> paths { manifestPath };

        // Only seeAlso triples whose subject is this very URI are followed; a seeAlso inside a
        // linked file is not.
        if (const auto linked = manifest.seeAlso.find (uri); linked != manifest.seeAlso.end())
            paths.insert (paths.end(), linked->second.begin(), linked->second.end());

        std::optional<int> minor, micro;

        for (const auto& path : paths)
        {
            const auto& facts = files.get (path);

            if (const auto found = facts.minorVersions.find (uri); found != facts.minorVersions.end() && ! minor.has_value())
                minor = found->second;

            if (const auto found = facts.microVersions.find (uri); found != facts.microVersions.end() && ! micro.has_value())
                micro = found->second;
        }

        // The URI is turned back into text from its UTF-8 bytes.
        plugins.push_back ({ Utf8Text::fromBytes (uri.data(), uri.size()),
                             minor.value_or (0), micro.value_or (0), minor.has_value() || micro.has_value() });
    }

    return plugins;
}
