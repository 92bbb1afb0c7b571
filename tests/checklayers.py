#!/usr/bin/env python3
"""Checks that the source folders depend one way only.

Every folder of src/core and src/app has a rank. A file may include the headers of its own
folder and of folders of a lower rank, never of another folder of the same rank or of a higher
one; includes of the project's headers name their folder ("queue/transferqueue.h"). App code
includes no libssh2 header, and sees a session only through its RemoteConnection: it includes
no header of the worker behind it and names the worker nowhere (so it connects to none of the
worker's signals). Each line that breaks this is printed and the exit status is 1.

Usage: checklayers.py [PROJECT_FOLDER]   (default: the folder above this script's)
"""

import pathlib
import re
import sys

# Lower first; the CMake libraries of src/core and src/app link the same way.
RANKS = {
    "core/base": 0,        # the shared vocabulary: requests, results, names as bytes, logging
    "core/local": 1,       # the local disk
    "core/logins": 1,      # remembered logins
    "core/texts": 2,       # every user text; how entries and progress are shown
    "core/ssh": 2,         # the SSH session: TCP, proxies, OpenSSH settings, host keys, sign-in
    "core/sftp": 3,        # remote files and folders
    "core/lists": 3,       # the lists' rows, their order and filter, without widgets
    "core/transfer": 4,    # moving files, one or a whole job
    "core/connection": 5,  # one connection on its own thread
    "core/queue": 6,       # the transfer queue
    "core/editing": 7,     # remote files edited in place: private copies, watching saves
    "core/sync": 7,        # comparing a local folder with a remote one and making them alike
    "app/lists": 8,
    "app/transfers": 8,
    "app/signin": 8,
    "app/sites": 8,
    "app/window": 9,
}

# Folders that may include only these others, whatever their rank.
ONLY_FROM = {
    "core/lists": {"core/base", "core/texts"},
}

QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# The worker that owns a session on its thread: the app speaks to RemoteConnection instead.
WORKER_HEADERS = {"connection/sshworker.h"}
WORKER_NAME = re.compile(r"\bSshWorker\b")
LIBSSH2_INCLUDE = re.compile(r"^\s*#\s*include\s+[<\"]libssh2")


def folder_of(path, src):
    """'core/queue' for src/core/queue/transferqueue.h; None outside a folder of src/core or src/app."""
    parts = path.relative_to(src).parts
    return "/".join(parts[:2]) if len(parts) == 3 else None


def header_folder(include, src):
    """The folder ('core/queue') of a folder-qualified project header, or None."""
    for top in ("core", "app"):
        if (src / top / include).is_file() and len(pathlib.PurePosixPath(include).parts) == 2:
            return top + "/" + pathlib.PurePosixPath(include).parts[0]
    return None


def problems_in(path, src):
    folder = folder_of(path, src)
    if folder not in RANKS:
        yield 0, f"lies outside the ranked folders ({', '.join(sorted(RANKS))})"
        return
    rank = RANKS[folder]
    lines = path.read_text(errors="replace").splitlines()
    for number, line in enumerate(lines, start=1):
        if folder.startswith("app/") and LIBSSH2_INCLUDE.match(line):
            yield number, "app code includes a libssh2 header"
        if folder.startswith("app/") and WORKER_NAME.search(line):
            yield number, "app code names the session's worker: use RemoteConnection and its signals"
        match = QUOTED_INCLUDE.match(line)
        if not match:
            continue
        include = match.group(1)
        if folder.startswith("app/") and include in WORKER_HEADERS:
            yield number, f'includes "{include}": the app sees a session through RemoteConnection only'
        included = header_folder(include, src)
        if included is None:
            if (path.parent / include).is_file():
                yield number, f'includes "{include}" without its folder'
            continue  # a generated header (ui_*.h, *.moc)
        if included != folder and folder in ONLY_FROM and included not in ONLY_FROM[folder]:
            yield number, (f'includes "{include}": {folder} may depend only on '
                           f"{', '.join(sorted(ONLY_FROM[folder]))}")
        elif included != folder and RANKS[included] >= rank:
            yield number, (f'includes "{include}": {folder} (rank {rank}) may not depend on '
                           f"{included} (rank {RANKS[included]})")


def main():
    project = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    src = project / "src"
    sources = sorted(p for top in ("core", "app") for p in (src / top).rglob("*") if p.suffix in (".h", ".cpp"))
    failures = 0
    for path in sources:
        for number, problem in problems_in(path, src):
            print(f"{path.relative_to(project)}:{number}: {problem}")
            failures += 1
    print(f"{len(sources)} files checked, {failures} against the order")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
