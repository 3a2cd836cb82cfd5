"""The dedicated program as an operator runs it: started from a shell or the service manager, ended by a
signal. It serves and announces from the start, logs joins, leaves and hits, stops cleanly on SIGINT
and SIGTERM, refuses a second copy and a taken port, and stands the same faults as the window program.
"""
import os
import re
import signal
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import faults_test  # noqa: E402
from dedicated import STAMP, DedicatedServer, run_once  # noqa: E402
from clients import BeaconListener, GameClient, port_accepts, port_free  # noqa: E402
from programs import TIME_SCALE, wait_until  # noqa: E402
from protocol import GAME_PORT  # noqa: E402

DEFAULT_NAME = "Brindlecart test server"
# As for the window's beacon: exactly 1 s by the program's own clock, with room for a loaded machine.
FIRST_NOT_BEFORE = 0.9
FIRST_NOT_AFTER = 1.7
INTERVAL_RANGE = (0.7, 1.3)
SILENCE = 2.3


def reset_seen(client, timeout=5.0):
    """Whether the server resets the connection (not an orderly close) within timeout seconds."""
    client.sock.settimeout(timeout * TIME_SCALE)
    try:
        while client.sock.recv(4096):
            pass
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False
    return False


class ExchangeAndLog(unittest.TestCase):
    def test_exchange_hits_and_the_log_of_joins_hits_and_leaves(self):
        with DedicatedServer() as server:
            target, shooter = GameClient(2), GameClient(3)
            try:
                reply = target.exchange(tank_x=100, tank_y=100, tank_d=b"T")
                self.assertEqual(reply, [(100, 100, 0, 0, b"T", b" ")])
                # The shooter's bullet lies in the target's box: the target is marked, the bullet used up.
                reply = shooter.exchange(tank_x=500, tank_y=500, bullet_x=110, bullet_y=120, bullet_d=b"U")
                self.assertEqual(sorted(reply),
                                 sorted([(100, 100, 0, 0, b"E", b" "), (500, 500, 110, 120, b"T", b" ")]))
                reply = target.exchange(tank_x=100, tank_y=100)
                self.assertEqual(len(reply), 2)
                self.assertTrue(server.wait_line(r"^hit: 127\.0\.0\.3 hit 127\.0\.0\.2$"), server.lines())
            finally:
                target.close()
                shooter.close()
            self.assertTrue(server.wait_line(r"^left: 127\.0\.0\.2, slot 0, silent \d+ ms$"), server.lines())
            self.assertTrue(server.wait_line(r"^left: 127\.0\.0\.3, slot 1, silent \d+ ms$"), server.lines())
            self.assertEqual(server.stop(), 0)
        texts = server.texts()
        self.assertEqual(texts[0], f'started: TCP port {GAME_PORT}, beacon on UDP port 6565 as "{DEFAULT_NAME}"')
        self.assertIn("joined: 127.0.0.2, slot 0, 1 client now", texts)
        self.assertIn("joined: 127.0.0.3, slot 1, 2 clients now", texts)
        self.assertLess(texts.index("joined: 127.0.0.3, slot 1, 2 clients now"),
                        texts.index("hit: 127.0.0.3 hit 127.0.0.2"))
        silent = [int(m.group(1)) for t in texts if (m := re.search(r"^left: .*silent (\d+) ms$", t))]
        self.assertTrue(all(1000 < ms < 1000 + 1000 * TIME_SCALE for ms in silent), silent)
        self.assertEqual(texts[-1], "stopped on SIGTERM")

    def test_lines_are_stamped_on_a_terminal_and_not_under_the_journal(self):
        for journal in (False, True):
            with self.subTest(journal=journal), DedicatedServer(journal=journal) as server:
                self.assertEqual(server.stop(), 0)
                lines = server.lines()
                self.assertEqual(len(lines), 3, lines)
                for line, text in zip(lines, ("started: ", "beacon: on v0 10.99.0.1", "stopped on SIGTERM")):
                    self.assertRegex(line, ("^" if journal else "^" + STAMP) + re.escape(text))

    def test_a_closed_log_does_not_end_the_program(self):
        read_end, write_end = os.pipe()
        os.close(read_end)  # every log line meets a pipe that nobody can read
        try:
            server = DedicatedServer(log=write_end)
        finally:
            os.close(write_end)
        with server:
            for host in range(2, 12):
                client = GameClient(host)
                self.assertEqual(len(client.exchange(tank_x=host)), host - 1)
                client.close()
            self.assertIsNone(server.process.poll(), "a write to the closed log ended the program")
            server.send()
            self.assertEqual(server.process.wait(10 * TIME_SCALE), 0)


class Beacon(unittest.TestCase):
    def setUp(self):
        self.beacon = BeaconListener()
        self.addCleanup(self.beacon.close)
        self.beacon.start_recording()

    def test_the_name_once_a_second_from_one_second_after_start_until_the_signal(self):
        cases = [((), DEFAULT_NAME.encode()), (("--name", "Танки у Пети"), "Танки у Пети".encode("cp1251")),
                 (("--name=€ and ✓",), "€ and ?".encode("cp1251")), (("--name", ""), b"")]
        for args, payload in cases:
            with self.subTest(args=args), DedicatedServer(*args, serve=False) as server:
                began = server.started_at
                got = self.beacon.wait_recorded(4, since=began, timeout=6 * TIME_SCALE)
                self.assertGreaterEqual(len(got), 4)
                self.assertTrue(all(p == payload for _, p in got), got)
                self.assertGreaterEqual(got[0][0] - began, FIRST_NOT_BEFORE)
                self.assertLessEqual(got[0][0] - began, FIRST_NOT_AFTER * TIME_SCALE)
                gaps = [b[0] - a[0] for a, b in zip(got, got[1:4])]
                self.assertTrue(all(INTERVAL_RANGE[0] <= g <= INTERVAL_RANGE[1] * TIME_SCALE for g in gaps), gaps)
                self.assertEqual(server.stop(), 0)
                ended = time.monotonic()
                time.sleep(SILENCE)
                self.assertEqual(self.beacon.recorded(since=ended), [], "a beacon after the program ended")


class Stopping(unittest.TestCase):
    def test_a_signal_with_clients_connected_resets_them_frees_the_port_and_exits_zero(self):
        for number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=number.name), DedicatedServer() as server:
                clients = [GameClient(h) for h in range(2, 7)]
                try:
                    for c in clients:
                        self.assertTrue(c.exchange(tank_x=1))
                    began = time.monotonic()
                    self.assertEqual(server.stop(number), 0)
                    print(f"\n  {number.name} with 5 clients: ended after {(time.monotonic() - began) * 1e3:.0f} ms",
                          file=sys.stderr)
                    for c in clients:
                        self.assertTrue(reset_seen(c), "a client not reset by the stop")
                    self.assertTrue(port_free())
                    self.assertFalse(port_accepts())
                    self.assertEqual(server.texts()[-1], f"stopped on {number.name}")
                finally:
                    for c in clients:
                        c.close()

    def test_a_second_signal_while_stopping_ends_it_at_once(self):
        with DedicatedServer() as server:
            client = GameClient(2)
            self.assertTrue(client.exchange())
            # Two different signals, so that the second cannot merge with the first while it is pending;
            # the stop steps take far longer than the gap between the two.
            server.send(signal.SIGTERM)
            server.send(signal.SIGINT)
            self.assertEqual(server.wait(), 1)
            self.assertFalse(any(t.startswith("stopped") for t in server.texts()), server.lines())
            client.close()

    def test_the_port_is_free_for_the_next_start_at_once(self):
        for _ in range(3):
            with DedicatedServer() as server:
                client = GameClient(2)
                self.assertTrue(client.exchange())
                self.assertEqual(server.stop(), 0)
                client.close()


class Refusals(unittest.TestCase):
    def test_a_second_copy_in_the_same_session_is_refused(self):
        with DedicatedServer() as first:
            code, out, err = run_once(runtime=first.runtime)
            self.assertEqual(code, 1)
            self.assertEqual(out, "")
            self.assertEqual(len(err.splitlines()), 1, err)
            self.assertIn("already runs", err)
            client = GameClient(2)
            self.assertTrue(client.exchange(), "the first copy stopped serving")
            client.close()
            self.assertEqual(first.stop(), 0)

    def test_a_taken_port_ends_the_program_with_the_error_and_nothing_left(self):
        holder = socket.socket()
        # Address reuse as the server's own, so that connections of earlier cases still in TIME_WAIT do not
        # keep this one from the port; a listening socket holds it against the server all the same.
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("0.0.0.0", GAME_PORT))
        holder.listen()
        beacon = BeaconListener()
        beacon.start_recording()
        try:
            with DedicatedServer(serve=False) as server:
                self.assertEqual(server.wait(10), 1)
                ended = time.monotonic()
                errors = [t for t in server.texts() if t.startswith("listener error")]
                self.assertEqual(len(errors), 1, server.lines())
                self.assertRegex(errors[0], rf"^listener error on TCP port {GAME_PORT}: .*Address already in use$")
                self.assertEqual(server.texts()[-1], "stopped on the listener error")
            time.sleep(SILENCE)
            self.assertEqual(beacon.recorded(since=ended), [], "a beacon after the program ended")
        finally:
            beacon.close()
            holder.close()

    def test_bad_usage_is_one_line_and_exit_two(self):
        for args in (["--bogus"], ["--name"], ["stray"], ["--name", "x", "-v"]):
            with self.subTest(args=args):
                code, out, err = run_once(*args)
                self.assertEqual(code, 2)
                self.assertEqual(out, "")
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(err.startswith("brindlecart-dedicated: "), err)
        self.assertFalse(port_accepts(), "bad usage served")

    def test_help_and_version(self):
        code, out, err = run_once("--help")
        self.assertEqual((code, err), (0, ""))
        self.assertIn("Usage: brindlecart-dedicated [--name TEXT]", out)
        code, out, err = run_once("--version")
        self.assertEqual((code, err), (0, ""))
        self.assertRegex(out, r"^brindlecart-dedicated \d+\.\d+\n$")


class DedicatedFront:
    """Runs one of faults_test's groups against the dedicated program instead of the window."""

    @classmethod
    def setUpClass(cls):
        cls.server = DedicatedServer(wrapper=cls.wrapper)
        cls.steady = faults_test.SteadyClients(cls.steady_hosts)
        time.sleep(0.3)
        cls.steady.take()
        cls.baseline = wait_until(lambda: cls.settled_counts(), 5 * TIME_SCALE)

    @classmethod
    def tearDownClass(cls):
        cls.steady.close()
        try:
            if cls.server.process.poll() is None:
                assert cls.server.stop() == 0, "the program did not stop cleanly after the group"
        finally:
            cls.server.close()


class DedicatedVanishingClients(DedicatedFront, faults_test.VanishingClients):
    pass


class DedicatedFloods(DedicatedFront, faults_test.Floods):
    pass


class DedicatedDescriptorLimit(DedicatedFront, faults_test.DescriptorLimit):
    pass


class DedicatedBadInput(DedicatedFront, faults_test.BadInput):
    pass


if __name__ == "__main__":
    unittest.main()
