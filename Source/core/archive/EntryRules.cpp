/*
 * Checks an archive record before it is unpacked and maps its name to a path below the work
 * folder. The first component must equal bundleName, and the type must be none, regular, folder or
 * link. Each later component must be plain: not empty, ".", or "..". The top component is then
 * replaced by stagedName.
 */
#include "EntryRules.h"

juce::Result EntryRules::stagedPathOf (const ZipDirectory::Record& record, const juce::String& bundleName, const char* stagedName,
                                       std::string& stagedPath)
{
    const auto name = record.shownName();
    const auto firstComponent = name.upToFirstOccurrenceOf ("/", false, false);

    // Also catches absolute paths and a leading "..", whose first component is "" or "..".
    if (firstComponent != bundleName)
        return juce::Result::fail ("archive entry " + name + " lies outside " + bundleName);

    // S_IFMT mask. A zero type means no Unix mode was recorded.
    const auto type = record.unixMode() & 0170000;

    if (type != 0 && type != 0100000 && type != 0040000 && type != 0120000)
        return juce::Result::fail ("archive entry " + name + " is of an unsupported kind");

    // Works on the raw name bytes, not the shown text, so the staged path is exactly what the
    // archive holds.
    auto path = record.name;

    while (! path.empty() && path.back() == '/')
        path.pop_back();

    stagedPath = stagedName;
    const auto restAt = path.find ('/');

    if (restAt == std::string::npos)
        return juce::Result::ok();

    const auto rest = path.substr (restAt + 1);

    // Every component after the first is checked. A doubled slash such as "B//x" gives an empty
    // component and fails.
    for (size_t from = 0;;)
    {
        const auto to = rest.find ('/', from);
        const auto component = rest.substr (from, to == std::string::npos ? std::string::npos : to - from);

        if (component == "..")
            return juce::Result::fail ("cannot unpack " + name + ": Path contains '..'");

        if (component.empty() || component == ".")
            return juce::Result::fail ("cannot unpack " + name + ": its path has an empty or \".\" component");

        if (to == std::string::npos)
            break;

        from = to + 1;
    }

    // For example, "Tavik.vst3/Contents/x" with stagedName "s" becomes "s/Contents/x".
    stagedPath += "/" + rest;
    return juce::Result::ok();
}
