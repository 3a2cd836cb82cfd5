"""tankbots against the real program: discover hears its beacon, play's bots are distinct clients
that end on time, on Ctrl-C and when the server cuts them off, and watch joins as a parked observer
and saves its window offscreen."""
import os
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clients import GameClient  # noqa: E402
from programs import ROOT, START_TIMEOUT, TIME_SCALE, wait_until  # noqa: E402
from protocol import state  # noqa: E402
from window_driver import ServerWindow  # noqa: E402

TANKBOTS = os.environ.get("BC_TANKBOTS", os.path.join(ROOT, "build", "tools", "tankbots"))
NAME = "Танки Brindlecart"


def run(*args, timeout=30, env=None):
    return subprocess.run([TANKBOTS, *args], capture_output=True, text=True, timeout=timeout, env=env)


def start(*args):
    return subprocess.Popen([TANKBOTS, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def first_line(process, timeout):
    """The first line that process prints on its stdout, within timeout seconds ("" if none came). tankbots
    prints its first line only once its Ctrl-C handler is in place; a SIGINT before that would end it
    by the signal's default action instead (exit status -2)."""
    ready, _, _ = select.select([process.stdout], [], [], timeout)
    return process.stdout.readline() if ready else ""


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    return struct.unpack(">II", head[16:24])


class Tankbots(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ServerWindow()  # with a display of its own, ended with it
        cls.display = cls.server.display
        try:
            cls.server.type_name(NAME)
            cls.server.start()
        except BaseException:
            cls.server.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def setUp(self):
        if not self.server.running:
            self.server.start()

    def test_discover_lists_the_server_by_its_decoded_name_and_address(self):
        result = run("discover", "--seconds", "2.5")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 1, result.stdout)
        self.assertIn(f'"{NAME}"', lines[0])
        self.assertIn("10.99.0.1", lines[0])
        self.assertRegex(lines[0], r" [1-3] beacons? ")

    def test_bots_are_distinct_clients_and_watch_is_one_parked_observer(self):
        play = start("play", "127.0.0.1", "--bots", "5", "--rate", "30", "--seconds", "7")
        try:
            env = dict(self.display.env, QT_QPA_PLATFORM="offscreen")
            with tempfile.TemporaryDirectory() as folder:
                shot = os.path.join(folder, "watch.png")
                watch = subprocess.Popen([TANKBOTS, "watch", "127.0.0.1", "--seconds", "3", "--screenshot", shot],
                                         env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                probe = GameClient(250)
                # The bots (127.0.0.2 to .6), the observer (127.0.0.1) and the probe itself.
                seen = wait_until(lambda: len(probe.exchange(tank_x=5000, tank_y=5000)) == 7, 5, 0.1)
                records = probe.exchange(tank_x=5000, tank_y=5000)
                probe.close()
                self.assertTrue(seen, records)
                self.assertIn(state(-32768, -32768, 0, 0, b"W"), records)  # the parked observer
                _, watch_err = watch.communicate(timeout=20)
                self.assertEqual(watch.returncode, 0, watch_err)
                self.assertEqual(png_size(shot), (860, 700))
            out, err = play.communicate(timeout=20)
        finally:
            play.kill()
        self.assertEqual(play.returncode, 0, err)
        self.assertIn("the bots speak from 127.0.0.2 to 127.0.0.6", out)
        self.assertRegex(out, r"replies/s  clients in replies [5-7]")
        summary = out.splitlines()[-1]
        self.assertRegex(summary, r"^played 7\.\d s with 5 bots: \d{3,} replies")

    def test_ctrl_c_ends_play_cleanly_with_its_summary(self):
        play = start("play", "127.0.0.1", "--bots", "2")
        try:
            announced = first_line(play, START_TIMEOUT)
            self.assertTrue(announced.startswith("playing 2 bots"), announced)
            time.sleep(1.5)
            play.send_signal(signal.SIGINT)
            out, err = play.communicate(timeout=10 * TIME_SCALE)
        finally:
            play.kill()
        self.assertEqual(play.returncode, 0, err)
        self.assertEqual(err, "")
        self.assertRegex(out.splitlines()[-1], r"^played \d+\.\d s with 2 bots")

    def test_failures_are_one_line_and_a_nonzero_exit(self):
        play = start("play", "127.0.0.1", "--bots", "3")
        watch = subprocess.Popen([TANKBOTS, "watch", "127.0.0.1"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 text=True, env=dict(self.display.env, QT_QPA_PLATFORM="offscreen"))
        try:
            time.sleep(1.5)
            self.server.stop()  # cuts every client off
            _, play_err = play.communicate(timeout=10)
            _, watch_err = watch.communicate(timeout=10)
        finally:
            play.kill()
            watch.kill()
        self.assertEqual(play.returncode, 1)
        self.assertRegex(play_err, r"^tankbots play: bot \d: the server closed the connection\n$")
        self.assertEqual(watch.returncode, 1)
        self.assertTrue(watch_err.endswith("tankbots watch: the server closed the connection\n"), watch_err)
        for command in (["play", "127.0.0.1"], ["watch", "127.0.0.1"]):
            result = run(*command)
            self.assertEqual(result.returncode, 1, command)
            self.assertRegex(result.stderr, rf"^tankbots {command[0]}: .*Connection refused\n$")
        quiet = run("discover", "--seconds", "1.5")
        self.assertEqual(quiet.returncode, 1)
        self.assertIn("No server heard on UDP port 6565 in 2 s", quiet.stderr)
        for command in (["play"], ["play", "127.0.0.1", "--bots", "202"], ["watch", "a", "b"], ["discover", "-x"]):
            result = run(*command)
            self.assertEqual(result.returncode, 2, command)
            self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)

    def test_every_command_has_help(self):
        for command in ("discover", "play", "watch"):
            result = run(command, "--help")
            self.assertEqual(result.returncode, 0)
            self.assertTrue(result.stdout.startswith(f"usage: tankbots {command}"), result.stdout)


if __name__ == "__main__":
    unittest.main()
