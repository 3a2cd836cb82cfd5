"""The Windows dedicated program (brindlecart-dedicated.exe) under Wine, driven as dedicated_test.py
drives the Linux one: exchange, hits and the log of joins, hits and leaves; the beacon's payload in
Windows-1251 on every adapter and none after the stop; the stop on Ctrl+C with exit code 0 and a
second Ctrl+C that ends it at once with 1; a second copy refused, and the window program and the
dedicated one refusing each other (one marker, Local\\bc_Server); bad usage; and the log on a
console, which shows the name as typed.

Runs the program through tests/wine-run (BC_WINDOWS_DEDICATED names the .exe, default
build-win/dedicated/brindlecart-dedicated.exe). What Wine does differently, and so is done
differently here:
- The console's Ctrl+C is sent as SIGINT to the program's process: Wine turns a SIGINT into the
  console control event CTRL_C_EVENT and calls the program's console control handlers with it, as
  for Ctrl+C typed at the terminal Wine runs in. From another Windows process (AttachConsole, then
  GenerateConsoleCtrlEvent) Wine 8 reports success but delivers nothing, so that road proves nothing
  here. Wine has no way in to Ctrl+Break, closing the console or the system's shutdown: they run
  the same handler and stop steps, which the Ctrl+C case covers.
- A program started with no terminal has no console under Wine, so standard error is a pipe and the
  lines come as UTF-8 bytes ending in CR LF; the console case gives the program a pseudo-terminal,
  on which Wine makes it a console.
- Wine closes every socket in order, whatever its linger, so a client of a stopped server sees its
  connection end, where Windows sends a reset; and the port may stay taken for a moment after the
  program ended: both are waited for.
- Wine starts a program in a second or two, and makes the prefix (once, at the first start) in half
  a minute, which setUpModule does before any bound runs.
"""
import fcntl
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clients import BeaconListener, GameClient, port_accepts, port_free  # noqa: E402
from dedicated import STAMP, DedicatedServer, run_once  # noqa: E402
from display import Display, ask_to_close  # noqa: E402
from programs import ROOT, TIME_SCALE, wait_until  # noqa: E402
from protocol import GAME_PORT  # noqa: E402
from window_driver import CAPTION, ServerWindow, find_windows, wait_refusal_box  # noqa: E402

PROGRAM = os.environ.get("BC_WINDOWS_DEDICATED",
                         os.path.join(ROOT, "build-win", "dedicated", "brindlecart-dedicated.exe"))
WINE_RUN = (os.path.join(ROOT, "tests", "wine-run"),)
WINDOW_PROGRAM = os.path.join(ROOT, "tests", "e2e", "windows-server")
DEFAULT_NAME = "Brindlecart test server"
REFUSAL_CAPTION = "Ошибка"
ALREADY_RUNS = "brindlecart-dedicated: a Brindlecart server already runs in this session"
START_TIMEOUT = 60  # s, for Wine to start the program and the program to serve
WINDOW_TIMEOUT = 60
# The beacon's period under Wine, whose timers run late on a busy machine (as in windows_test.py).
INTERVAL_RANGE = (0.5, 2.0)
SILENCE = 2.3
PORT_FREE_WITHIN = 10


def start(*args, **kwargs):
    return DedicatedServer(*args, binary=PROGRAM, wrapper=WINE_RUN, start_timeout=START_TIMEOUT, **kwargs)


def run(*args):
    return run_once(*args, binary=PROGRAM, wrapper=WINE_RUN, timeout=START_TIMEOUT)


def setUpModule():
    if not os.path.exists(PROGRAM):
        raise RuntimeError("no Windows dedicated program: cross-build it into build-win first (docs/windows.md)")
    # The prefix is made at the first start, before any of the bounds below run.
    code, out, err = run_once("--version", binary=PROGRAM, wrapper=WINE_RUN, timeout=300)
    if code != 0:
        raise RuntimeError(f"the program did not start under Wine: {code} {out!r} {err!r}")


def signal_pending(pid, number):
    """Whether signal number waits to be delivered to the process, from /proc."""
    with open(f"/proc/{pid}/status") as status:
        pending = next(int(line.split()[1], 16) for line in status if line.startswith("ShdPnd:"))
    return bool(pending & (1 << (number - 1)))


def ctrl_c(server):
    """The console's Ctrl+C, as Wine takes it: SIGINT to the program's process."""
    server.send(signal.SIGINT)


class ExchangeAndLog(unittest.TestCase):
    def test_exchange_hits_and_the_log_of_joins_hits_and_leaves(self):
        with start() as server:
            target, shooter = GameClient(2), GameClient(3)
            try:
                self.assertEqual(target.exchange(tank_x=100, tank_y=100, tank_d=b"T"), [(100, 100, 0, 0, b"T", b" ")])
                reply = shooter.exchange(tank_x=500, tank_y=500, bullet_x=110, bullet_y=120, bullet_d=b"U")
                self.assertEqual(sorted(reply),
                                 sorted([(100, 100, 0, 0, b"E", b" "), (500, 500, 110, 120, b"T", b" ")]))
                self.assertEqual(len(target.exchange(tank_x=100, tank_y=100)), 2)
                self.assertTrue(server.wait_line(r"^hit: 127\.0\.0\.3 hit 127\.0\.0\.2$"), server.lines())
            finally:
                target.close()
                shooter.close()
            self.assertTrue(server.wait_line(r"^left: 127\.0\.0\.2, slot 0, silent \d+ ms$"), server.lines())
            self.assertTrue(server.wait_line(r"^left: 127\.0\.0\.3, slot 1, silent \d+ ms$"), server.lines())
            ctrl_c(server)
            self.assertEqual(server.wait(), 0)
        lines, texts = server.lines(), server.texts()
        self.assertTrue(all(re.match("^" + STAMP, line) for line in lines), lines)
        self.assertEqual(texts[0], f'started: TCP port {GAME_PORT}, beacon on UDP port 6565 as "{DEFAULT_NAME}"')
        self.assertEqual(texts[1], "beacon: on v0 10.99.0.1")
        self.assertIn("joined: 127.0.0.2, slot 0, 1 client now", texts)
        self.assertIn("joined: 127.0.0.3, slot 1, 2 clients now", texts)
        self.assertLess(texts.index("joined: 127.0.0.3, slot 1, 2 clients now"),
                        texts.index("hit: 127.0.0.3 hit 127.0.0.2"))
        silent = [int(m.group(1)) for t in texts if (m := re.search(r"^left: .*silent (\d+) ms$", t))]
        self.assertTrue(all(1000 < ms < 3000 * TIME_SCALE for ms in silent), silent)
        self.assertEqual(texts[-1], "stopped on Ctrl+C")


class Beacon(unittest.TestCase):
    def setUp(self):
        self.beacon = BeaconListener()
        self.addCleanup(self.beacon.close)
        self.beacon.start_recording()

    def test_the_name_in_windows_1251_once_a_second_until_ctrl_c(self):
        cases = [((), DEFAULT_NAME, DEFAULT_NAME.encode()),
                 (("--name", "Танки у Пети"), "Танки у Пети", "Танки у Пети".encode("cp1251")),
                 (("--name=€ and ✓",), "€ and ✓", "€ and ?".encode("cp1251")), (("--name", ""), "", b"")]
        for args, name, payload in cases:
            with self.subTest(args=args), start(*args) as server:
                began = time.monotonic()
                got = self.beacon.wait_recorded(3, since=began, timeout=8 * TIME_SCALE)
                self.assertGreaterEqual(len(got), 3)
                self.assertTrue(all(p == payload for _, p in got), got)
                gaps = [b[0] - a[0] for a, b in zip(got, got[1:3])]
                self.assertTrue(all(INTERVAL_RANGE[0] <= g <= INTERVAL_RANGE[1] * TIME_SCALE for g in gaps), gaps)
                # The log holds the name as it was typed, in UTF-8, whatever the beacon sends.
                self.assertEqual(server.texts()[0],
                                 f'started: TCP port {GAME_PORT}, beacon on UDP port 6565 as "{name}"')
                ctrl_c(server)
                self.assertEqual(server.wait(), 0)
                ended = time.monotonic()
                time.sleep(SILENCE)
                self.assertEqual(self.beacon.recorded(since=ended), [], "a beacon after the program ended")

    def test_no_beacon_announces_nothing_and_serves(self):
        with start("--no-beacon") as server:
            began = time.monotonic()
            client = GameClient(2)
            self.assertEqual(len(client.exchange()), 1)
            client.close()
            time.sleep(SILENCE)
            self.assertEqual(self.beacon.recorded(since=began), [])
            ctrl_c(server)
            self.assertEqual(server.wait(), 0)
        self.assertEqual(server.texts()[0], f"started: TCP port {GAME_PORT}, no beacon")


class Stopping(unittest.TestCase):
    def test_ctrl_c_with_clients_connected_cuts_them_off_frees_the_port_and_exits_zero(self):
        with start() as server:
            clients = [GameClient(h) for h in range(2, 7)]
            try:
                for c in clients:
                    self.assertTrue(c.exchange(tank_x=1))
                ctrl_c(server)
                self.assertEqual(server.wait(), 0)
                for c in clients:
                    self.assertTrue(c.cut_off(), "a client kept its connection over the stop")
                self.assertTrue(wait_until(port_free, PORT_FREE_WITHIN * TIME_SCALE), "the port is still taken")
                self.assertEqual(server.texts()[-1], "stopped on Ctrl+C")
            finally:
                for c in clients:
                    c.close()

    def test_a_second_ctrl_c_while_stopping_ends_it_at_once_with_one(self):
        with start() as server:
            client = GameClient(2)
            self.addCleanup(client.close)
            self.assertTrue(client.exchange())
            ctrl_c(server)
            # The second only once the first has been delivered, so that the two cannot merge into one
            # pending signal; the stop steps take far longer than that.
            self.assertTrue(wait_until(lambda: not signal_pending(server.pid, signal.SIGINT), 5), "SIGINT not taken")
            ctrl_c(server)
            self.assertEqual(server.wait(), 1)
            self.assertFalse(any(t.startswith("stopped") for t in server.texts()), server.lines())


class Refusals(unittest.TestCase):
    def test_a_second_copy_is_refused(self):
        with start() as first:
            code, out, err = run()
            self.assertEqual((code, out), (1, ""))
            self.assertEqual(err.splitlines(), [ALREADY_RUNS])
            client = GameClient(2)
            self.assertTrue(client.exchange(), "the first copy stopped serving")
            client.close()
            ctrl_c(first)
            self.assertEqual(first.wait(), 0)

    def test_bad_usage_is_one_line_and_exit_two(self):
        # The last: an argument outside the ANSI code page comes through as typed, in UTF-8.
        for args, problem in ((["--bogus"], "unknown argument '--bogus'"), (["--name"], "--name needs a value"),
                              (["--name", "x", "-v"], "unknown argument '-v'"),
                              (["--имя✓"], "unknown argument '--имя✓'")):
            with self.subTest(args=args):
                code, out, err = run(*args)
                self.assertEqual((code, out), (2, ""))
                self.assertEqual(err.splitlines(),
                                 [f"brindlecart-dedicated: {problem} (see brindlecart-dedicated --help)"])
        self.assertFalse(port_accepts(), "bad usage served")

    def test_help_and_version(self):
        code, out, err = run("--help")
        self.assertEqual((code, err), (0, ""))
        self.assertIn("Usage: brindlecart-dedicated [--name TEXT]", out)
        self.assertIn("until Ctrl+C, Ctrl+Break or the console's closing.", out)
        code, out, err = run("--version")
        self.assertEqual((code, err), (0, ""))
        self.assertRegex(out, r"^brindlecart-dedicated \d+\.\d+\r?\n$")


class BesideTheWindowProgram(unittest.TestCase):
    """One server per logon session, whichever of the two programs it is."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def test_the_dedicated_program_is_refused_while_the_window_program_runs(self):
        window = ServerWindow(self.display, binary=WINDOW_PROGRAM)
        self.addCleanup(window.close)
        code, out, err = run()
        self.assertEqual((code, out), (1, ""))
        self.assertEqual(err.splitlines(), [ALREADY_RUNS])
        self.assertEqual(window.close_window(30), 0)

    def test_the_window_program_is_refused_while_the_dedicated_program_runs(self):
        with start() as server:
            second = subprocess.Popen([WINDOW_PROGRAM], env=self.display.env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            self.addCleanup(lambda: second.poll() is None and (second.kill(), second.wait()))
            box = wait_refusal_box(self.display, REFUSAL_CAPTION, second, "the window program", WINDOW_TIMEOUT)
            self.assertEqual(find_windows(self.display, CAPTION), [], "the refused program showed its window")
            ask_to_close(self.display, box)
            self.assertEqual(second.wait(30), 0)
            client = GameClient(2)
            self.assertTrue(client.exchange(), "the dedicated program stopped serving")
            client.close()
            ctrl_c(server)
            self.assertEqual(server.wait(), 0)


class OnAConsole(unittest.TestCase):
    def test_the_log_on_a_console_shows_the_name_as_typed(self):
        """On a pseudo-terminal, which Wine makes the program's console: the text written to the
        console, not its UTF-8 bytes, which a console would show in its OEM code page."""
        name = "Танки у Пети"
        master, terminal = pty.openpty()
        # Wide enough that the console does not wrap the first line.
        fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
        env = dict(os.environ, LC_ALL="C.UTF-8")
        try:
            process = subprocess.Popen([*WINE_RUN, PROGRAM, "--name", name], stdin=terminal, stdout=terminal,
                                       stderr=terminal, env=env)
        finally:
            os.close(terminal)
        shown = b""
        try:
            deadline = time.monotonic() + START_TIMEOUT * TIME_SCALE
            while b"beacon: on" not in shown and time.monotonic() < deadline:
                shown += read_some(master, 0.5)
            process.send_signal(signal.SIGINT)
            self.assertEqual(process.wait(10 * TIME_SCALE), 0)
            while chunk := read_some(master, 0.5):
                shown += chunk
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            os.close(master)
        # The console's own control sequences (cursor shown and hidden, line ends cleared) taken off.
        text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", shown.decode("utf-8", "replace")).replace("\r", "")
        lines = [re.sub("^" + STAMP, "", line) for line in text.split("\n") if line]
        self.assertEqual(lines, [f'started: TCP port {GAME_PORT}, beacon on UDP port 6565 as "{name}"',
                                 "beacon: on v0 10.99.0.1", "stopped on Ctrl+C"], shown)


def read_some(fd, timeout):
    """What the terminal's master side has within timeout seconds; empty when nothing more comes."""
    if not select.select([fd], [], [], timeout)[0]:
        return b""
    try:
        return os.read(fd, 4096)
    except OSError:  # the terminal's last holder has closed it
        return b""


if __name__ == "__main__":
    unittest.main()
