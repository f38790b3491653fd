#!/usr/bin/python3
"""How long after its window is mapped the accessibility registry lists the installer, with its
window, to a screen reader: the time a reader started before the program waits before it can
speak the window.

Usage: registry_probe.py ROUNDS PROGRAM [ARGUMENTS...]

Runs on DISPLAY (a window manager on it, as on a desktop). Starts a session bus of its own and the
accessibility bus on it, as a desktop with a screen reader has them; then, ROUNDS times after one
warm-up, starts the program with a fresh home, notes when its top-level window (the window
manager's frame, or the window itself without one) is mapped, from the X server's map event, and
asks the registry until it lists the program with its frame, every 2 ms, on the same clock.
Prints one line per round, "ms=N", the second minus the first.
"""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
TIMEOUT = 60  # seconds, for each thing waited for on a busy machine
POLL = 0.002
ROLE_FRAME = 23


def fail(message):
    print("registry_probe: " + message, file=sys.stderr)
    sys.exit(1)


#==============================================================================
# Map events of the root's children, timed as they arrive.
class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


class XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class MapWatch(threading.Thread):
    def __init__(self):
        super().__init__(daemon=True)
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            fail("no X display")
        self.root = self.x.XDefaultRootWindow(self.display)
        self.x.XSelectInput(self.display, self.root, SUBSTRUCTURE_NOTIFY_MASK)
        self.x.XFlush(self.display)
        self.mapped = {}  # window: when it was last mapped
        self.lock = threading.Lock()

    def run(self):
        event = XEvent()
        while True:
            self.x.XNextEvent(self.display, ctypes.byref(event))
            now = time.monotonic()
            if event.type == MAP_NOTIFY:
                mapped = ctypes.cast(ctypes.byref(event), ctypes.POINTER(XMapEvent)).contents
                if not mapped.override_redirect:
                    with self.lock:
                        self.mapped[mapped.window] = now

    def mapped_at(self, window):
        with self.lock:
            return self.mapped.get(window)


def top_level_of(window):
    """The root's child holding the window: the window manager's frame, or the window itself."""
    while True:
        tree = subprocess.run(["xwininfo", "-tree", "-id", str(window)], capture_output=True, text=True).stdout
        parent = next((line for line in tree.splitlines() if "Parent window id:" in line), "")
        if "(the root window)" in parent or not parent:
            return window
        window = int(parent.split()[3], 16)


def client_window(pid):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^vk_installer$"],
                           capture_output=True, text=True).stdout.split()
    return int(found[0]) if found else None


#==============================================================================
# The registry, asked as a client asks it.
def call(bus, name, path, interface, member, arguments=None, reply="(a(so))", flags=Gio.DBusCallFlags.NONE):
    return bus.call_sync(name, path, interface, member, arguments, GLib.VariantType(reply), flags, 5000, None).unpack()[0]


def listed_with_window(bus, seen):
    """The application's bus name once the registry lists it and it lists a frame; else None."""
    for name, path in call(bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                           "org.a11y.atspi.Accessible", "GetChildren"):
        if name in seen or not name.startswith(":"):
            continue
        try:
            title = call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "Name")), "(v)")
            if title != "vk_installer":
                continue
            for child_name, child_path in call(bus, name, path, "org.a11y.atspi.Accessible", "GetChildren"):
                if call(bus, child_name, child_path, "org.a11y.atspi.Accessible", "GetRole", None, "(u)") == ROLE_FRAME:
                    return name
        except GLib.Error:
            continue  # an application that has gone, or one still starting
    return None


def start_buses(folder, started):
    """A session bus of the probe's own and the accessibility bus on it, their processes added to
    started as they start (ended by the caller, whatever happens); the accessibility bus's
    connection."""
    with open(os.path.join(folder, "address"), "w+") as address:
        daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=address,
                                  stderr=subprocess.DEVNULL)
        started.append(daemon)
        deadline = time.monotonic() + TIMEOUT
        while not open(address.name).read().strip():
            if time.monotonic() > deadline or daemon.poll() is not None:
                fail("the session bus did not start")
            time.sleep(0.01)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = open(address.name).read().strip()
    for variable in ("AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE"):
        os.environ.pop(variable, None)
    launcher = subprocess.Popen([LAUNCHER, "--launch-immediately"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started.append(launcher)
    session = Gio.DBusConnection.new_for_address_sync(
        os.environ["DBUS_SESSION_BUS_ADDRESS"],
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    deadline = time.monotonic() + TIMEOUT
    while True:
        try:
            # The launcher started here, not a second one started by the question.
            address = call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None, "(s)",
                           Gio.DBusCallFlags.NO_AUTO_START)
            accessibility = Gio.DBusConnection.new_for_address_sync(
                address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
            # The registry, started by this first question as a screen reader's starts it.
            call(accessibility, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                 "org.a11y.atspi.Accessible", "GetChildren")
            return accessibility
        except GLib.Error:
            if time.monotonic() > deadline:
                fail("the accessibility bus and its registry did not start")
            time.sleep(0.05)


def one_round(watch, accessibility, seen, command, folder):
    home = tempfile.mkdtemp(dir=folder)
    program = subprocess.Popen(command, env=dict(os.environ, HOME=home),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + TIMEOUT
        while (name := listed_with_window(accessibility, seen)) is None:
            if time.monotonic() > deadline or program.poll() is not None:
                fail("the registry did not list the program with its window")
            time.sleep(POLL)
        listed = time.monotonic()
        seen.add(name)

        # The program's own process: the command may be a wrapper that starts it.
        window = None
        while window is None and time.monotonic() < deadline:
            window = client_window(program.pid) or next(
                (w for pid in subprocess.run(["pgrep", "-P", str(program.pid)], capture_output=True, text=True).stdout.split()
                 if (w := client_window(int(pid)))), None)
        mapped = watch.mapped_at(top_level_of(window)) if window else None
        if mapped is None:
            fail("no map event of the program's window was seen")
        return (listed - mapped) * 1000
    finally:
        program.terminate()
        program.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    if len(sys.argv) < 3:
        fail("usage: registry_probe.py ROUNDS PROGRAM [ARGUMENTS...]")
    rounds, command = int(sys.argv[1]), sys.argv[2:]
    folder = tempfile.mkdtemp()
    started = []
    try:
        accessibility = start_buses(folder, started)
        watch = MapWatch()
        watch.start()
        seen = set()
        one_round(watch, accessibility, seen, command, folder)  # warm-up: the program read into memory
        for _ in range(rounds):
            print("ms=%.1f" % one_round(watch, accessibility, seen, command, folder), flush=True)
    finally:
        for process in reversed(started):
            process.terminate()
            process.wait()
        shutil.rmtree(folder, ignore_errors=True)


main()
