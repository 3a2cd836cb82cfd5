"""The real program when no thread can be had from the click on: no crash, an error box, a working Stop."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clients import GameClient, port_accepts  # noqa: E402
from display import Display  # noqa: E402
from programs import SERVER, TIME_SCALE, wait_until  # noqa: E402
from window_driver import ServerWindow, find_windows, wait_window, xdotool  # noqa: E402

ERROR_CAPTION = "Brindlecart server"
PRELOAD = os.path.join(os.path.dirname(os.path.dirname(SERVER)), "tests", "libthread_failure_preload.so")


def preload_for(binary):
    """LD_PRELOAD for binary: the preload, after the sanitizer runtime when the build has one (which
    must come first in the list of libraries)."""
    linked = subprocess.run(["ldd", binary], capture_output=True, text=True, check=True).stdout
    runtimes = [line.split("=>")[1].split()[0] for line in linked.splitlines()
                if "libasan" in line and "=>" in line]
    return ":".join(runtimes + [PRELOAD])


@unittest.skipUnless(os.path.exists(PRELOAD), f"no {PRELOAD} beside the program under test")
class NoThreads(unittest.TestCase):
    def test_start_without_threads_shows_the_error_and_a_later_stop_and_start_work(self):
        with tempfile.TemporaryDirectory() as scratch, Display() as display:
            flag = os.path.join(scratch, "no-threads")
            with ServerWindow(display, extra_env={"LD_PRELOAD": preload_for(SERVER),
                                                  "BC_FAIL_THREADS_FLAG": flag}) as window:
                open(flag, "w").close()
                window.press_start_stop()
                # The listener's thread failed unnoticed; the watchdog's ends the Start in a box.
                box = wait_window(display, ERROR_CAPTION, timeout=10 * TIME_SCALE)
                self.assertIsNone(window.process.poll(), "the program ended when no thread could be had")
                self.assertFalse(port_accepts(), "something listens though no listener thread was made")
                xdotool(display, "windowfocus", "--sync", box)
                xdotool(display, "key", "Return")
                self.assertTrue(wait_until(lambda: not find_windows(display, ERROR_CAPTION), 10 * TIME_SCALE))
                os.remove(flag)
                window.press_start_stop()  # the caption says "Stop server": this is Stop
                self.assertFalse(find_windows(display, ERROR_CAPTION), "Stop showed an error")
                window.start()
                client = GameClient(2)
                try:
                    self.assertEqual(len(client.exchange(tank_x=5)), 1)
                finally:
                    client.close()
                window.stop()
                self.assertEqual(window.close_window(timeout=10 * TIME_SCALE), 0)


if __name__ == "__main__":
    unittest.main()
