#!/usr/bin/env python3
"""Makes a payload folder of the size the installer is designed for, from this machine's own
shared libraries: Tavik.vst3/, Tavik.clap and Tavik.lv2/, each carrying one shared object of
44 to 46 MB that deflates to about a third, plus the sample's small text files.

Usage: make_payload.py [--scale N | --many] <sample bundle folder> <payload folder>

--scale N makes each object N times as large (the blocks come round again once the machine's
libraries are used up: deflate looks back 32 KiB, so a repeated 1 MiB block packs as the first did).
--many makes one bundle, Tavik.vst3/, of a 10 MB object beside 5,000 preset files of 1 to 16 KB
in 50 banks, cut from the same blocks, as plug-ins ship their presets and resources.

Real plug-in binaries are large C++ shared objects; random bytes would not deflate at all and a
single library deflates anywhere from a tenth to a half. So each object is assembled from 1 MiB
blocks of the machine's libraries, taking the next block from the lighter or the denser ones so
that the running ratio stays at the target. The same machine gives the same bytes every time;
the three objects share no block, as three builds of one product share no file.
"""

import os
import shutil
import sys
import zlib

BLOCK = 1 << 20
TARGET_RATIO = 0.345   # zip's default level packs 44-46 MB into 15-16 MB at this ratio
LEVEL = 6              # what Info-ZIP zip uses by default

# Decimal megabytes, each within 44 to 46 MB.
OBJECT_SIZES = {
    "Tavik.vst3/Contents/x86_64-linux/Tavik.so": 45_000_000,
    "Tavik.clap": 44_400_000,
    "Tavik.lv2/libTavik.so": 45_600_000,
}

LIBRARY_DIRS = ["/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib"]


def is_elf (path):
    try:
        with open (path, "rb") as f:
            return f.read (4) == b"\x7fELF"
    except OSError:
        return False


def library_files():
    """Every real ELF shared library, largest first (big C++ libraries are the nearest kin of a
    plug-in), then by name, so that the order does not depend on the directory listing."""
    seen = set()
    found = []

    for folder in LIBRARY_DIRS:
        if not os.path.isdir (folder):
            continue

        for name in os.listdir (folder):
            path = os.path.join (folder, name)

            if ".so" not in name or os.path.islink (path) or not os.path.isfile (path):
                continue

            real = os.path.realpath (path)

            if real in seen or not is_elf (real):
                continue

            seen.add (real)
            found.append ((os.path.getsize (real), name, real))

    found.sort (key=lambda entry: (-entry[0], entry[1]))
    return [real for _, _, real in found]


def blocks (files, cycle=False):
    """1 MiB blocks with their deflated size; nearly empty ones (long zero runs) are skipped.
    With cycle, the files come round again once all are read."""
    while True:
        yield from blocks_once (files)

        if not cycle:
            return


def blocks_once (files):
    for path in files:
        with open (path, "rb") as f:
            while True:
                data = f.read (BLOCK)

                if len (data) < BLOCK:
                    break

                packed = len (zlib.compress (data, LEVEL))

                if packed > BLOCK // 10:
                    yield data, packed


def assemble (size, light, dense, source):
    """Takes blocks from the lighter or the denser queue, whichever brings the ratio nearer."""
    parts = []
    total = packed_total = 0

    while total < size:
        want_light = packed_total > TARGET_RATIO * total
        queue = light if want_light else dense

        while not queue:
            data, packed = next (source)
            (light if packed < TARGET_RATIO * BLOCK else dense).append ((data, packed))

        data, packed = queue.pop (0)
        parts.append (data)
        total += len (data)
        packed_total += packed

    return b"".join (parts)[:size]


MANY_FILES = 5000
MANY_BANKS = 50
MANY_OBJECT = ("Tavik.vst3/Contents/x86_64-linux/Tavik.so", 10_000_000)


def write_object (out, entry, data):
    path = os.path.join (out, entry)

    with open (path, "wb") as f:
        f.write (data)

    os.chmod (path, 0o755)
    ratio = len (zlib.compress (data, LEVEL)) / len (data)
    print (f"  {entry}: {len (data) / 1e6:.1f} MB, deflates to {ratio:.3f}")


def make_many (out, sample, source, light, dense):
    """One bundle: the object and 5,000 presets of 1 to 16 KB, the same every time."""
    os.makedirs (os.path.join (out, "Tavik.vst3/Contents/Resources"), exist_ok=True)
    os.makedirs (os.path.join (out, "Tavik.vst3/Contents/x86_64-linux"), exist_ok=True)
    shutil.copyfile (os.path.join (sample, "moduleinfo.json"), os.path.join (out, "Tavik.vst3/Contents/Resources/moduleinfo.json"))
    write_object (out, MANY_OBJECT[0], assemble (MANY_OBJECT[1], light, dense, source))

    sizes = [1024 + (i * 7919 + (i * i) % 4099) % (15 * 1024 + 1) for i in range (MANY_FILES)]
    data = assemble (sum (sizes), light, dense, source)
    at = 0

    for i, size in enumerate (sizes):
        folder = os.path.join (out, "Tavik.vst3/Contents/Resources/Presets", f"Bank {i % MANY_BANKS + 1:02d}")
        os.makedirs (folder, exist_ok=True)

        with open (os.path.join (folder, f"Preset {i + 1:04d}.vkpreset"), "wb") as f:
            f.write (data[at:at + size])

        at += size

    print (f"  {MANY_FILES} presets: {at / 1e6:.1f} MB in {MANY_BANKS} banks")


def main():
    args = sys.argv[1:]
    scale, many = 1, False

    if len (args) >= 2 and args[0] == "--scale":
        scale, args = int (args[1]), args[2:]
    elif args and args[0] == "--many":
        many, args = True, args[1:]

    if len (args) != 2 or scale < 1:
        sys.exit ("usage: make_payload.py [--scale N | --many] <sample bundle folder> <payload folder>")

    sample, out = args
    files = library_files()
    repeat = scale > 1 or many

    if not repeat and sum (os.path.getsize (f) for f in files) < 4 * sum (OBJECT_SIZES.values()):
        sys.exit ("make_payload.py: too few shared libraries on this machine to build the payload")

    if os.path.exists (out):
        shutil.rmtree (out)

    source = blocks (files, cycle=repeat)
    light, dense = [], []

    if many:
        make_many (out, sample, source, light, dense)
        return

    for folder in ["Tavik.vst3/Contents/Resources", "Tavik.vst3/Contents/x86_64-linux", "Tavik.lv2"]:
        os.makedirs (os.path.join (out, folder), exist_ok=True)

    shutil.copyfile (os.path.join (sample, "moduleinfo.json"), os.path.join (out, "Tavik.vst3/Contents/Resources/moduleinfo.json"))

    for ttl in ["manifest.ttl", "ui.ttl", "dsp.ttl"]:
        shutil.copyfile (os.path.join (sample, ttl), os.path.join (out, "Tavik.lv2", ttl))

    for entry, size in OBJECT_SIZES.items():
        write_object (out, entry, assemble (size * scale, light, dense, source))


if __name__ == "__main__":
    main()
