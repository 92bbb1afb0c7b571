#!/usr/bin/env python3
"""Writes the seed corpus of the SFTP parser's fuzzer (tests/fuzz/corpus/sftpwire/): SFTP v3
replies as a server sends them, length in front, good ones and broken ones. Run it again after
changing a seed; the files are kept in the repository."""

import pathlib


def u32(n):
    return n.to_bytes(4, 'big')


def u64(n):
    return n.to_bytes(8, 'big')


def s(data):
    return u32(len(data)) + data


def packet(kind, body, pktid=7):
    payload = bytes([kind]) + (u32(pktid) if kind != 2 else b'') + body
    return u32(len(payload)) + payload


FILE_ATTRS = u32(0xF) + u64(42) + u32(1000) + u32(1000) + u32(0o100644) + u32(1700000000) + u32(1700000000)
EXTENDED_ATTRS = u32(0x80000004) + u32(0o120777) + u32(2) + s(b'vendor@example.com') + s(b'\x00\x01') + s(b'') + s(b'')


def entry(name, attrs=FILE_ATTRS):
    return s(name) + s(b'-rw-r--r--    1 user     user     42 Nov 14  2023 ' + name) + attrs


SEEDS = {
    'version': packet(2, u32(3) + s(b'posix-rename@openssh.com') + s(b'1') + s(b'statvfs@openssh.com') + s(b'2')),
    'handle': packet(102, s(b'\x00\x00\x00\x01')),
    'status-eof': packet(101, u32(1) + s(b'End of file') + s(b'')),
    'status-denied': packet(101, u32(3) + s(b'Permission denied') + s(b'en')),
    'status-code-only': packet(101, u32(4)),
    'attrs': packet(105, FILE_ATTRS),
    'name-three': packet(104, u32(3) + entry(b'.') + entry(b'..') + entry(b'file.txt')),
    'name-hostile': packet(104, u32(4) + entry(b'') + entry(b'a/b') + entry(b'x\x00y') + entry(b'caf\xe9')),
    'name-extended': packet(104, u32(2) + entry(b'link', EXTENDED_ATTRS) + entry(b'plain')),
    'stream': (packet(102, s(b'\x00\x00\x00\x02'), 1) + packet(104, u32(1) + entry(b'one'), 2)
               + packet(101, u32(1) + s(b'') + s(b''), 3)),
    'count-too-high': packet(104, u32(1000) + entry(b'a') + entry(b'b')),
    'count-one-more': packet(104, u32(3) + entry(b'c' * 40) + entry(b'd' * 40)),
    'truncated-name': packet(104, u32(1) + u32(64) + b'only a dozen'),
    'truncated-attrs': packet(104, u32(1) + s(b'c') + s(b'c') + u32(0x5) + u32(0)),
    'extended-count-huge': packet(104, u32(1) + s(b'x') + s(b'x') + u32(0x80000000) + u32(0x10000000) + s(b'a')),
    'huge-length': u32(16 * 1024 * 1024) + bytes([104]) + u32(7) + u32(0),
    'zero-length': u32(0) + packet(101, u32(0)),
    'cut-mid-stream': packet(104, u32(1) + entry(b'one'))[:-5],
}

folder = pathlib.Path(__file__).resolve().parent / 'corpus' / 'sftpwire'
folder.mkdir(parents=True, exist_ok=True)
for name, data in SEEDS.items():
    (folder / (name + '.bin')).write_bytes(data)
