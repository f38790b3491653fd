/*
 * Compares a bundle on disk with what a zip archive holds for it and reports each difference.
 * check follows a link only at the bundle's own path, keys the archive's entries under the bundle
 * name by their path inside it, then walks the tree on disk without following links, noting each
 * item's kind, size, mode and, where kind and size already match, its CRC-32. Expected entries are
 * then checked in archive order, and the walk's own failure is added. whole is set from the
 * problems so far, so the extra items listed afterwards never make a bundle count as not whole.
 */
#include "BundleCheck.h"

#include "core/archive/BundleArchive.h"
#include "core/files/FileTree.h"
#include "core/formats/BundleMetadata.h"
#include "core/formats/Utf8Text.h"

#include <climits>
#include <cstdlib>
#include <map>
#include <vector>

#include <isa-l/crc.h>

#include <unistd.h>

namespace
{
    using Kind = BundleArchive::Kind;

    // What the walk saw at one path inside the bundle; crc holds a value only when contentRead is
    // true.
    struct OnDisk
    {
        bool known = true; // a file, folder or link; anything else (a FIFO, a device) is of no kind an archive holds
        Kind kind = Kind::file;
        juce::int64 size = 0;
        int mode = 0;
        bool contentRead = false;
        juce::uint32 crc = 0;
    };

    juce::String describeKind (Kind kind)
    {
        return kind == Kind::folder ? "a folder" : kind == Kind::link ? "a link" : "a file";
    }

    juce::String octal (int mode)
    {
        // At least four octal digits, so 493 is shown as "0755".
        return juce::String::formatted ("%04o", mode);
    }

    /** CRC-32 of a regular file read through its folder's descriptor; false when it cannot be read. */
    bool crcOfFile (int parentFd, const std::string& name, juce::uint32& crc)
    {
        const auto fd = ::openat (parentFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

        if (fd < 0)
            return false;

        ::posix_fadvise (fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        // Reads in 1 MiB chunks, carrying the CRC from one chunk to the next and starting from 0.
        std::vector<unsigned char> buffer (1 << 20);
        juce::uint32 value = 0;
        ssize_t got = 0;

        while ((got = ::read (fd, buffer.data(), buffer.size())) > 0)
            value = ::crc32_gzip_refl (value, buffer.data(), static_cast<uint64_t> (got));

        ::close (fd);
        crc = value;
        // got is 0 only at end of file; a read error leaves -1, so the file counts as unreadable
        // even though crc was set.
        return got == 0;
    }

    /** A link's content in a zip is its target's text. */
    bool crcOfLink (int parentFd, const std::string& name, juce::uint32& crc)
    {
        char target[PATH_MAX];
        const auto length = ::readlinkat (parentFd, name.c_str(), target, sizeof (target));

        if (length < 0)
            return false;

        // The text is not terminated; exactly length bytes of the target are taken.
        crc = ::crc32_gzip_refl (0, reinterpret_cast<const unsigned char*> (target), static_cast<uint64_t> (length));
        return true;
    }

    juce::String shownPath (const juce::String& bundleName, const juce::String& relative)
    {
        // For bundle "X.vst3" and "Contents/lib", this gives "X.vst3/Contents/lib"; "" gives
        // "X.vst3".
        return relative.isEmpty() ? bundleName : bundleName + "/" + relative;
    }
}

BundleCheck::Report BundleCheck::check (const void* zipData, size_t zipSize, const juce::File& bundle)
{
    Report report;
    const auto bundleName = bundle.getFileName();
    struct stat info;

    // Hosts follow a link at the bundle's path, so the check does too; below it, nothing is followed.
    if (::stat (Utf8Text::toBytes (bundle).c_str(), &info) != 0)
        return report;

    report.present = true;
    auto root = bundle;

    // When the path is a link, the walk starts from its resolved target; if realpath fails, the
    // link's path itself is walked.
    if (::lstat (Utf8Text::toBytes (bundle).c_str(), &info) == 0 && S_ISLNK (info.st_mode))
    {
        char resolved[PATH_MAX];

        if (::realpath (Utf8Text::toBytes (bundle).c_str(), resolved) != nullptr)
            root = juce::File (Utf8Text::fromBytes (resolved));
    }

    std::vector<BundleArchive::Entry> entries;

    // A failed archive read leaves present true but whole false, with this as the only problem.
    if (const auto read = BundleArchive::readEntries (zipData, zipSize, entries); read.failed())
    {
        report.problems.add ("cannot compare with the archive: " + read.getErrorMessage());
        return report;
    }

    // The archive's entries below the bundle, by their path inside it ("" for the bundle itself).
    std::map<juce::String, const BundleArchive::Entry*> expected;
    std::vector<juce::String> expectedOrder;

    for (const auto& entry : entries)
    {
        if (entry.path != bundleName && ! entry.path.startsWith (bundleName + "/"))
            continue;

        // Skipping the name and its slash gives e.g. "Contents" for "X.vst3/Contents"; the
        // bundle's own entry gives "".
        const auto relative = entry.path.substring (bundleName.length() + 1);
        expected[relative] = &entry;
        expectedOrder.push_back (relative);
    }

    std::map<juce::String, OnDisk> found;
    std::vector<juce::String> foundOrder;

    const auto walked = FileTree::visit (root, [&] (int parentFd, const std::string& name, const juce::String& relative, const struct statx& st)
    {
        OnDisk item;
        item.known = S_ISREG (st.stx_mode) || S_ISDIR (st.stx_mode) || S_ISLNK (st.stx_mode);
        item.kind = S_ISDIR (st.stx_mode) ? Kind::folder : S_ISLNK (st.stx_mode) ? Kind::link : Kind::file;
        item.size = item.kind == Kind::folder ? 0 : static_cast<juce::int64> (st.stx_size);
        item.mode = static_cast<int> (st.stx_mode & 07777);

        // Content is read only where it can still match: the same kind and size.
        if (const auto wanted = expected.find (relative); item.known && wanted != expected.end()
            && wanted->second->kind == item.kind && wanted->second->size == item.size && item.kind != Kind::folder)
        {
            // Only regular files and links reach here, so folders are never read.
            item.contentRead = item.kind == Kind::link ? crcOfLink (parentFd, name, item.crc)
                                                       : crcOfFile (parentFd, name, item.crc);
        }

        found[relative] = item;
        foundOrder.push_back (relative);
    });

    // Each entry gets at most one missing, kind or size problem, which ends its checks; otherwise
    // content and mode can both be reported.
    for (const auto& relative : expectedOrder)
    {
        const auto& want = *expected[relative];
        const auto shown = shownPath (bundleName, relative);
        const auto there = found.find (relative);

        if (there == found.end())
        {
            report.problems.add ("missing " + shown);
            continue;
        }

        const auto& have = there->second;

        if (! have.known || have.kind != want.kind)
        {
            report.problems.add ("different kind " + shown + " (" + (have.known ? describeKind (have.kind) : juce::String ("neither file, folder nor link"))
                                 + ", expected " + describeKind (want.kind) + ")");
            continue;
        }

        if (have.size != want.size)
        {
            report.problems.add ("different size " + shown + " (" + juce::String (have.size) + " bytes, expected " + juce::String (want.size) + ")");
            continue;
        }

        if (want.kind != Kind::folder && (! have.contentRead || have.crc != want.crc))
            report.problems.add (have.contentRead ? "different content " + shown : "unreadable " + shown);

        // A link's own mode means nothing on Linux; a folder only implied by its contents has none.
        if (want.kind != Kind::link && want.mode >= 0 && have.mode != want.mode)
            report.problems.add ("different mode " + shown + " (" + octal (have.mode) + ", expected " + octal (want.mode) + ")");
    }

    // A walk that stopped early also leaves later entries reported as missing above.
    if (walked.failed())
        report.problems.add (walked.getErrorMessage());

    // Set before the extras below are added, so items the archive lacks do not change whole.
    report.whole = report.problems.isEmpty();

    // Only the topmost of what the archive does not hold: a folder stands for its contents.
    for (const auto& relative : foundOrder)
    {
        if (expected.count (relative) != 0)
            continue;

        // For "Contents/new/a.so" the parent is "Contents/new"; since that is not expected, only
        // the folder itself is reported, as its parent "Contents" is.
        const auto parent = relative.containsChar ('/') ? relative.upToLastOccurrenceOf ("/", false, false) : juce::String();

        if (expected.count (parent) != 0)
            report.problems.add ((found[relative].kind == Kind::folder ? "extra folder " : "extra file ") + shownPath (bundleName, relative));
    }

    return report;
}
