#!/usr/bin/env python3
"""A stand-in for a desktop editor: saves a file the ways real editors do, then exits.

Usage: fakeeditor.py MODE CONTENT FILE
  inplace   rewrites the file's bytes where they are (no truncation first, then cut to size)
  replace   writes a new file beside it and renames it over the old one
  truncate  empties the file, then writes it in two bursts
  sidefiles leaves swap, backup and lock files beside the file and never touches the file
  burst     a hundred in-place saves at once, the last one with CONTENT
"""

import os
import sys
import time


def write_in_place(path, data):
    fd = os.open(path, os.O_WRONLY)
    try:
        os.write(fd, data)
        os.ftruncate(fd, len(data))
    finally:
        os.close(fd)


def replace(path, data):
    folder, name = os.path.split(path)
    new = os.path.join(folder, ".goutputstream-" + name + "-XK3F9A")
    with open(new, "wb") as f:
        f.write(data)
    os.replace(new, path)


def truncate(path, data):
    with open(path, "wb") as f:
        half = len(data) // 2
        f.write(data[:half])
        f.flush()
        time.sleep(0.05)
        f.write(data[half:])


def side_files(path, _data):
    folder, name = os.path.split(path)
    for side in ("." + name + ".swp", name + "~", ".~lock." + name + "#", "4913", "#" + name + "#"):
        with open(os.path.join(folder, side), "wb") as f:
            f.write(b"side file of an editor\n")
    os.remove(os.path.join(folder, "4913"))


def burst(path, data):
    for n in range(99):
        write_in_place(path, data + b" draft %d" % n)
    write_in_place(path, data)


MODES = {"inplace": write_in_place, "replace": replace, "truncate": truncate,
         "sidefiles": side_files, "burst": burst}

if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in MODES:
        sys.exit(__doc__)
    MODES[sys.argv[1]](sys.argv[3], sys.argv[2].encode())
