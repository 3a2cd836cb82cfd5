"""The real brindlecart-server in a Display, driven as a person would: its window found, clicked, typed
into and closed with xdotool and the window manager's close request. Only ever used inside the
private network namespace that run-tests makes (the server's beacon broadcasts)."""
import subprocess
import tempfile
import time

from clients import port_accepts
from display import Clipboard, Display, ask_to_close
from programs import SERVER, START_TIMEOUT, TIME_SCALE, wait_until

CAPTION = "Brindlecart server  v.1.2b"

# Where the controls sit in the window's client area: the button and the name box on the panel that
# runs along the bottom edge (466 pixels down, 8 pixels in).
BUTTON1_CENTRE = (8 + 75 // 2, 466 + 8 + 25 // 2)
EDIT1_CENTRE = (96 + 417 // 2, 466 + 8 + 21 // 2)
# How often a character is typed before the name box is taken not to accept it, and the mark that
# keeps the box from being empty while a name is typed (ASCII: on every keyboard map).
TYPING_TRIES = 3
MARK = "#"


def xdotool(display, *args, check=True, timeout=10):
    """Runs xdotool with args on display; its output. A failure raises unless check is false."""
    # xdotool reads the text it types in its locale's encoding: UTF-8 whatever the machine's locale
    # (under LC_ALL=C it refused every Cyrillic letter). Debian has C.UTF-8 on every install.
    env = dict(display.env, LC_ALL="C.UTF-8")
    result = subprocess.run(["xdotool", *map(str, args)], env=env, capture_output=True, text=True, timeout=timeout)
    if check and result.returncode != 0:
        raise RuntimeError(f"xdotool {' '.join(map(str, args))}: {result.stderr.strip()}")
    return result.stdout.strip()


def find_windows(display, name):
    """The shown windows on display whose whole name matches the regular expression name."""
    # A search now and then stalls while windows come and go; it is then simply asked again. Its
    # bound is stretched like every other, so that a search slowed by a busy machine is not cut
    # short every time.
    try:
        out = xdotool(display, "search", "--onlyvisible", "--name", f"^{name}$", check=False, timeout=3 * TIME_SCALE)
    except subprocess.TimeoutExpired:
        return []
    return [int(w) for w in out.split()]


def shown_window_names(display):
    """The names of the windows shown now, for a failure's message."""
    return [xdotool(display, "getwindowname", window, check=False) for window in find_windows(display, ".*")]


def wait_window(display, name, timeout=START_TIMEOUT):
    """The first window named name, waited for at most timeout seconds; none raises."""
    found = wait_until(lambda: find_windows(display, name), timeout, 0.05)
    if not found:
        raise RuntimeError(f"no window named {name!r} within {timeout} s")
    return found[0]


def wait_refusal_box(display, caption, process, what, timeout):
    """The refusal box named caption that process (a Popen, what names it) shows, waited for; a failure
    says whether the process still runs and what is shown."""
    try:
        return wait_window(display, caption, timeout)
    except RuntimeError as error:
        state = "still runs" if process.poll() is None else f"ended with exit code {process.returncode}"
        raise AssertionError(f"{error}; {what} {state}; shown: {shown_window_names(display)}")


def screenshot(display, path, window=None):
    """Saves the window (or the whole screen) as PNG with ImageMagick's import."""
    subprocess.run(["import", "-window", str(window) if window else "root", path], env=display.env, check=True,
                   timeout=30)


class ServerWindow:
    """The real program in a Display: start it, then drive its window.

    A context manager: leaving the with block ends the program (by its own pid) and waits for it,
    closes the file that kept its error stream, and closes the display if this window made it
    (display=None). If the window never appears, the constructor does the same before it raises, so
    a failed start leaves nothing running or open. A test that keeps a window past a with block
    registers close as its clean-up."""

    def __init__(self, display=None, binary=SERVER, extra_env=None, wrapper=()):
        self.own_display = display is None
        self.display = Display() if display is None else display
        self.process = None
        # What the program says on its error stream is kept, to be shown if its window never appears.
        self.errors = tempfile.TemporaryFile()
        try:
            env = dict(self.display.env, **(extra_env or {}))
            self.process = subprocess.Popen([*wrapper, binary], env=env, stdout=subprocess.DEVNULL,
                                            stderr=self.errors)
            found = wait_until(lambda: find_windows(self.display, CAPTION) or self.process.poll() is not None,
                               START_TIMEOUT, 0.05)
            if not found or self.process.poll() is not None:
                raise RuntimeError(f"no window named {CAPTION!r} within {START_TIMEOUT} s; " + self.said())
            self.window = found[0]
        except BaseException:
            self.close()
            raise
        self.running = False
        self.clicked_at = None  # monotonic time just before the latest click on Button1

    @property
    def pid(self):
        return self.process.pid

    def xdotool(self, *args, **options):
        """xdotool with args on this window's display."""
        return xdotool(self.display, *args, **options)

    def click(self, x, y):
        self.xdotool("mousemove", "--window", self.window, x, y, "click", 1)

    def press_start_stop(self):
        """Clicks Button1 ("Start server" / "Stop server")."""
        self.clicked_at = time.monotonic()
        self.click(*BUTTON1_CENTRE)
        self.running = not self.running

    def start(self):
        assert not self.running
        self.press_start_stop()
        if not wait_until(port_accepts, 5 * TIME_SCALE):
            raise RuntimeError("the server did not listen after Start")

    def stop(self):
        assert self.running
        self.press_start_stop()
        if not wait_until(lambda: not port_accepts(), 5 * TIME_SCALE):
            raise RuntimeError("the server still listens after Stop")

    def type_name(self, text):
        """Replaces the text of Edit1 with text, typed as a person would: each character waited for
        until the box shows it (read back through the clipboard), typed again if the window never got
        it; a box that shows something else, or that does not take a character, raises."""
        self.click(*EDIT1_CENTRE)
        self.xdotool("key", "--window", self.window, "ctrl+a", "BackSpace")
        with Clipboard(self.display) as clipboard:
            # An empty box cannot be copied: a mark typed first keeps it from being empty while the
            # name is typed behind it, and is taken away at the end.
            self.type_character(clipboard, MARK)
            for typed in range(1, len(text) + 1):
                self.type_character(clipboard, MARK + text[:typed])
            self.xdotool("key", "--window", self.window, "Home", "Delete", "End")
            if text and self.name_box_text(clipboard) != text:
                raise RuntimeError(f"the name box does not show {text!r} once its mark is taken away")

    def type_character(self, clipboard, wanted):
        """Types the last character of wanted into Edit1, which shows the rest of wanted already, and
        waits until the box shows wanted."""
        shown = None
        for _ in range(TYPING_TRIES):
            # A character the keyboard map lacks is typed through a key that xdotool maps to it for a
            # moment; a window slow to read the new map gets a key that means nothing (the key is
            # lost, the box unchanged), and the character is typed again.
            delay = 20 if wanted[-1].isascii() else 150
            self.xdotool("type", "--window", self.window, "--delay", delay, wanted[-1])
            shown = self.name_box_text(clipboard)
            if shown == wanted:
                return
            if shown != wanted[:-1]:
                break
        raise RuntimeError(f"typing {wanted[-1]!r} into the name box (behind the mark {MARK!r}): it shows {shown!r}, "
                           f"not {wanted!r}")

    def name_box_text(self, clipboard):
        """The text of Edit1 (which has the focus), copied to the clipboard and read back; once the
        window has copied it, it has taken every key sent before. Leaves the cursor at the end."""
        clipboard.take()
        self.xdotool("key", "--window", self.window, "ctrl+a", "ctrl+c", "End")
        bound = 5 * TIME_SCALE
        if not wait_until(clipboard.copied_by_other, bound, 0.01):
            raise RuntimeError(f"the window did not copy the name box's text (Ctrl+C) within {bound} s")
        clipboard.ask_text()
        text = wait_until(clipboard.text_if_given, bound, 0.01)
        if text is None:
            raise RuntimeError(f"the window did not give the clipboard's text within {bound} s")
        return text

    def close_window(self, timeout=10):
        """Closes the window as its close button would; returns the program's exit code."""
        ask_to_close(self.display, self.window)
        return self.process.wait(timeout)

    def kill(self):
        """Ends the program (this process only, by its pid) if it still runs, and reaps it."""
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def said(self):
        """Whether the program still runs, its exit status if not, and the end of its error stream."""
        code = self.process.poll()
        self.errors.seek(0)
        tail = self.errors.read()[-2000:].decode(errors="replace").strip()
        return (f"the program {'still runs' if code is None else f'ended with exit status {code}'}"
                f"{', its error stream ends: ' + tail if tail else ', nothing on its error stream'}")

    def close(self):
        """Ends the program, closes the file of its error stream, and the display too if this window
        made it."""
        try:
            self.kill()
        finally:
            self.errors.close()
            if self.own_display:
                self.display.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
