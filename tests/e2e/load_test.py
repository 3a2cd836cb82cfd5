"""tankbots load against the real program, with each shape of generator (epoll threads, and a thread
with a blocking socket per client): a short lockstep run reports its figures, the server's from /proc
among them, writes its JSON and exits 0; a stopped server ends it with a reason."""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from programs import ROOT  # noqa: E402
from window_driver import ServerWindow  # noqa: E402

TANKBOTS = os.environ.get("BC_TANKBOTS", os.path.join(ROOT, "build", "tools", "tankbots"))
SHAPES = {"epoll": [], "blocking": ["--blocking"]}


class Load(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ServerWindow()  # with a display of its own, ended with it
        cls.display = cls.server.display
        try:
            cls.server.start()
        except BaseException:
            cls.server.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def test_a_bounded_lockstep_run_reports_and_exits_0(self):
        for shape, option in SHAPES.items():
            with self.subTest(shape), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "load.json")
                result = subprocess.run([TANKBOTS, "load", "127.0.0.1", "--clients", "8", "--lockstep", "--seconds",
                                         "2", *option, "--server-pid", str(self.server.pid), "--json", path],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(path) as f:
                    figures = json.load(f)
                self.assertRegex(result.stdout, r"\n\d+ exchanges in all, \d+ exchanges/s\n")
                self.assertRegex(result.stdout,
                                 r"round trip us: p50 [\d.]+  p90 [\d.]+  p99 [\d.]+  p99\.9 [\d.]+  max")
                self.assertRegex(result.stdout,
                                 r"server: [\d.]+ us CPU per exchange, [\d.]+ context switches per exchange")
                self.assertRegex(result.stderr, r"\d+ exchanges/s")
                self.assertIsNone(figures["failure"])
                self.assertEqual(figures["clients"], 8)
                self.assertEqual(figures["blocking"], shape == "blocking")
                self.assertGreater(figures["exchanges"], 0)
                self.assertLessEqual(figures["p50_us"], figures["p99_us"])
                self.assertLessEqual(figures["p99_us"], figures["max_us"])
                self.assertGreater(figures["server_cpu_us_per_exchange"], 0)
                self.assertGreater(figures["server_rss_kib"], 1024)

    def test_a_server_that_goes_away_fails_the_run_with_the_reason(self):
        for shape, option in SHAPES.items():
            with self.subTest(shape):
                load = subprocess.Popen([TANKBOTS, "load", "127.0.0.1", "--clients", "2", "--rate", "50", "--seconds",
                                         "30", *option], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                try:
                    time.sleep(1.5)
                    self.server.stop()
                    _, err = load.communicate(timeout=15)
                finally:
                    load.kill()
                    load.wait()
                    if not self.server.running:
                        self.server.start()
                self.assertEqual(load.returncode, 1)
                self.assertRegex(
                    err, r"tankbots load: client \d \(127\.0\.0\.\d\): connection lost: Connection reset by peer\n$")


if __name__ == "__main__":
    unittest.main()
