"""Storms of game clients: a crowd that connects at one instant and waits for its first replies (a
round starts, a LAN party arrives), and the same crowd coming back at once when its server restarts.
Shared by storms_test.py and bench/storms. Each client has an address of its own: a loopback address
(127.1.0.x) in this namespace, or a LAN party machine's (lan_party.Lan), whose socket is made in that
machine's namespace. Only ever used inside the private network namespace that run-tests makes.

The crowd is driven by one thread of this process with a selector (epoll), so that 201 connects
leave within a few milliseconds of one another; the test thread asks it for a storm and reads what
it saw under its lock.
"""
import errno
import heapq
import os
import selectors
import socket
import threading
import time

from programs import wait_until
from protocol import GAME_PORT, RECORD, pack, state

# A client refused because no server listens (during a restart) tries again this long after: soon
# enough that its wait shows the server's time to serve rather than its own, while 201 of them keep
# this process's thread well below a core.
RETRY_GAP = 0.025


def loopback_source(index):
    """Client index's own loopback address: one address for each client, as one machine each."""
    return lambda: _bound_socket(f"127.1.{index // 250}.{1 + index % 250}")


def machine_source(machine):
    """A socket made in a LAN party machine's namespace (lan_party.Lan.machines[i])."""
    return lambda: _bound_socket(None, machine)


def _bound_socket(address, machine=None):
    sock = machine.socket(socket.AF_INET, socket.SOCK_STREAM) if machine else socket.socket()
    try:
        if address:
            sock.bind((address, 0))
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.setblocking(False)
    except OSError:
        sock.close()
        raise
    return sock


class Connection:
    """One connection of a client: when its connect began, when the handshake was done, when its
    first reply was whole (monotonic seconds; None until then)."""

    def __init__(self, began):
        self.began, self.connected, self.replied = began, None, None


class Client:
    """One member of the crowd. Driven by the crowd's thread only; read under the crowd's lock."""

    def __init__(self, index, make_socket, server):
        self.index, self.make_socket, self.server = index, make_socket, server
        self.request = pack(state(40 * (index % 50), 100 * (index // 50), index, -index))
        self.sock = None
        self.connections = []  # Connection of every connect made, the latest last
        self.refusals = 0  # connects refused (no listener)
        self.failures = []  # other connect or receive errors, as text
        self.buffer = bytearray()

    @property
    def latest(self):
        return self.connections[-1] if self.connections else None


class Crowd:
    """Clients, one for each socket maker in sources, of the game server at address. A context
    manager: leaving it stops the thread and closes every socket."""

    def __init__(self, sources, address="127.0.0.1"):
        self.clients = [Client(i, make, (address, GAME_PORT)) for i, make in enumerate(sources)]
        self.selector = selectors.DefaultSelector()
        self.lock = threading.Lock()  # held by the thread while it handles events
        self.retries = []  # heap of (due, client index): refused connects to make again
        self.reconnect = False  # whether a client whose server closed its connection connects anew at once
        self.failure = None
        self.wake_reader, self.wake_writer = socket.socketpair()
        self.wake_reader.setblocking(False)
        self.selector.register(self.wake_reader, selectors.EVENT_READ, None)
        self.asked = []  # work for the thread: lists of clients to connect
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._loop, name="storm crowd", daemon=True)
        self.thread.start()

    def storm(self, reconnect=False):
        """Has every client connect at one instant (each connection made anew); its requests go as each
        handshake is done. reconnect: a client whose connection the server closes connects anew at once,
        and again RETRY_GAP after each refusal. Returns once the connects have been made."""
        with self.lock:
            self.reconnect = reconnect
            for client in self.clients:
                self._close(client)
            fresh = [client.make_socket() for client in self.clients]
            self.asked.append(fresh)
        self.wake_writer.send(b"!")
        wait_until(lambda: not self.asked, 10)

    def storm_end(self):
        """Closes every client's connection; none connects anew."""
        with self.lock:
            self.reconnect = False
            self.retries.clear()
            for client in self.clients:
                self._close(client)

    def wait_served(self, since, timeout):
        """Waits until every client has a first reply on a connection begun at or after since."""
        return wait_until(lambda: self.unserved(since) == [], timeout, 0.01)

    def unserved(self, since):
        """The clients with no reply yet on a connection begun at or after since."""
        with self.lock:
            return [c.index for c in self.clients if not any(k.replied for k in c.connections if k.began >= since)]

    def first_replies(self, since):
        """Each client's first connection begun at or after since that got its reply: (connection began,
        handshake done, reply), or None for a client with none."""
        out = []
        with self.lock:
            for c in self.clients:
                served = [k for k in c.connections if k.began >= since and k.replied]
                out.append((served[0].began, served[0].connected, served[0].replied) if served else None)
        return out

    def _loop(self):
        try:
            while not self.stop.is_set():
                timeout = 0.05
                if self.retries:
                    timeout = max(0.0, min(timeout, self.retries[0][0] - time.monotonic()))
                events = self.selector.select(timeout)
                with self.lock:
                    for key, mask in events:
                        if key.data is None:
                            self._take_asked()
                        else:
                            self._on_event(key.data, time.monotonic())
                    now = time.monotonic()
                    while self.retries and self.retries[0][0] <= now:
                        _, i = heapq.heappop(self.retries)
                        self._connect(self.clients[i], self.clients[i].make_socket(), now)
        except BaseException as error:  # shown by the caller's look at failure
            self.failure = error

    def _take_asked(self):
        """Connects the clients asked for, one after another with nothing in between. Lock held."""
        try:
            self.wake_reader.recv(64)
        except BlockingIOError:
            pass
        while self.asked:
            fresh = self.asked[0]
            for client, sock in zip(self.clients, fresh):
                self._connect(client, sock, time.monotonic())
            self.asked.pop(0)

    def _connect(self, client, sock, now):
        """Begins a non-blocking connect of sock (a new socket) as client's connection."""
        client.sock = sock
        client.buffer.clear()
        client.connections.append(Connection(now))
        code = sock.connect_ex(client.server)
        if code in (0, errno.EINPROGRESS):
            self.selector.register(sock, selectors.EVENT_WRITE, client)
        else:
            self._refused_or_failed(client, code, now)

    def _on_event(self, client, now):
        if client.latest.connected is None:
            code = client.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            self.selector.unregister(client.sock)
            if code:
                self._refused_or_failed(client, code, now)
                return
            client.latest.connected = now
            try:
                client.sock.send(client.request)
            except OSError as error:
                self._ended(client, f"send: {error}", now)
                return
            self.selector.register(client.sock, selectors.EVENT_READ, client)
            return
        try:
            chunk = client.sock.recv(1 << 16)
        except (BlockingIOError, InterruptedError):
            return
        except OSError as error:
            self._ended(client, f"receive: {error}", now)
            return
        if not chunk:
            self._ended(client, None, now)
            return
        client.buffer += chunk
        if client.latest.replied is None and len(client.buffer) >= 2:
            count = client.buffer[0] | client.buffer[1] << 8
            if len(client.buffer) >= 2 + RECORD.size * count:
                client.latest.replied = now

    def _refused_or_failed(self, client, code, now):
        # No listener, or one that went away during the handshake (a restart's old server).
        if code in (errno.ECONNREFUSED, errno.ECONNRESET, errno.ECONNABORTED) and self.reconnect:
            # A refused socket is not connected again (Linux answers its next connect with
            # ECONNABORTED): the retry makes a new one.
            self._close(client)
            client.refusals += 1
            heapq.heappush(self.retries, (now + RETRY_GAP, client.index))
            return
        client.failures.append(os.strerror(code))
        self._close(client)

    def _ended(self, client, failure, now):
        """The connection ended (the server closed it, or failed); a new one at once if asked for."""
        if failure and not self.reconnect:
            client.failures.append(failure)
        self._close(client)
        if self.reconnect:
            self._connect(client, client.make_socket(), now)

    def _close(self, client):
        if client.sock is not None:
            try:
                self.selector.unregister(client.sock)
            except (KeyError, ValueError):
                pass
            client.sock.close()
            client.sock = None

    def close(self):
        self.stop.set()
        self.wake_writer.send(b"!")
        self.thread.join(10)
        for client in self.clients:
            self._close(client)
        self.selector.close()
        self.wake_reader.close()
        self.wake_writer.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def listen_counters(namespace=None):
    """The TCP counters of the namespace (this one, or a netns.Namespace's) that tell of a crowded
    listener: ListenOverflows (a final ACK or SYN dropped for a full accept queue), ListenDrops,
    SyncookiesSent and TCPSynRetrans (the clients' SYNs sent again)."""
    if namespace is None:
        with open("/proc/net/netstat") as f:
            text = f.read()
    else:
        text = namespace.run("cat", "/proc/net/netstat").stdout
    lines = [line.split() for line in text.splitlines() if line.startswith("TcpExt:")]
    values = dict(zip(lines[0][1:], map(int, lines[1][1:])))
    return {name: values.get(name, 0) for name in ("ListenOverflows", "ListenDrops", "SyncookiesSent",
                                                   "TCPSynRetrans")}


def counter_change(before, after):
    return {name: after[name] - before[name] for name in before}
