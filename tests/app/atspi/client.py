#!/usr/bin/python3
"""A screen reader's client library (pyatspi) against the running installer, on the bus the test
started: the window's controls with their roles, names and states, their extents against the
window's, and an install of VST3 by the check box's and INSTALL's actions alone.

Usage: client.py X Y SIZE   (the window's client area in screen pixels, from xwininfo)
"""
import subprocess
import sys
import time

import pyatspi

TIMEOUT = 60  # seconds, for each thing waited for on a busy machine


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def wait_for(what, check, timeout=TIMEOUT):
    deadline = time.time() + timeout
    while time.time() < deadline:
        result = check()
        if result:
            return result
        time.sleep(0.1)
    fail("gave up waiting for " + what)


def find_application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "vk_installer":
            return app
    return None


def states(obj):
    obj.clearCache()
    return {pyatspi.stateToString(s) for s in obj.getState().getStates()}


def refreshed(obj):
    obj.clearCache()
    return obj


def children(obj):
    obj.clearCache()
    return [child for child in obj]


x, y, size = (int(a) for a in sys.argv[1:4])
app = wait_for("the installer among the registry's applications", find_application)
windows = children(app)
if [w.getRoleName() for w in windows] != ["frame"] or windows[0].name != "vk_installer":
    fail("one frame named vk_installer expected, not %s" % [(w.getRoleName(), w.name) for w in windows])
frame = windows[0]
extents = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
# The framework keeps a window's place in whole units of its own: at a scale that is not whole,
# a pixel's difference from the screen's.
if max(abs(extents.x - x), abs(extents.y - y), abs(extents.width - size), abs(extents.height - size)) > 1:
    fail("the frame's extents %s are not the window's %s" % ((extents.x, extents.y, extents.width, extents.height), (x, y, size, size)))
if not {"active", "showing", "visible"} <= states(frame):
    fail("the frame is not active and showing: %s" % states(frame))

# Every control, in the order a reader walks them, with what it says of itself.
# The hint line is named by what it says, which the pointer changes: it is found by its role.
controls = {child.name if child.getRoleName() != "label" else "hint": child for child in children(frame)}
unit = size / 100
expected = [
    # role, name, description, bounds in units, states it must have, states it must not have
    ("check box", "VST3", "not installed", (4, 30), {"checkable", "focused"}, {"checked"}),
    ("check box", "CLAP", "not installed", (51, 30), {"checkable"}, {"checked", "focused"}),
    ("check box", "LV2", "not installed", (4, 42), {"checkable"}, {"checked"}),
    ("push button", "SELECT ALL", "Selects every format", (77, 22), set(), {"checkable"}),
    ("push button", "INSTALL", "Installs the selected formats; with Shift held, uninstalls them", (86, 73.5), set(), set()),
    ("push button", "EULA", "Click to read End-User License Agreement", (4, 74), set(), set()),
    ("push button", "MANUAL", "Click to open product manual in your web browser", (4, 79), set(), set()),
    ("push button", "WEBSITE", "Click to open product page on the Vornak website", (21, 74), set(), set()),
    ("push button", "SUPPORT", "Email and Discord support", (21, 79), set(), set()),
    ("push button", "SETTINGS", "Click to set the install folder for each format", (38, 74), set(), set()),
    ("push button", "CHANGES", "Click to view release notes", (38, 79), set(), set()),
    ("label", "hint", "What the control under the pointer or in focus does", (4, 90), {"read only"}, set()),
]
if set(controls) != {e[1] for e in expected}:
    fail("the controls are %s" % sorted(controls))
for role, name, description, (ux, uy), must, must_not in expected:
    obj = controls[name]
    have = states(obj)
    if obj.getRoleName() != role:
        fail("%s is a %s, not a %s" % (name, obj.getRoleName(), role))
    if description is not None and obj.description != description:
        fail("%s describes itself as %r" % (name, obj.description))
    if not ({"enabled", "sensitive", "showing", "visible", "focusable"} | must) <= have or have & must_not:
        fail("%s has the states %s" % (name, sorted(have)))
    if obj.parent != frame or obj.getIndexInParent() != children(frame).index(obj):
        fail("%s is not where its parent lists it" % name)
    box = obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if abs(box.x - (x + round(ux * unit))) > 1 or abs(box.y - (y + round(uy * unit))) > 1:
        fail("%s stands at %d,%d, not at %s units from the window's corner" % (name, box.x, box.y, (ux, uy)))
    at = frame.queryComponent().getAccessibleAtPoint(box.x + box.width // 2, box.y + box.height // 2, pyatspi.DESKTOP_COORDS)
    if at != obj:
        fail("the element at %s's middle is %r" % (name, at and at.name))
    print("  %s %r: %s" % (role, obj.name, " ".join(sorted(have))))

hint = refreshed(controls["hint"])
label = hint.queryText()
if label.getText(0, -1) != hint.name or label.characterCount != len(hint.name):
    fail("the hint line's text %r is not what it says, %r" % (label.getText(0, -1), hint.name))
# Each character in a box of its own, within the line's and left to right, and found again there.
if label.characterCount < 2:
    fail("the hint line says %r: too little to measure" % hint.name)
line = hint.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
boxes = [label.getCharacterExtents(i, pyatspi.DESKTOP_COORDS) for i in (0, label.characterCount - 1)]
inside = all(line.x <= b[0] and b[0] + b[2] <= line.x + line.width and line.y <= b[1] and b[1] + b[3] <= line.y + line.height
             for b in boxes)
if not inside or boxes[0][2] <= 0 or boxes[0][0] + boxes[0][2] > boxes[1][0]:
    fail("the hint line's first and last characters are at %s, the line at %s" % (boxes, (line.x, line.y, line.width, line.height)))
if label.getOffsetAtPoint(boxes[0][0] + boxes[0][2] // 2, boxes[0][1] + boxes[0][3] // 2, pyatspi.DESKTOP_COORDS) != 0:
    fail("the hint line's first character is not found at its box %s" % (boxes[0],))
print("  the hint line's characters: the first at %s, the last at %s" % tuple(boxes))

# INSTALL is named by its caption: UNINSTALL while Shift is held.
install = controls["INSTALL"]
subprocess.run(["xdotool", "keydown", "shift"], check=True)
try:
    wait_for("INSTALL to be named UNINSTALL with Shift held", lambda: refreshed(install).name == "UNINSTALL")
finally:
    subprocess.run(["xdotool", "keyup", "shift"], check=True)
wait_for("INSTALL to be named INSTALL again", lambda: refreshed(install).name == "INSTALL")
print("  INSTALL says UNINSTALL while Shift is held")

# A panel is a dialog holding its controls, closed by its close button's action.
controls["SETTINGS"].queryAction().doAction(0)
dialog = wait_for("the settings dialog", lambda: next((c for c in children(frame) if c.getRoleName() == "dialog"), None))
inside = {(c.getRoleName(), c.name) for c in children(dialog)}
if dialog.name != "SETTINGS" or ("push button", "Close") not in inside or ("push button", "Browse VST3") not in inside:
    fail("the settings dialog is %r holding %s" % (dialog.name, sorted(inside)))
close = next(c for c in children(dialog) if c.name == "Close")
if close.parent != dialog:
    fail("the close button is not the dialog's")
close.queryAction().doAction(0)
wait_for("the dialog to close", lambda: not any(c.getRoleName() == "dialog" for c in children(frame)))
print("  SETTINGS opens a dialog holding %d controls, closed by Close" % len(inside))

# VST3 by its action alone: checked, and then installed by INSTALL's.
vst3 = controls["VST3"]
action = vst3.queryAction()
if action.nActions < 1 or action.getName(0) != "click":
    fail("the check box's first action is %r" % (action.getName(0) if action.nActions else None))
action.doAction(0)
wait_for("VST3 to be checked", lambda: "checked" in states(vst3))
if "checked" in states(controls["CLAP"]):
    fail("CLAP was checked too")
print("  VST3 checked by its action")

controls["INSTALL"].queryAction().doAction(0)
outcome = wait_for("the pass's outcome to show",
                   lambda: next((c for c in children(frame) if c.getRoleName() == "notification"), None), timeout=180)
if outcome.name != "SUCCESS!" or "showing" not in states(outcome):
    fail("the pass ended with %r" % outcome.name)
if any(c.getRoleName() == "check box" for c in children(frame)):
    fail("the check boxes are still there after the pass")
print("  INSTALL by its action: %r" % outcome.name)
print("ok")
