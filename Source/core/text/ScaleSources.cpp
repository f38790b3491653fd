#include "ScaleSources.h"

#include <cmath>

namespace
{
    // A plain positive number: "2abc" or "-1" is a typo, not a scale.
    double parsePositive (const juce::String& text, bool wholeOnly)
    {
        const auto trimmed = text.trim();

        if (trimmed.isEmpty() || ! trimmed.containsOnly (wholeOnly ? "0123456789" : "0123456789."))
            return 0.0;

        return juce::jmax (0.0, trimmed.getDoubleValue());
    }
}

double ScaleSources::findXftDpi (const juce::String& xResources)
{
    for (const auto& line : juce::StringArray::fromLines (xResources))
    {
        const auto colon = line.indexOfChar (':');

        if (colon > 0 && line.substring (0, colon).trim() == "Xft.dpi")
            return parsePositive (line.substring (colon + 1), false);
    }

    return 0.0;
}

double ScaleSources::choose (const juce::String& gdkScale, const juce::String& qtScaleFactor, const juce::String& xResources)
{
    auto scale = parsePositive (gdkScale, true);

    if (scale <= 0.0)
        scale = parsePositive (qtScaleFactor, false);

    if (scale <= 0.0)
        scale = findXftDpi (xResources) / 96.0;

    if (scale <= 0.0)
        return 1.0;

    return juce::jlimit (1.0, 4.0, std::round (scale * 4.0) / 4.0);
}

double ScaleSources::capToWorkArea (double scale, int baseSize, int workWidth, int workHeight, Frame frame)
{
    const auto room = juce::jmin (workWidth - frame.left - frame.right, workHeight - frame.top - frame.bottom);

    // No work area known: nothing to fit into.
    if (workWidth <= 0 || workHeight <= 0 || baseSize <= 0 || std::round (baseSize * scale) <= room)
        return scale;

    // Smaller than at scale 1 is no longer readable: there the window stands as it always has.
    const auto size = juce::jmax (baseSize, room / 100 * 100);
    return juce::jmin (scale, (double) size / baseSize);
}
