#!/usr/bin/env bash
# cmake/SettleZip.py on archives Info-ZIP's zip packs as an ordinary user (CI runs as root): the
# same files packed twice, their access time moved in between as a read moves it, give two archives
# that differ, and the same bytes once settled, with owner 0/0, the access time equal to the
# entry's modification time, and the data intact.
set -u
export LC_ALL=C TZ=UTC0
settle=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/stage/Tavik.lv2"
head -c 200000 /dev/urandom >"$work/stage/Tavik.lv2/libTavik.so"
echo "@prefix lv2: <http://lv2plug.in/ns/lv2core#> ." >"$work/stage/Tavik.lv2/manifest.ttl"
touch -d @1700000000 "$work/stage/Tavik.lv2" "$work/stage/Tavik.lv2/libTavik.so" "$work/stage/Tavik.lv2/manifest.ttl"

as_user=()
if [ "$(id -u)" -eq 0 ]; then
    chown -R 65534:65534 "$work"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

pack()
{
    (cd "$work/stage" && "${as_user[@]}" zip -q "$work/$1" Tavik.lv2/ Tavik.lv2/manifest.ttl Tavik.lv2/libTavik.so)
}

# The 0x5455 and 0x7875 fields of each local header, as "name atime-equals-mtime uid gid".
fields()
{
    python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = 0
while data[at:at + 4] == b"PK\x03\x04":
    size, = struct.unpack_from("<I", data, at + 18)
    name_length, extra_length = struct.unpack_from("<HH", data, at + 26)
    name = data[at + 30:at + 30 + name_length].decode()
    extra = data[at + 30 + name_length:at + 30 + name_length + extra_length]
    times, owner, e = "no-timestamp", "no-owner", 0
    while e + 4 <= len(extra):
        field, length = struct.unpack_from("<HH", extra, e)
        body = extra[e + 4:e + 4 + length]
        if field == 0x5455 and body[0] & 3 == 3:
            mtime, atime = struct.unpack_from("<II", body, 1)
            times = "atime=mtime" if atime == mtime else "atime!=mtime"
        if field == 0x7875:
            uid = int.from_bytes(body[2:2 + body[1]], "little")
            gid = int.from_bytes(body[3 + body[1]:3 + body[1] + body[2 + body[1]]], "little")
            owner = "%d/%d" % (uid, gid)
        e += 4 + length
    print(name, times, owner)
    at += 30 + name_length + extra_length + size
PY
}

failed=0
fail() { echo "FAIL: $*"; failed=1; }

pack first.zip
touch -a -d @1700000999 "$work/stage/Tavik.lv2/libTavik.so"
pack second.zip
cmp -s "$work/first.zip" "$work/second.zip" && fail "the two packs are already the same; nothing to settle"
echo "before: $(fields "$work/second.zip" | paste -sd ';' -)"

for zip in first.zip second.zip; do
    python3 "$settle" "$work/$zip" || fail "$zip: SettleZip.py failed"
done
cmp "$work/first.zip" "$work/second.zip" && echo "  settled: the same bytes" || fail "the settled archives differ"

expected="Tavik.lv2/ atime=mtime 0/0
Tavik.lv2/manifest.ttl atime=mtime 0/0
Tavik.lv2/libTavik.so atime=mtime 0/0"
actual=$(fields "$work/second.zip")
[ "$actual" = "$expected" ] && echo "  owner 0/0, access time = modification time" \
    || fail "fields after settling:
$actual
expected:
$expected"

mkdir "$work/out"
unzip -q "$work/second.zip" -d "$work/out" || fail "the settled archive does not unpack"
cmp -s "$work/out/Tavik.lv2/libTavik.so" "$work/stage/Tavik.lv2/libTavik.so" || fail "the data changed"
mtime=$(stat -c %Y "$work/out/Tavik.lv2/libTavik.so")
[ "$mtime" = 1700000000 ] || fail "unpacked with time $mtime, expected 1700000000"

exit $failed
