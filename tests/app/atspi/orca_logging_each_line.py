#!/usr/bin/python3
"""Runs the screen reader Orca with its arguments, its debug log (--debug-file) written line by
line: Orca buffers that file, and a test that waits for what it speaks must read each line when
it is written, not when the buffer fills."""
import builtins
import sys

ORCA = "/usr/bin/orca"
log = sys.argv[sys.argv.index("--debug-file") + 1]
real_open = builtins.open


def open_log_line_buffered(file, mode="r", *args, **kwargs):
    if file == log and "w" in mode:
        return real_open(file, mode, 1)
    return real_open(file, mode, *args, **kwargs)


builtins.open = open_log_line_buffered
sys.argv[0] = ORCA
with real_open(ORCA) as source:
    code = compile(source.read(), ORCA, "exec")
exec(code, {"__name__": "__main__", "__file__": ORCA})
