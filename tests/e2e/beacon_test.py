"""The LAN beacon of the real program, as an operator runs it: Start, type a name, Stop, close.

The beacon goes out once a second from one second after Start until Stop, carries the name in
Edit1 as Windows-1251 bytes and nothing else; the game port serves clients over the same runs.
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import (BeaconListener, Display, GameClient, NoFreeDescriptors, ServerWindow, port_accepts,  # noqa: E402
                     port_free)

DEFAULT_NAME = "Brindlecart test server"
# Tolerances for a shared, loaded machine: the beacon's period and first delay are exactly 1 s.
FIRST_NOT_BEFORE = 0.9
FIRST_NOT_AFTER = 1.7
INTERVAL_RANGE = (0.7, 1.3)
SILENCE = 2.3  # how long a stopped or ended server is listened to for a stray datagram


def sleep_until(moment):
    time.sleep(max(0.0, moment - time.monotonic()))


class BeaconChecks:
    """A display for the class, a beacon recorder for each test, and the checks of a run's
    announcements and service, for a TestCase. A subclass may widen the tolerances for a slower
    program."""
    first_not_after = FIRST_NOT_AFTER
    interval_range = INTERVAL_RANGE
    # Whether a run of S seconds must have sent at least S - 1 datagrams (not where timers run late).
    counts_every_second = True

    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.beacon = BeaconListener()
        self.addCleanup(self.beacon.close)
        self.beacon.start_recording()

    def assert_announces(self, window, payload, seconds):
        """Waits until seconds after the latest Start and checks the datagrams of that run."""
        started = window.clicked_at
        sleep_until(started + seconds)
        got = self.beacon.recorded(since=started)
        self.assertTrue(got, f"no datagram in {seconds} s after Start")
        self.assertEqual([p for _, p in got], [payload] * len(got))
        first = got[0][0] - started
        self.assertGreaterEqual(first, FIRST_NOT_BEFORE, "a datagram before a full second after Start")
        self.assertLessEqual(first, self.first_not_after, "the first datagram came late")
        low, high = self.interval_range
        for (earlier, _), (later, _) in zip(got, got[1:]):
            self.assertTrue(low <= later - earlier <= high, f"{later - earlier:.2f} s between two datagrams")
        if self.counts_every_second:
            self.assertGreaterEqual(len(got), int(seconds) - 1, f"too few datagrams in {seconds} s after Start")
        self.assertLessEqual(len(got), int(seconds), f"too many datagrams in {seconds} s after Start")

    def stop_and_assert_silent(self, window):
        window.stop()
        # Anything sent before Stop has arrived by now; the recorder may take a moment to read it.
        quiet_from = time.monotonic() + 0.15
        sleep_until(quiet_from + SILENCE)
        self.assertEqual(self.beacon.recorded(since=quiet_from), [], "a datagram after Stop")

    def assert_served(self, client, tank_x):
        reply = client.exchange(tank_x=tank_x, tank_y=-7, bullet_x=1, bullet_y=2, tank_d=b"T", bullet_d=b"*")
        self.assertIn((tank_x, -7, 1, 2, b"T", b"*"), reply)


class Beacon(BeaconChecks, unittest.TestCase):
    def open_window(self):
        window = ServerWindow(self.display)
        self.addCleanup(window.kill)
        return window

    def test_each_run_announces_its_name_once_a_second_and_serves_clients_until_stop(self):
        window = self.open_window()
        window.start()
        client = GameClient(2)
        self.addCleanup(client.close)
        self.assert_served(client, 11)
        self.assert_announces(window, DEFAULT_NAME.encode("ascii"), 3.5)
        self.assertEqual(len(DEFAULT_NAME.encode("ascii")), 23)
        self.assert_served(client, 12)
        self.stop_and_assert_silent(window)
        self.assertTrue(client.cut_off(), "a client kept its connection over Stop")

        window.type_name("Second run")
        window.start()
        again = GameClient(3)
        self.addCleanup(again.close)
        self.assert_served(again, 13)
        self.assert_announces(window, b"Second run", 2.5)
        self.stop_and_assert_silent(window)
        self.assertTrue(again.cut_off(), "a client kept its connection over the second Stop")

    def test_the_name_goes_out_as_windows_1251_bytes(self):
        window = self.open_window()
        cases = [
            ("", b""),
            ("Сервер Ёжик", "Сервер Ёжик".encode("cp1251")),
            # A character the code page cannot hold becomes "?"; the euro sign it holds, at 0x88.
            ("Танк ☃ €", b"\xd2\xe0\xed\xea ? \x88"),
        ]
        for typed, payload in cases:
            with self.subTest(name=typed):
                window.type_name(typed)
                window.start()
                try:
                    self.assert_announces(window, payload, 2.5)
                finally:
                    window.stop()

    def test_a_tick_that_cannot_open_its_socket_sends_nothing_and_the_next_tries_afresh(self):
        window = self.open_window()
        window.start()
        windows_before = self.display.find_windows(".*")
        with NoFreeDescriptors(window.pid):
            sleep_until(window.clicked_at + 2.5)
            self.assertIsNone(window.process.poll(), "the program ended on a failed tick")
            self.assertEqual(self.beacon.recorded(since=window.clicked_at), [], "a datagram without a socket")
        self.assertEqual(self.display.find_windows(".*"), windows_before, "a failed tick showed something")
        recovered = time.monotonic()
        got = self.beacon.wait_recorded(1, since=recovered, timeout=1 + INTERVAL_RANGE[1])
        self.assertEqual([p for _, p in got][:1], [DEFAULT_NAME.encode("ascii")], "no datagram after the failure")
        self.stop_and_assert_silent(window)

    def test_closing_the_window_while_running_ends_the_program_and_frees_the_port(self):
        window = self.open_window()
        window.start()
        client = GameClient(2)
        self.addCleanup(client.close)
        self.assert_served(client, 21)
        self.assertTrue(self.beacon.wait_recorded(1, since=window.clicked_at), "no datagram while running")
        self.assertEqual(window.close_window(), 0)
        ended = time.monotonic()
        self.assertTrue(port_free(), "port 65432 is still taken after the program ended")
        self.assertFalse(port_accepts())
        self.assertTrue(client.cut_off(), "a client kept its connection after the program ended")
        sleep_until(ended + 0.15 + SILENCE)
        self.assertEqual(self.beacon.recorded(since=ended + 0.15), [], "a datagram after the program ended")


if __name__ == "__main__":
    unittest.main()
