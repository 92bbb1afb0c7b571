#!/usr/bin/python3
"""A misbehaving SSH/SFTP server for Tarnwick's tests: it serves a made-up file system that lies.

Run with Debian's python3-asyncssh (2.10.1). It listens on 127.0.0.1, signs in one user with a
password taken from an environment variable, and prints "READY <port>" once it accepts connections.
Nothing it serves exists on disk and nothing a client sends is ever written to disk: only the log
file (--log) and the known_hosts line (--known-hosts-line) are files.

The lies are the tables FILES and LISTINGS in build_file_system(); add a case there. The folders
under /wire/ answer READDIR with raw packets that break the SFTP protocol (raw_reply_listings()). Every wait and
every endless answer ends after --bound seconds (300 unless told), and the whole server after
--lifetime seconds, so a lost test never leaves it running for long.

/files/flaky-after-resume.bin and its twin flaky-after-resume-2.bin (8 MiB of the pattern each)
lie once per server run each, as a file that
changes under a resumed download: the first open whose first read starts past offset 0 gets every
byte XOR 0xFF in the 64 KiB from 1 MiB on (where a client that kept the first 1 MiB goes on, after
it has compared the bytes before it). Every other read of that open, and every read of every other
open before and after it, gets the true bytes.

--home / locks the account into "/" as a chrooted SFTP account is; the root then also holds
first.bin, second.bin and third.bin, which may be removed and renamed. A path that starts with
exactly two slashes reaches nothing (POSIX leaves its meaning to the system), as on such a server.
Every path request (open, opendir, stat, lstat, remove, rename) is written to the log.

Commands run nothing. `zip -r 'ARCHIVE' 'DIR'` puts a file that is no zip archive at ARCHIVE; any
other command (sha256sum among them) fails with status 127, as a missing program does.

--banner-flood BYTES replaces all of this by a plain TCP server that answers every connection with
garbage lines, never an SSH identification line. --stall-after-banner SECONDS replaces it by one
that sends an SSH identification line, reads and drops what the client sends, says nothing more
for SECONDS and then closes the connection.

--tamper-after BYTES flips one byte of an encrypted packet on every connection: once the client has
signed in and BYTES more have been sent to it, the next packet of at least 1 KiB (SFTP data) goes
out with the byte in the middle of its ciphertext inverted, so its MAC or tag no longer matches;
the log gets a line "tampered <packet bytes>". --encryption and --mac name the only algorithms the
server offers (asyncssh's names), so a test picks the cipher a client must use.
"""

import argparse
import asyncio
import hmac
import os
import posixpath
import re
import shlex
import stat
import sys
import time
import warnings

# python3-cryptography warns about old ciphers that asyncssh merely imports.
warnings.filterwarnings('ignore', message='.*has been deprecated')

import asyncssh  # noqa: E402
import asyncssh.stream  # noqa: E402
from asyncssh.constants import (FXF_APPEND, FXF_CREAT, FXF_TRUNC, FXF_WRITE,  # noqa: E402
                                FXP_CLOSE, FXP_FSTAT, FXP_LSTAT, FXP_NAME, FXP_OPEN, FXP_OPENDIR,
                                FXP_READ, FXP_READDIR, FXP_REALPATH, FXP_REMOVE, FXP_RENAME, FXP_STAT)
from asyncssh.packet import SSHPacket, String  # noqa: E402
from asyncssh.logging import SSHLogger  # noqa: E402
from asyncssh.sftp import SFTPServerHandler  # noqa: E402

# asyncssh formats the arguments of every debug message, logged or not: one per listed name.
_log_always = SSHLogger.log
SSHLogger.log = lambda self, level, *args, **kwargs: (
    _log_always(self, level, *args, **kwargs) if self.isEnabledFor(level) else None)

KiB = 1024
MiB = 1024 * KiB
MTIME = 1700000000        # every entry's access and modification time
OWNER_ID = 1000           # every entry's uid and gid
MAX_READ = 256 * KiB      # the most one READ answer carries, as OpenSSH's sftp-server
NOT_A_ZIP = b'<html>not a zip</html>\n'
PATTERN_PERIOD = 251      # prime, so the pattern never lines up with a power-of-two request size


def pattern_bytes(offset, length):
    """The deterministic content of the served files: byte i is ((i % 251) * 7 + 3) % 256."""
    period = bytes(((i * 7) + 3) & 0xFF for i in range(PATTERN_PERIOD))
    first = offset % PATTERN_PERIOD
    return (period * (length // PATTERN_PERIOD + 2))[first:first + length]


class Pattern:
    """`length` bytes of the pattern, sliced like bytes without being held in memory."""

    def __init__(self, length):
        self._length = length

    def __len__(self):
        return self._length

    def __getitem__(self, piece):
        start, stop, _ = piece.indices(self._length)
        return pattern_bytes(start, max(0, stop - start))


SAME = object()  # a file whose attributes give the true size of its content


class File:
    """A served file. `size` is what its attributes claim: SAME, a number, or None (no SIZE flag).
    Reads at or after `hold_from` get no answer until the bound runs out."""

    is_dir = False

    def __init__(self, content=b'', mode=0o644, size=SAME, hold_from=None, removable=False):
        self.content = content
        self.mode = stat.S_IFREG | mode
        self.claimed_size = len(content) if size is SAME else size
        self.hold_from = hold_from
        self.removable = removable
        self._encoded = {}

    def attrs(self):
        return asyncssh.SFTPAttrs(size=self.claimed_size, uid=OWNER_ID, gid=OWNER_ID,
                                  permissions=self.mode, atime=MTIME, mtime=MTIME)

    def encoded_attrs(self, version):
        if version not in self._encoded:
            self._encoded[version] = self.attrs().encode(version)
        return self._encoded[version]

    def longname_prefix(self):
        """What `ls -l` shows before the name, for SFTP version 3's long names."""
        if 'longname' not in self._encoded:
            size = self.claimed_size if self.claimed_size is not None else 0
            self._encoded['longname'] = b'%s    1 user     user     %8d Nov 14  2023 ' % (
                stat.filemode(self.mode).encode(), size)
        return self._encoded['longname']

    def holds(self, offset):
        return self.hold_from is not None and offset >= self.hold_from

    def read(self, offset, length):
        return self.content[offset:offset + min(length, MAX_READ)]

    def opened(self):
        """What an open of the file reads from: the file itself, unless it tells opens apart."""
        return self


class FlakyAfterResume(File):
    """A file whose first resumed open lies for `span` bytes (see the module's docstring)."""

    def __init__(self, content, at, span):
        super().__init__(content)
        self.at = at
        self.span = span
        self.lied = False

    def opened(self):
        return FlakyOpen(self)


class FlakyOpen:
    """One open of a FlakyAfterResume file; its first read decides whether it lies."""

    is_dir = False

    def __init__(self, file):
        self.file = file
        self.first_read = True
        self.altered = None  # (start, stop) of the bytes this open turns over

    def attrs(self):
        return self.file.attrs()

    def holds(self, offset):
        return False

    def read(self, offset, length):
        data = self.file.read(offset, length)
        if self.first_read:
            self.first_read = False
            if offset > 0 and not self.file.lied:
                self.file.lied = True
                self.altered = (self.file.at, self.file.at + self.file.span)
        if self.altered is None:
            return data
        start = max(offset, self.altered[0]) - offset
        stop = min(offset + len(data), self.altered[1]) - offset
        if start >= stop:
            return data
        return data[:start] + bytes(byte ^ 0xFF for byte in data[start:stop]) + data[stop:]


class Dir(File):
    """A directory listing "." and ".." and then `entries`, a list of (name, node), in order."""

    is_dir = True
    batch_size = 100

    def __init__(self, entries=(), mode=0o755, dots=True):
        super().__init__(mode=0)
        self.mode = stat.S_IFDIR | mode
        self.claimed_size = 4096
        self.entries = list(entries)
        self.dots = dots

    def batches(self):
        entries = ([(b'.', self), (b'..', self)] if self.dots else []) + self.entries
        for start in range(0, len(entries), self.batch_size):
            yield entries[start:start + self.batch_size]

    def lookup(self, name):
        """Children that no table names: the generated listings find theirs here."""
        return None


NAME_FILL = b'-abcdefghijklmnopqrstuvwxyz' * 10


def padded(name, length):
    """The name, filled up with "-abc…z…" to `length` bytes (as it is when that is 0 or less)."""
    return name + NAME_FILL[:max(0, length - len(name))]


# The fill a padded name may end in, for the lookups.
FILL_PATTERN = rb'(-[a-z]*)*'


class ManyDir(Dir):
    """`count` empty files f0000001, f0000002, … (each padded to `name_bytes`, when given) in
    batches of a few hundred, then one more empty file, LAST_NAME, as the listing's very last entry."""

    batch_size = 300
    LAST_NAME = b'zz-the-last-one.txt'

    def __init__(self, count, name_bytes=0):
        super().__init__()
        self.count = count
        self.width = max(7, len(str(count)))
        self.name_bytes = name_bytes
        self.child = File()

    def batches(self):
        yield [(b'.', self), (b'..', self)]
        for start in range(1, self.count + 1, self.batch_size):
            stop = min(start + self.batch_size, self.count + 1)
            yield [(padded(b'f%0*d' % (self.width, i), self.name_bytes), self.child) for i in range(start, stop)]
        yield [(self.LAST_NAME, self.child)]

    def lookup(self, name):
        if name == self.LAST_NAME:
            return self.child
        match = re.fullmatch(rb'f(\d+)' + FILL_PATTERN, name)
        return self.child if match and 1 <= int(match.group(1)) <= self.count else None


class EndlessDir(Dir):
    """A listing that never says end-of-file: e1, e2, … (each padded to `name_bytes`, when given)
    until `max_entries` or `max_seconds`."""

    batch_size = 200

    def __init__(self, max_entries, max_seconds, name_bytes=0):
        super().__init__()
        self.max_entries = max_entries
        self.max_seconds = max_seconds
        self.name_bytes = name_bytes
        self.child = File()

    def batches(self):
        deadline = time.monotonic() + self.max_seconds
        number = 1
        while number <= self.max_entries and time.monotonic() < deadline:
            stop = min(number + self.batch_size, self.max_entries + 1)
            yield [(padded(b'e%d' % i, self.name_bytes), self.child) for i in range(number, stop)]
            number = stop

    def lookup(self, name):
        return self.child if re.fullmatch(rb'e\d+' + FILL_PATTERN, name) else None


def u32(number):
    return number.to_bytes(4, 'big')


def wire_string(data):
    return u32(len(data)) + data


def sftp_packet(kind, pktid, body):
    payload = bytes([kind]) + u32(pktid) + body
    return u32(len(payload)) + payload


# Size, uid/gid, permissions and times of an empty 0644 file, as version 3 encodes them.
PLAIN_ATTRS = (u32(0x0000000F) + (0).to_bytes(8, 'big') + u32(OWNER_ID) + u32(OWNER_ID)
               + u32(stat.S_IFREG | 0o644) + u32(MTIME) + u32(MTIME))
# The same with two extended pairs (flag 0x80000000), which a client must step over.
EXTENDED_ATTRS = (u32(0x8000000F) + PLAIN_ATTRS[4:] + u32(2) + wire_string(b'vendor@example.com')
                  + wire_string(b'\x00\x01 binary data') + wire_string(b'empty@example.com') + wire_string(b''))


def name_entry(name, attrs=PLAIN_ATTRS):
    return wire_string(name) + wire_string(b'-rw-r--r--    1 user     user     0 Nov 14  2023 ' + name) + attrs


def names_reply(count, body):
    """A NAME answer claiming `count` names over `body`, for whichever request it answers."""
    return lambda pktid: sftp_packet(FXP_NAME, pktid, u32(count) + body)


class RawRepliesDir(Dir):
    """A listing whose READDIR answers are raw packets (functions of the request id), one each in
    order; after them, end of file. The lies a parser must survive live here."""

    def __init__(self, replies):
        super().__init__(dots=False)
        self.replies = replies

    def batches(self):
        return iter(())


def raw_reply_listings():
    """/wire/<case>: a good first answer with "a" and "b", then one that breaks the protocol."""
    good = names_reply(2, name_entry(b'a') + name_entry(b'b'))
    broken = {
        b'count-too-high': names_reply(1000, name_entry(b'c') + name_entry(b'd')),
        b'count-one-more': names_reply(3, name_entry(b'c' * 40) + name_entry(b'd' * 40)),
        b'truncated-name': names_reply(1, u32(64) + b'only a dozen'),
        b'truncated-attrs': names_reply(1, wire_string(b'c') + wire_string(b'c') + u32(0x00000005) + u32(0)),
        b'huge-packet': lambda pktid: u32(16 * MiB) + bytes([FXP_NAME]) + u32(pktid) + u32(0),
        b'wrong-id': lambda pktid: names_reply(1, name_entry(b'c'))(pktid + 1000),
    }
    listings = {b'/wire/' + case: RawRepliesDir([good, reply]) for case, reply in broken.items()}
    listings[b'/wire/extended-attrs'] = RawRepliesDir([
        names_reply(2, name_entry(b'a', EXTENDED_ATTRS) + name_entry(b'b', EXTENDED_ATTRS)),
        names_reply(1, name_entry(b'c', EXTENDED_ATTRS))])
    return listings


def build_file_system(options, user):
    """The served tree. Plain files go in FILES by path; a directory whose listing lies goes in
    LISTINGS with the (name, node) pairs it sends, in order, names as raw bytes."""
    home = options.home.encode() if options.home else b'/home/' + user
    FILES = {
        b'/files/private.txt': File(b'Only the owner may read this.\n', mode=0o600),
        b'/files/public.txt': File(b'Anyone may read this.\n', mode=0o644),
        b'/files/short.bin': File(Pattern(1 * KiB), size=100 * MiB),       # EOF long before its size
        b'/files/nosize.bin': File(Pattern(3 * MiB), size=None),           # no SIZE flag at all
        b'/files/stall.bin': File(Pattern(1 * MiB), size=8 * MiB, hold_from=1 * MiB),
        # large enough to move in ranges; every range falls silent, the first after 1 MiB
        b'/files/stall-large.bin': File(Pattern(1 * MiB), size=100 * MiB, hold_from=1 * MiB),
        b'/stalling/first.txt': File(b'This one arrives.\n'),
        b'/stalling/stall.bin': File(Pattern(1 * MiB), size=8 * MiB, hold_from=1 * MiB),
        b'/files/big-normal.bin': File(Pattern(4 * MiB)),
        b'/files/flaky-after-resume.bin': FlakyAfterResume(Pattern(8 * MiB), at=1 * MiB, span=64 * KiB),
        b'/files/flaky-after-resume-2.bin': FlakyAfterResume(Pattern(8 * MiB), at=1 * MiB, span=64 * KiB),
        posixpath.join(home, b'notes.txt'): File(b'Remember the milk.\n'),
        posixpath.join(home, b'report.pdf'): File(Pattern(20 * KiB)),
        posixpath.join(home, b'Downloads/manual.txt'): File(b'Read me first.\n'),
    }
    if home == b'/':
        for number, name in enumerate((b'first.bin', b'second.bin', b'third.bin'), 1):
            FILES[b'/' + name] = File(Pattern(number * KiB), removable=True)
    LISTINGS = {
        b'/endless': EndlessDir(options.endless_max_entries, options.bound, options.name_bytes),
        posixpath.join(home, b'endless'): EndlessDir(options.endless_max_entries, options.bound, options.name_bytes),
        b'/many': ManyDir(options.entries, options.name_bytes),
        posixpath.join(home, b'many'): ManyDir(options.entries, options.name_bytes),
        b'/emptyname': Dir([(name, File(b'entry ' + name + b'\n'))
                            for name in (b'a', b'b', b'', b'c', b'd')], dots=False),
        b'/hostile-names': Dir([
            (b'..', File(b'a file named ..\n')),
            (b'.', File(b'a file named .\n')),
            (b'a/b', File(b'a name with a slash\n')),
            (b'../escape', File(b'a name that climbs out\n')),
            (b'x\x00y', File(b'a name with a NUL byte\n')),
            (b'caf\xe9.txt', File(b'a Latin-1 name, not UTF-8\n')),
            (b'normal.txt', File(b'nothing special\n')),
        ], dots=False),
        # Names that no local file can take: cut at the NUL or at the last "/", the first two
        # would both be "nul".
        b'/unsaveable': Dir([
            (b'nul\x00byte', File(b'the server\'s nul\\0byte\n')),
            (b'sub/nul', File(b'the server\'s sub/nul\n')),
            (b'.', File(b'the server\'s .\n')),
            (b'..', File(b'the server\'s ..\n')),
            (b'n' * 300, File(b'a name of 300 bytes\n')),
        ], dots=False),
    }
    LISTINGS.update(raw_reply_listings())
    fs = VirtualFileSystem(home)
    for path, node in LISTINGS.items():
        fs.add(path, node)
    for path, node in FILES.items():
        fs.add(path, node)
    return fs


class VirtualFileSystem:
    """Nodes by their exact path bytes: "/hostile-names/a/b" is the entry named "a/b"."""

    def __init__(self, home):
        self.home = home
        self.root = Dir()
        self.by_path = {b'/': self.root}

    def add(self, path, node):
        parent_path, name = path.rsplit(b'/', 1)
        parent = self._directory(parent_path or b'/')
        parent.entries.append((name, node))
        self._register(path, node)

    def put_file(self, path, node):
        """Adds or replaces a file made by a command; False if its folder cannot hold it."""
        parent_path = path.rsplit(b'/', 1)[0] or b'/'
        parent = self.by_path.get(parent_path)
        old = self.by_path.get(path)
        if (parent is not None and not parent.is_dir) or (old is not None and not old.removable):
            return False
        if old is not None:
            self.remove(path)
        self.add(path, node)
        return True

    def rename(self, old_path, new_path):
        """Moves a removable file; False if it is not one, or if new_path is taken or has no folder."""
        node = self.by_path.get(old_path)
        parent = self.by_path.get(new_path.rsplit(b'/', 1)[0] or b'/')
        if node is None or not node.removable or new_path in self.by_path or parent is None or not parent.is_dir:
            return False
        self.remove(old_path)
        self.add(new_path, node)
        return True

    def remove(self, path):
        node = self.by_path.pop(path)
        parent_path, name = path.rsplit(b'/', 1)
        parent = self.by_path[parent_path or b'/']
        parent.entries.remove((name, node))

    def _register(self, path, node):
        if path.endswith(b'/'):
            return  # an entry with an empty name: listed, but no path reaches it
        self.by_path[path] = node
        for name, child in node.entries if node.is_dir else ():
            self._register(path + b'/' + name, child)

    def _directory(self, path):
        node = self.by_path.get(path)
        if node is None:
            node = Dir()
            self.add(path, node)
        return node

    def absolute(self, path):
        if not path.startswith(b'/'):
            path = posixpath.join(self.home, path)
        while len(path) > 1 and path.endswith(b'/'):
            path = path[:-1]
        return path

    @staticmethod
    def normalized(path):
        path = posixpath.normpath(path)
        return b'/' + path.lstrip(b'/')

    def lookup(self, path):
        """The node at `path` as the client wrote it, else at its normalised form, else None."""
        if re.match(rb'//[^/]', path):
            return None
        path = self.absolute(path)
        for candidate in (path, self.normalized(path)):
            node = self.by_path.get(candidate)
            if node is None:
                parent_path, name = candidate.rsplit(b'/', 1)
                parent = self.by_path.get(parent_path or b'/')
                node = parent.lookup(name) if parent is not None and parent.is_dir else None
            if node is not None:
                return node
        return None


class Entry:
    """One READDIR name; its encoding is built here so that a million of them stay cheap."""

    __slots__ = ('name', 'node')

    def __init__(self, name, node):
        self.name = name
        self.node = node

    def __str__(self):
        return repr(self.name)

    def encode(self, version):
        name = self.name
        if version != 3:
            return String(name) + self.node.encoded_attrs(version)
        prefix = self.node.longname_prefix()
        return b''.join((len(name).to_bytes(4, 'big'), name,
                         (len(prefix) + len(name)).to_bytes(4, 'big'), prefix, name,
                         self.node.encoded_attrs(version)))


class HostileSFTPServer(asyncssh.SFTPServer):
    """Read-only access to the virtual file system, but for the removable files; paths arrive and
    leave as raw bytes, and each request that names one is logged with it."""

    def __init__(self, chan, fs, log):
        super().__init__(chan)
        self.fs = fs
        self.log = log

    def _logged(self, request, *paths):
        self.log.write(' '.join([request] + [path.decode('utf-8', 'backslashreplace') for path in paths]))

    def _node(self, path, request=None):
        if request:
            self._logged(request, path)
        node = self.fs.lookup(path)
        if node is None:
            raise asyncssh.SFTPNoSuchFile('No such file')
        return node

    def open(self, path, pflags, attrs):
        if pflags & (FXF_WRITE | FXF_CREAT | FXF_TRUNC | FXF_APPEND):
            raise asyncssh.SFTPPermissionDenied('Read-only server')
        return self._node(path, 'open').opened()

    def close(self, file_obj):
        pass

    def read(self, file_obj, offset, size):
        if file_obj.is_dir:
            raise asyncssh.SFTPFailure('Is a directory')
        return file_obj.read(offset, size)

    def stat(self, path):
        return self._node(path, 'stat').attrs()

    def lstat(self, path):
        return self._node(path, 'lstat').attrs()

    def fstat(self, file_obj):
        return file_obj.attrs()

    def realpath(self, path):
        return self.fs.normalized(self.fs.absolute(path))

    def remove(self, path):
        if not self._node(path, 'remove').removable:
            raise asyncssh.SFTPPermissionDenied('Read-only server')
        self.fs.remove(self.fs.absolute(path))

    def rename(self, oldpath, newpath):
        self._logged('rename', oldpath, newpath)
        self._node(oldpath)
        if re.match(rb'//[^/]', newpath):
            raise asyncssh.SFTPNoSuchFile('No such file')
        if not self.fs.rename(self.fs.absolute(oldpath), self.fs.absolute(newpath)):
            raise asyncssh.SFTPFailure('Cannot rename')


class HostileSFTPHandler(SFTPServerHandler):
    """asyncssh's SFTP server with listings drawn from the nodes' batches and with reads that
    the file holds back answered late, while every other request is still answered at once."""

    hold_seconds = 300
    _extensions = [(b'newline', b'\n')]

    def __init__(self, *args):
        super().__init__(*args)
        self._held = set()
        self._raw_replies = {}

    async def _process_opendir(self, packet):
        path = packet.get_string()
        packet.check_end()
        node = self._server._node(path, 'opendir')
        if not node.is_dir:
            raise asyncssh.SFTPFailure('Not a directory')
        handle = self._get_next_handle()
        self._dir_handles[handle] = node.batches()
        if isinstance(node, RawRepliesDir):
            self._raw_replies[handle] = iter(node.replies)
        return handle

    async def _process_readdir(self, packet):
        handle = packet.get_string()
        packet.check_end()
        batches = self._dir_handles.get(handle)
        if batches is None:
            raise asyncssh.SFTPFailure('Invalid handle')
        batch = next(batches, None)
        if batch is None:
            raise asyncssh.SFTPEOFError()
        return [Entry(name, node) for name, node in batch], False

    async def _refuse(self, packet):
        raise asyncssh.SFTPPermissionDenied('Read-only server')

    async def _process_packet(self, pkttype, pktid, packet):
        if pkttype == FXP_READ and self._is_held(packet):
            task = asyncio.ensure_future(self._answer_late(pkttype, pktid, packet))
            self._held.add(task)
            task.add_done_callback(self._held.discard)
            return
        if pkttype == FXP_READDIR and self._answer_raw(pktid, packet):
            return
        await super()._process_packet(pkttype, pktid, packet)

    def _answer_raw(self, pktid, packet):
        """Writes the next raw answer of a RawRepliesDir handle, past asyncssh's encoder."""
        replies = self._raw_replies.get(SSHPacket(packet.get_remaining_payload()).get_string())
        reply = next(replies, None) if replies is not None else None
        if reply is None:
            return False
        self._writer.write(reply(pktid))
        return True

    def _is_held(self, packet):
        peek = SSHPacket(packet.get_remaining_payload())
        node = self._file_handles.get(peek.get_string())
        return node is not None and node.holds(peek.get_uint64())

    async def _answer_late(self, pkttype, pktid, packet):
        await asyncio.sleep(self.hold_seconds)
        await super()._process_packet(pkttype, pktid, packet)  # then: end of file

    async def _cleanup(self, exc):
        for task in list(self._held):
            task.cancel()
        await super()._cleanup(exc)


# Requests outside SERVED are refused, so nothing ever reaches asyncssh's local-disk defaults.
SERVED = (FXP_OPEN, FXP_CLOSE, FXP_READ, FXP_LSTAT, FXP_FSTAT, FXP_REALPATH, FXP_STAT, FXP_REMOVE, FXP_RENAME)
HostileSFTPHandler._packet_handlers = {
    kind: handler if kind in SERVED else HostileSFTPHandler._refuse
    for kind, handler in SFTPServerHandler._packet_handlers.items()}
HostileSFTPHandler._packet_handlers[FXP_OPENDIR] = HostileSFTPHandler._process_opendir
HostileSFTPHandler._packet_handlers[FXP_READDIR] = HostileSFTPHandler._process_readdir


TAMPERED_PACKET_MIN = 1 * KiB  # SFTP data; the packets of the sign-in are smaller


def tamper_after_sign_in(conn, after_bytes, log):
    """Inverts the middle byte of the first large encrypted packet sent once `after_bytes` have
    followed the sign-in. asyncssh 2.10.1 hands each whole packet, encrypted and with its MAC,
    to the connection's _send(); the wrapper sees them there."""
    send = conn._send
    sent = None  # counts from the sign-in on

    def arm():
        nonlocal sent
        sent = 0

    def tampering_send(data):
        nonlocal sent
        if sent is not None and sent >= after_bytes and len(data) >= TAMPERED_PACKET_MIN:
            middle = len(data) // 2
            data = data[:middle] + bytes([data[middle] ^ 0xFF]) + data[middle + 1:]
            log.write('tampered %d' % len(data))
            sent = None  # once per connection
        elif sent is not None:
            sent += len(data)
        send(data)

    conn._send = tampering_send
    return arm


class HostileSSHServer(asyncssh.SSHServer):
    """One user, password only; with tamper_after, a flipped byte after the sign-in."""

    def __init__(self, user, password, tamper_after=None, log=None):
        self._user = user
        self._password = password
        self._tamper_after = tamper_after
        self._log = log
        self._arm_tamper = None

    def connection_made(self, conn):
        if self._tamper_after is not None:
            self._arm_tamper = tamper_after_sign_in(conn, self._tamper_after, self._log)

    def auth_completed(self):
        if self._arm_tamper:
            self._arm_tamper()

    def begin_auth(self, username):
        return True

    def password_auth_supported(self):
        return True

    def validate_password(self, username, password):
        user_ok = hmac.compare_digest(username.encode(), self._user.encode())
        password_ok = hmac.compare_digest(password.encode(), self._password.encode())
        return user_ok and password_ok


def command_words(command):
    try:
        return shlex.split(command)
    except ValueError:
        return command.split()


def archive_path(words, fs):
    """Where `zip -r 'ARCHIVE' 'DIR'` puts its archive; else "<last word>.zip"."""
    if words[:2] == ['zip', '-r'] and len(words) > 2:
        target = words[2]
    else:
        target = words[-1] + '.zip'
    return fs.absolute(target.encode('utf-8', 'surrogateescape'))


class Log:
    def __init__(self, path):
        self._path = path

    def write(self, line):
        if self._path:
            with open(self._path, 'a', encoding='utf-8', errors='backslashreplace') as log:
                log.write(line + '\n')


def make_exec_handler(fs, log):
    def handle(process):
        command = process.command
        log.write('exec %s' % command if command is not None else
                  'subsystem %s' % process.subsystem if process.subsystem else 'shell')
        words = command_words(command) if command is not None else []
        if words[:1] == ['zip']:
            path = archive_path(words, fs)
            log.write('archive %s' % path.decode('utf-8', 'backslashreplace'))
            if fs.put_file(path, File(NOT_A_ZIP, removable=True)):
                process.stdout.write('  adding: it (stored 0%)\n')
                process.exit(0)
            else:
                process.stderr.write('zip I/O error: Not a directory\n')
                process.exit(15)
        else:
            process.stderr.write('sh: 1: %s: not found\n' % (command or '').split(' ')[0])
            process.exit(127)
    return handle


def write_known_hosts_line(path, port, key):
    algorithm, base64 = key.export_public_key('openssh').split()[:2]
    with open(path, 'w', encoding='ascii') as file:
        file.write('[127.0.0.1]:%d %s %s\n' % (port, algorithm.decode(), base64.decode()))


async def flood(reader, writer, total, seconds, pause_ms):
    """Garbage lines, 1 KiB every `pause_ms` ms (0: as fast as the client reads), never an
    identification line, then the connection ends."""
    deadline = time.monotonic() + seconds
    sent = 0
    number = 0
    try:
        while sent < total and time.monotonic() < deadline:
            number += 1
            line = ('garbage line %08d ' % number).encode()
            line = (line + b'x' * (KiB - len(line) - 2) + b'\r\n')[:total - sent]
            writer.write(line)
            await writer.drain()
            sent += len(line)
            if pause_ms:
                await asyncio.sleep(pause_ms / 1000)
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


async def stall_after_banner(reader, writer, seconds):
    """An identification line, then silence for `seconds` while the client's bytes are read
    and dropped (its key exchange offer among them), then the end of the connection."""
    try:
        writer.write(b'SSH-2.0-HostileStall_1.0\r\n')
        await writer.drain()
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            try:
                if not await asyncio.wait_for(reader.read(64 * KiB), left):
                    break
            except asyncio.TimeoutError:
                break
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


async def serve(options):
    key = asyncssh.generate_private_key('ssh-ed25519')
    if options.stall_after_banner is not None:
        server = await asyncio.start_server(
            lambda r, w: stall_after_banner(r, w, options.stall_after_banner), '127.0.0.1', options.port)
        port = server.sockets[0].getsockname()[1]
    elif options.banner_flood is not None:
        server = await asyncio.start_server(
            lambda r, w: flood(r, w, options.banner_flood, options.bound, options.flood_pause_ms),
            '127.0.0.1', options.port)
        port = server.sockets[0].getsockname()[1]
    else:
        password = os.environ.get(options.password_env)
        if not password:
            sys.exit('hostileserver: the environment variable %s holds no password' % options.password_env)
        fs = build_file_system(options, options.user.encode())
        log = Log(options.log)
        HostileSFTPHandler.hold_seconds = options.bound

        def run_sftp_server(sftp_server, reader, writer, sftp_version):
            return HostileSFTPHandler(sftp_server, reader, writer, sftp_version).run()

        # asyncssh 2.10.1 has no option for the handler class; its session code calls this name.
        asyncssh.stream.run_sftp_server = run_sftp_server
        algorithms = {}
        if options.encryption:
            algorithms['encryption_algs'] = [options.encryption]
        if options.mac:
            algorithms['mac_algs'] = [options.mac]
        server = await asyncssh.listen(
            '127.0.0.1', options.port, reuse_address=True, server_host_keys=[key],
            server_factory=lambda: HostileSSHServer(options.user, password, options.tamper_after, log),
            process_factory=make_exec_handler(fs, log),
            sftp_factory=lambda chan: HostileSFTPServer(chan, fs, log),
            allow_scp=False, **algorithms)
        port = server.sockets[0].getsockname()[1]
    if options.known_hosts_line:
        write_known_hosts_line(options.known_hosts_line, port, key)
    print('READY %d' % port, flush=True)
    await asyncio.sleep(options.lifetime)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('port', type=int, help='port on 127.0.0.1; 0 picks a free one')
    parser.add_argument('--user', default='hostile')
    parser.add_argument('--password-env', default='HOSTILE_SERVER_PASSWORD',
                        help='environment variable that holds the password')
    parser.add_argument('--known-hosts-line', metavar='FILE',
                        help='write "[127.0.0.1]:PORT ssh-ed25519 AAAA..." here')
    parser.add_argument('--log', metavar='FILE', help='append every exec command and path request here')
    parser.add_argument('--home', help='the account\'s home folder (/home/USER unless told)')
    parser.add_argument('--entries', type=int, default=1000000, help='entries in /many/')
    parser.add_argument('--endless-max-entries', type=int, default=20000000)
    parser.add_argument('--name-bytes', type=int, default=0,
                        help='pad the names in /many/ and /endless/ to this many bytes (0: no padding)')
    parser.add_argument('--bound', type=float, default=300,
                        help='seconds that a held read, the endless listing or a flood last at most')
    parser.add_argument('--lifetime', type=float, default=1800, help='seconds until the server ends')
    parser.add_argument('--flood-pause-ms', type=int, default=10, metavar='MS',
                        help='pause between two garbage lines of the banner flood (0: none)')
    parser.add_argument('--banner-flood', type=int, metavar='BYTES',
                        help='no SSH: send BYTES of garbage lines to every connection')
    parser.add_argument('--stall-after-banner', type=float, metavar='SECONDS',
                        help='no SSH: an identification line, then SECONDS of silence')
    parser.add_argument('--tamper-after', type=int, metavar='BYTES',
                        help='flip a byte of the first large packet BYTES after the sign-in')
    parser.add_argument('--encryption', metavar='ALG', help='the only cipher offered')
    parser.add_argument('--mac', metavar='ALG', help='the only MAC offered')
    options = parser.parse_args()
    try:
        asyncio.run(serve(options))
    except KeyboardInterrupt:
        pass


if __name__ == '__main__':
    main()
