// What this machine can do at best with the pass's work, on the archives embedded exactly as the
// program embeds them; bench/run sets the pass against the larger of the two floors.
//
//   vk_bench_limit cpu isal|libdeflate   inflate and CRC-32 every entry into memory, with every
//                                        CRC and size checked against the central directory
//   vk_bench_limit io <absolute root>    write the unpacked bytes, already in memory, into
//                                        <root>/.vst3, .clap and .lv2 as the engine lays them out
//                                        and syncs them: a work folder in the install folder,
//                                        writeback started every 8 MiB, each file fsynced after its
//                                        last write, every folder before the rename into place, the
//                                        install folder after it
//
// Prints seconds=<work> (from the start of the work, after the buffers and the archive's pages
// are in memory: set-up is not what a floor measures) and exits 1 on any mismatch or error.
//
// Threads: the CPU floor runs one per core, or one per archive where there are more archives
// than cores (a deflate stream cannot be split, and the scheduler then shares the cores evenly),
// each taking the largest entry left; the I/O floor runs one per format, as the engine does.

#include <BinaryData.h>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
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

    std::vector<Entry> readAllEntries()
    {
        const std::array<std::pair<const char*, int>, 3> archives { {
            { BinaryData::vst3_zip, BinaryData::vst3_zipSize },
            { BinaryData::clap_zip, BinaryData::clap_zipSize },
            { BinaryData::lv2_zip, BinaryData::lv2_zipSize },
        } };

        std::vector<Entry> entries;
        volatile unsigned char touched = 0;

        for (size_t i = 0; i < archives.size(); ++i)
        {
            const auto* zip = (const unsigned char*) archives[i].first;
            const auto size = (size_t) archives[i].second;

            // The archive's pages in memory before anything is timed.
            for (size_t at = 0; at < size; at += 4096)
                touched = (unsigned char) (touched + zip[at]);

            readEntries (zip, size, i, entries);
        }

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
    constexpr size_t writebackStep = 8 * 1024 * 1024;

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

    /** One format as the engine installs it into an empty install folder. */
    void writeFormat (const std::string& installFolder, const std::vector<const Entry*>& entries,
                      const std::vector<std::vector<unsigned char>>& contents)
    {
        const auto bundleName = entries.front()->name.substr (0, entries.front()->name.find ('/'));
        const auto work = installFolder + "/." + bundleName + ".vk-work";
        const auto staged = work + "/new";

        check (::mkdir (installFolder.c_str(), 0755) == 0 || errno == EEXIST, "mkdir " + installFolder);
        check (::mkdir (work.c_str(), 0700) == 0, "mkdir " + work);

        std::vector<std::pair<std::string, const Entry*>> folders;

        for (size_t i = 0; i < entries.size(); ++i)
        {
            const auto& e = *entries[i];
            auto rest = e.name.substr (bundleName.size());

            if (! rest.empty() && rest.back() == '/')
                rest.pop_back();

            const auto path = staged + rest;

            if (! isFile (e))
            {
                check (::mkdir (path.c_str(), 0700) == 0, "mkdir " + path);
                folders.emplace_back (path, &e);
                continue;
            }

            if (S_ISLNK (e.mode))
            {
                const std::string target (contents[i].begin(), contents[i].end());
                check (::symlink (target.c_str(), path.c_str()) == 0, "symlink " + path);
                continue;
            }

            const auto fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            check (fd >= 0, "create " + path);

            for (size_t at = 0; at < contents[i].size(); at += writebackStep)
            {
                const auto length = std::min (writebackStep, contents[i].size() - at);
                check (::write (fd, contents[i].data() + at, length) == (ssize_t) length, "write " + path);
                check (::sync_file_range (fd, (off64_t) at, (off64_t) length, SYNC_FILE_RANGE_WRITE) == 0, "sync_file_range " + path);
            }

            const timespec times[2] = { e.time, e.time };
            check (::fchmod (fd, e.mode & 07777) == 0 && ::futimens (fd, times) == 0, "mode and time of " + path);
            // On the disk right after its last write, as the engine does: writeback has done most of it.
            check (::fsync (fd) == 0, "fsync " + path);
            ::close (fd);
        }

        // Folders take their modes and times once their contents are in, deepest first.
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        {
            const timespec times[2] = { it->second->time, it->second->time };
            check (::chmod (it->first.c_str(), (it->second->mode & 07777) | S_IRWXU) == 0
                   && ::utimensat (AT_FDCWD, it->first.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0, "mode and time of " + it->first);
        }

        // Every folder on the disk before the rename, as the engine's flush does; the files are already.
        for (const auto& f : folders)
            syncPath (f.first);

        const auto bundle = installFolder + "/" + bundleName;
        check (::rename (staged.c_str(), bundle.c_str()) == 0, "rename to " + bundle);
        syncPath (installFolder);
        check (::rmdir (work.c_str()) == 0, "rmdir " + work);
    }

    int ioFloor (const std::string& root)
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

        const std::array<const char*, 3> folders { ".vst3", ".clap", ".lv2" };
        std::array<std::vector<const Entry*>, 3> perFormat;
        std::array<std::vector<std::vector<unsigned char>>, 3> perFormatContents;

        for (size_t i = 0; i < entries.size(); ++i)
        {
            perFormat[entries[i].archive].push_back (&entries[i]);
            perFormatContents[entries[i].archive].push_back (std::move (contents[i]));
        }

        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;

        for (size_t f = 0; f < folders.size(); ++f)
            if (! perFormat[f].empty())
                workers.emplace_back ([&, f] { writeFormat (root + "/" + folders[f], perFormat[f], perFormatContents[f]); });

        for (auto& worker : workers)
            worker.join();

        std::printf ("seconds=%.6f\nthreads=%zu\n", secondsSince (start), workers.size());
        return 0;
    }
}

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";

    if (argc == 3 && mode == "cpu" && (std::string (argv[2]) == "isal" || std::string (argv[2]) == "libdeflate"))
        return cpuFloor (std::string (argv[2]) == "isal");

    if (argc == 3 && mode == "io" && argv[2][0] == '/')
        return ioFloor (argv[2]);

    std::fprintf (stderr, "usage: vk_bench_limit cpu isal|libdeflate | io <absolute root>\n");
    return 2;
}
