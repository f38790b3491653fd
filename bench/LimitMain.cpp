// What this machine can do at best with the pass's work, on the archives embedded exactly as the
// program embeds them, or on the vst3.zip, clap.zip and lv2.zip of a folder (--archives), mapped
// as the program's own pages are; bench/run sets the pass against the larger of the two floors.
//
//   vk_bench_limit cpu isal|libdeflate [--archives <folder>]
//       inflate and CRC-32 every entry into memory, with every CRC and size checked against the
//       central directory
//   vk_bench_limit io <absolute root> [--archives <folder>] [--turn <n>] [--only <name,name...>] [--check]
//       write the unpacked bytes, already in memory, into <root>/.vst3, .clap and .lv2 as the
//       engine lays them out (a work folder in the install folder, renamed into place), by every
//       way of making them durable worth trying (or the ones named), each once; the fastest is
//       the I/O floor. --check reads every file back after each candidate, untimed.
//
// The CPU floor prints seconds=<work> (from the start of the work, after the buffers and the
// archive's pages are in memory: set-up is not what a floor measures); the I/O floor prints
// <candidate> seconds=<work> for each candidate, in an order turned by --turn so that none always
// follows the same one. Exits 1 on any mismatch or error.
//
// Threads: the CPU floor runs one per core, or one per archive where there are more archives
// than cores (a deflate stream cannot be split, and the scheduler then shares the cores evenly),
// each taking the largest entry left. Each I/O candidate runs 1, 2 or 3 threads, each taking the
// largest file left.
//
// The I/O candidates all end with the same bytes durable, file data and folder entries, each
// staged byte on the disk before the rename that shows it, and write at most 1 MiB at a time:
//   fsync   each file fsynced after its last write; then every staged folder, the renames, the
//           install folders, in that order, so that the folders share a journal commit
//   syncfs  nothing synced until every file is written; then one syncfs, the renames, the
//           install folders
// each with writeback started every 2, 8 or 32 MiB of a file, or never (wb0).

#include <BinaryData.h>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    struct Entry
    {
        std::string name;
        const unsigned char* data = nullptr;
        uint32_t method = 0, crc = 0, compressedSize = 0, size = 0, mode = 0;
        timespec time {};
        size_t archive = 0;
    };

    uint32_t read16 (const unsigned char* p) { return (uint32_t) p[0] | (uint32_t) p[1] << 8; }
    uint32_t read32 (const unsigned char* p) { return read16 (p) | read16 (p + 2) << 16; }

    [[noreturn]] void fail (const std::string& what)
    {
        std::fprintf (stderr, "vk_bench_limit: %s\n", what.c_str());
        std::exit (1);
    }

    /** The entries of one archive, from its central directory. */
    void readEntries (const unsigned char* zip, size_t size, size_t archive, std::vector<Entry>& entries)
    {
        if (size < 22)
            fail ("archive too short");

        size_t end = size - 22;

        while (read32 (zip + end) != 0x06054b50)
        {
            if (end == 0 || size - end > 22 + 65535)
                fail ("no end of central directory");

            --end;
        }

        const auto count = read16 (zip + end + 10);
        size_t at = read32 (zip + end + 16);

        for (uint32_t i = 0; i < count; ++i)
        {
            if (at + 46 > size || read32 (zip + at) != 0x02014b50)
                fail ("damaged central directory");

            const auto* c = zip + at;
            Entry e;
            e.archive = archive;
            e.method = read16 (c + 10);
            e.crc = read32 (c + 16);
            e.compressedSize = read32 (c + 20);
            e.size = read32 (c + 24);
            e.mode = read32 (c + 38) >> 16;
            e.name.assign ((const char*) c + 46, read16 (c + 28));

            if (e.compressedSize == 0xffffffff || e.size == 0xffffffff)
                fail ("ZIP64 entry: not read here");

            // DOS time, local: only the cost of setting a time matters here.
            const auto t = read16 (c + 12), d = read16 (c + 14);
            tm parts {};
            parts.tm_year = (int) (d >> 9) + 80;
            parts.tm_mon = (int) ((d >> 5) & 15) - 1;
            parts.tm_mday = (int) (d & 31);
            parts.tm_hour = (int) (t >> 11);
            parts.tm_min = (int) ((t >> 5) & 63);
            parts.tm_sec = (int) (t & 31) * 2;
            parts.tm_isdst = -1;
            e.time.tv_sec = std::mktime (&parts);

            const size_t local = read32 (c + 42);

            if (local + 30 > size || read32 (zip + local) != 0x04034b50)
                fail ("damaged local header of " + e.name);

            e.data = zip + local + 30 + read16 (zip + local + 26) + read16 (zip + local + 28);

            if (e.data + e.compressedSize > zip + size)
                fail ("entry past the end: " + e.name);

            entries.push_back (std::move (e));
            at += 46 + read16 (c + 28) + read16 (c + 30) + read16 (c + 32);
        }
    }

    struct Archive
    {
        const unsigned char* data = nullptr;
        size_t size = 0;
    };

    /** The archives the pass unpacks, by format: the embedded ones, or those of a folder, mapped
        read-only as the program's own are. A format whose archive the folder lacks has none.
    */
    std::array<Archive, 3> archives { {
        { (const unsigned char*) BinaryData::vst3_zip, (size_t) BinaryData::vst3_zipSize },
        { (const unsigned char*) BinaryData::clap_zip, (size_t) BinaryData::clap_zipSize },
        { (const unsigned char*) BinaryData::lv2_zip, (size_t) BinaryData::lv2_zipSize },
    } };

    void mapArchives (const std::string& folder)
    {
        const std::array<const char*, 3> names { "vst3.zip", "clap.zip", "lv2.zip" };

        for (size_t i = 0; i < names.size(); ++i)
        {
            archives[i] = {};
            const auto path = folder + "/" + names[i];
            const auto fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat info;

            if (fd < 0)
                continue;

            if (::fstat (fd, &info) != 0 || info.st_size < 22)
                fail ("cannot read " + path);

            auto* mapped = ::mmap (nullptr, (size_t) info.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
            ::close (fd);

            if (mapped == MAP_FAILED)
                fail ("cannot map " + path);

            archives[i] = { (const unsigned char*) mapped, (size_t) info.st_size };
        }
    }

    std::vector<Entry> readAllEntries()
    {
        std::vector<Entry> entries;
        volatile unsigned char touched = 0;

        for (size_t i = 0; i < archives.size(); ++i)
        {
            const auto* zip = archives[i].data;
            const auto size = archives[i].size;

            if (zip == nullptr)
                continue;

            // The archive's pages in memory before anything is timed.
            for (size_t at = 0; at < size; at += 4096)
                touched = (unsigned char) (touched + zip[at]);

            readEntries (zip, size, i, entries);
        }

        if (entries.empty())
            fail ("no archive to read");

        return entries;
    }

    double secondsSince (std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    bool isFile (const Entry& e) { return ! e.name.empty() && e.name.back() != '/'; }

    //==============================================================================
    constexpr size_t isalBlock = 256 * 1024;

    /** Streaming inflate in 256 KiB blocks that stay in the cache, CRC-32 computed as it goes. */
    bool inflateIsal (const Entry& e, std::vector<unsigned char>& block)
    {
        if (e.method == 0)
            return e.compressedSize == e.size && crc32_gzip_refl (0, e.data, e.size) == e.crc;

        inflate_state state;
        isal_inflate_init (&state);
        state.crc_flag = ISAL_GZIP_NO_HDR;
        state.next_in = const_cast<uint8_t*> (e.data);
        state.avail_in = e.compressedSize;

        while (state.block_state != ISAL_BLOCK_FINISH)
        {
            state.next_out = block.data();
            state.avail_out = (uint32_t) block.size();

            if (isal_inflate (&state) != ISAL_DECOMP_OK)
                return false;

            if (state.avail_out == block.size() && state.block_state != ISAL_BLOCK_FINISH && state.avail_in == 0)
                return false;
        }

        return state.total_out == e.size && state.crc == e.crc;
    }

    /** Whole-entry inflate into a buffer of the entry's size, then CRC-32 over it. */
    bool inflateLibdeflate (const Entry& e, libdeflate_decompressor* decompressor, unsigned char* out)
    {
        if (e.method == 0)
            return e.compressedSize == e.size && libdeflate_crc32 (0, e.data, e.size) == e.crc;

        size_t written = 0;

        if (libdeflate_deflate_decompress (decompressor, e.data, e.compressedSize, out, e.size, &written) != LIBDEFLATE_SUCCESS)
            return false;

        return written == e.size && libdeflate_crc32 (0, out, e.size) == e.crc;
    }

    int cpuFloor (bool useIsal)
    {
        auto entries = readAllEntries();
        std::sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) { return a.size > b.size; });

        const auto cores = std::max (1u, std::thread::hardware_concurrency());
        const auto threads = std::max<size_t> (cores, 3);
        const size_t largest = entries.empty() ? 0 : entries.front().size;

        // Every buffer made and written once before the clock starts.
        std::vector<std::vector<unsigned char>> buffers (threads);
        std::vector<libdeflate_decompressor*> decompressors (threads, nullptr);

        for (size_t t = 0; t < threads; ++t)
        {
            buffers[t].assign (useIsal ? isalBlock : std::max<size_t> (largest, 1), 1);

            if (! useIsal && (decompressors[t] = libdeflate_alloc_decompressor()) == nullptr)
                fail ("no decompressor");
        }

        std::atomic<size_t> next { 0 };
        std::atomic<bool> damaged { false };
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;

        for (size_t t = 0; t < threads; ++t)
            workers.emplace_back ([&, t]
            {
                for (auto i = next++; i < entries.size(); i = next++)
                {
                    const auto& e = entries[i];

                    if (isFile (e) && ! (useIsal ? inflateIsal (e, buffers[t]) : inflateLibdeflate (e, decompressors[t], buffers[t].data())))
                    {
                        std::fprintf (stderr, "vk_bench_limit: %s does not match its CRC or size\n", e.name.c_str());
                        damaged = true;
                    }
                }
            });

        for (auto& worker : workers)
            worker.join();

        const auto seconds = secondsSince (start);

        for (auto* d : decompressors)
            libdeflate_free_decompressor (d);

        if (damaged)
            return 1;

        std::printf ("seconds=%.6f\nthreads=%zu\n", seconds, threads);
        return 0;
    }

    //==============================================================================
    // No write is larger: from 2 MiB on, a write into the page cache costs several times the
    // kernel's time per byte of a 1 MiB one on the machines measured.
    constexpr size_t writeStep = 1024 * 1024;

    void check (bool ok, const std::string& what)
    {
        if (! ok)
            fail (what + ": " + std::strerror (errno));
    }

    void syncPath (const std::string& path)
    {
        const auto fd = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        check (fd >= 0 && ::fsync (fd) == 0, "fsync " + path);
        ::close (fd);
    }

    struct Candidate
    {
        std::string name;
        size_t threads = 1;
        size_t writeback = 0; // bytes of a file between starts of its writeback; 0: never
        bool syncEachFile = true;
    };

    std::vector<Candidate> getCandidates()
    {
        std::vector<Candidate> all;

        for (size_t threads = 1; threads <= 3; ++threads)
            for (const size_t mib : { 0u, 2u, 8u, 32u })
                for (const bool syncEachFile : { true, false })
                    all.push_back ({ "t" + std::to_string (threads) + "-wb" + std::to_string (mib) + (syncEachFile ? "-fsync" : "-syncfs"),
                                     threads, mib * 1024 * 1024, syncEachFile });

        return all;
    }

    /** One format's bundle as the engine stages it: <install folder>/.<bundle>.vk-work/new. */
    struct Format
    {
        std::string installFolder, work, staged, bundle;
        std::vector<std::pair<std::string, const Entry*>> folders, links;
    };

    struct Job
    {
        std::string path;
        const Entry* entry = nullptr;
        const std::vector<unsigned char>* content = nullptr;
    };

    struct Layout
    {
        std::vector<Format> formats;
        std::vector<Job> jobs; // every file, the largest first
    };

    Layout getLayout (const std::string& root, const std::vector<Entry>& entries, const std::vector<std::vector<unsigned char>>& contents)
    {
        const std::array<const char*, 3> folders { ".vst3", ".clap", ".lv2" };
        Layout layout;

        for (size_t a = 0; a < folders.size(); ++a)
        {
            Format format;
            std::string bundleName;

            for (size_t i = 0; i < entries.size(); ++i)
            {
                const auto& e = entries[i];

                if (e.archive != a)
                    continue;

                if (bundleName.empty())
                {
                    bundleName = e.name.substr (0, e.name.find ('/'));
                    format.installFolder = root + "/" + folders[a];
                    format.work = format.installFolder + "/." + bundleName + ".vk-work";
                    format.staged = format.work + "/new";
                    format.bundle = format.installFolder + "/" + bundleName;
                }

                auto rest = e.name.substr (bundleName.size());

                if (! rest.empty() && rest.back() == '/')
                    rest.pop_back();

                const auto path = format.staged + rest;

                if (! isFile (e))
                    format.folders.emplace_back (path, &e);
                else if (S_ISLNK (e.mode))
                    format.links.emplace_back (path, &e);
                else
                    layout.jobs.push_back ({ path, &e, &contents[i] });
            }

            if (! bundleName.empty())
                layout.formats.push_back (std::move (format));
        }

        std::stable_sort (layout.jobs.begin(), layout.jobs.end(), [] (const Job& x, const Job& y) { return x.entry->size > y.entry->size; });
        return layout;
    }

    void writeFile (const Job& job, const Candidate& candidate)
    {
        const auto& e = *job.entry;
        const auto& content = *job.content;
        const auto fd = ::open (job.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        check (fd >= 0, "create " + job.path);
        size_t writebackFrom = 0;

        for (size_t at = 0; at < content.size(); at += writeStep)
        {
            const auto length = std::min (writeStep, content.size() - at);
            check (::write (fd, content.data() + at, length) == (ssize_t) length, "write " + job.path);

            if (candidate.writeback > 0 && at + length - writebackFrom >= candidate.writeback)
            {
                check (::sync_file_range (fd, (off64_t) writebackFrom, (off64_t) (at + length - writebackFrom), SYNC_FILE_RANGE_WRITE) == 0,
                       "sync_file_range " + job.path);
                writebackFrom = at + length;
            }
        }

        const timespec times[2] = { e.time, e.time };
        check (::fchmod (fd, e.mode & 07777) == 0 && ::futimens (fd, times) == 0, "mode and time of " + job.path);

        if (candidate.syncEachFile)
            check (::fsync (fd) == 0, "fsync " + job.path);

        ::close (fd);
    }

    /** The whole tree durable and in place by one candidate's way. */
    void install (const Layout& layout, const Candidate& candidate, const std::string& root)
    {
        for (const auto& format : layout.formats)
        {
            check (::mkdir (format.installFolder.c_str(), 0755) == 0 || errno == EEXIST, "mkdir " + format.installFolder);
            check (::mkdir (format.work.c_str(), 0700) == 0, "mkdir " + format.work);

            for (const auto& folder : format.folders)
                check (::mkdir (folder.first.c_str(), 0700) == 0, "mkdir " + folder.first);

            for (const auto& link : format.links)
            {
                const auto& data = link.second->data;
                std::vector<unsigned char> target (link.second->size + 1, 0);

                if (link.second->method == 0)
                    std::memcpy (target.data(), data, link.second->size);
                else
                    fail ("a compressed link: not read here");

                check (::symlink ((const char*) target.data(), link.first.c_str()) == 0, "symlink " + link.first);
            }
        }

        std::atomic<size_t> next { 0 };
        std::vector<std::thread> workers;

        for (size_t t = 0; t < candidate.threads; ++t)
            workers.emplace_back ([&]
            {
                for (auto i = next++; i < layout.jobs.size(); i = next++)
                    writeFile (layout.jobs[i], candidate);
            });

        for (auto& worker : workers)
            worker.join();

        // Folders take their modes and times once their contents are in, deepest first.
        for (const auto& format : layout.formats)
            for (auto it = format.folders.rbegin(); it != format.folders.rend(); ++it)
            {
                const timespec times[2] = { it->second->time, it->second->time };
                check (::chmod (it->first.c_str(), (it->second->mode & 07777) | S_IRWXU) == 0
                       && ::utimensat (AT_FDCWD, it->first.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0, "mode and time of " + it->first);
            }

        // Everything staged on the disk before any rename shows it.
        if (candidate.syncEachFile)
        {
            for (const auto& format : layout.formats)
                for (const auto& folder : format.folders)
                    syncPath (folder.first);
        }
        else
        {
            const auto fd = ::open (root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            check (fd >= 0 && ::syncfs (fd) == 0, "syncfs " + root);
            ::close (fd);
        }

        for (const auto& format : layout.formats)
            check (::rename (format.staged.c_str(), format.bundle.c_str()) == 0, "rename to " + format.bundle);

        for (const auto& format : layout.formats)
        {
            syncPath (format.installFolder);
            check (::rmdir (format.work.c_str()) == 0, "rmdir " + format.work);
        }
    }

    /** Whether the installed files hold the bytes and modes they should. */
    void checkInstalled (const Layout& layout, const std::string& candidate)
    {
        for (const auto& format : layout.formats)
            for (const auto& job : layout.jobs)
            {
                if (job.path.compare (0, format.staged.size(), format.staged) != 0)
                    continue;

                const auto path = format.bundle + job.path.substr (format.staged.size());
                const auto fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
                struct stat info;
                check (fd >= 0 && ::fstat (fd, &info) == 0, candidate + ": open " + path);
                std::vector<unsigned char> read ((size_t) info.st_size);
                const auto got = ::read (fd, read.data(), read.size());
                ::close (fd);

                if (got != (ssize_t) read.size() || read != *job.content || (info.st_mode & 07777) != (job.entry->mode & 07777))
                    fail (candidate + " wrote " + path + " wrong");
            }
    }

    int removeOne (const char* path, const struct stat*, int type, FTW*)
    {
        return type == FTW_DP ? ::rmdir (path) : ::unlink (path);
    }

    /** Each run starts from the same place: nothing installed, nothing dirty left to write back. */
    void clear (const std::string& root)
    {
        for (const char* folder : { "/.vst3", "/.clap", "/.lv2" })
        {
            const auto path = root + folder;

            if (::access (path.c_str(), F_OK) == 0)
                check (::nftw (path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS) == 0, "remove " + path);
        }

        ::sync();
    }

    int ioFloor (const std::string& root, size_t turn, const std::string& only, bool checkEach)
    {
        const auto entries = readAllEntries();
        std::vector<std::vector<unsigned char>> contents (entries.size());
        auto* decompressor = libdeflate_alloc_decompressor();

        // Everything unpacked and in memory before the clock starts.
        for (size_t i = 0; i < entries.size(); ++i)
        {
            const auto& e = entries[i];

            if (! isFile (e))
                continue;

            contents[i].resize (e.size);

            if (e.method == 0)
                std::memcpy (contents[i].data(), e.data, e.size);
            else if (! inflateLibdeflate (e, decompressor, contents[i].data()))
                fail (e.name + " does not match its CRC or size");
        }

        libdeflate_free_decompressor (decompressor);
        const auto layout = getLayout (root, entries, contents);
        auto candidates = getCandidates();

        if (! only.empty())
        {
            const auto listed = [&only] (const std::string& name)
            {
                return ("," + only + ",").find ("," + name + ",") != std::string::npos;
            };

            candidates.erase (std::remove_if (candidates.begin(), candidates.end(), [&] (const Candidate& c) { return ! listed (c.name); }), candidates.end());

            if (candidates.empty())
                fail ("no candidate of " + only);
        }

        std::rotate (candidates.begin(), candidates.begin() + (std::ptrdiff_t) (turn % candidates.size()), candidates.end());

        for (const auto& candidate : candidates)
        {
            clear (root);
            const auto start = std::chrono::steady_clock::now();
            install (layout, candidate, root);
            const auto seconds = secondsSince (start);

            if (checkEach)
                checkInstalled (layout, candidate.name);

            std::printf ("%s seconds=%.6f\n", candidate.name.c_str(), seconds);
            std::fflush (stdout);
        }

        return 0;
    }
}

int main (int argc, char** argv)
{
    std::vector<std::string> args;
    std::string only;
    size_t turn = 0;
    bool checkEach = false;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const auto hasValue = i + 1 < argc;

        if (arg == "--archives" && hasValue)
            mapArchives (argv[++i]);
        else if (arg == "--turn" && hasValue)
            turn = (size_t) std::strtoul (argv[++i], nullptr, 10);
        else if (arg == "--only" && hasValue)
            only = argv[++i];
        else if (arg == "--check")
            checkEach = true;
        else
            args.push_back (arg);
    }

    if (args.size() == 2 && args[0] == "cpu" && (args[1] == "isal" || args[1] == "libdeflate"))
        return cpuFloor (args[1] == "isal");

    if (args.size() == 2 && args[0] == "io" && args[1][0] == '/')
        return ioFloor (args[1], turn, only, checkEach);

    std::fprintf (stderr, "usage: vk_bench_limit cpu isal|libdeflate [--archives <folder>]\n"
                          "       vk_bench_limit io <absolute root> [--archives <folder>] [--turn <n>] [--only <name,name...>] [--check]\n");
    return 2;
}
