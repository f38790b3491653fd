#!/usr/bin/env bash
# An update of every format traced at its file system calls: each file and folder of a staged
# bundle is flushed to the disk before the rename that puts the bundle in place, so that a power
# cut after the swap cannot leave a bundle of empty files where the old one was. A bundle of many
# files may be flushed by one syncfs of its work folder's file system instead, which takes only
# what was written before it: every staged file must have been closed by then.
# Usage: flush_before_swap.sh <vk_installer> <folder of the packed archives>
. "$(dirname "$0")/lib.sh"
vk_command_line_test "$1"
archives=$2
vk_require_strace
vk_use_archives "$archives"

# The formats the product ships: VST3 and LV2 over an older copy (swapped in one exchange), CLAP
# into an empty folder (a rename).
shipped=() older=()
for f in vst3 clap lv2; do
    [ -s "$archives/$f.zip" ] || continue
    shipped+=("$f")
    [ "$f" = clap ] || older+=("$f")
done
vk_make_home --old "$(IFS=,; echo "${older[*]}")"

log="$VK_ARTIFACTS/$VK_TEST_NAME-strace.log"
HOME=$VK_HOME strace -f -y -s 4096 -qq -o "$log" -e trace=fsync,fdatasync,syncfs,close,rename,renameat2 \
    "$app" --install all --quiet >"$VK_ARTIFACTS/$VK_TEST_NAME-app.log" 2>&1
rc=$?
vk_expect "exit status" 0 "$rc"

python3 - "$log" "$VK_HOME" "$archives" "$product" "${shipped[*]}" <<'PY' || vk_fail "a staged entry was not on the disk before its swap (trace: $log)"
import os, re, stat, sys, zipfile

log, home, archives, product, shipped = sys.argv[1:6]
lines = open(log).read().splitlines()

# Calls that returned 0, with where their descriptor led; a call another thread interrupted in
# the trace ends on its "resumed" line.
synced = []   # (line index, path) of fsync and fdatasync
whole = []    # (line index, path) of syncfs
closed = {}   # path -> line index of its last close
pending = {}  # pid -> (call, path)
swaps = []    # (line index, from, to, call)

def ended(i, call, path):
    if call == "close":
        closed[path] = i
    elif call == "syncfs":
        whole.append((i, path))
    else:
        synced.append((i, path))

for i, line in enumerate(lines):
    m = re.match(r'(\d+)\s+(fsync|fdatasync|syncfs|close)\(\d+<(.*)>\)\s+= 0', line)
    if m:
        ended(i, m.group(2), m.group(3))
        continue
    m = re.match(r'(\d+)\s+(fsync|fdatasync|syncfs|close)\(\d+<(.*)> <unfinished', line)
    if m:
        pending[m.group(1)] = (m.group(2), m.group(3))
        continue
    m = re.match(r'(\d+)\s+<\.\.\. (fsync|fdatasync|syncfs|close) resumed>\)\s+= 0', line)
    if m and m.group(1) in pending:
        ended(i, *pending.pop(m.group(1)))
        continue
    m = re.match(r'(\d+)\s+(rename|renameat2)\((?:AT_FDCWD(?:<[^>]*>)?, )?"([^"]*)", (?:AT_FDCWD(?:<[^>]*>)?, )?"([^"]*)"(.*)', line)
    if m:
        swaps.append((i, m.group(3), m.group(4), m.group(2) + (" RENAME_EXCHANGE" if "RENAME_EXCHANGE" in m.group(5) else "")))

failed = False
for fmt in shipped.split():
    bundle = f"{home}/.{fmt}/{product}.{fmt}"
    swap = [s for s in swaps if s[2] == bundle and re.search(rf"/\.{re.escape(product)}\.{fmt}\.vk-work[^/]*/new$", s[1])]
    if len(swap) != 1:
        print(f"{product}.{fmt}: expected one swap into {bundle}, found {len(swap)}")
        failed = True
        continue
    at, staged, _, call = swap[0]

    # Every entry of the archive, at its staged path; links are not flushed (they cannot be opened).
    expected, files = set(), set()
    for info in zipfile.ZipFile(f"{archives}/{fmt}.zip").infolist():
        if stat.S_ISLNK(info.external_attr >> 16):
            continue
        path = staged + info.filename.rstrip("/")[len(f"{product}.{fmt}"):]
        expected.add(path)
        if not info.is_dir():
            files.add(path)

    before = {path for i, path in synced if i < at}
    missing = sorted(expected - before)
    last_close = max((closed.get(path, len(lines)) for path in files), default=-1)
    by_syncfs = [i for i, path in whole if last_close < i < at and path == os.path.dirname(staged)]
    if not missing:
        print(f"  {product}.{fmt}: {len(expected)} staged files and folders flushed, then {call}")
    elif by_syncfs:
        print(f"  {product}.{fmt}: {len(expected)} staged files and folders flushed by one syncfs"
              f" after the last file was closed, then {call}")
    else:
        print(f"{product}.{fmt}: not flushed before the swap ({call}): " + ", ".join(missing))
        failed = True

sys.exit(1 if failed else 0)
PY

# The swap brought the new bundles in whole, the older copies' extra files gone.
for f in "${shipped[@]}"; do
    vk_expect_whole "$home/.$f" "$f"
done
echo "ok"
