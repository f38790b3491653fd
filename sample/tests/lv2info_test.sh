#!/bin/sh
# Loads the bundle with the stock LV2 host tools: they must read it cleanly
# (exit 0, nothing on stderr) and see what the bundle means to declare.
# Usage: lv2info_test.sh <payload dir>       Exits 77 without lv2info/lv2ls.
payload=$1
uri=https://vornak.example/plugins/tavik
for tool in lv2info lv2ls; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool not installed"; exit 77; }
done
[ -d "$payload/Tavik.lv2" ] || { echo "FAIL: no $payload/Tavik.lv2" >&2; exit 1; }

tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

# The tools treat every entry of an LV2_PATH folder as a bundle, so the
# payload's VST3 and CLAP siblings would be reported; give them the LV2
# bundle alone, as it sits once installed.
mkdir "$tmp/lv2" && cp -R "$payload/Tavik.lv2" "$tmp/lv2/" || exit 1

run() { # name, command...
  name=$1; shift
  LV2_PATH="$tmp/lv2" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err"
  rc=$?
  [ "$rc" -eq 0 ] || fail "$* exited with $rc"
  if [ -s "$tmp/$name.err" ]; then
    fail "$* wrote to stderr:"
    cat "$tmp/$name.err" >&2
  fi
}

run ls lv2ls
[ "$(cat "$tmp/ls.out")" = "$uri" ] || fail "lv2ls lists: $(cat "$tmp/ls.out")"

run info lv2info "$uri"
sed -n 1,12p "$tmp/info.out"
expect() { # pattern (extended regex), what
  grep -Eq "$1" "$tmp/info.out" || fail "lv2info shows no $2"
}
expect "^[[:space:]]*Name:[[:space:]]+Tavik$" "name Tavik"
expect "^[[:space:]]*Author:[[:space:]]+Vornak$" "author Vornak"
expect "Binary:[[:space:]]+file://.*/Tavik\.lv2/libTavik\.so$" "binary libTavik.so"
expect "^[[:space:]]+$uri#ui$" "UI"
expect "Class:[[:space:]]+http://lv2plug\.in/ns/extensions/ui#X11UI$" "X11 UI class"
expect "^[[:space:]]+Default$" "Default preset"
expect "Optional Features:.*hardRTCapable" "hard real-time feature"
for sym in in_l in_r out_l out_r delay feedback mix; do
  expect "Symbol:[[:space:]]+$sym$" "port $sym"
done
[ "$(grep -c '^[[:space:]]*Port [0-9]*:' "$tmp/info.out")" -eq 7 ] \
  || fail "lv2info does not show exactly 7 ports"

# With the installed LV2 vocabularies the delay class is recognised.
if [ -d /usr/lib/lv2/core.lv2 ]; then
  LV2_PATH="$tmp/lv2:/usr/lib/lv2" lv2info "$uri" >"$tmp/full.out" 2>/dev/null
  grep -Eq "^[[:space:]]*Class:[[:space:]]+Delay Plugin$" "$tmp/full.out" \
    || fail "lv2info does not class the plug-in as a delay"
fi

[ "$fails" -eq 0 ] || exit 1
echo "lv2info ok"
