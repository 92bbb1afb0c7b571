#!/usr/bin/python3
"""An SSH/SFTP server for Tarnwick's tests whose only sign-in is a one-time code.

Run with Debian's python3-asyncssh (2.10.1). It listens on 127.0.0.1, signs in one user by
keyboard-interactive only, with one hidden prompt that is no password prompt, and takes each code
once: the codes it knows are the lines of --codes (the test appends a fresh one before it signs
in), and a code that signed a connection in is spent. It prints "READY <port>" once it accepts
connections, and serves the folder --root over SFTP as the user's whole file system, with
/home as the user's home (it must exist there).

Every answer, every session channel and every dropped connection is one line of --log, never the
code itself:
    answer accepted | answer refused
    session opened N | session refused N     (N: sessions open on that connection)
    dropped N                                (N connections cut on SIGUSR1)
SIGUSR1 cuts every connection at once, as a network that breaks does. --max-sessions refuses a
session channel while that many are open on the connection (OpenSSH's MaxSessions). Commands run
nothing: every exec ends with status 127, as a missing program does. The server ends after
--lifetime seconds, so a lost test never leaves it running for long.
"""

import argparse
import asyncio
import os
import signal
import sys
import warnings

# python3-cryptography warns about old ciphers that asyncssh merely imports.
warnings.filterwarnings('ignore', message='.*has been deprecated')

import asyncssh  # noqa: E402
from asyncssh.process import SSHServerProcess  # noqa: E402
from asyncssh.sftp import MIN_SFTP_VERSION  # noqa: E402

PROMPT = 'Verification code: '


class Log:
    def __init__(self, path):
        self._path = path

    def write(self, line):
        with open(self._path, 'a') as log:
            log.write(line + '\n')


class Codes:
    """The codes the test handed out (one a line in a file), each good for one sign-in."""

    def __init__(self, path):
        self._path = path
        self._spent = set()

    def take(self, answer):
        try:
            with open(self._path) as codes:
                known = {line.strip() for line in codes if line.strip()}
        except OSError:
            known = set()
        if not answer or answer not in known or answer in self._spent:
            return False
        self._spent.add(answer)
        return True


class CountedProcess(SSHServerProcess):
    """A session channel that says when it closes, so the connection counts what is open."""

    def __init__(self, on_closed, *args):
        super().__init__(*args)
        self._on_closed = on_closed

    def connection_lost(self, exc):
        self._on_closed()
        super().connection_lost(exc)


class HomeSFTPServer(asyncssh.SFTPServer):
    """The folder --root as "/", where a relative path starts from /home, the user's home."""

    def realpath(self, path):
        if not path.startswith(b'/'):
            path = b'/home/' + path
        return super().realpath(path)


def refuse_command(process):
    process.exit(127)


class OneTimeCodeServer(asyncssh.SSHServer):
    """One connection: keyboard-interactive sign-in with a code, and its session channels."""

    def __init__(self, user, codes, log, max_sessions, connections, root):
        self._user = user
        self._codes = codes
        self._log = log
        self._max_sessions = max_sessions
        self._connections = connections
        self._root = root
        self._open_sessions = 0
        self._conn = None

    def connection_made(self, conn):
        self._conn = conn
        self._connections.add(conn)

    def connection_lost(self, exc):
        self._connections.discard(self._conn)

    def begin_auth(self, username):
        return True

    def password_auth_supported(self):
        return False

    def public_key_auth_supported(self):
        return False

    def kbdint_auth_supported(self):
        return True

    def get_kbdint_challenge(self, username, lang, submethods):
        return '', 'Enter the code your token shows.', '', [(PROMPT, False)]

    def validate_kbdint_response(self, username, responses):
        accepted = (username == self._user and len(responses) == 1
                    and self._codes.take(responses[0]))
        self._log.write('answer accepted' if accepted else 'answer refused')
        return accepted

    def session_requested(self):
        if self._max_sessions and self._open_sessions >= self._max_sessions:
            self._log.write('session refused %d' % self._open_sessions)
            return False
        self._open_sessions += 1
        self._log.write('session opened %d' % self._open_sessions)
        return CountedProcess(self._session_closed, refuse_command,
                              lambda chan: HomeSFTPServer(chan, chroot=self._root),
                              MIN_SFTP_VERSION, False)

    def _session_closed(self):
        self._open_sessions -= 1


def write_known_hosts_line(path, port, key):
    algorithm, base64 = key.export_public_key('openssh').split()[:2]
    with open(path, 'w', encoding='ascii') as file:
        file.write('[127.0.0.1]:%d %s %s\n' % (port, algorithm.decode(), base64.decode()))


async def serve(options):
    key = asyncssh.generate_private_key('ssh-ed25519')
    log = Log(options.log)
    codes = Codes(options.codes)
    connections = set()
    root = os.path.realpath(options.root).encode()

    def drop_every_connection():
        log.write('dropped %d' % len(connections))
        for conn in list(connections):
            conn.abort()

    asyncio.get_running_loop().add_signal_handler(signal.SIGUSR1, drop_every_connection)
    server = await asyncssh.listen(
        '127.0.0.1', options.port, reuse_address=True, server_host_keys=[key],
        server_factory=lambda: OneTimeCodeServer(options.user, codes, log, options.max_sessions,
                                                 connections, root),
        allow_scp=False)
    port = server.sockets[0].getsockname()[1]
    if options.known_hosts_line:
        write_known_hosts_line(options.known_hosts_line, port, key)
    print('READY %d' % port, flush=True)
    await asyncio.sleep(options.lifetime)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('port', type=int, help='port on 127.0.0.1; 0 picks a free one')
    parser.add_argument('--user', required=True)
    parser.add_argument('--root', required=True, help='the folder served as the file system')
    parser.add_argument('--codes', required=True, help='the codes handed out, one a line')
    parser.add_argument('--log', required=True, help='append one line per answer and session')
    parser.add_argument('--known-hosts-line', metavar='FILE',
                        help='write "[127.0.0.1]:PORT ssh-ed25519 AAAA..." here')
    parser.add_argument('--max-sessions', type=int, default=10,
                        help='session channels open at once on one connection (0: no limit)')
    parser.add_argument('--lifetime', type=float, default=1800, help='seconds until the server ends')
    options = parser.parse_args()
    try:
        asyncio.run(serve(options))
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == '__main__':
    main()
