"""The real program's start: one copy per user session, refused copies end with exit code 0."""
import subprocess
import sys
import unittest

sys.path.insert(0, __import__("os").path.dirname(__file__))
from display import Display  # noqa: E402
from programs import SERVER, START_TIMEOUT, wait_until  # noqa: E402
from window_driver import ServerWindow, find_windows, wait_window, xdotool  # noqa: E402

REFUSAL_CAPTION = "Ошибка"


class ProgramStart(unittest.TestCase):
    def test_second_copy_is_refused_and_a_new_copy_starts_once_all_have_ended(self):
        with Display() as display:
            first = ServerWindow(display)
            others = []  # the copies started here beside the first, ended by pid if the test fails
            try:
                second = subprocess.Popen([SERVER], env=display.env, stderr=subprocess.DEVNULL)
                others.append(second)
                box = wait_window(display, REFUSAL_CAPTION)
                # While the refusal shows, the refused copy holds the name too.
                self.assertEqual(len(find_windows(display, "Brindlecart server  v.1.2b")), 1)
                self.assertEqual(first.close_window(), 0)
                third = subprocess.Popen([SERVER], env=display.env, stderr=subprocess.DEVNULL)
                others.append(third)
                self.assertTrue(wait_until(lambda: len(find_windows(display, REFUSAL_CAPTION)) == 2, START_TIMEOUT))
                for refused in find_windows(display, REFUSAL_CAPTION):
                    xdotool(display, "windowfocus", "--sync", refused)
                    xdotool(display, "key", "Return")
                self.assertEqual(second.wait(10), 0)
                self.assertEqual(third.wait(10), 0)
                del box
                with ServerWindow(display) as again:
                    self.assertEqual(again.close_window(), 0)
            finally:
                first.close()
                for process in others:
                    if process.poll() is None:
                        process.kill()
                        process.wait()


if __name__ == "__main__":
    unittest.main()
