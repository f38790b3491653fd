#!/bin/sh
# Checks moduleinfo.json: the writer's dialect (2-space indent, LF, a comma
# after every last member) and the content the product is known by.
# Usage: moduleinfo_test.sh <moduleinfo.json>    Exits 77 without python3.
command -v python3 >/dev/null 2>&1 || { echo "skipped: python3 not installed"; exit 77; }
exec python3 - "$1" <<'PY'
import json, re, sys

path = sys.argv[1]
raw = open(path, "rb").read()
fails = []

def fail(msg):
    fails.append(msg)

if b"\r" in raw:
    fail("CR line ends")
if not raw.endswith(b"\n"):
    fail("no final newline")
if b"\t" in raw:
    fail("tab characters")
text = raw.decode("utf-8")

# Indentation must follow nesting depth, two spaces a level.
depth = 0
for no, line in enumerate(text.splitlines(), 1):
    body = line.lstrip(" ")
    bare = re.sub(r'"(\\.|[^"\\])*"', '""', body)
    want = depth - (1 if bare[:1] in "}]" else 0)
    if len(line) - len(body) != 2 * want:
        fail(f"line {no}: indent {len(line) - len(body)}, expected {2 * want}")
    depth += bare.count("{") + bare.count("[") - bare.count("}") - bare.count("]")
if depth != 0:
    fail("brackets do not balance")

# Every non-empty object and array closes after a comma, as the writer emits.
prev = ""
for no, line in enumerate(text.splitlines(), 1):
    body = line.strip()
    if body[:1] in ("}", "]") and prev and prev[-1] not in "[{,":
        fail(f"line {no}: the member before '{body[0]}' has no comma")
    if body:
        prev = body

try:
    doc = json.loads(re.sub(r",(\s*[}\]])", r"\1", text))
except ValueError as e:
    print("FAIL: not JSON even without the trailing commas:", e)
    sys.exit(1)

def expect(cond, msg):
    if not cond:
        fail(msg)

expect(doc.get("Name") == "Tavik", "Name")
expect(doc.get("Version") == "1.4.0", "Version")
fi = doc.get("Factory Info", {})
expect(fi.get("Vendor") == "Vornak", "Factory Info / Vendor")
expect(fi.get("URL") == "https://vornak.example", "Factory Info / URL")
expect(fi.get("E-Mail") == "mailto:support@vornak.example", "Factory Info / E-Mail")
flags = fi.get("Flags", {})
expect(flags.get("Unicode") is True, "Flags / Unicode")
for k in ("Classes Discardable", "License Check", "Component Non Discardable"):
    expect(flags.get(k) is False, f"Flags / {k}")

classes = doc.get("Classes", [])
expect([c.get("Category") for c in classes] ==
       ["Audio Module Class", "Component Controller Class"], "class categories")
cids = [c.get("CID", "") for c in classes]
expect(all(re.fullmatch(r"[0-9A-F]{32}", c) for c in cids), "CIDs are 32 hex digits")
expect(len(set(cids)) == len(cids), "CIDs are distinct")
for c in classes:
    cat = c.get("Category")
    for key, val in (("Name", "Tavik"), ("Vendor", "Vornak"), ("Version", "1.4.0"),
                     ("SDKVersion", "VST 3.8.0"), ("Sub Categories", ["Fx", "Delay"]),
                     ("Class Flags", 0), ("Cardinality", 2147483647), ("Snapshots", [])):
        expect(c.get(key) == val, f"{cat} / {key}")

for f in fails:
    print("FAIL:", f)
sys.exit(1 if fails else 0)
PY
