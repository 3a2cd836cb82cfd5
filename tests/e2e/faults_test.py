"""Faults, floods and bad input against the real program: it keeps serving, loses nothing, leaks nothing.

Every case is bounded in count and time. Each group runs one program; beside each case a few steady
clients keep exchanging, and each case ends with the same check: the steady clients were served
throughout (every request answered by a well-formed reply holding their own record), the program is
alive, and its thread and descriptor counts are back where they were.
"""
import os
import random
import resource
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clients import GameClient, ReplyStream, port_accepts, readable  # noqa: E402
from proc import process_counts, process_cpu_seconds  # noqa: E402
from programs import TIME_SCALE, wait_until  # noqa: E402
from protocol import GAME_PORT, holds_own, pack, state  # noqa: E402
from window_driver import ServerWindow  # noqa: E402

SETTLE = 5.0  # seconds that sessions get to wind down after their clients have gone


def pipeline(client, states, batch=512, timeout=10.0):
    """Sends states in batches without waiting between requests; every reply must hold its own record.
    Returns the replies that show a hit mark, beside the count of replies."""
    stream, marked = ReplyStream(client.sock), 0
    for start in range(0, len(states), batch):
        part = states[start:start + batch]
        client.sock.sendall(b"".join(map(pack, part)))
        for sent, reply in zip(part, stream.read(len(part), timeout)):
            if tuple(sent) not in reply:
                if not holds_own(reply, sent):
                    raise AssertionError(f"reply to {sent} lacks it: {reply[:8]}")
                marked += 1
    return marked


def reset_close(sock):
    """Closes with a reset instead of an orderly end (SO_LINGER with a zero time-out)."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def raw_socket(host, timeout=5.0, rcvbuf=None):
    sock = socket.socket()
    if rcvbuf:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    try:
        sock.bind((f"127.0.0.{host}", 0))
        sock.settimeout(timeout)
        sock.connect(("127.0.0.1", GAME_PORT))
    except OSError:
        sock.close()
        raise
    return sock


def p99(samples):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]


class SteadyClients:
    """Well-behaved clients that exchange in the background and check every reply."""

    def __init__(self, hosts, pause=0.01):
        self.clients = {h: GameClient(h) for h in hosts}
        self.pause = pause
        self.lock = threading.Lock()
        self.failures, self.served, self.latencies = [], {h: 0 for h in hosts}, []
        self.io = threading.Lock()  # one round of exchanges, or one look from records_seen
        self.done = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    @staticmethod
    def own_state(host, turn):
        return state(-20000 + 97 * host, 20000 + turn % 1000, -31000 + host, -31000, bytes([65 + host % 26]))

    def _run(self):
        turn = 0
        while not self.done:
            with self.io:
                self._round(turn)
            turn += 1
            time.sleep(self.pause)

    def _round(self, turn):
        for host, client in self.clients.items():
            sent = self.own_state(host, turn)
            began = time.perf_counter()
            try:
                client.sock.sendall(pack(sent))
                reply = client.read_reply()
                ok = holds_own(reply, sent)
            except (OSError, ValueError) as error:
                reply, ok = repr(error), False
            with self.lock:
                self.latencies.append(time.perf_counter() - began)
                if ok:
                    self.served[host] += 1
                else:
                    self.failures.append((host, sent, reply))

    def take(self):
        """What has happened since the last take: (failures, served per host, latencies)."""
        with self.lock:
            taken = (self.failures, self.served, self.latencies)
            self.failures, self.served, self.latencies = [], {h: 0 for h in self.clients}, []
        return taken

    def records_seen(self):
        """One fresh reply's records, from the first steady client between its rounds."""
        with self.io:
            client = next(iter(self.clients.values()))
            return client.exchange(tank_x=-20000, tank_y=20000, bullet_x=-31000, bullet_y=-31000,
                                   tank_d=b"Z")

    def close(self):
        self.done = True
        self.thread.join(10)
        for client in self.clients.values():
            client.close()


class ServedGroup(unittest.TestCase):
    """One program per group, started, with steady clients beside every case."""

    wrapper = ()
    steady_hosts = (2, 3, 4, 5)

    @classmethod
    def setUpClass(cls):
        # The window makes its display and ends both if it never appears; unittest runs no
        # tearDownClass after a failed setUpClass, so a failure here ends them too.
        cls.server = ServerWindow(wrapper=cls.wrapper)
        cls.steady = None
        try:
            cls.server.start()
            cls.steady = SteadyClients(cls.steady_hosts)
            time.sleep(0.3)
            cls.steady.take()
            cls.baseline = wait_until(lambda: cls.settled_counts(), 5 * TIME_SCALE)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def settled_counts(cls):
        """The counts, once two readings 50 ms apart agree (a beacon tick holds a socket briefly)."""
        first = process_counts(cls.server.pid)
        time.sleep(0.05)
        return first if process_counts(cls.server.pid) == first else None

    @classmethod
    def tearDownClass(cls):
        try:
            if cls.steady:
                cls.steady.close()
            if cls.server.process.poll() is None:
                cls.server.close_window()
        finally:
            cls.server.close()

    def assert_kept_serving(self):
        """The check every case ends with."""
        failures, served, latencies = self.steady.take()
        self.assertEqual(failures[:5], [], "steady clients were not served")
        self.assertTrue(all(n > 0 for n in served.values()), f"steady clients starved: {served}")
        self.assertIsNone(self.server.process.poll(), "the program has ended")
        # Fewer than at the start is no leak: a session of the start may still have been ending then.
        counts = wait_until(
            lambda: all(now <= then for now, then in zip(process_counts(self.server.pid), self.baseline)), SETTLE)
        self.assertTrue(counts, f"threads and descriptors {process_counts(self.server.pid)}, "
                                f"were {self.baseline}")
        return latencies


def drain_accept_queue(host=254):
    """Returns once the listener has taken every connection made before: one exchange on a fresh one.
    The accept queue is long (SOMAXCONN) and drops nothing at these rates, but the cases keep what
    waits for the listener short, so that each case measures the program and not its queue."""
    sock = raw_socket(host)
    sock.sendall(pack(state(host, host, 0, 0)))
    ReplyStream(sock).read(1, 5)
    reset_close(sock)


class VanishingClients(ServedGroup):
    def test_resets_in_the_middle_of_an_exchange(self):
        rng = random.Random(8)
        for i in range(300):
            sock = raw_socket(20 + i % 8)
            kind = i % 3
            if kind == 0:  # one exchange done, then a cut request
                sock.sendall(pack(state(i, i, i, i)))
                ReplyStream(sock).read(1, 5)
            elif kind == 1:  # whole requests whose replies are on their way when the reset comes
                sock.sendall(pack(state(i, i, i, i)) * 2)
            sock.sendall(os.urandom(rng.randint(1, 9)))
            if i % 2:
                time.sleep(0.002)
            reset_close(sock)
            if kind == 2:
                drain_accept_queue()
        self.assert_kept_serving()

    def test_closes_with_replies_unread(self):
        for i in range(200):
            sock = raw_socket(30 + i % 8)
            sock.sendall(b"".join(pack(state(i, k, 0, 0)) for k in range(50)))
            sock.close()
            if i % 3 == 2:
                drain_accept_queue()
        self.assert_kept_serving()

    def test_a_client_that_stops_reading_blocks_only_its_own_session(self):
        sock = raw_socket(40, timeout=1.0, rcvbuf=4096)
        chunk = b"".join(pack(state(12345, k, 0, 0)) for k in range(6500))
        sent, blocked = 0, False
        while sent < 64 << 20:  # bounded: the server stops reading long before this
            try:
                sock.sendall(chunk)
            except socket.timeout:
                blocked = True
                break
            sent += len(chunk)
        self.assertTrue(blocked, "the server went on reading from a client that reads nothing")
        # The send's time-out shows only that the server's receive queue is full, not that the session
        # has stopped reading: a slow session (a sanitizer build on a busy machine) goes on for seconds
        # through the megabytes queued, storing each request (its record's y keeps changing). Once it
        # waits in its send, the record stays as it is, and the watchdog must expire the slot within
        # its time-out and a pause (1.2 s) of that last store, so that the record leaves the replies.
        last_y, last_change, gone_after = None, time.monotonic(), None
        deadline = time.monotonic() + 60 * TIME_SCALE
        while time.monotonic() < deadline:
            seen = [r[1] for r in self.steady.records_seen() if r[0] == 12345]
            now = time.monotonic()
            if not seen:
                gone_after = now - last_change
                break
            if seen[0] != last_y:
                last_y, last_change = seen[0], now
            time.sleep(0.1)
        self.assertIsNotNone(gone_after, "the stuck client's record stayed: its session never stopped reading")
        self.assertLess(gone_after, 3 * TIME_SCALE, "the stuck client's record stayed: the watchdog is held up")
        reset_close(sock)
        # Nothing more may be stored for a client that has gone, however much it had sent.
        deadline = time.monotonic() + 1.5
        while time.monotonic() < deadline:
            self.assertFalse(any(r[0] == 12345 for r in self.steady.records_seen()),
                             "requests of a closed connection were still served")
            time.sleep(0.1)
        self.assert_kept_serving()

    def test_ten_thousand_connect_and_close_cycles(self):
        errors = []

        def cycles(host, count):
            # Every other cycle also exchanges, which keeps at most two connections of this thread
            # waiting for the listener.
            try:
                for i in range(count):
                    sock = raw_socket(host)
                    if i % 2:
                        sock.sendall(pack(state(host, i, 0, 0)))
                        ReplyStream(sock).read(1, 5)
                        reset_close(sock)
                    else:
                        sock.close()
            except (OSError, ValueError) as error:
                errors.append(repr(error))

        workers = [threading.Thread(target=cycles, args=(50 + w, 5000)) for w in range(2)]
        for w in workers:
            w.start()
        for w in workers:
            w.join(120)
        self.assertEqual(errors, [])
        after = GameClient(60)
        self.assertTrue(holds_own(after.exchange(tank_x=7), state(7, 0, 0, 0)), "not served after the cycles")
        after.close()
        self.assert_kept_serving()


class Floods(ServedGroup):
    # The limit a desktop session usually hands a program: 1024 descriptors, more on request.
    hard_limit = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    wrapper = ("prlimit", f"--nofile=1024:{hard_limit}")

    def test_two_thousand_idle_connections_beside_sixteen_active_clients(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < 2200:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
        _, fds_before = process_counts(self.server.pid)
        idle = []
        for i in range(2000):
            idle.append(raw_socket(100 + i % 100))
            if i % 3 == 2:
                drain_accept_queue()
        try:
            accepted = wait_until(lambda: process_counts(self.server.pid)[1] >= fds_before + 2000, 10 * TIME_SCALE, 0.1)
            self.assertTrue(accepted, f"only {process_counts(self.server.pid)[1] - fds_before} accepted")
            actives = [GameClient(10 + i) for i in range(16)]
            latencies = []
            for turn in range(200):
                for i, client in enumerate(actives):
                    sent = state(1000 * i, turn, -32000, -32000)
                    began = time.perf_counter()
                    reply = client.exchange(tank_x=sent[0], tank_y=sent[1], bullet_x=-32000, bullet_y=-32000)
                    latencies.append(time.perf_counter() - began)
                    self.assertTrue(holds_own(reply, sent), f"active client {i} turn {turn}: {reply}")
            print(f"\n  2000 idle: 16 actives x 200 exchanges, p99 {p99(latencies) * 1e3:.2f} ms, "
                  f"max {max(latencies) * 1e3:.2f} ms", file=sys.stderr)
            for client in actives:
                client.close()
        finally:
            for sock in idle:
                sock.close()
        self.assert_kept_serving()


class DescriptorLimit(ServedGroup):
    wrapper = ("prlimit", "--nofile=128")

    def test_connections_beyond_the_descriptor_limit(self):
        flood = []
        try:
            # One at a time, each seen taken by the listener, until one is not: the limit is reached.
            # Far from the limit a connection not yet taken is a slow listener on a busy machine,
            # so only near it does a shorter wait decide; at 127 of 128 there is no room left.
            for i in range(200):
                fds = process_counts(self.server.pid)[1]
                if fds >= 127:
                    break
                flood.append(raw_socket(100 + i % 50, timeout=1.0))
                patience = (2 if fds >= 120 else 10) * TIME_SCALE
                if not wait_until(lambda: process_counts(self.server.pid)[1] > fds, patience, 0.002):
                    break
            self.assertGreaterEqual(process_counts(self.server.pid)[1], 126, "the descriptor limit was not reached")
            for i in range(100):  # and a hundred more beyond it, left waiting
                sock = socket.socket()
                sock.bind((f"127.0.0.{150 + i % 50}", 0))
                sock.setblocking(False)
                sock.connect_ex(("127.0.0.1", GAME_PORT))
                flood.append(sock)
            time.sleep(0.3)
            cpu_before, wall_before = process_cpu_seconds(self.server.pid), time.monotonic()
            time.sleep(2.0)
            share = (process_cpu_seconds(self.server.pid) - cpu_before) / (time.monotonic() - wall_before)
            print(f"\n  at the descriptor limit: the program used {share:.1%} of a core", file=sys.stderr)
            self.assertLess(share, 0.30, "the program burns a core while out of descriptors")
            self.assertGreaterEqual(process_counts(self.server.pid)[1], 120, "the limit was not held")
        finally:
            for sock in flood:
                reset_close(sock)
        late = wait_until(lambda: self.try_client(70), 5 * TIME_SCALE, 0.1)
        self.assertTrue(late, "no new client accepted once descriptors were free")
        self.assertTrue(holds_own(late.exchange(tank_x=9, tank_y=9), state(9, 9, 0, 0)))
        late.close()
        self.assert_kept_serving()

    @staticmethod
    def try_client(host):
        """A client that got in and was served, or None."""
        try:
            client = GameClient(sock=raw_socket(host, timeout=1.0))
        except OSError:
            return None
        try:
            client.exchange(tank_x=9, tank_y=9)
            return client
        except OSError:
            client.close()
            return None


class BadInput(ServedGroup):
    def test_random_bytes_in_random_pieces_from_several_clients(self):
        errors = []

        def garbage(host, seed):
            rng = random.Random(seed)
            stream = bytes(rng.getrandbits(8) for _ in range(20000))
            try:
                sock = raw_socket(host)
                replies, reader = [], ReplyStream(sock)
                pos = 0
                while pos < len(stream):
                    piece = rng.randint(1, 64)
                    sock.sendall(stream[pos:pos + piece])
                    pos += piece
                    if rng.random() < 0.05:
                        time.sleep(0.001)
                    while readable(sock, 0):
                        reader.buffer += sock.recv(1 << 16)
                        replies += reader.take()
                wanted = len(stream) // 10
                replies += reader.read(wanted - len(replies), 10)
                # Framing sees the stream in whole 10-byte records, however it was cut.
                for k, reply in enumerate(replies):
                    coords = struct.unpack_from("<hhhh", stream, 10 * k)
                    if not any(r[:4] == coords for r in reply):
                        errors.append((host, k, "own record missing"))
                        break
                sock.close()
            except (OSError, ValueError) as error:
                errors.append((host, repr(error)))

        workers = [threading.Thread(target=garbage, args=(70 + w, 800 + w)) for w in range(6)]
        for w in workers:
            w.start()
        for w in workers:
            w.join(60)
        self.assertEqual(errors, [])
        self.assert_kept_serving()

    def test_a_one_megabyte_burst_in_one_send(self):
        states = [state((k % 65536) - 32768, k // 65536, -32768 + k % 1000, 32767, bytes([k % 256]))
                  for k in range(100000)]
        sock = raw_socket(80, timeout=30)
        replies, failure = [], []

        def read_all():
            try:
                replies.extend(ReplyStream(sock).read(len(states), 60 * TIME_SCALE))
            except (OSError, ValueError) as error:
                failure.append(repr(error))

        reader = threading.Thread(target=read_all)
        reader.start()
        sock.sendall(b"".join(map(pack, states)))  # 1,000,000 bytes
        reader.join(90 * TIME_SCALE)
        self.assertEqual(failure, [])
        self.assertEqual(len(replies), len(states))
        for k, (sent, reply) in enumerate(zip(states, replies)):
            self.assertTrue(holds_own(reply, sent), f"reply {k} lacks {sent}")
        sock.close()
        self.assert_kept_serving()

    def test_a_request_that_dribbles_in_one_byte_at_a_time(self):
        client = GameClient(81)
        sent = state(-123, 456, -789, 1011, b"d", b" ")
        for byte in pack(sent)[:-1]:
            client.sock.send(bytes([byte]))
            self.assertFalse(readable(client.sock, 0.1), "a reply before the request was whole")
        client.sock.send(pack(sent)[-1:])
        self.assertTrue(holds_own(client.read_reply(), sent))
        self.assertTrue(holds_own(client.exchange(tank_x=5), state(5, 0, 0, 0)), "not served after the dribble")
        client.close()
        self.assert_kept_serving()

    def test_every_value_of_every_field_comes_back_exactly(self):
        client = GameClient(82, timeout=10)
        signed = [v - 65536 if v > 32767 else v for v in range(65536)]
        # Each coordinate runs through all 65536 values, in four different orders.
        coords = [state(signed[v], signed[(v * 7919) % 65536], signed[(v * 40503 + 1) % 65536],
                        signed[(v * 12345 + 7) % 65536]) for v in range(65536)]
        # Every tank code with no bullet, then every bullet code in flight far from every tank.
        codes = [state(100, 100, 0, 0, bytes([c]), b" ") for c in range(256)]
        codes += [state(100, 100, 5000, -5000, b"T", bytes([c])) for c in range(256)]
        marked = pipeline(client, coords + codes)
        print(f"\n  {len(coords) + len(codes)} field values echoed, {marked} with a hit mark explained",
              file=sys.stderr)
        client.close()
        self.assert_kept_serving()


class StartAndStopUnderLoad(unittest.TestCase):
    CYCLES = 50
    CLIENTS = 50

    def setUp(self):
        self.server = ServerWindow()
        self.lock = threading.Lock()
        self.socks = {}  # host -> open socket
        self.served = self.cut_seen = 0
        self.failures = []
        self.go, self.idle = threading.Event(), threading.Semaphore(0)
        self.done = False

    def tearDown(self):
        self.done = True
        self.go.set()
        for w in getattr(self, "workers", []):
            w.join(10)
        for sock in self.socks.values():
            sock.close()
        self.server.close()

    def load(self, hosts):
        """Keeps its clients connecting and sending; parks when asked (go cleared)."""
        while not self.done:
            if not self.go.is_set():
                self.idle.release()
                self.go.wait()
                continue
            for host in hosts:
                sock = self.socks.get(host)
                try:
                    if sock is None:
                        sock = raw_socket(host, timeout=1.0)
                        self.socks[host] = sock
                    sent = state(host, 1, 2, 3)
                    sock.sendall(pack(sent))
                    reply = ReplyStream(sock).read(1, 2.0)[0]
                    with self.lock:
                        if holds_own(reply, sent):
                            self.served += 1
                        else:
                            self.failures.append((host, reply))
                except (OSError, ValueError):
                    # Cut off by a Stop, or refused while stopped: connect again.
                    if sock is not None:
                        with self.lock:
                            self.cut_seen += 1
                        sock.close()
                    self.socks.pop(host, None)
            time.sleep(0.005)

    def test_fifty_start_stop_cycles_while_fifty_clients_keep_coming(self):
        hosts = list(range(2, 2 + self.CLIENTS))
        self.server.start()
        self.server.stop()
        baseline = wait_until(lambda: process_counts(self.server.pid), 2 * TIME_SCALE)
        self.go.set()
        self.workers = [threading.Thread(target=self.load, args=(hosts[w::5],)) for w in range(5)]
        for w in self.workers:
            w.start()
        leftovers, cut, served_total = [], 0, 0
        for cycle in range(self.CYCLES):
            with self.lock:
                self.served = 0
            self.server.start()  # raises unless the port listens again
            served = wait_until(lambda: self.served >= 10, 5 * TIME_SCALE)
            self.assertTrue(served, f"cycle {cycle}: no client served after Start")
            served_total += self.served
            self.server.stop()
            self.go.clear()
            for _ in self.workers:
                self.assertTrue(self.idle.acquire(timeout=10))
            for host, sock in list(self.socks.items()):
                client = GameClient(sock=sock)
                self.assertTrue(client.cut_off(2.0 * TIME_SCALE), f"cycle {cycle}: client {host} not cut off by Stop")
                cut += 1
                sock.close()
                del self.socks[host]
            if not wait_until(lambda: process_counts(self.server.pid) == baseline, 5 * TIME_SCALE):
                leftovers.append((cycle, process_counts(self.server.pid)))
            self.go.set()
        print(f"\n  {self.CYCLES} cycles: {served_total} exchanges served while running, {self.cut_seen} connections "
              f"cut while in use, {cut} more found cut once parked", file=sys.stderr)
        self.assertEqual(self.failures, [])
        self.assertEqual(leftovers, [], f"threads and descriptors left over, were {baseline}")
        self.assertIsNone(self.server.process.poll())
        self.assertEqual(self.server.close_window(), 0)


class ClosingTheWindowUnderLoad(unittest.TestCase):
    def test_closing_the_window_ends_the_program_at_once(self):
        with ServerWindow() as server:
            server.start()
            steady = SteadyClients(range(2, 22), pause=0.001)
            idle = []
            for i in range(100):
                idle.append(raw_socket(100 + i % 20))
                if i % 3 == 2:
                    drain_accept_queue()
            stuck = raw_socket(40, timeout=0.5, rcvbuf=4096)
            try:
                for _ in range(1000):  # 65 MB at the most; the server stops reading long before
                    stuck.sendall(pack(state(1, 1, 1, 1)) * 6500)
            except socket.timeout:
                pass
            time.sleep(0.3)
            failures, served, _ = steady.take()
            self.assertEqual(failures, [])
            self.assertTrue(all(served.values()), served)
            began = time.monotonic()
            code = server.close_window(timeout=10)
            elapsed = time.monotonic() - began
            print(f"\n  closed under load: exit code {code} after {elapsed * 1e3:.0f} ms", file=sys.stderr)
            self.assertEqual(code, 0)
            self.assertLess(elapsed, 1.0 * TIME_SCALE)
            steady.close()
            for sock in idle + [stuck]:
                sock.close()
            self.assertFalse(port_accepts())


if __name__ == "__main__":
    unittest.main()
