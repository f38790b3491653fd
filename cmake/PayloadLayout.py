#!/usr/bin/env python3
"""The shape a product's bundles must have, derived from the product's name, and their packing.

    PayloadLayout.py check <payload> <name>
        Names every problem of the payload folder on stderr; exits 1 when there is one.

    PayloadLayout.py pack <payload> <name> <out> <zip> [<epoch>]
        Checks, then packs each format the payload holds into <out>/<format>.zip; a format it does
        not hold gets an empty file there, which the program reads as "not offered". <out>/bundles
        lists the bundles packed. With <epoch>, every entry carries that time.

What the installer relies on is checked; anything else inside a bundle (presets, resources) is
packed as it is. The program reads the VST3 bundle's moduleinfo.json, unpacks each bundle under
its name, and hosts load the shared objects named here; nothing else is assumed.
"""

import os
import pathlib
import re
import shutil
import stat
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import SettleZip  # noqa: E402

# The formats, in the order of the program's table of formats (Source/core/formats/PluginFormats.h).
FORMATS = ("vst3", "clap", "lv2")
EXTENSIONS = {"vst3": ".vst3", "clap": ".clap", "lv2": ".lv2"}

# lv2:binary <libX.so> in a manifest: the objects hosts load from the bundle.
LV2_BINARY = re.compile(r"lv2:binary\s+<([^<>]*)>")


def bundle_name(name, format):
    return name + EXTENSIONS[format]


def required_files(payload, name, format):
    """The files of a format's bundle the installer or hosts rely on, relative to the payload,
    or the problems that stop them from being known."""
    bundle = bundle_name(name, format)

    if format == "vst3":
        return [f"{bundle}/Contents/x86_64-linux/{name}.so",
                f"{bundle}/Contents/Resources/moduleinfo.json"], []

    if format == "lv2":
        manifest = payload / bundle / "manifest.ttl"
        if not manifest.is_file() or manifest.is_symlink():
            return [f"{bundle}/manifest.ttl"], []
        # A plug-in and its user interface often share one binary: each is named once.
        binaries = list(dict.fromkeys(LV2_BINARY.findall(manifest.read_text(encoding="utf-8", errors="replace"))))
        if not binaries:
            return [], [f"{bundle}/manifest.ttl names no lv2:binary"]
        outside = [b for b in binaries if b.startswith("/") or ".." in b.split("/") or ":" in b]
        return ([f"{bundle}/manifest.ttl"] + [f"{bundle}/{b}" for b in binaries if b not in outside],
                [f"{bundle}/manifest.ttl names a binary outside the bundle: {b}" for b in outside])

    return [], []


def check(payload, name):
    """The problems of a payload folder for the product of that name, and the formats it ships."""
    if not payload.is_dir():
        return [f"'{payload}' is not a folder"], []

    problems = []
    shipped = []
    expected = {bundle_name(name, format): format for format in FORMATS}

    for child in sorted(os.listdir(payload)):
        if child not in expected:
            problems.append(f"unexpected {child}: this payload is for {name}, whose bundles are "
                            + ", ".join(expected))

    for format in FORMATS:
        bundle = payload / bundle_name(name, format)
        if not os.path.lexists(bundle):
            continue
        shipped.append(format)

        if bundle.is_symlink():
            problems.append(f"{bundle.name} is a link: the bundle itself must be here")
            continue
        if format == "clap":
            if not bundle.is_file():
                problems.append(f"{bundle.name} must be a file")
            continue
        if not bundle.is_dir():
            problems.append(f"{bundle.name} must be a folder")
            continue

        for path in sorted(bundle.rglob("*")):
            relative = path.relative_to(payload)
            if path.is_symlink():
                problems.append(f"{relative} is a link")
            elif not path.is_dir() and not path.is_file():
                problems.append(f"{relative} is not a file or a folder")

        files, found = required_files(payload, name, format)
        problems += found
        for file in files:
            path = payload / file
            if not path.is_file() or path.is_symlink():
                problems.append(f"missing file {file}")

    if not shipped and not problems:
        problems.append("it holds none of " + ", ".join(expected))

    return problems, shipped


def is_shared_object(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def archive_entries(root, relative):
    """A bundle's entries in archive order: each folder, then in it "manifest.ttl" (what LV2 hosts
    read first), its other files from the smallest (the descriptions before the binaries), then
    its folders by name, each in the same order."""
    path = root / relative
    if path.is_file():
        return [relative]

    entries = [relative + "/"]
    children = sorted(os.listdir(path))
    files = [c for c in children if (path / c).is_file()]
    folders = [c for c in children if (path / c).is_dir()]
    files.sort(key=lambda c: (c != "manifest.ttl", (path / c).stat().st_size, c))
    for child in files + folders:
        entries += archive_entries(root, f"{relative}/{child}")
    return entries


def pack(payload, name, out, zip_tool, epoch):
    problems, shipped = check(payload, name)
    if problems:
        fail(payload, problems)

    out.mkdir(parents=True, exist_ok=True)
    stage = out / "stage"
    shutil.rmtree(stage, ignore_errors=True)
    stage.mkdir()

    for format in FORMATS:
        archive = out / f"{format}.zip"
        archive.unlink(missing_ok=True)

        if format not in shipped:
            archive.touch()
            continue

        bundle = bundle_name(name, format)
        entries = archive_entries(payload, bundle)

        # A copy, so that the recorded modes are the ones hosts need, whatever the payload's own.
        for entry in entries:
            target = stage / entry.rstrip("/")
            if entry.endswith("/"):
                target.mkdir()
                target.chmod(0o755)
            else:
                shutil.copyfile(payload / entry, target)
                target.chmod(0o755 if is_shared_object(target) else 0o644)

        if epoch:
            subprocess.run(["touch", "-h", "-d", f"@{epoch}", "--"] + [e.rstrip("/") for e in entries],
                           cwd=stage, check=True)

        # Names are passed one by one, without -r, so the entries come out in exactly this order.
        # -Z deflate: the stored method is kept for the folders alone. Each entry's time is
        # written as UTC and in the old local form: UTC for both, whatever the packer's zone.
        subprocess.run([zip_tool, "-q", "-Z", "deflate", str(archive.resolve()), "--"] + entries,
                       cwd=stage, check=True, env={**os.environ, "TZ": "UTC0"})
        # The owner and access time zip records are the packer's; these are fixed.
        SettleZip.settle(archive)

    shutil.rmtree(stage)
    (out / "bundles").write_text(" ".join(bundle_name(name, f) for f in shipped) + "\n")


def fail(payload, problems):
    print(f"The payload '{payload}' does not have the shape the installer ships:", file=sys.stderr)
    for problem in problems:
        print(f"  {problem}", file=sys.stderr)
    sys.exit(1)


def main(argv):
    if len(argv) >= 3 and argv[0] == "check":
        problems, _ = check(pathlib.Path(argv[1]), argv[2])
        if problems:
            fail(argv[1], problems)
        return 0

    if len(argv) in (5, 6) and argv[0] == "pack":
        pack(pathlib.Path(argv[1]), argv[2], pathlib.Path(argv[3]), argv[4], argv[5] if len(argv) == 6 else "")
        return 0

    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
