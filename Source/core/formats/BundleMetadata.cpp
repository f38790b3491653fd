#include "BundleMetadata.h"

#include <sys/stat.h>

juce::String BundleMetadata::readVst3Version (const juce::File& vst3Bundle)
{
    const auto moduleInfo = vst3Bundle.getChildFile ("Contents/Resources/moduleinfo.json");

    // Read on every paint: a FIFO or a device at that path would block the window, and a huge
    // file would stall it.
    constexpr off_t maxSize = 1024 * 1024;
    struct stat info;

    if (::stat (moduleInfo.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > maxSize)
        return {};

    juce::var parsed;

    if (juce::JSON::parse (moduleInfo.loadFileAsString(), parsed).failed())
        return {};

    // A number or a boolean reads as its text; null, like a missing member, as none.
    return parsed.getProperty ("Version", {}).toString();
}
