#pragma once

#include <juce_core/juce_core.h>

/** How deep a document nests, counted in one pass without parsing it: the framework's JSON and XML
    readers descend once per level, so a document nested deeper than a few thousand levels would
    exhaust the stack. Every reader of text someone else could have written asks here first.
*/
namespace NestingDepth
{
    /** False when objects and arrays nest deeper than maxDepth; brackets inside strings are text. */
    bool isJsonAtMost (const juce::String& text, int maxDepth);

    /** False when elements nest deeper than maxDepth. Comments, CDATA sections, processing
        instructions, declarations and attribute values are not elements, whatever they hold.
    */
    bool isXmlAtMost (const juce::String& text, int maxDepth);
}
