"""End-to-end harness: the real brindlecart-server in a virtual X display, driven as a person would.

Start a display, start the program in it, then click, type and close its window with xdotool. Only
ever used inside the private network namespace that run-tests makes (the server's beacon broadcasts).
"""
import ctypes
import ctypes.util
import itertools
import os
import resource
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SERVER = os.environ.get("BC_SERVER", os.path.join(ROOT, "build", "shell", "brindlecart-server"))
CAPTION = "Brindlecart server  v.1.2b"

# How much slower than a plain build the program under test may be (a sanitizer build is): bounds on
# how soon it does something are stretched by this much.
TIME_SCALE = float(os.environ.get("BC_TIME_SCALE", "1"))

# How long a program of ours may take to start: to show its window, or to print its first line. A
# plain build does within a second; 30 s covers a machine busy with other builds, and TIME_SCALE a
# sanitizer build besides (whose window took up to 17 s beside two CPU-bound processes).
START_TIMEOUT = 30 * TIME_SCALE

# Where the controls sit in the window's client area: the button and the name box on the panel that
# runs along the bottom edge (466 pixels down, 8 pixels in).
BUTTON1_CENTRE = (8 + 75 // 2, 466 + 8 + 25 // 2)
EDIT1_CENTRE = (96 + 417 // 2, 466 + 8 + 21 // 2)

# The game protocol, once for every end-to-end test. A request is one record; a reply is a 16-bit
# little-endian count, 1 to MAX_CLIENTS, then that many records, the sender's own among them.
GAME_PORT = 65432  # TCP, the game's exchanges
BEACON_PORT = 6565  # UDP, the server's name once a second
MAX_CLIENTS = 201  # slots of the client table: records a reply holds at most
RECORD = struct.Struct("<hhhhcc")  # tank x, tank y, bullet x, bullet y, tank code, bullet code
HIT_MARK = b"E"  # the tank code the server gives a tank that a bullet hit
NO_BULLET = b" "  # the bullet code of a client with no bullet in flight (also of one whose bullet hit)
BOX_REACH = 30  # a bullet at (x, y) hits a tank at (tx, ty) when tx <= x <= tx + 30 and ty <= y <= ty + 30


def state(tank_x, tank_y, bullet_x, bullet_y, tank_d=b"T", bullet_d=NO_BULLET):
    """One client's record as the replies decode it."""
    return (tank_x, tank_y, bullet_x, bullet_y, tank_d, bullet_d)


def pack(s):
    """A record (a state) as the bytes of a request."""
    return RECORD.pack(*s)


def decode_replies(buffer):
    """The whole replies at the front of buffer, as lists of records, and the bytes they took; a count
    outside 1 to MAX_CLIENTS raises at once."""
    replies, pos = [], 0
    while len(buffer) - pos >= 2:
        count = buffer[pos] | buffer[pos + 1] << 8
        if not 1 <= count <= MAX_CLIENTS:
            raise ValueError(f"reply count {count}")
        end = pos + 2 + RECORD.size * count
        if end > len(buffer):
            break
        replies.append([RECORD.unpack_from(buffer, pos + 2 + RECORD.size * k) for k in range(count)])
        pos = end
    return replies, pos


def in_box(tank, x, y):
    """Whether a bullet at (x, y) lies in the box of the tank of record tank."""
    return tank[0] <= x <= tank[0] + BOX_REACH and tank[1] <= y <= tank[1] + BOX_REACH


def holds_own(records, sent):
    """Whether a reply holds the sender's record as sent, but for marks that the hit pass of this very
    exchange can be seen to have made (a consumed bullet, left as NO_BULLET in the same reply)."""
    for r in records:
        if r[:4] != tuple(sent[:4]):
            continue
        if r == tuple(sent):
            return True
        tank_hit = r[4] == HIT_MARK and any(o[5] == NO_BULLET and in_box(r, o[2], o[3]) for o in records)
        bullet_hit = r[5] == NO_BULLET and any(in_box(o, sent[2], sent[3]) for o in records)
        if (r[4] == sent[4] or tank_hit) and (r[5] == sent[5] or bullet_hit):
            return True
    return False


def readable(sock, timeout):
    """Whether the socket has something to read within timeout seconds (poll: descriptors run high)."""
    poller = select.poll()
    poller.register(sock, select.POLLIN)
    return bool(poller.poll(max(0, timeout) * 1000))


class ReplyStream:
    """Replies parsed from a socket's byte stream as they come; a malformed count fails at once."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = bytearray()

    def take(self):
        """Every whole reply in the buffer, as lists of records."""
        replies, used = decode_replies(self.buffer)
        del self.buffer[:used]
        return replies

    def read(self, wanted, timeout):
        """Exactly wanted replies, read within timeout seconds; fewer raise."""
        got, deadline = [], time.monotonic() + timeout
        while len(got) < wanted:
            left = deadline - time.monotonic()
            if left <= 0 or not readable(self.sock, left):
                raise TimeoutError(f"{len(got)} of {wanted} replies within {timeout} s")
            chunk = self.sock.recv(1 << 18)
            if not chunk:
                raise ConnectionError(f"closed after {len(got)} of {wanted} replies")
            self.buffer += chunk
            got += self.take()
        if len(got) > wanted or self.buffer:
            raise ValueError("more bytes than the replies asked for")
        return got


def wait_until(predicate, timeout, interval=0.02):
    """Polls predicate until it is true or timeout seconds have passed; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


class Display:
    """A virtual X display (Xvfb) of its own, with a private runtime folder for the program."""

    def __init__(self, width=1600, height=1000):
        # Display numbers from 100 up, each tried in turn: /tmp is shared with the machine's other
        # sessions, whose X servers (and a stale lock or socket of theirs) sit at the low numbers;
        # a program of ours started on such a display could not reach it. -noreset: by default the
        # server resets itself whenever its last client disconnects, which the harness's xdotool
        # searches do all the time while a program starts; a program that connected during such a
        # reset on a busy machine was turned away ("cannot be reached").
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

    def xdotool(self, *args, check=True, timeout=10):
        result = subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True, text=True,
                                timeout=timeout)
        if check and result.returncode != 0:
            raise RuntimeError(f"xdotool {' '.join(map(str, args))}: {result.stderr.strip()}")
        return result.stdout.strip()

    def find_windows(self, name):
        # A search now and then stalls while windows come and go; it is then simply asked again. Its
        # bound is stretched like every other, so that a search slowed by a busy machine is not cut
        # short every time.
        try:
            out = self.xdotool("search", "--onlyvisible", "--name", f"^{name}$", check=False, timeout=3 * TIME_SCALE)
        except subprocess.TimeoutExpired:
            return []
        return [int(w) for w in out.split()]

    def shown_window_names(self):
        """The names of the windows shown now, for a failure's message."""
        names = []
        for window in self.find_windows(".*"):
            names.append(self.xdotool("getwindowname", window, check=False))
        return names

    def wait_window(self, name, timeout=START_TIMEOUT):
        found = wait_until(lambda: self.find_windows(name), timeout, 0.05)
        if not found:
            raise RuntimeError(f"no window named {name!r} within {timeout} s")
        return found[0]

    def screenshot(self, path, window=None):
        """Saves the window (or the whole screen) as PNG with ImageMagick's import."""
        subprocess.run(["import", "-window", str(window) if window else "root", path], env=self.env, check=True,
                       timeout=30)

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


class _XClose:
    """Asks a window to close, as a window manager's close button does (WM_DELETE_WINDOW)."""

    def __init__(self):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    def close(self, display_name, window):
        dpy = self.x.XOpenDisplay(display_name.encode())
        if not dpy:
            raise RuntimeError(f"cannot open display {display_name}")
        try:
            ev = _XEvent()
            msg = ev.xclient
            msg.type = 33  # ClientMessage
            msg.window = window
            msg.message_type = self.x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
            msg.format = 32
            msg.data[0] = self.x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
            msg.data[1] = 0  # CurrentTime
            self.x.XSendEvent(dpy, window, 0, 0, ctypes.byref(ev))
            self.x.XFlush(dpy)
        finally:
            self.x.XCloseDisplay(dpy)


class ServerWindow:
    """The real program in a Display: start it, then drive its window.

    A context manager: leaving the with block ends the program (by its own pid) and waits for it,
    and closes the display if this window made it (display=None). If the window never appears, the
    constructor does the same before it raises, so a failed start leaves nothing running."""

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
            found = wait_until(lambda: self.display.find_windows(CAPTION) or self.process.poll() is not None,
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

    def click(self, x, y):
        self.display.xdotool("mousemove", "--window", self.window, x, y, "click", 1)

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
        """Replaces the text of Edit1 with text, typed as a person would."""
        self.click(*EDIT1_CENTRE)
        self.display.xdotool("key", "--window", self.window, "ctrl+a", "BackSpace")
        if text:
            # A character the keyboard map lacks is typed through a key that xdotool maps to it for a
            # moment; the program must have read it before the next one is mapped.
            delay = 20 if text.isascii() else 150
            self.display.xdotool("type", "--window", self.window, "--delay", delay, text)

    def close_window(self, timeout=10):
        """Closes the window as its close button would; returns the program's exit code."""
        _XClose().close(self.display.name, self.window)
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
        """Ends the program, and the display too if this window made it."""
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


def port_free():
    """Whether a new server could listen on the game port now (bound with address reuse, as ours is)."""
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("0.0.0.0", GAME_PORT))
            s.listen()
        except OSError:
            return False
        return True


def port_accepts(host="127.0.0.1"):
    """Whether the game port takes a connection right now."""
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex((host, GAME_PORT)) == 0


class GameClient:
    """A game client from its own loopback address 127.0.0.<host>, or over a connected socket sock."""

    def __init__(self, host=None, timeout=2.0, sock=None):
        if sock is not None:
            self.sock = sock
            return
        self.sock = socket.socket()
        try:
            self.sock.bind((f"127.0.0.{host}", 0))
            self.sock.settimeout(timeout)
            self.sock.connect(("127.0.0.1", GAME_PORT))
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            self.sock.close()
            raise

    @staticmethod
    def request(tank_x=0, tank_y=0, bullet_x=0, bullet_y=0, tank_d=b"T", bullet_d=NO_BULLET):
        return pack(state(tank_x, tank_y, bullet_x, bullet_y, tank_d, bullet_d))

    def read_exactly(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("the server closed the connection")
            data += chunk
        return data

    def read_reply(self):
        """One reply as a list of (tank_x, tank_y, bullet_x, bullet_y, tank_d, bullet_d)."""
        head = self.read_exactly(2)
        (count,) = struct.unpack("<H", head)
        if not 1 <= count <= MAX_CLIENTS:
            raise ValueError(f"reply count {count}")
        return decode_replies(head + self.read_exactly(RECORD.size * count))[0][0]

    def exchange(self, **state):
        self.sock.sendall(self.request(**state))
        return self.read_reply()

    def cut_off(self, timeout=2.0):
        """Whether the server ends the connection within timeout seconds."""
        self.sock.settimeout(timeout)
        try:
            while True:
                if not self.sock.recv(4096):
                    return True
        except (ConnectionResetError, BrokenPipeError):
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()


class BeaconListener:
    """A socket on 0.0.0.0:6565 that collects the beacon's datagrams with their arrival times."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("0.0.0.0", BEACON_PORT))
        self._got = []
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._recorder = None

    def start_recording(self):
        """Records every datagram from now on in the background, timed as it arrives, while the caller
        drives the window; read them with recorded(). collect() is not to be used meanwhile."""
        self._stop.clear()
        self._recorder = threading.Thread(target=self._record, daemon=True)
        self._recorder.start()

    def _record(self):
        self.sock.settimeout(0.05)
        while not self._stop.is_set():
            try:
                payload, _ = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            with self._lock:
                self._got.append((time.monotonic(), payload))

    def recorded(self, since=None):
        """The datagrams recorded so far (arrived at or after since, if given), as (monotonic time, payload)."""
        with self._lock:
            return [d for d in self._got if since is None or d[0] >= since]

    def wait_recorded(self, count, since=None, timeout=5):
        """Waits, at most timeout seconds, until count datagrams have been recorded since; returns them."""
        wait_until(lambda: len(self.recorded(since)) >= count, timeout)
        return self.recorded(since)

    def stop_recording(self):
        if self._recorder:
            self._stop.set()
            self._recorder.join(5)
            self._recorder = None

    def collect(self, seconds):
        """Every datagram that arrives within seconds, as (monotonic time, payload)."""
        got = []
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            self.sock.settimeout(left)
            try:
                payload, _ = self.sock.recvfrom(65536)
            except socket.timeout:
                break
            got.append((time.monotonic(), payload))
        return got

    def close(self):
        self.stop_recording()
        self.sock.close()


def process_counts(pid):
    """The process's thread and open descriptor counts, from /proc."""
    with open(f"/proc/{pid}/status") as status:
        threads = next(int(line.split()[1]) for line in status if line.startswith("Threads:"))
    return threads, len(os.listdir(f"/proc/{pid}/fd"))


class NoFreeDescriptors:
    """While in force (a with block), the process can open no further descriptor: its soft limit is put
    at its lowest free descriptor number. Its earlier limits come back at the end of the block."""

    def __init__(self, pid):
        self.pid = pid
        self.saved = None

    def __enter__(self):
        self.saved = resource.prlimit(self.pid, resource.RLIMIT_NOFILE)
        held = {int(fd) for fd in os.listdir(f"/proc/{self.pid}/fd")}
        lowest_free = next(fd for fd in itertools.count() if fd not in held)
        resource.prlimit(self.pid, resource.RLIMIT_NOFILE, (lowest_free, self.saved[1]))
        return self

    def __exit__(self, *exc):
        resource.prlimit(self.pid, resource.RLIMIT_NOFILE, self.saved)


def process_cpu_seconds(pid):
    """The CPU time the process has used so far, user and system, from /proc/PID/stat."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    utime, stime = int(fields[11]), int(fields[12])
    return (utime + stime) / os.sysconf("SC_CLK_TCK")
