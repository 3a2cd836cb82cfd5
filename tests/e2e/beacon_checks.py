"""The checks of the LAN beacon and the game port over a program's runs, for any program that shows
the server's window: a TestCase takes BeaconChecks in with window_type, the window driver that
starts its program on a Display (ServerWindow, or one of its subclasses for another build), and
the tolerances that program's timers keep."""
import time

from clients import BeaconListener, GameClient, port_accepts, port_free
from display import Display
from programs import wait_until

DEFAULT_NAME = "Brindlecart test server"
# Tolerances for a shared, loaded machine: the beacon's period and first delay are exactly 1 s.
FIRST_NOT_BEFORE = 0.9
FIRST_NOT_AFTER = 1.7
INTERVAL_RANGE = (0.7, 1.3)
SILENCE = 2.3  # how long a stopped or ended server is listened to for a stray datagram


def sleep_until(moment):
    """Sleeps until the monotonic clock reads moment (at once if it has)."""
    time.sleep(max(0.0, moment - time.monotonic()))


class BeaconChecks:
    """A display for the class, a beacon recorder for each test, windows of window_type that each
    test's clean-up closes, and the checks of a run's announcements and service, for a TestCase.
    What a program may do differently: how late its first datagram may come, how far apart two may
    be, whether a run of S seconds must hold S - 1 datagrams, and how long its port may stay taken
    after its window closed."""
    window_type = None  # the window driver: called with the Display, returns a started window
    first_not_after = FIRST_NOT_AFTER
    interval_range = INTERVAL_RANGE
    # Whether a run of S seconds must have sent at least S - 1 datagrams (not where timers run late).
    counts_every_second = True
    # Seconds the port may stay taken after the program ended: 0, free at once.
    port_free_within = 0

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

    def open_window(self):
        """The program's window on the class's display, closed (the program ended) after the test."""
        window = self.window_type(self.display)
        self.addCleanup(window.close)
        return window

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
        """Presses Stop, then checks that no datagram comes for SILENCE seconds."""
        window.stop()
        # Anything sent before Stop has arrived by now; the recorder may take a moment to read it.
        quiet_from = time.monotonic() + 0.15
        sleep_until(quiet_from + SILENCE)
        self.assertEqual(self.beacon.recorded(since=quiet_from), [], "a datagram after Stop")

    def assert_served(self, client, tank_x):
        """One exchange of client's, whose reply must hold the state it sent."""
        reply = client.exchange(tank_x=tank_x, tank_y=-7, bullet_x=1, bullet_y=2, tank_d=b"T", bullet_d=b"*")
        self.assertIn((tank_x, -7, 1, 2, b"T", b"*"), reply)

    def test_closing_the_window_while_running_ends_the_program_and_frees_the_port(self):
        window = self.open_window()
        window.start()
        client = GameClient(2)
        self.addCleanup(client.close)
        self.assert_served(client, 21)
        self.assertTrue(self.beacon.wait_recorded(1, since=window.clicked_at), "no datagram while running")
        self.assertEqual(window.close_window(), 0)
        ended = time.monotonic()
        self.assertTrue(wait_until(port_free, self.port_free_within),
                        "port 65432 is still taken after the program ended")
        self.assertFalse(port_accepts())
        self.assertTrue(client.cut_off(), "a client kept its connection after the program ended")
        sleep_until(ended + 0.15 + SILENCE)
        self.assertEqual(self.beacon.recorded(since=ended + 0.15), [], "a datagram after the program ended")
