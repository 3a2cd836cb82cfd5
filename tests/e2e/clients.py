"""Clients of the server under test: a game client, a stream of its replies, a listener for the
beacon, and whether the game port is free or taken. Only ever used inside the private network
namespace that run-tests makes (the server's beacon broadcasts)."""
import select
import socket
import struct
import threading
import time

from programs import wait_until
from protocol import BEACON_PORT, GAME_PORT, MAX_CLIENTS, NO_BULLET, RECORD, decode_replies, pack, state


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


class GameClient:
    """A game client from its own loopback address 127.0.0.<host>, or over a connected socket sock. A
    context manager: leaving the with block closes its socket."""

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

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class BeaconListener:
    """A socket on 0.0.0.0:6565 that collects the beacon's datagrams with their arrival times. A context
    manager: leaving the with block stops the recording and closes the socket."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.sock.bind(("0.0.0.0", BEACON_PORT))
        except OSError:
            self.sock.close()
            raise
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

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
