"""A virtual X display (Xvfb) of its own for the program under test, the close request a window
manager's close button sends to a window on it, and the clipboard read back as a program fills it."""
import ctypes
import ctypes.util
import functools
import itertools
import os
import shutil
import subprocess
import tempfile


class Display:
    """A virtual X display (Xvfb) of its own, with a private runtime folder for the program. A context
    manager: leaving the with block ends Xvfb (by its own pid) and removes the folder."""

    def __init__(self, width=1600, height=1000):
        # Display numbers from 100 up, each tried in turn: /tmp is shared with the machine's other
        # sessions, whose X servers (and a stale lock or socket of theirs) sit at the low numbers;
        # a program of ours started on such a display could not reach it. -noreset: by default the
        # server resets itself whenever its last client disconnects, which the window driver's
        # xdotool searches do all the time while a program starts; a program that connected during
        # such a reset on a busy machine was turned away ("cannot be reached").
        number = ""
        for candidate in itertools.islice(itertools.count(100 + os.getpid() % 800), 50):
            read_fd, write_fd = os.pipe()
            self.xvfb = subprocess.Popen(
                ["Xvfb", f":{candidate}", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
                 "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            os.close(write_fd)
            with os.fdopen(read_fd) as reader:
                number = reader.readline().strip()
            if number:
                break
            self.xvfb.wait()  # that number is taken: Xvfb has ended
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"
        self.runtime = tempfile.mkdtemp(prefix="bc-runtime-")
        os.chmod(self.runtime, 0o700)
        self.env = dict(os.environ, DISPLAY=self.name, XDG_RUNTIME_DIR=self.runtime, QT_QPA_PLATFORM="xcb")

    def close(self):
        self.xvfb.terminate()
        try:
            self.xvfb.wait(5)
        except subprocess.TimeoutExpired:
            self.xvfb.kill()
            self.xvfb.wait()
        shutil.rmtree(self.runtime, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


@functools.cache
def _xlib():
    """libX11, with the signatures of the calls that ask_to_close makes; loaded on first use."""
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


def ask_to_close(display, window):
    """Asks window (an X window id on display) to close, as a window manager's close button does
    (WM_DELETE_WINDOW); returns once the request is sent."""
    x = _xlib()
    dpy = x.XOpenDisplay(display.name.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display.name}")
    try:
        ev = _XEvent()
        msg = ev.xclient
        msg.type = 33  # ClientMessage
        msg.window = window
        msg.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        msg.format = 32
        msg.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        msg.data[1] = 0  # CurrentTime
        x.XSendEvent(dpy, window, 0, 0, ctypes.byref(ev))
        x.XFlush(dpy)
    finally:
        x.XCloseDisplay(dpy)


def _clipboard_xlib():
    """libX11 with the signatures of the calls that Clipboard makes besides ask_to_close's."""
    x = _xlib()
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XCreateSimpleWindow.restype = ctypes.c_ulong
    x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                      ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XConvertSelection.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                    ctypes.c_ulong]
    x.XDeleteProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                     ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    return x


class Clipboard:
    """The CLIPBOARD selection of a display, as a program puts text there (Ctrl+C): taken back by a
    window of this connection's own, so that a new owner shows that the program has copied, then
    read as UTF-8. A context manager: leaving the with block closes the connection."""

    def __init__(self, display):
        self.x = _clipboard_xlib()
        self.dpy = self.x.XOpenDisplay(display.name.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display.name}")
        self.own = self.x.XCreateSimpleWindow(self.dpy, self.x.XDefaultRootWindow(self.dpy), 0, 0, 1, 1, 0, 0, 0)
        self.clipboard = self.x.XInternAtom(self.dpy, b"CLIPBOARD", 0)
        self.utf8 = self.x.XInternAtom(self.dpy, b"UTF8_STRING", 0)
        self.target = self.x.XInternAtom(self.dpy, b"BC_CLIPBOARD_TEXT", 0)

    def take(self):
        """Makes this connection the clipboard's owner, so that copied_by_other shows a later copy."""
        self.x.XSetSelectionOwner(self.dpy, self.clipboard, self.own, 0)
        self.x.XFlush(self.dpy)

    def copied_by_other(self):
        """Whether another client owns the clipboard now (it has copied since take)."""
        owner = self.x.XGetSelectionOwner(self.dpy, self.clipboard)
        return owner not in (0, self.own)

    def ask_text(self):
        """Asks the clipboard's owner for its text, which text_if_given then reads."""
        self.x.XDeleteProperty(self.dpy, self.own, self.target)
        self.x.XConvertSelection(self.dpy, self.clipboard, self.utf8, self.target, self.own, 0)
        self.x.XFlush(self.dpy)

    def text_if_given(self):
        """The text the owner has given since ask_text, or None while it has not."""
        kind, size, after, count = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if self.x.XGetWindowProperty(self.dpy, self.own, self.target, 0, 1 << 16, 0, 0, ctypes.byref(kind),
                                     ctypes.byref(size), ctypes.byref(count), ctypes.byref(after),
                                     ctypes.byref(data)) != 0:
            return None
        try:
            if kind.value == 0:
                return None
            return ctypes.string_at(data, count.value).decode("utf-8") if count.value else ""
        finally:
            if data:
                self.x.XFree(data)

    def close(self):
        self.x.XDestroyWindow(self.dpy, self.own)
        self.x.XCloseDisplay(self.dpy)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
