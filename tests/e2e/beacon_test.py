"""The LAN beacon of the real program, as an operator runs it: Start, type a name, Stop, close.

The beacon goes out once a second from one second after Start until Stop, carries the name in
Edit1 as Windows-1251 bytes and nothing else; the game port serves clients over the same runs.
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from beacon_checks import DEFAULT_NAME, INTERVAL_RANGE, BeaconChecks, sleep_until  # noqa: E402
from clients import GameClient  # noqa: E402
from proc import NoFreeDescriptors  # noqa: E402
from window_driver import ServerWindow, find_windows  # noqa: E402


class Beacon(BeaconChecks, unittest.TestCase):
    """BeaconChecks' own test (closing the window while running) runs here too."""
    window_type = ServerWindow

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
        windows_before = find_windows(self.display, ".*")
        with NoFreeDescriptors(window.pid):
            sleep_until(window.clicked_at + 2.5)
            self.assertIsNone(window.process.poll(), "the program ended on a failed tick")
            self.assertEqual(self.beacon.recorded(since=window.clicked_at), [], "a datagram without a socket")
        self.assertEqual(find_windows(self.display, ".*"), windows_before, "a failed tick showed something")
        recovered = time.monotonic()
        got = self.beacon.wait_recorded(1, since=recovered, timeout=1 + INTERVAL_RANGE[1])
        self.assertEqual([p for _, p in got][:1], [DEFAULT_NAME.encode("ascii")], "no datagram after the failure")
        self.stop_and_assert_silent(window)


if __name__ == "__main__":
    unittest.main()
