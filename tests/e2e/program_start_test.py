"""The real program's start: one copy per user session, refused copies end with exit code 0."""
import subprocess
import sys
import time
import unittest

sys.path.insert(0, __import__("os").path.dirname(__file__))
from harness import SERVER, START_TIMEOUT, Display, ServerWindow, wait_until  # noqa: E402

REFUSAL_CAPTION = "Ошибка"


class ProgramStart(unittest.TestCase):
    def test_second_copy_is_refused_and_a_new_copy_starts_once_all_have_ended(self):
        with Display() as display:
            first = ServerWindow(display)
            others = []  # the copies started here beside the first, ended by pid if the test fails
            try:
                second = subprocess.Popen([SERVER], env=display.env, stderr=subprocess.DEVNULL)
                others.append(second)
                box = display.wait_window(REFUSAL_CAPTION)
                # While the refusal shows, the refused copy holds the name too.
                self.assertEqual(len(display.find_windows("Brindlecart server  v.1.2b")), 1)
                self.assertEqual(first.close_window(), 0)
                third = subprocess.Popen([SERVER], env=display.env, stderr=subprocess.DEVNULL)
                others.append(third)
                self.assertTrue(wait_until(lambda: len(display.find_windows(REFUSAL_CAPTION)) == 2, START_TIMEOUT))
                for refused in display.find_windows(REFUSAL_CAPTION):
                    display.xdotool("windowfocus", "--sync", refused)
                    display.xdotool("key", "Return")
                self.assertEqual(second.wait(10), 0)
                self.assertEqual(third.wait(10), 0)
                del box
                with ServerWindow(display) as again:
                    self.assertEqual(again.close_window(), 0)
            finally:
                first.kill()
                for process in others:
                    if process.poll() is None:
                        process.kill()
                        process.wait()


if __name__ == "__main__":
    unittest.main()
