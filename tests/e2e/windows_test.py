"""The Windows program under Wine, driven as the Linux one is: exchange, a full table, hits, expiry,
Start/Stop/Start, the beacon (payload, period, none after Stop), the second copy refused, closing
while running; on two LANs with no default route (two_adapters_test.py's checks); and
tests/wine-run's refusal of a prefix whose wineserver runs in another network namespace.

Runs the program through tests/e2e/windows-server (BC_WINDOWS_SERVER names the .exe, default
build-win/shell/brindlecart-server.exe). What Wine does differently, and so is checked differently:
- Wine closes every socket in order, whatever its linger, so a client of a stopped server sees its
  connection end, where Windows and Linux send a reset (the core tests check the reset on Linux).
- Keys sent to one window (xdotool key --window) reach Wine without their modifiers, and Wine's
  edit box has no Ctrl+A: the name is cleared from its end with Backspace and typed as a keyboard
  would, into the focused edit box.
- Wine's timers run late by up to most of a second on a busy machine, so the beacon's
  first datagram and its period are held to wider bounds here than on Linux.
- The program's threads and sockets live in Wine's processes, not in one process's /proc entries,
  so nothing here counts them; what is checked is that the program runs and the port is free after.
- Wine's message boxes close through the window manager's close request (WM_DELETE_WINDOW), which
  a box with one OK button takes as OK.
- Wine makes the program's sockets in the prefix's wineserver, so the program is in the network
  namespace of that wineserver: the two-LAN case makes its prefix, and so its wineserver, inside
  the server's namespace and ends that wineserver there.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from beacon_checks import DEFAULT_NAME, BeaconChecks  # noqa: E402
from clients import GameClient, port_accepts, port_free  # noqa: E402
from display import Display, ask_to_close  # noqa: E402
from programs import ROOT, TIME_SCALE, wait_until  # noqa: E402
from protocol import HIT_MARK, MAX_CLIENTS, NO_BULLET, state  # noqa: E402
from netns import Namespace, own_namespace  # noqa: E402
from two_adapters_test import TwoLansChecks  # noqa: E402
from window_driver import (CAPTION, EDIT1_CENTRE, ServerWindow, find_windows, screenshot,  # noqa: E402
                           shown_window_names, wait_window)

WRAPPER = os.path.join(ROOT, "tests", "e2e", "windows-server")
PROGRAM = os.environ.get("BC_WINDOWS_SERVER", os.path.join(ROOT, "build-win", "shell", "brindlecart-server.exe"))
REFUSAL_CAPTION = "Ошибка"
# Wine starts a program in seconds, not in a fraction of one.
WINDOW_TIMEOUT = 60
DOCS = os.environ.get("BC_SCREENSHOTS")  # a folder: the window and the refusal box are saved there


class WineWindow(ServerWindow):
    def __init__(self, display, wrapper=()):
        super().__init__(display, binary=WRAPPER, wrapper=wrapper)

    def type_name(self, text, longest=64):
        """Replaces a name of at most longest characters with text."""
        self.click(*EDIT1_CENTRE)
        self.xdotool("key", "End")
        self.xdotool("key", "--delay", 10, "--repeat", longest, "BackSpace")
        if text:
            self.xdotool("type", "--delay", 60, text)

    def close_window(self, timeout=30):
        return super().close_window(timeout)


def need_the_program():
    if not os.path.exists(PROGRAM):
        raise RuntimeError("no Windows program: cross-build it into build-win first (README, On Windows)")


def prefix_wineserver(prefix):
    """The pid of the process that holds the lock file of the prefix's wineserver open (Wine names its
    folder server-DEVICE-INODE of the prefix, in hex), or None."""
    info = os.stat(prefix)
    lock = f"/server-{info.st_dev:x}-{info.st_ino:x}/lock"
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if any(os.readlink(f"/proc/{pid}/fd/{fd}").endswith(lock) for fd in os.listdir(f"/proc/{pid}/fd")):
                return int(pid)
        except OSError:
            continue  # the process ended meanwhile
    return None


class WindowsProgram(BeaconChecks, unittest.TestCase):
    """BeaconChecks' own test (closing the window while running) runs here too, for this program."""
    window_type = WineWindow
    # How soon after Start the first datagram may come, and how far apart two may be, under Wine.
    first_not_after = 2.5
    interval_range = (0.5, 2.0)
    counts_every_second = False
    # Under Wine the port may stay taken for a moment after the program ended: it is waited for.
    port_free_within = 10

    @classmethod
    def setUpClass(cls):
        need_the_program()
        super().setUpClass()

    def test_serves_announces_and_stops_over_two_runs(self):
        window = self.open_window()
        if DOCS:
            screenshot(self.display, os.path.join(DOCS, "window-windows-stopped.png"), window.window)
        window.start()
        client = GameClient(2)
        self.addCleanup(client.close)
        self.assert_served(client, 11)
        self.assert_announces(window, DEFAULT_NAME.encode("ascii"), 4.5)
        self.assert_served(client, 12)
        if DOCS:
            screenshot(self.display, os.path.join(DOCS, "window-windows.png"), window.window)
        self.stop_and_assert_silent(window)
        self.assertTrue(client.cut_off(), "a client kept its connection over Stop")
        self.assertTrue(port_free(), "the port is still taken after Stop")

        window.type_name("Second run")
        window.start()
        again = GameClient(3)
        self.addCleanup(again.close)
        self.assert_served(again, 13)
        self.assert_announces(window, b"Second run", 3.5)
        self.stop_and_assert_silent(window)
        self.assertTrue(again.cut_off(), "a client kept its connection over the second Stop")

    def test_a_full_table_a_hit_and_the_silent_clients_forgotten(self):
        window = self.open_window()
        window.start()
        # 201 clients, tanks 40 apart on one row (no tank in another's box), and a 202nd.
        clients = []
        self.addCleanup(lambda: [c.close() for c in clients])
        for i in range(MAX_CLIENTS + 1):
            clients.append(GameClient(2 + i, timeout=30))
        table, extra = clients[:MAX_CLIENTS], clients[MAX_CLIENTS]

        def round_of_exchanges(who):
            """Every client of who sends its state, then every reply is read: a few hundred
            exchanges, which the server takes in parallel."""
            for i, client in enumerate(who):
                client.sock.sendall(client.request(tank_x=40 * i, tank_y=100))
            return [client.read_reply() for client in who]

        # The connects return once the kernel has queued them, and the sessions start while the
        # listener takes them: every table client is served once before the rounds are timed, so
        # that a first attempt slowed by sessions still starting does not let the 202nd client into
        # a slot that expired meanwhile, where it would stay for the attempts after it.
        round_of_exchanges(table)
        # A slot is forgotten after 1000 ms without a state; two rounds that take longer than that
        # on a busy machine prove nothing about a full table, and are tried again.
        for _ in range(5):
            began = time.monotonic()
            round_of_exchanges(table)
            replies = round_of_exchanges(table + [extra])
            if time.monotonic() - began < 0.9:
                break
        else:
            self.fail("two rounds of 201 exchanges never took less than 0.9 s")
        self.assertEqual([len(r) for r in replies], [MAX_CLIENTS] * (MAX_CLIENTS + 1))
        self.assertEqual(sorted(replies[0]), sorted(state(40 * i, 100, 0, 0) for i in range(MAX_CLIENTS)))
        # The 202nd client is served, but the full table has no slot for it.
        self.assertEqual(sorted(replies[-1]), sorted(replies[0]))

        # Client 1's bullet lies in client 0's box (0 to 30, 100 to 130): client 0 is marked hit and
        # the bullet is used up.
        hit = table[1].exchange(tank_x=40, tank_y=100, bullet_x=10, bullet_y=110, bullet_d=b"*")
        self.assertIn(state(0, 100, 0, 0, HIT_MARK, NO_BULLET), hit)
        self.assertIn(state(40, 100, 10, 110, b"T", NO_BULLET), hit)

        # Only client 0 goes on: the others are forgotten a second after their last state, not before.
        last_of_others = time.monotonic()
        seen = []
        while len(seen) < 2 or len(seen[-1][1]) > 1:
            reply = table[0].exchange(tank_x=0, tank_y=100)
            seen.append((time.monotonic() - last_of_others, reply))
            self.assertLess(seen[-1][0], 10, "the silent clients were not forgotten within 10 s")
            time.sleep(0.1)
        first_alone = next(t for t, reply in seen if len(reply) == 1)
        self.assertGreater(first_alone, 0.9, "clients were forgotten before a second of silence")
        self.assertEqual(seen[-1][1], [state(0, 100, 0, 0)])
        self.assertEqual(window.close_window(), 0)

    def test_second_copy_is_refused_with_exit_code_0(self):
        first = self.open_window()
        second = subprocess.Popen([WRAPPER], env=self.display.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: second.poll() is None and (second.kill(), second.wait()))
        try:
            box = wait_window(self.display, REFUSAL_CAPTION, WINDOW_TIMEOUT)
        except RuntimeError as error:
            state = "still runs" if second.poll() is None else f"ended with exit code {second.returncode}"
            raise AssertionError(f"{error}; the second copy {state}; shown: {shown_window_names(self.display)}")
        if DOCS:
            time.sleep(0.5)
            screenshot(self.display, os.path.join(DOCS, "refusal-windows.png"), box)
        self.assertEqual(len(find_windows(self.display, CAPTION)), 1, "the refused copy showed a window")
        ask_to_close(self.display, box)
        self.assertEqual(second.wait(30), 0)
        self.assertIsNone(first.process.poll(), "the first copy ended")
        self.assertEqual(first.close_window(), 0)


class WineRun(unittest.TestCase):
    def test_a_prefix_whose_wineserver_runs_in_another_namespace_is_refused_and_left_alone(self):
        need_the_program()
        scratch = tempfile.mkdtemp(prefix="bc-wine-")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        prefix = os.path.join(scratch, "prefix")
        os.mkdir(prefix)
        # The prefix's wineserver runs in a namespace nested in this one, kept for a bounded time, and
        # is ended from there. TMPDIR: Debian's Wine makes the wineserver's folder there.
        other = Namespace()
        self.addCleanup(other.close)
        wine_env = ("env", f"WINEPREFIX={prefix}", f"TMPDIR={scratch}")
        self.addCleanup(other.run, *wine_env, "wineserver", "-k", check=False)
        # Its output goes nowhere: the wineserver, which goes on in the background, would hold a pipe.
        subprocess.run([*other.wrapper, *wine_env, "wineserver", f"-p{int(120 * TIME_SCALE)}"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30 * TIME_SCALE)
        server = wait_until(lambda: prefix_wineserver(prefix), 10 * TIME_SCALE)
        self.assertIsNotNone(server, "the prefix's wineserver did not start")
        self.assertEqual(os.readlink(f"/proc/{server}/ns/net"), other.net_name())
        held = sorted(os.listdir(prefix))
        try:
            result = subprocess.run([WRAPPER], env=dict(os.environ, BC_WINEPREFIX=prefix), capture_output=True,
                                    text=True, timeout=30 * TIME_SCALE)
        except subprocess.TimeoutExpired:
            self.fail("the program was started: tests/wine-run still ran after 30 s")
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertEqual(result.stdout, "")
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertRegex(lines[0], "^tests/wine-run: not started: the wineserver of " + re.escape(prefix) +
                         rf" \(pid {server}\) runs in another network namespace \({re.escape(other.net_name())}, "
                         rf"this one is {re.escape(own_namespace())}\)")
        # Nothing made in the prefix (no wineboot), nothing listens here or there, and the
        # wineserver was left alone.
        self.assertEqual(sorted(os.listdir(prefix)), held)
        self.assertFalse(port_accepts())
        with other.inside():
            self.assertFalse(port_accepts())
        self.assertEqual(prefix_wineserver(prefix), server)


class WindowsProgramOnTwoLans(TwoLansChecks, unittest.TestCase):
    """The Windows program on two LANs with no default route (two_adapters_test.py has the Linux
    programs'), in a Wine prefix of its own made inside the server's namespace, and its wineserver
    ended there after the test."""
    first_not_after = WindowsProgram.first_not_after
    interval_range = WindowsProgram.interval_range
    counts_every_second = False

    @classmethod
    def setUpClass(cls):
        need_the_program()
        cls.display = Display()
        cls.scratch = tempfile.mkdtemp(prefix="bc-wine-")
        cls.prefix = os.path.join(cls.scratch, "prefix")

    @classmethod
    def tearDownClass(cls):
        cls.display.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def start_program(self):
        server = self.lans.server
        wine_env = ("env", f"BC_WINEPREFIX={self.prefix}", f"WINEPREFIX={self.prefix}", f"TMPDIR={self.scratch}")
        self.addCleanup(server.run, *wine_env, "wineserver", "-k", check=False)
        # The prefix is made (tests/wine-run's wineboot) in the server's namespace, before the window's
        # bound on its start begins.
        made = server.run(*wine_env, os.path.join(ROOT, "tests", "wine-run"), "cmd.exe", "/c", "exit", check=False,
                          timeout=300)
        self.assertTrue(os.path.exists(os.path.join(self.prefix, "system.reg")), made.stderr)
        window = WineWindow(self.display, wrapper=(*server.wrapper, *wine_env))
        self.addCleanup(window.close)
        with server.inside():
            window.start()
        return window.clicked_at


if __name__ == "__main__":
    unittest.main()
