"""The Windows program under Wine, driven as the Linux one is: exchange, a full table, hits, expiry,
Start/Stop/Start, the beacon (payload, period, none after Stop), the second copy refused, closing
while running; its layout scaled by the screen's DPI (96 and 144, Wine's LogPixels); on two LANs
with no default route (two_adapters_test.py's checks); and tests/wine-run's refusal of a prefix
whose wineserver runs in another network namespace.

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
                           wait_refusal_box)

WRAPPER = os.path.join(ROOT, "tests", "e2e", "windows-server")
WINE_RUN = os.path.join(ROOT, "tests", "wine-run")
PROGRAM = os.environ.get("BC_WINDOWS_SERVER", os.path.join(ROOT, "build-win", "shell", "brindlecart-server.exe"))
# Prints the layout of the server's window as Windows has it (tests/windows/window_layout.cpp).
LAYOUT_READER = os.path.join(ROOT, "build-win", "tests", "window_layout.exe")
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
        raise RuntimeError("no Windows program: cross-build it into build-win first (docs/windows.md)")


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
        box = wait_refusal_box(self.display, REFUSAL_CAPTION, second, "the second copy", WINDOW_TIMEOUT)
        if DOCS:
            time.sleep(0.5)
            screenshot(self.display, os.path.join(DOCS, "refusal-windows.png"), box)
        self.assertEqual(len(find_windows(self.display, CAPTION)), 1, "the refused copy showed a window")
        ask_to_close(self.display, box)
        self.assertEqual(second.wait(30), 0)
        self.assertIsNone(first.process.poll(), "the first copy ended")
        self.assertEqual(first.close_window(), 0)


# The window's layout at 96 DPI: the frame's place on the screen, the client area, each control's
# place and size in its parent's client area, the list's column widths.
FRAME_PLACE = (786, 120)
CLIENT = (578, 507)
CONTROLS = {"SysListView32": (0, 0, 578, 466), "BrindlecartPanel": (0, 466, 578, 41), "Button": (8, 8, 75, 25),
            "Edit": (96, 8, 417, 21)}
COLUMNS = (150, 45, 45, 45, 50, 50, 50, 50, 90)


def read_layout(display, prefix):
    """The server window's layout as tests/windows/window_layout.cpp prints it: a dict of dpi, frame,
    client, columns and controls (class: (left, top, width, height), in the parent's client area)."""
    result = subprocess.run([WINE_RUN, LAYOUT_READER], env=dict(display.env, BC_WINEPREFIX=prefix), capture_output=True,
                            text=True, timeout=60 * TIME_SCALE)
    if result.returncode != 0:
        raise AssertionError(f"window_layout.exe: exit code {result.returncode}: {result.stderr}")
    layout = {"controls": {}}
    for line in result.stdout.splitlines():
        kind, *fields = line.split()
        if kind == "control":
            layout["controls"][fields[0]] = tuple(map(int, fields[2:6]))
        elif kind in ("dpi", "frame", "client", "columns"):
            layout[kind] = tuple(map(int, fields))
    return layout


def ink_size(path, box):
    """The width and height of the dark pixels (text) in box (left, top, width, height) of the PNG at
    path, by ImageMagick; (0, 0) if there are none."""
    left, top, width, height = box
    result = subprocess.run(["convert", path, "-crop", f"{width}x{height}+{left}+{top}", "+repage", "-colorspace",
                             "gray", "-threshold", "50%", "-negate", "-trim", "-format", "%w %h %@", "info:"],
                            capture_output=True, text=True, check=True, timeout=30)
    text_width, text_height, found = result.stdout.split(" ", 2)
    # An image with nothing to trim keeps its size and reports an empty bounding box.
    return (0, 0) if found.startswith("0x0") else (int(text_width), int(text_height))


def make_prefix(prefix, dpi):
    """Makes the Wine prefix (tests/wine-run's wineboot) with its screen at dpi (the user's LogPixels,
    as Wine's own settings write it), and ends its wineserver, so that the next program reads it."""
    env = dict(os.environ, BC_WINEPREFIX=prefix)
    subprocess.run([WINE_RUN, "reg.exe", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                    "/d", str(dpi), "/f"], env=env, check=True, capture_output=True, timeout=300)
    wine_env = dict(os.environ, WINEPREFIX=prefix)
    subprocess.run(["wineserver", "-k"], env=wine_env, check=False, timeout=60)
    subprocess.run(["wineserver", "-w"], env=wine_env, check=False, timeout=60)


class WindowScaling(unittest.TestCase):
    """The window laid out at 96 DPI and at 144 (Wine's LogPixels, in a prefix of its own): each
    control's place and size, the column widths and the frame's place are the 96-DPI ones times
    DPI / 96, within a pixel; the button's caption is drawn 1.5 times as tall, not stretched from a
    bitmap; on a screen too small for the scaled frame it is moved onto it."""

    @classmethod
    def setUpClass(cls):
        need_the_program()
        if not os.path.exists(LAYOUT_READER):
            raise RuntimeError(f"no {LAYOUT_READER}: build the windows preset's tests")
        cls.scratch = tempfile.mkdtemp(prefix="bc-wine-dpi-")
        cls.prefix_144 = os.path.join(cls.scratch, "prefix")
        try:
            make_prefix(cls.prefix_144, 144)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=cls.prefix_144), check=False,
                       stderr=subprocess.DEVNULL, timeout=60)
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def open_and_read(self, prefix, screen, picture):
        """Opens the window on a screen of that size in prefix, reads its layout back, saves its
        picture once the button's caption is drawn and stays so; returns the layout and the caption's
        ink size. Closes the window (exit code 0) and waits for the prefix's wineserver to end."""
        with Display(*screen) as display:
            with ServerWindow(display, binary=WRAPPER, extra_env={"BC_WINEPREFIX": prefix}) as window:
                layout = read_layout(display, prefix)
                panel_top = layout["controls"]["BrindlecartPanel"][1]
                left, top, width, height = layout["controls"]["Button"]
                inside = (left + 3, panel_top + top + 3, width - 6, height - 6)  # within the button's edge

                def painted():
                    screenshot(display, picture, window.window)
                    return ink_size(picture, inside)

                sizes = [painted()]
                while len(sizes) < 2 or sizes[-1] != sizes[-2] or sizes[-1] == (0, 0):
                    self.assertLess(len(sizes), 40, f"the button's caption never settled: {sizes}")
                    sizes.append(painted())
                self.assertEqual(window.close_window(30), 0)
            # Wine keeps the screen's size of the display its wineserver first served: the next case,
            # on a screen of another size, must find none running.
            subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=prefix), check=False,
                           timeout=60 * TIME_SCALE)
        return layout, sizes[-1]

    def assert_scaled(self, layout, dpi, frame_fits=None):
        scale = dpi / 96

        def near(got, designed, what):
            want = [v * scale for v in designed]
            self.assertTrue(all(abs(g - w) <= 1 for g, w in zip(got, want, strict=True)),
                            f"{what} at {dpi} DPI: {got}, not {designed} x {scale} = {want} within a pixel")

        self.assertEqual(layout["dpi"], (dpi,))
        near(layout["client"], CLIENT, "the client area")
        for name, designed in CONTROLS.items():
            near(layout["controls"][name], designed, name)
        near(layout["columns"], COLUMNS, "the column widths")
        left, top, width, height = layout["frame"]
        if frame_fits is None:
            near((left, top), FRAME_PLACE, "the frame's place")
        else:
            self.assertLessEqual(left + width, frame_fits[0], f"the frame {layout['frame']} is off the screen")
            self.assertLessEqual(top + height, frame_fits[1], f"the frame {layout['frame']} is off the screen")
            self.assertGreaterEqual(min(left, top), 0, f"the frame {layout['frame']} is off the screen")

    def test_the_layout_scales_with_the_screens_dpi(self):
        pictures = tempfile.mkdtemp(prefix="bc-dpi-shots-")
        self.addCleanup(shutil.rmtree, pictures, ignore_errors=True)
        # DPI, prefix, screen size, whether the scaled frame is fitted onto it.
        # The 96-DPI case runs in the other tests' prefix, tests/wine-run's own by default.
        shared = os.environ.get("BC_WINEPREFIX") or os.path.join(ROOT, "build-win", "wineprefix")
        cases = [(96, shared, (2400, 1500), False),
                 (144, self.prefix_144, (2400, 1500), False),
                 (144, self.prefix_144, (1600, 1000), True)]
        inks = {}
        for dpi, prefix, screen, fitted in cases:
            with self.subTest(dpi=dpi, screen=screen):
                picture = os.path.join(pictures, f"window-{dpi}-{screen[0]}.png")
                layout, inks[dpi, screen] = self.open_and_read(prefix, screen, picture)
                self.assert_scaled(layout, dpi, screen if fitted else None)
                if DOCS and dpi == 144 and not fitted:
                    shutil.copy(picture, os.path.join(DOCS, "window-windows-144dpi.png"))
        if (96, (2400, 1500)) in inks and (144, (2400, 1500)) in inks:
            small, large = inks[96, (2400, 1500)][1], inks[144, (2400, 1500)][1]
            self.assertLessEqual(abs(large - 1.5 * small), 1,
                                 f"the button's caption is {large} pixels tall at 144 DPI, {small} at 96")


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
