#include "NestingDepth.h"

#include <cstring>

bool NestingDepth::isJsonAtMost (const juce::String& text, int maxDepth)
{
    auto depth = 0;
    auto inString = false;

    for (auto* c = text.toRawUTF8(); *c != 0; ++c)
    {
        if (inString)
        {
            if (*c == '\\' && c[1] != 0)
                ++c;
            else if (*c == '"')
                inString = false;
        }
        else if (*c == '"')
        {
            inString = true;
        }
        else if (*c == '{' || *c == '[')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (*c == '}' || *c == ']')
        {
            --depth;
        }
    }

    return true;
}

namespace
{
    /** Just past the first `end` at or after c; nullptr when the text ends first. */
    const char* pastText (const char* c, const char* end)
    {
        const auto* found = std::strstr (c, end);
        return found != nullptr ? found + std::strlen (end) : nullptr;
    }

    /** Just past the '>' closing a tag or a declaration: not one inside a quoted value, nor, in a
        declaration, one inside its [ ] part. nullptr when the text ends first.
    */
    const char* pastTag (const char* c, bool isDeclaration, bool* selfClosing = nullptr)
    {
        char quote = 0;
        auto brackets = 0;

        for (const char* previous = nullptr; *c != 0; previous = c++)
        {
            if (quote != 0)
            {
                if (*c == quote)
                    quote = 0;
            }
            else if (*c == '"' || *c == '\'')
            {
                quote = *c;
            }
            else if (*c == '[' && isDeclaration)
            {
                ++brackets;
            }
            else if (*c == ']' && isDeclaration)
            {
                --brackets;
            }
            else if (*c == '>' && brackets <= 0)
            {
                if (selfClosing != nullptr)
                    *selfClosing = previous != nullptr && *previous == '/';

                return c + 1;
            }
        }

        return nullptr;
    }
}

bool NestingDepth::isXmlAtMost (const juce::String& text, int maxDepth)
{
    auto depth = 0;

    // A construct left open runs to the end of the text: nothing after it can nest deeper.
    for (const auto* c = text.toRawUTF8(); c != nullptr && *c != 0;)
    {
        if (*c != '<')
        {
            ++c;
        }
        else if (std::strncmp (c, "<!--", 4) == 0)
        {
            c = pastText (c + 4, "-->");
        }
        else if (std::strncmp (c, "<![CDATA[", 9) == 0)
        {
            c = pastText (c + 9, "]]>");
        }
        else if (c[1] == '?')
        {
            c = pastText (c + 2, "?>");
        }
        else if (c[1] == '!')
        {
            c = pastTag (c + 2, true);
        }
        else if (c[1] == '/')
        {
            --depth;
            c = pastTag (c + 2, false);
        }
        else
        {
            auto selfClosing = false;
            c = pastTag (c + 1, false, &selfClosing);

            if (c != nullptr && ! selfClosing && ++depth > maxDepth)
                return false;
        }
    }

    return true;
}
