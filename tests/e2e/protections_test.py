"""One machine cannot lock the others out, against both programs: a hog from one address and from a
hundred beyond the per-address cap, the descriptor limit reached, stalled half requests under that
pressure, and a client that pipelines requests and never reads. Beside every case 16 victims
exchange at 60 Hz from addresses of their own and must be served throughout; newcomers from other
addresses must be served within NEWCOMER_WITHIN. The dedicated program's log says each protection
once (a line a minute at most, for the cap one for each address); the window program's standard
error says once that it reached the descriptor limit.

Every case is bounded in connections and time. Only ever run inside the private network namespace
that run-tests makes (the programs' beacons broadcast).
"""
import os
import re
import resource
import select
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dedicated import DedicatedServer  # noqa: E402
from faults_test import SteadyClients, reset_close  # noqa: E402
from proc import process_counts, sessions, thread_names  # noqa: E402
from programs import TIME_SCALE, wait_until  # noqa: E402
from protocol import GAME_PORT, decode_replies, holds_own, pack, state  # noqa: E402
from storms import counter_change, listen_counters  # noqa: E402
from window_driver import ServerWindow  # noqa: E402

CAP = 32  # connections one address may hold (server/admission.h)
SEND_TIMEOUT = 10.0  # seconds a session waits in a send to a client that reads nothing
# A newcomer's connect to its first reply: a plain build answers within milliseconds; a dropped SYN
# would be sent again after 1 s and 3 s, and a newcomer stuck behind a full accept queue waited 30 s.
NEWCOMER_WITHIN = 2.5 * TIME_SCALE
# A newcomer right behind a hog's burst of thousands waits while the listener works through the queue
# before it (1.6 s was seen behind 4,000 connections from 100 addresses, no connection dropped).
BEHIND_BURST_WITHIN = 10 * TIME_SCALE
VICTIMS = range(2, 18)  # 127.0.0.2 to 127.0.0.17, 16 clients at 60 Hz


def raise_own_descriptor_limit(least):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < least:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(least, 4096)), hard))


def connect_from(address, timeout=NEWCOMER_WITHIN):
    """A connected socket from address (blocking, with timeout)."""
    sock = socket.socket()
    try:
        sock.bind((address, 0))
        sock.settimeout(timeout)
        sock.connect(("127.0.0.1", GAME_PORT))
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    except OSError:
        sock.close()
        raise
    return sock


def idle_connections(addresses, each):
    """each connections from every address, connects begun as fast as they go (non-blocking), nothing
    sent: the sockets, in the order made."""
    socks = []
    try:
        for address in addresses:
            for _ in range(each):
                sock = socket.socket()
                socks.append(sock)
                sock.bind((address, 0))
                sock.setblocking(False)
                sock.connect_ex(("127.0.0.1", GAME_PORT))
    except BaseException:
        close_all(socks)
        raise
    return socks


def close_all(socks):
    for sock in socks:
        sock.close()


def closed_by_server(socks, timeout=0.0):
    """The sockets whose connection the server has ended (end of stream or a reset), looked at once
    after waiting at most timeout seconds for the first of them."""
    poller = select.poll()
    for sock in socks:
        poller.register(sock, select.POLLIN | select.POLLRDHUP)
    ended = set()
    for fd, events in poller.poll(timeout * 1000):
        if events & (select.POLLRDHUP | select.POLLHUP | select.POLLERR):
            ended.add(fd)
    return [s for s in socks if s.fileno() in ended]


class Newcomer:
    """One exchange from a fresh address: its time to the reply, or what went wrong."""

    def __init__(self, address, within=NEWCOMER_WITHIN):
        self.address, self.seconds, self.error, self.sock = address, None, None, None
        began = time.monotonic()
        sent = state(7, 7, 0, 0, b"N")
        try:
            self.sock = connect_from(address, within)
            self.sock.sendall(pack(sent))
            buffer = bytearray()
            while not (replies := decode_replies(buffer)[0]):
                chunk = self.sock.recv(4096)
                if not chunk:
                    raise ConnectionError("closed by the server")
                buffer += chunk
            if not holds_own(replies[0], sent):
                raise AssertionError(f"its reply lacks its record: {replies[0][:4]}")
            self.seconds = time.monotonic() - began
        except (OSError, AssertionError) as error:
            self.error = f"{type(error).__name__}: {error} after {time.monotonic() - began:.2f} s"

    def close(self):
        if self.sock:
            self.sock.close()


class WindowFront:
    """The window program, Start pressed; its standard error as its log."""
    name = "window"

    def __init__(self, wrapper=(), env=None):
        self.window = ServerWindow(wrapper=wrapper, extra_env=env)
        try:
            self.window.start()
        except BaseException:
            self.window.close()
            raise

    @property
    def pid(self):
        return self.window.pid

    @property
    def process(self):
        return self.window.process

    def texts(self):
        # Read in place: the program writes through the same open file, whose offset a seek would move.
        fd = self.window.errors.fileno()
        return os.pread(fd, os.fstat(fd).st_size, 0).decode("utf-8", "replace").splitlines()

    def close(self):
        try:
            if self.window.process.poll() is None:
                self.window.close_window()
        finally:
            self.window.close()


class DedicatedFront:
    """The dedicated program; its log."""
    name = "dedicated"

    def __init__(self, wrapper=(), env=None):
        self.server = DedicatedServer(wrapper=wrapper, env=env)

    @property
    def pid(self):
        return self.server.pid

    @property
    def process(self):
        return self.server.process

    def texts(self):
        return self.server.texts()

    def close(self):
        try:
            if self.server.process.poll() is None:
                assert self.server.stop() == 0, "the dedicated program did not stop cleanly"
        finally:
            self.server.close()


FRONTS = (WindowFront, DedicatedFront)


class ProtectionCase(unittest.TestCase):
    wrapper = ()
    env = None

    def each_program(self, case):
        """Runs case(front) against each program, started afresh with the victims exchanging beside it;
        then the victims must have been served throughout and the program must live."""
        for make in FRONTS:
            with self.subTest(program=make.name):
                front = make(wrapper=self.wrapper, env=self.env)
                victims = None
                try:
                    victims = SteadyClients(VICTIMS, pause=1 / 60)
                    self.assertTrue(wait_until(lambda: sessions(front.pid) >= len(VICTIMS), 5 * TIME_SCALE),
                                    f"the victims' sessions did not start: {thread_names(front.pid)}")
                    victims.take()
                    case(front)
                    failures, served, _ = victims.take()
                    self.assertEqual(failures[:5], [], "victims were not served")
                    self.assertTrue(all(n > 0 for n in served.values()), f"victims starved: {served}")
                    self.assertIsNone(front.process.poll(), "the program has ended")
                finally:
                    if victims:
                        victims.close()
                    front.close()

    def assert_newcomers_served(self, addresses, what, within=NEWCOMER_WITHIN):
        comers = [Newcomer(a, within) for a in addresses]
        try:
            wrong = [(c.address, c.error) for c in comers if c.error]
            late = [(c.address, round(c.seconds, 3)) for c in comers if c.seconds and c.seconds > within]
            self.assertEqual(wrong, [], f"{what}: newcomers not served")
            self.assertEqual(late, [], f"{what}: newcomers served later than {within} s")
            worst = max(c.seconds for c in comers)
            print(f"\n  {what}: {len(comers)} newcomers, the slowest served in {worst * 1e3:.1f} ms", file=sys.stderr)
        finally:
            for c in comers:
                c.close()

    def assert_said_once(self, front, pattern, what, count=1):
        """The dedicated program's log holds exactly count lines that match pattern (waited for)."""
        if front.name != "dedicated":
            return

        def lines():
            return [t for t in front.texts() if re.search(pattern, t)]
        wait_until(lambda: len(lines()) >= count, 5 * TIME_SCALE)
        self.assertEqual(len(lines()), count, f"{what}: the log says {lines()[:5]}, not {count} line(s) of "
                                              f"{pattern!r}; it holds {front.texts()[-10:]}")


class Hogs(ProtectionCase):
    """Thousands of idle connections from one address, or from a hundred, each beyond the cap."""
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    wrapper = ("prlimit", f"--nofile={min(16384, hard)}:{hard}")  # as the dedicated service has it

    def hog(self, front, addresses, each):
        raise_own_descriptor_limit(len(addresses) * each + 512)
        _, fds_before = process_counts(front.pid)
        counters = listen_counters()
        socks = idle_connections(addresses, each)
        try:
            over = len(addresses) * (each - CAP)
            # Newcomers right behind the hog's burst, while the listener still works through it, and
            # more once it has.
            self.assert_newcomers_served([f"127.0.8.{i}" for i in range(1, 11)], f"behind a burst of {len(socks)}",
                                         BEHIND_BURST_WITHIN)
            # Every connection over the cap is closed at once after its accept, and no other.
            settled = wait_until(lambda: len(closed_by_server(socks)) >= over, 20 * TIME_SCALE, 0.1)
            self.assertTrue(settled, f"{len(closed_by_server(socks))} of the hog's connections closed, "
                                     f"not the {over} over the cap")
            self.assert_newcomers_served([f"127.0.8.{i}" for i in range(11, 31)], f"beside {len(socks)} hog's")
            change = counter_change(counters, listen_counters())
            self.assertEqual(change["ListenOverflows"], 0, f"connections dropped for a full accept queue: {change}")
            closed = closed_by_server(socks)
            self.assertEqual(len(closed), over, "connections under the cap were closed")
            per_address = {}
            for sock in closed:
                per_address[sock.getsockname()[0]] = per_address.get(sock.getsockname()[0], 0) + 1
            self.assertEqual(per_address, {a: each - CAP for a in addresses}, "the cap is not per address")
            held = process_counts(front.pid)[1] - fds_before
            self.assertLessEqual(held, len(addresses) * CAP + 40, "the server holds more than the cap allows")
            for address in addresses:
                self.assert_said_once(front, rf"^over the connection cap: {re.escape(address)} holds {CAP} "
                                             r"connections, \d+ more closed at once$", f"the cap of {address}")
        finally:
            close_all(socks)

    def test_one_address_with_two_thousand_connections(self):
        self.each_program(lambda front: self.hog(front, ["127.0.0.200"], 2000))

    def test_a_hundred_addresses_with_forty_connections_each(self):
        self.each_program(lambda front: self.hog(front, [f"127.0.9.{i}" for i in range(1, 101)], 40))


class DescriptorLimit(ProtectionCase):
    """The server at its descriptor limit (prlimit): what waits in the accept queue is taken with the
    spare descriptor and closed, so a newcomer is answered at once, never left behind a full queue."""
    LIMIT = 256
    wrapper = ("prlimit", f"--nofile={LIMIT}")

    def fill_to_the_limit(self, front, held, beyond):
        """Idle connections one at a time, each seen taken by the program (a thread of its own), until
        one is turned away (closed by the program) or, on its bound, neither. Told by the threads, not
        by the descriptors, which the program's other threads open and close for a moment."""
        def threads():
            return process_counts(front.pid)[0]
        for i in range(self.LIMIT + 50):
            before = threads()
            sock = idle_connections([f"127.0.10.{1 + i // 30}"], 1)[0]
            wait_until(lambda: threads() > before or closed_by_server([sock]), 5 * TIME_SCALE, 0.005)
            if threads() <= before:
                beyond.append(sock)
                return
            held.append(sock)
        self.fail(f"the limit was not reached: {process_counts(front.pid)[1]} descriptors")

    def at_the_limit(self, front):
        filling, beyond = [], []
        try:
            self.fill_to_the_limit(front, filling, beyond)
            beyond += idle_connections([f"127.0.11.{i}" for i in range(1, 21)], 8)
            drained = wait_until(lambda: len(closed_by_server(beyond)) == len(beyond), 5 * TIME_SCALE, 0.05)
            self.assertTrue(drained, f"{len(beyond) - len(closed_by_server(beyond))} of {len(beyond)} connections "
                                     "beyond the limit were left waiting")
            self.assertEqual(closed_by_server(filling), [], "connections held before the limit were closed")
            # A newcomer at the limit is turned away at once: its connection ends, it does not hang.
            turned = Newcomer("127.0.12.1")
            turned.close()
            self.assertIsNotNone(turned.error, "a newcomer was served with every descriptor taken")
            self.assertRegex(turned.error, r"^(ConnectionError|ConnectionResetError|BrokenPipeError)",
                             "a newcomer at the limit was left waiting, not turned away")
            at_limit = process_counts(front.pid)[1]
            close_all(filling[:60])
            self.assertTrue(wait_until(lambda: process_counts(front.pid)[1] <= at_limit - 50, 5 * TIME_SCALE),
                            "the sessions of closed connections kept their descriptors")
            self.assert_newcomers_served([f"127.0.12.{i}" for i in range(2, 12)], "descriptors freed")
            self.assert_said_once(front, r"^at the descriptor limit: \d+ waiting connections? closed unserved",
                                  "the descriptor limit")
            if front.name == "window":
                said = [t for t in front.texts() if "at the descriptor limit" in t]
                self.assertEqual(len(said), 1, f"the window program's standard error: {front.texts()[-5:]}")
        finally:
            close_all(filling)
            close_all(beyond)

    def test_newcomers_served_after_the_drain(self):
        self.each_program(self.at_the_limit)


class StalledRequests(ProtectionCase):
    """At the descriptor limit, connections with no whole request for BC_STALLED_REQUEST_SECONDS are
    closed to make room for newcomers; a connection that exchanges, however slowly, never is."""
    LIMIT = 256
    STALL = max(2, round(2 * TIME_SCALE))  # seconds
    wrapper = ("prlimit", f"--nofile={LIMIT}")
    env = {"BC_STALLED_REQUEST_SECONDS": str(STALL)}

    def stalled(self, front):
        slow = [connect_from(f"127.0.13.{i}") for i in range(1, 9)]  # a request every STALL / 4 s
        half = idle_connections([f"127.0.14.{i}" for i in range(1, 31)], 5)
        try:
            for sock in half:
                wait_until(lambda sock=sock: select.select([], [sock], [], 0)[1], 5 * TIME_SCALE)
                sock.send(pack(state(1, 2, 3, 4))[:9])  # nine of a request's ten bytes
            stalled_since = time.monotonic()
            turn = 0

            def exchange_slowly():
                nonlocal turn
                for i, sock in enumerate(slow):
                    sent = state(500 + i, turn, 0, 0, b"S")
                    sock.sendall(pack(sent))
                    self.assertTrue(holds_own(read_reply(sock), sent), "a slow client's reply lacks its record")
                turn += 1
            # The half requests grow stale while the slow clients go on exchanging.
            while time.monotonic() < stalled_since + self.STALL + 1:
                exchange_slowly()
                time.sleep(self.STALL / 4)
            fill = []
            try:
                # Newcomers up to the limit and beyond: each served, the stalled closed to make room.
                for k in range(12):
                    fill += idle_connections([f"127.0.15.{k * 10 + i}" for i in range(1, 11)], 1)
                    exchange_slowly()
                self.assert_newcomers_served([f"127.0.16.{i}" for i in range(1, 11)], "stalled connections held")
                exchange_slowly()
                cut = closed_by_server(half)
                self.assertTrue(cut, "no stalled connection was closed at the descriptor limit")
                self.assertEqual(closed_by_server(slow), [], "a connection that exchanges was closed")
                print(f"\n  {len(cut)} of {len(half)} stalled connections closed", file=sys.stderr)
                self.assert_said_once(front, r"^stalled: \d+ connections? closed to make room, no whole request "
                                             rf"for {self.STALL} s$", "stalled connections")
            finally:
                close_all(fill)
        finally:
            close_all(slow)
            close_all(half)

    def test_stalled_half_requests_closed_under_pressure(self):
        self.each_program(self.stalled)


def read_reply(sock, timeout=5 * TIME_SCALE):
    """One whole reply from a blocking socket."""
    sock.settimeout(timeout)
    buffer = bytearray()
    while not (replies := decode_replies(buffer)[0]):
        chunk = sock.recv(4096)
        if not chunk:
            raise ConnectionError("closed by the server")
        buffer += chunk
    return replies[0]


class NonReadingPipeliner(ProtectionCase):
    """A client that pipelines requests and reads nothing: its session ends SEND_TIMEOUT after its
    send began to wait, as if the client had gone; nobody else notices."""

    def pipeliner(self, front):
        sessions_before = sessions(front.pid)
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        try:
            sock.bind(("127.0.0.40", 0))
            sock.settimeout(1.0)
            sock.connect(("127.0.0.1", GAME_PORT))
            connected = time.monotonic()
            chunk = b"".join(pack(state(23456, k, 0, 0)) for k in range(6500))
            sent, blocked = 0, None
            while sent < 64 << 20 and blocked is None:  # bounded: the server stops reading long before this
                try:
                    sock.sendall(chunk)
                    sent += len(chunk)
                except socket.timeout:
                    blocked = time.monotonic()
            self.assertIsNotNone(blocked, "the server went on reading from a client that reads nothing")
            self.assertTrue(wait_until(lambda: sessions(front.pid) > sessions_before, 1), "no session seen")
            gone = wait_until(lambda: sessions(front.pid) <= sessions_before,
                              SEND_TIMEOUT + 5 * TIME_SCALE + (blocked - connected), 0.05)
            ended = time.monotonic()
            self.assertTrue(gone, f"the session still runs {ended - blocked:.1f} s after its client stopped reading "
                                  f"(threads: {thread_names(front.pid)})")
            self.assertGreater(ended - connected, SEND_TIMEOUT * 0.9, "the session ended before its send's time-out")
            print(f"\n  the session ended {ended - connected:.1f} s after its connect", file=sys.stderr)
            # The server has let the connection go: what it had sent is read, then its end.
            sock.settimeout(5 * TIME_SCALE)
            try:
                while sock.recv(1 << 16):
                    pass
            except ConnectionResetError:
                pass
            self.assert_said_once(front, r"^send timed out: 1 session ended, its client read nothing for 10 s$",
                                  "the send's time-out")
        finally:
            reset_close(sock)

    def test_a_client_that_never_reads_is_ended_by_the_send_timeout(self):
        self.each_program(self.pipeliner)


if __name__ == "__main__":
    unittest.main()
