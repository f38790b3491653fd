#!/bin/sh
# Validates the bundle's Turtle against the installed LV2 vocabularies.
# Usage: ttl_validate_test.sh <Tavik.lv2 dir>
# Exits 77 without lv2_validate (lv2-dev) and sord_validate (sordi).
bundle=$1
for tool in lv2_validate sord_validate; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool not installed"; exit 77; }
done
out=$(lv2_validate "$bundle/manifest.ttl" "$bundle/dsp.ttl" "$bundle/ui.ttl" 2>&1)
rc=$?
# lv2_validate itself notes a vocabulary file Debian does not ship; that line
# is not about this bundle.
report=$(printf '%s\n' "$out" | grep -v '^Skipping file ')
printf '%s\n' "$report"
[ "$rc" -eq 0 ] || { echo "FAIL: lv2_validate exited with $rc" >&2; exit 1; }
printf '%s\n' "$report" | grep -Eq '^Found 0 errors ' ||
  { echo "FAIL: lv2_validate did not report 0 errors" >&2; exit 1; }
if printf '%s\n' "$report" | grep -Ev '^Found 0 errors ' | grep -Eiq 'error|warn'; then
  echo "FAIL: lv2_validate reported problems" >&2
  exit 1
fi
echo "Turtle ok"
