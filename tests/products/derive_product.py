#!/usr/bin/env python3
"""Makes another product of the maker from a built payload, as a maker's next plug-in would look.

    derive_product.py <payload> <description folder> <out> [--without FORMAT]... [--presets N]

<payload> holds one product's bundles with its product.txt beside it (the sample's build folder);
<description folder> holds the new product's product.txt and CHANGELOG.md. The bundles are copied
to <out>/payload under the new name, every name and version inside them changed to match, and the
description and notes are copied beside that folder. A format given with --without is left out.
--presets N adds N small preset files to the VST3 bundle, as plug-ins ship them.
"""

import argparse
import pathlib
import re
import shutil
import sys

FORMATS = {"vst3": ".vst3", "clap": ".clap", "lv2": ".lv2"}


def read_description(path):
    facts = {}
    for line in path.read_text(encoding="utf-8").splitlines():
        line = line.strip()
        if line and not line.startswith("#"):
            key, _, value = line.partition("=")
            facts[key.strip()] = value.strip()
    return facts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("payload", type=pathlib.Path)
    parser.add_argument("description", type=pathlib.Path)
    parser.add_argument("out", type=pathlib.Path)
    parser.add_argument("--without", action="append", default=[], choices=sorted(FORMATS))
    parser.add_argument("--presets", type=int, default=0)
    args = parser.parse_args()

    old = read_description(args.payload.parent / "product.txt")
    new = read_description(args.description / "product.txt")
    old_name, new_name = old["name"], new["name"]
    old_version, new_version = old["version"], new["version"]
    old_major, old_minor, old_micro = old_version.split(".")
    new_major, new_minor, new_micro = new_version.split(".")

    def retext(text):
        text = text.replace(old_name, new_name).replace(old_name.lower(), new_name.lower())
        text = text.replace(f'"{old_version}"', f'"{new_version}"')
        text = re.sub(rf"lv2:minorVersion {old_minor} ;", f"lv2:minorVersion {new_minor} ;", text)
        text = re.sub(rf"lv2:microVersion {old_micro} ;", f"lv2:microVersion {new_micro} ;", text)
        # Another product's VST3 classes are other classes: the last four bytes of each CID
        # spell the product, as the sample's do.
        return re.sub(r'("CID": "[0-9A-F]{24})[0-9A-F]{8}"',
                      lambda m: m.group(1) + new_name[:4].encode().hex().upper() + '"', text)

    payload = args.out / "payload"
    if args.out.exists():
        shutil.rmtree(args.out)
    payload.mkdir(parents=True)

    for format, extension in FORMATS.items():
        if format in args.without:
            continue
        source = args.payload / (old_name + extension)
        target = payload / (new_name + extension)
        if source.is_dir():
            shutil.copytree(source, target, symlinks=True)
            # Deepest first, so that a renamed folder's contents are renamed before it.
            for path in sorted(target.rglob("*"), key=lambda p: len(p.parts), reverse=True):
                if path.is_file() and path.suffix in (".ttl", ".json"):
                    path.write_text(retext(path.read_text(encoding="utf-8")), encoding="utf-8")
                if old_name in path.name:
                    path.rename(path.with_name(path.name.replace(old_name, new_name)))
        else:
            shutil.copy2(source, target)

    if args.presets:
        presets = payload / (new_name + ".vst3") / "Contents" / "Resources" / "Presets"
        presets.mkdir(parents=True)
        for i in range(1, args.presets + 1):
            (presets / f"{new_name} {i:03}.vstpreset").write_text(f"{new_name} preset {i}\n" * (i % 7 + 1))

    for name in ("product.txt", "CHANGELOG.md"):
        shutil.copy2(args.description / name, args.out / name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
