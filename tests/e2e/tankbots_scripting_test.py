"""tankbots for scripts and packagers, against the real program: --json to a file or to standard
output with the report moved to standard error, a path that cannot be written failing at once,
discover --probe's exchange, getopt's habits end to end, --version, and one line with exit code 1
where there is no display."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from display import Display  # noqa: E402
from programs import ROOT, SERVER, TIME_SCALE  # noqa: E402
from window_driver import ServerWindow  # noqa: E402

TANKBOTS = os.environ.get("BC_TANKBOTS", os.path.join(ROOT, "build", "tools", "tankbots"))
NAME = "Скрипты Brindlecart"


def run(*args, timeout=30, env=None):
    return subprocess.run([TANKBOTS, *args], capture_output=True, text=True, timeout=timeout * TIME_SCALE, env=env)


def without_display():
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    return env


class Scripting(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # unittest runs no tearDownClass after a failed setUpClass: a failure here ends what it began.
        cls.display, cls.server = Display(), None
        try:
            cls.server = ServerWindow(cls.display)
            cls.server.type_name(NAME)
            cls.server.start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.server:
            cls.server.close()
        cls.display.close()

    def test_discover_probe_reports_the_servers_clients_and_round_trip_as_json(self):
        result = run("discover", "--seconds", "2.5", "--probe", "--json", "-")
        self.assertEqual(result.returncode, 0, result.stderr)
        found = json.loads(result.stdout)  # standard output holds the JSON alone
        self.assertEqual(len(found["servers"]), 1, found)
        server = found["servers"][0]
        self.assertEqual(server["name"], NAME)
        self.assertEqual(server["address"], "10.99.0.1")
        self.assertGreaterEqual(server["beacons"], 1)
        self.assertEqual(server["probe"]["clients"], 0, "the probe counted itself or a stranger")
        self.assertGreater(server["probe"]["round_trip_ms"], 0)
        # The list for people went to standard error, with the probe's findings.
        self.assertRegex(result.stderr, rf'"{NAME}" +10\.99\.0\.1 .*  0 clients  round trip +[\d.]+ ms')

    def test_play_json_totals_and_the_last_of_a_repeated_option(self):
        with self.subTest("to a file"):
            path = os.path.join(self.display.runtime, "play.json")
            result = run("play", "--seconds", "30", "127.0.0.1", "--bots", "2", "--seconds", "1.5", "--json", path)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertRegex(result.stdout.splitlines()[-1], r"^played 1\.\d s with 2 bots")
            with open(path) as f:
                totals = json.load(f)
            self.assertEqual(totals["bots"], 2)
            self.assertGreater(totals["replies"], 0)
            self.assertIsNone(totals["failure"])
            self.assertGreaterEqual(totals["most_clients_in_a_reply"], 2)
        with self.subTest("to standard output, after --"):
            result = run("play", "--bots", "1", "--seconds", "1", "--json", "-", "--", "127.0.0.1")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(json.loads(result.stdout)["bots"], 1)
            self.assertIn("playing 1 bot against 127.0.0.1:65432 at 20 requests a second each", result.stderr)

    def test_load_json_writes_are_checked_and_numbers_are_plain(self):
        unwritable = os.path.join(self.display.runtime, "no such folder", "load.json")
        result = run("load", "127.0.0.1", "--clients", "2", "--seconds", "0.5", "--json", unwritable)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"^tankbots load: cannot write .*load\.json: No such file or directory\n$")
        result = run("load", "127.0.0.1", "--clients", "2", "--rate", "60", "--seconds", "1", "--warmup", "0",
                     "--json", "-")
        self.assertEqual(result.returncode, 0, result.stderr)
        figures = json.loads(result.stdout)
        self.assertEqual((figures["clients"], figures["mode"], figures["rate_hz"]), (2, "open", 60))
        self.assertEqual(figures["exchanges"], int(figures["exchanges"]))
        self.assertNotRegex(result.stdout, r"\d[eE][+-]?\d", "a figure printed with an exponent")
        self.assertIn("2 clients open loop at 60 Hz each, 1 thread, 1 s after 0 s warm-up", result.stderr)
        self.assertFalse(os.path.exists("-"), "a file named - was made")

    def test_usage_mistakes_name_the_range_and_the_option(self):
        for args, message in ((["play", "127.0.0.1", "--bots", "99999999999"], "--bots must be from 1 to 201"),
                              (["load", "127.0.0.1", "--rate", "1e999"], "--rate must be from 0.1 to 10000"),
                              (["discover", "--probe=yes"], "--probe takes no value")):
            result = run(*args)
            self.assertEqual(result.returncode, 2, args)
            self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
            self.assertIn(message, result.stderr)

    def test_versions_and_no_display(self):
        for program in (TANKBOTS, SERVER):
            result = subprocess.run([program, "--version"], capture_output=True, text=True, timeout=10)
            self.assertEqual(result.returncode, 0)
            self.assertRegex(result.stdout, rf"^{os.path.basename(program)} \d+\.\d+\n$")
        helped = subprocess.run([SERVER, "--help"], capture_output=True, text=True, timeout=10)
        self.assertTrue(helped.stdout.startswith("usage: brindlecart-server"), helped.stdout)
        for command in ([TANKBOTS, "watch", "127.0.0.1"], [SERVER]):
            result = subprocess.run(command, capture_output=True, text=True, env=without_display(),
                                    timeout=30 * TIME_SCALE)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
            self.assertIn("no display", result.stderr)


if __name__ == "__main__":
    unittest.main()
