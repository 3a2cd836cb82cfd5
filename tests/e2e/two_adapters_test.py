"""The server on a machine with two network adapters on two LANs and no default route (a switch and
no router, or two switches): each LAN hears the beacon once a second from the server's address on
that LAN, and a client there reaches the server at that address. The dedicated program and the
window program here; windows_test.py takes TwoLansChecks in for the Windows program under Wine.

The machine and its LANs are network namespaces nested in the test's private one, each held by a
process of its own (unshare --net), joined by veth pairs moved into them by the holder's pid, and
entered with nsenter: the server's namespace has a0 10.1.0.1/24 and b0 10.2.0.1/24 (and c0, with no
address until a test gives it one), each LAN's peer adapter sits in a client namespace of its own.
"""
import os
import re
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from beacon_checks import (DEFAULT_NAME, FIRST_NOT_AFTER, FIRST_NOT_BEFORE, INTERVAL_RANGE, SILENCE,  # noqa: E402
                           sleep_until)
from clients import BeaconListener, GameClient, port_accepts  # noqa: E402
from dedicated import DedicatedServer  # noqa: E402
from netns import Namespace  # noqa: E402
from display import Display  # noqa: E402
from programs import ROOT, START_TIMEOUT, TIME_SCALE, wait_until  # noqa: E402
from protocol import GAME_PORT  # noqa: E402
from window_driver import ServerWindow  # noqa: E402

TANKBOTS = os.environ.get("BC_TANKBOTS", os.path.join(ROOT, "build", "tools", "tankbots"))
# How soon the dedicated program's log tells of an adapter that changed: the beacon reads the adapters
# on every tick, one a second.
CHANGE_SEEN_WITHIN = 2.5


class Lan:
    """One LAN of the server's: its adapter and address there, the client namespace at its other end
    and that end's adapter and address."""

    def __init__(self, adapter, peer, subnet, server):
        self.adapter, self.peer = adapter, peer
        self.server_address, self.client_address = f"{subnet}.1", f"{subnet}.2"
        self.client = Namespace()
        try:
            subprocess.run(["ip", "link", "add", adapter, "netns", str(server.pid), "type", "veth", "peer", "name",
                            peer, "netns", str(self.client.pid)], check=True, timeout=30 * TIME_SCALE)
            server.run("ip", "link", "set", adapter, "up")
            self.client.run("ip", "addr", "add", f"{self.client_address}/24", "dev", peer)
            self.client.run("ip", "link", "set", peer, "up")
        except BaseException:
            self.client.close()
            raise


class TwoLans:
    """The server's namespace with a LAN on each of a0 (10.1.0.0/24) and b0 (10.2.0.0/24), a third
    adapter c0 whose LAN (10.3.0.0/24) has no server address until add_address, and no default route.
    A context manager: leaving the with block ends the holders."""
    PLAN = (("a0", "a1", "10.1.0"), ("b0", "b1", "10.2.0"), ("c0", "c1", "10.3.0"))

    def __init__(self):
        self.server = Namespace()
        self.lans = []
        try:
            for adapter, peer, subnet in self.PLAN:
                self.lans.append(Lan(adapter, peer, subnet, self.server))
            self.first, self.second, self.third = self.lans
            for lan in (self.first, self.second):
                self.add_address(lan)
            default = self.server.run("ip", "-4", "route", "show", "default").stdout.strip()
            if default:
                raise RuntimeError(f"the server's namespace has a default route: {default}")
        except BaseException:
            self.close()
            raise

    def add_address(self, lan):
        """Gives the server's adapter on lan its address (a /24, so a route to that LAN alone)."""
        self.server.run("ip", "addr", "add", f"{lan.server_address}/24", "dev", lan.adapter)

    def remove_address(self, lan):
        """Takes the server's address on lan away from its adapter."""
        self.server.run("ip", "addr", "del", f"{lan.server_address}/24", "dev", lan.adapter)

    def adapters_line(self):
        """The dedicated program's line for the adapters as the system lists them now, in its order."""
        listed = []
        for line in self.server.run("ip", "-o", "-4", "addr", "show").stdout.splitlines():
            fields = line.split()
            adapter, address = fields[1], fields[3].split("/")[0]
            if adapter != "lo" and adapter not in [a for a, _ in listed]:
                listed.append((adapter, address))
        return "beacon: on " + ", ".join(f"{a} {address}" for a, address in listed)

    def close(self):
        for lan in self.lans:
            lan.client.close()
        self.server.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class SourcedBeaconListener(BeaconListener):
    """A BeaconListener that keeps each datagram's source address: recorded() gives (monotonic time,
    payload, source address)."""

    def _record(self):
        self.sock.settimeout(0.05)
        while not self._stop.is_set():
            try:
                payload, (source, _) = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            with self._lock:
                self._got.append((time.monotonic(), payload, source))


class TwoLansChecks:
    """For a TestCase: two LANs for each test (self.lans), a recording listener on 0.0.0.0:6565 in
    each LAN's client namespace, the checks of what each LAN hears and reaches, and the test that
    every program must pass. start_program starts the program in the server's namespace, announcing,
    and returns the monotonic time its beacon's first period began; what a program's timers may do
    differently is said by the same attributes as in BeaconChecks."""
    first_not_after = FIRST_NOT_AFTER
    interval_range = INTERVAL_RANGE
    counts_every_second = True

    def setUp(self):
        self.lans = TwoLans()
        self.addCleanup(self.lans.close)
        self.listeners = {}
        for lan in self.lans.lans:
            with lan.client.inside():
                listener = SourcedBeaconListener()
            self.addCleanup(listener.close)
            listener.start_recording()
            self.listeners[lan.adapter] = listener

    def start_program(self):
        """Starts the program in the server's namespace, announcing; the start of its first period."""
        raise NotImplementedError

    def in_server_namespace(self, predicate):
        """predicate, asked from inside the server's namespace (a port check there, say)."""
        def asked():
            with self.lans.server.inside():
                return predicate()
        return asked

    def assert_each_lan_hears_its_address(self, started, seconds, payload=DEFAULT_NAME.encode("ascii"),
                                          lans=None, from_start=True):
        """Waits until seconds after started; each LAN of lans (default: the two with an address) must
        have heard the payload from the server's address on that LAN alone, once a period. from_start:
        started is the start of the beacon's first period (else any moment while it runs)."""
        sleep_until(started + seconds)
        most = int(seconds) if from_start else int(seconds) + 1
        for lan in lans or (self.lans.first, self.lans.second):
            with self.subTest(lan=lan.adapter):
                got = self.listeners[lan.adapter].recorded(since=started)
                self.assertTrue(got, f"nothing heard on {lan.adapter}'s LAN in {seconds} s")
                self.assertEqual({source for *_, source in got}, {lan.server_address},
                                 f"{lan.adapter}'s LAN heard another address than the server's there")
                self.assertEqual([p for _, p, _ in got], [payload] * len(got))
                first = got[0][0] - started
                if from_start:
                    self.assertGreaterEqual(first, FIRST_NOT_BEFORE, "a datagram before the first period ended")
                    self.assertLessEqual(first, self.first_not_after, "the first datagram came late")
                low, high = self.interval_range
                for (earlier, *_), (later, *_) in zip(got, got[1:]):
                    self.assertTrue(low <= later - earlier <= high, f"{later - earlier:.2f} s between two datagrams")
                if self.counts_every_second:
                    self.assertGreaterEqual(len(got), int(seconds) - 1, f"too few datagrams in {seconds} s")
                self.assertLessEqual(len(got), most, f"too many datagrams in {seconds} s")

    def assert_silent(self, since, lans=None):
        """No LAN of lans (default: all three) hears anything from since to SILENCE seconds after it."""
        sleep_until(since + SILENCE)
        for lan in lans or self.lans.lans:
            self.assertEqual(self.listeners[lan.adapter].recorded(since=since), [], f"a datagram on {lan.adapter}")

    def assert_each_lan_served(self, tank_x, addresses=None):
        """A client in each LAN's namespace connects to the server's address on that LAN (default: the
        address the LAN heard the beacon from) and makes one exchange, whose reply holds its state."""
        for lan in (self.lans.first, self.lans.second):
            with self.subTest(lan=lan.adapter):
                heard = self.listeners[lan.adapter].recorded()
                self.assertTrue(addresses or heard, f"no beacon on {lan.adapter}'s LAN to take the address from")
                address = addresses[lan.adapter] if addresses else heard[-1][2]
                with lan.client.inside():
                    sock = socket.create_connection((address, GAME_PORT), timeout=5 * TIME_SCALE)
                with GameClient(sock=sock) as client:
                    reply = client.exchange(tank_x=tank_x, tank_y=-7, bullet_x=1, bullet_y=2, tank_d=b"T",
                                            bullet_d=b"*")
                self.assertIn((tank_x, -7, 1, 2, b"T", b"*"), reply)

    def assert_discover_names_each_adapter(self, payload=DEFAULT_NAME):
        """tankbots discover in each LAN's namespace lists the one server, at its address on that LAN,
        heard on that namespace's adapter."""
        lans = (self.lans.first, self.lans.second)
        runs = []
        for lan in lans:
            with lan.client.inside():
                runs.append(subprocess.Popen([TANKBOTS, "discover", "--seconds", "2.5"], stdout=subprocess.PIPE,
                                             stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True))
        for lan, run in zip(lans, runs):
            try:
                out, err = run.communicate(timeout=30 * TIME_SCALE)
            finally:
                if run.poll() is None:
                    run.kill()
                    run.wait()
            with self.subTest(lan=lan.adapter):
                self.assertEqual(run.returncode, 0, err)
                servers = [line for line in out.splitlines() if line.startswith('"')]
                self.assertEqual(len(servers), 1, out)
                self.assertRegex(servers[0], rf'^"{re.escape(payload)}"\s+{re.escape(lan.server_address)}\s.*'
                                             rf'  heard on {lan.peer}$')

    def test_each_lan_hears_the_server_from_its_address_there_and_reaches_it(self):
        started = self.start_program()
        self.assert_each_lan_hears_its_address(started, 3.5)
        self.assertEqual(self.listeners["c0"].recorded(), [], "the LAN of the adapter with no address heard one")
        self.assert_each_lan_served(31)
        self.assert_discover_names_each_adapter()


class DedicatedProgram(TwoLansChecks, unittest.TestCase):
    """The dedicated program: the checks above, its log of the adapters and their changes, and
    --no-beacon."""

    def start_dedicated(self, *args):
        """The dedicated program with args in the server's namespace, once it serves there."""
        server = DedicatedServer(*args, wrapper=self.lans.server.wrapper, serve=False)
        self.addCleanup(server.close)
        if not wait_until(self.in_server_namespace(port_accepts), START_TIMEOUT):
            raise RuntimeError(f"the dedicated program did not serve in the server's namespace: {server.lines()}")
        return server

    def start_program(self):
        self.server = self.start_dedicated()
        return self.server.started_at

    def test_the_log_names_the_adapters_in_the_systems_order(self):
        self.start_program()
        line = self.lans.adapters_line()
        self.assertRegex(line, r"^beacon: on (a0 10\.1\.0\.1, b0 10\.2\.0\.1|b0 10\.2\.0\.1, a0 10\.1\.0\.1)$")
        self.assertTrue(self.server.wait_line("^beacon: "), self.server.lines())
        self.assertEqual([t for t in self.server.texts() if t.startswith("beacon: ")], [line])

    def test_an_adapter_that_gains_or_loses_its_address_shows_in_the_next_line(self):
        self.start_program()
        self.assertTrue(self.server.wait_line("^beacon: "), self.server.lines())
        lans = self.lans
        changes = [
            ("an address added to c0", lambda: lans.add_address(lans.third), (lans.first, lans.second, lans.third)),
            ("b0's address removed", lambda: lans.remove_address(lans.second), (lans.first, lans.third)),
        ]
        for what, change, announced in changes:
            with self.subTest(change=what):
                lines_before = len(self.server.texts())
                change()
                changed = time.monotonic()
                expected = lans.adapters_line()
                for lan in announced:
                    self.assertIn(f"{lan.adapter} {lan.server_address}", expected)
                self.assertTrue(self.server.wait_line("^" + re.escape(expected) + "$", CHANGE_SEEN_WITHIN),
                                f"no line {expected!r} within {CHANGE_SEEN_WITHIN} s: {self.server.lines()}")
                seen = time.monotonic() - changed
                self.assertEqual([t for t in self.server.texts()[lines_before:] if t.startswith("beacon: ")],
                                 [expected])
                print(f"\n{what}: the line came {seen:.2f} s after the change", file=sys.stderr)
                # Each datagram now goes out by the adapters of the line and no other.
                since = time.monotonic() + 0.15
                self.assert_each_lan_hears_its_address(since, 2.5, lans=announced, from_start=False)
                for lan in set(lans.lans) - set(announced):
                    self.assertEqual(self.listeners[lan.adapter].recorded(since=since), [],
                                     f"{lan.adapter}'s LAN still heard the beacon")

    def test_no_beacon_sends_nothing_says_so_and_serves_each_lan(self):
        server = self.start_dedicated("--no-beacon")
        self.assert_silent(server.started_at)
        self.assert_each_lan_served(41, addresses={lan.adapter: lan.server_address
                                                   for lan in (self.lans.first, self.lans.second)})
        self.assertEqual(server.stop(), 0)
        texts = server.texts()
        self.assertEqual(texts[0], f"started: TCP port {GAME_PORT}, no beacon")
        self.assertEqual([t for t in texts if t.startswith("beacon")], [])


class WindowProgram(TwoLansChecks, unittest.TestCase):
    """The window program under Xvfb with Start pressed, in the server's namespace (the display's
    socket is a file, reached from any namespace)."""
    window_type = ServerWindow

    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def start_program(self):
        window = self.window_type(self.display, wrapper=self.lans.server.wrapper)
        self.addCleanup(window.close)
        with self.lans.server.inside():
            window.start()
        return window.clicked_at


if __name__ == "__main__":
    unittest.main()
