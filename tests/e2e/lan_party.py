"""A LAN party in a box: switches (a Linux bridge, each in a network namespace of its own) and machines
(a network namespace each, with an address on a switch through a veth pair whose other end is a port of
the bridge), the server on one machine and a player on each of the others. A player finds the server by
its beacon alone, connects to the beacon's source address and plays; the harness pulls cables (sets a
bridge port down) and puts them back.

Every namespace is held by a `sleep infinity` of ours started under `unshare --net`, never by
`ip netns add` (which mounts under /run/netns, on the real machine); commands run in one through
nsenter, and the players' sockets are made in it by this process itself (setns, then back). Everything
made here lives inside the network namespace this runs in (the test run's own), so its end takes all of
it; close() ends our holders by their pids before that, also after a failure, and after SIGINT or
SIGTERM (end_on_signals); a holder also ends when this process does (its parent-death signal).

What the kernel needs for N machines: they are shared by every namespace, and shown only in the
machine's first network namespace (bench/lan-party checks them there before it enters its own; inside
a namespace the ones shown are checked):
- net.ipv4.neigh.default.gc_thresh2 and gc_thresh3: the neighbour (ARP) entries of all namespaces
  together: the server holds one for each player, each player one for the server, a router's switch one
  for each machine: about 4 N. Past gc_thresh3 new entries are refused and packets to them dropped;
  past gc_thresh2 entries in use are collected after 5 s. Linux's defaults (512, 1024) fit about 110.
- net.core.netdev_max_backlog: a broadcast on a switch of N ports is N copies queued at once on one
  processor's backlog, besides the game's traffic; past it packets are dropped, and players miss beacons.
- fs.inotify.max_user_instances: not for the machines (the players take none), but for the one server
  program at a time: Qt, Xvfb and Wine take some of root's instances, which every process of root on
  the machine shares.
"""
import heapq
import math
import os
import selectors
import signal
import socket
import subprocess
import threading
import time

from beacon_checks import DEFAULT_NAME, INTERVAL_RANGE
from dedicated import DedicatedServer
from netns import Namespace
from programs import ROOT, TIME_SCALE
from protocol import BEACON_PORT, GAME_PORT, HIT_MARK, NO_BULLET, RECORD, pack, state
from window_driver import ServerWindow

WINDOWS_WRAPPER = os.path.join(ROOT, "tests", "e2e", "windows-server")
WINE_RUN = os.path.join(ROOT, "tests", "wine-run")

REPLY_TIMEOUT = 3 * TIME_SCALE  # seconds a player waits for a reply (or a handshake) before it connects anew
KERNEL_NEEDS = [  # (sysctl name, the least value for n machines)
    ("net.ipv4.neigh.default.gc_thresh2", lambda n: 4 * n + 64),
    ("net.ipv4.neigh.default.gc_thresh3", lambda n: 4 * n + 64),
    ("net.core.netdev_max_backlog", lambda n: 2 * n + 200),
    ("fs.inotify.max_user_instances", lambda n: 128),
]


def end_on_signals():
    """Makes SIGTERM end this process as SIGINT does (an exception), so that every with block and finally
    clause runs and removes what it made. Main thread only."""
    def ended(number, frame):
        raise KeyboardInterrupt(f"signal {number}")
    signal.signal(signal.SIGTERM, ended)


def kernel_shortfalls(machines):
    """The kernel limits shown here that are too low for that many machines, as messages that say the
    sysctl to run; a limit this namespace does not show is left to a check made outside it."""
    said = []
    for name, least in KERNEL_NEEDS:
        try:
            with open("/proc/sys/" + name.replace(".", "/")) as f:
                value = int(f.read().split()[0])
        except OSError:
            continue
        if value < least(machines):
            said.append(f"{name} is {value}, {machines} machines need at least {least(machines)}: "
                        f"sysctl -w {name}={least(machines)} (on the machine, outside any namespace)")
    return said


class Topology:
    """A layout of switches: how many, which give every machine a default route through a router
    address (x.x.x.254, held by the switch's own namespace), and how many adapters the server has
    (one on each of the first `server_adapters` switches). Players are dealt over the switches in turn."""

    def __init__(self, name, switches=1, routed=(), server_adapters=1):
        self.name, self.switches, self.routed, self.server_adapters = name, switches, routed, server_adapters


TOPOLOGIES = [
    Topology("bare switch"),
    Topology("switch with a router", routed=(0,)),
    Topology("server on two switches", switches=2, server_adapters=2),
]


def lan_address(switch, host):
    """The address of host on switch's LAN (10.77.<switch + 1>.0/24); the router's host is 254."""
    return f"10.77.{switch + 1}.{host}"


class Lan:
    """The machines (namespace holders, kept over topologies) and the wiring of one topology: switches
    made, a cable (veth pair) from each machine's adapter to a port of its switch."""

    def __init__(self, machines):
        self.machines = []
        self.switches = []
        self.cables = {}  # switch index -> its port names
        self.ports = {}  # player machine index -> (switch index, port name)
        self.adapters = {}  # machine index -> [(switch index, address)]
        try:
            for i in range(machines):
                self.machines.append(Namespace(f"machine {i}"))
        except BaseException:
            self.close()
            raise

    @property
    def server(self):
        return self.machines[0]

    def server_address(self, switch):
        """The server's address on switch's LAN."""
        return next(address for s, address in self.adapters[0] if s == switch)

    def wire(self, topology):
        """Makes topology's switches and cables; machine 0 is the server."""
        self.unwire()
        for s in range(topology.switches):
            switch = Namespace(f"switch {s}")
            self.switches.append(switch)
            self.cables[s] = []
            router = [f"addr add {lan_address(s, 254)}/24 dev br0"] if s in topology.routed else []
            switch.ip("link add br0 type bridge stp_state 0", "link set br0 up", *router)
        ports = {s: [] for s in range(topology.switches)}
        machine_lines = {i: [] for i in range(len(self.machines))}
        for i, machine in enumerate(self.machines):
            homes = list(range(topology.server_adapters)) if i == 0 else [(i - 1) % topology.switches]
            self.adapters[i] = []
            for k, s in enumerate(homes):
                port, adapter, address = f"m{i}e{k}", f"eth{k}", lan_address(s, 1 + i)
                ports[s] += [f"link add {port} type veth peer name {adapter} netns {machine.holder.pid}",
                             f"link set {port} master br0", f"link set {port} up"]
                self.cables[s].append(port)
                machine_lines[i] += [f"addr add {address}/24 dev {adapter}", f"link set {adapter} up"]
                if s in topology.routed and k == 0:
                    machine_lines[i].append(f"route add default via {lan_address(s, 254)}")
                self.adapters[i].append((s, address))
                if i:
                    self.ports[i] = (s, port)
        for s, lines in ports.items():
            self.switches[s].ip(*lines)
        for i, lines in machine_lines.items():
            self.machines[i].ip(*lines)

    def set_cable(self, machine, plugged):
        """Pulls (or puts back) the cable of a player's machine: its bridge port down (or up)."""
        s, port = self.ports[machine]
        self.switches[s].ip(f"link set {port} {'up' if plugged else 'down'}")

    def unwire(self):
        """Removes the cables (deleting a port deletes its peer at once) and the switches."""
        for s, switch in enumerate(self.switches):
            if switch.holder.poll() is None and self.cables.get(s):
                try:
                    switch.ip(*(f"link del {port}" for port in self.cables[s]))
                except RuntimeError:
                    pass
            switch.close()
        self.switches, self.cables, self.ports, self.adapters = [], {}, {}, {}

    def close(self):
        try:
            self.unwire()
        finally:
            for machine in self.machines:
                machine.close()
            self.machines = []


def player_state(n):
    """Player n's own state: tanks 40 apart on rows 100 apart (no tank in another's box), no bullet in
    flight; the bullet's fields hold n so that every player's record differs from every other's."""
    return state(40 * (n % 50), 100 * (n // 50), n, -n)


def holds(reply, record):
    """Whether reply (a reply's bytes after its count) holds the record's bytes at a record's place."""
    at = reply.find(record)
    while at >= 0:
        if at % RECORD.size == 0:
            return True
        at = reply.find(record, at + 1)
    return False


class Player:
    """One machine's player: a UDP socket on 6565 that records every beacon (arrival time, source address,
    payload), and once one came, a game connection to its source address that sends its own state at the
    party's rate, each after the previous reply. Driven by Party's loop thread only."""

    def __init__(self, index, machine):
        self.index, self.machine = index, machine
        self.own = player_state(index)
        self.request = pack(self.own)
        self.beacons = []  # (monotonic time, source address, payload)
        self.udp = machine.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.udp.bind(("0.0.0.0", BEACON_PORT))
        self.udp.setblocking(False)
        self.tcp = None
        self.server = None  # the address connected to
        self.connecting_since = None
        self.joins = []  # (connect began, first reply) of each connection
        self.first_connect = None  # monotonic time of the first connect
        self.gave_up = 0  # connections dropped for want of a reply
        self.joined_at = None  # monotonic time of the first reply
        self.buffer = bytearray()
        self.sent_at = None  # monotonic time of the request whose reply is awaited; None when none is
        self.next_send = 0.0
        self.replies = 0
        self.rtts = []  # (request sent, seconds to its reply) of every exchange but a join's first
        self.last_answered = None  # send time of the latest request that got its reply
        self.paused_until = 0.0  # no request is sent before then (a tank that holds still for a moment)
        self.override = None  # a state sent once instead of its own, then dropped
        # key -> (record bytes, [(request sent, reply came, whether the reply held the record)])
        self.watches = {}
        self.sample = None  # [wanted after, reply bytes or None]: the first reply to a request sent after
        self.shot_sent = None  # send time of the request that carried a shot
        self.shot_reply = None  # the reply to it, as records

    def notes(self, key):
        """What this player noted of its replies for the watch key (a player's index, or "hit")."""
        return self.watches[key][1] if key in self.watches else []

    def close(self):
        """Closes the player's sockets; once the loop has stopped."""
        for s in (self.udp, self.tcp):
            if s is not None:
                s.close()


class Party:
    """The players of one run: one for each machine but the server's, driven by one thread of this
    process with a selector (200 players at 25 Hz take about a fifth of a core). A context manager;
    leaving it stops the thread and closes every socket."""

    def __init__(self, lan, rate=25.0):
        self.lan, self.period = lan, 1.0 / rate
        self.players = []
        self.selector = selectors.DefaultSelector()
        self.stop = threading.Event()
        self.lock = threading.Lock()  # held by the loop while it handles events; taken by the test to read
        self.failure = None
        try:
            for i, machine in enumerate(lan.machines[1:], start=1):
                player = Player(i, machine)
                self.players.append(player)
                self.selector.register(player.udp, selectors.EVENT_READ, (player, "udp"))
        except BaseException:
            self.close()
            raise
        self.thread = threading.Thread(target=self._loop, name="lan-party players", daemon=True)
        self.thread.start()

    def _loop(self):
        """The players' thread: beacons, connections, requests when due and replies, until stop."""
        try:
            heap = []
            next_look = 0.0
            while not self.stop.is_set():
                now = time.monotonic()
                if now >= next_look:
                    with self.lock:
                        self._give_up_on_silence(now)
                    next_look = now + 0.25
                timeout = max(0.0, min(self.period, heap[0][0] - now)) if heap else self.period
                events = self.selector.select(timeout)
                with self.lock:
                    now = time.monotonic()
                    for key, mask in events:
                        player, kind = key.data
                        self._on_event(player, kind, mask, now, heap)
                    while heap and heap[0][0] <= now:
                        _, i = heapq.heappop(heap)
                        self._send(self.players[i], now, heap)
        except BaseException as error:  # shown by the test's next look
            self.failure = error

    def _give_up_on_silence(self, now):
        """Drops the connections that got no reply (or no handshake) for REPLY_TIMEOUT, as a game client
        gives up on a server that went quiet: a handshake that a full accept queue dropped is abandoned by
        the server after its SYN-ACK's retries, while the client holds it as made."""
        for player in self.players:
            since = player.connecting_since if player.connecting_since is not None else player.sent_at
            if player.tcp is not None and since is not None and now - since > REPLY_TIMEOUT:
                player.gave_up += 1
                self._drop(player)

    def _on_event(self, player, kind, mask, now, heap):
        """Handles one readiness event of a player's socket. Loop thread, lock held."""
        if kind == "udp":
            self._on_beacon(player, now)
        elif player.connecting_since is not None:
            self._on_connected(player, now, heap)
        else:
            self._on_reply_bytes(player, now, heap)

    def _on_beacon(self, player, now):
        """Records every waiting datagram; the first one heard without a connection makes one to its source."""
        while True:
            try:
                payload, (source, _) = player.udp.recvfrom(2048)
            except BlockingIOError:
                return
            player.beacons.append((now, source, payload))
            if player.tcp is None:
                self._connect(player, source, now)

    def _connect(self, player, address, now):
        """Begins a non-blocking connect to address's game port from the player's namespace."""
        player.tcp = player.machine.socket(socket.AF_INET, socket.SOCK_STREAM)
        player.tcp.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        player.tcp.setblocking(False)
        player.server, player.connecting_since = address, now
        if player.first_connect is None:
            player.first_connect = now
        player.tcp.connect_ex((address, GAME_PORT))
        self.selector.register(player.tcp, selectors.EVENT_WRITE, (player, "tcp"))

    def _drop(self, player):
        """Forgets the player's connection; the next beacon it hears makes a new one."""
        self.selector.unregister(player.tcp)
        player.tcp.close()
        player.tcp, player.connecting_since, player.sent_at = None, None, None
        player.buffer.clear()

    def _on_connected(self, player, now, heap):
        """A finished (or refused) connect: the first request goes at once."""
        if player.tcp.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
            self._drop(player)  # refused: not listening yet
            return
        player.joins.append([player.connecting_since, None])
        player.connecting_since = None
        self.selector.modify(player.tcp, selectors.EVENT_READ, (player, "tcp"))
        self._send(player, now, heap)

    def _send(self, player, now, heap):
        """Sends the player's request if it is due and none awaits its reply (its state, or a shot once)."""
        if player.tcp is None or player.connecting_since is not None or player.sent_at is not None:
            return
        if now < player.paused_until:
            heapq.heappush(heap, (player.paused_until, player.index - 1))
            return
        request = player.request
        if player.override:
            request, player.override, player.shot_sent = pack(player.override), None, now
        try:
            player.tcp.send(request)
        except OSError:
            self._drop(player)
            return
        player.sent_at = now

    def _on_reply_bytes(self, player, now, heap):
        """Reads what came and handles each whole reply in it; the server's close drops the connection."""
        try:
            chunk = player.tcp.recv(1 << 16)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            chunk = b""
        if not chunk:
            self._drop(player)
            return
        player.buffer += chunk
        while len(player.buffer) >= 2:
            count = player.buffer[0] | player.buffer[1] << 8
            end = 2 + RECORD.size * count
            if len(player.buffer) < end:
                return
            reply = bytes(player.buffer[2:end])
            del player.buffer[:end]
            self._on_reply(player, reply, now, heap)

    def _on_reply(self, player, reply, now, heap):
        """Times the exchange, notes what the watches and samples ask for, and schedules the next request."""
        sent, player.sent_at = player.sent_at, None
        if sent is None:
            raise RuntimeError(f"player {player.index}: a reply to no request")
        player.replies += 1
        player.last_answered = sent
        if player.joins and player.joins[-1][1] is None:
            # The first exchange is the join's: a connection the listener has not taken yet has its
            # first request sent again after 200 ms and more.
            player.joins[-1][1] = now
            if player.joined_at is None:
                player.joined_at = now
        else:
            player.rtts.append((sent, now - sent))
        for record, notes in player.watches.values():
            notes.append((sent, now, holds(reply, record)))
        if player.shot_sent is not None and sent >= player.shot_sent:
            player.shot_reply, player.shot_sent = records(reply), None
        if player.sample is not None and player.sample[1] is None and sent >= player.sample[0]:
            player.sample[1] = reply
        player.next_send = max(now, sent + self.period)
        heapq.heappush(heap, (player.next_send, player.index - 1))

    def check(self):
        """Raises what stopped the players' thread, if anything did."""
        if self.failure is not None:
            raise RuntimeError(f"the players' thread failed: {self.failure!r}")
        if not self.thread.is_alive() and not self.stop.is_set():
            raise RuntimeError("the players' thread ended")

    def wait(self, predicate, timeout):
        """Waits (polling, the players' lock held for each look) until predicate() is true; its value."""
        deadline = time.monotonic() + timeout
        while True:
            self.check()
            with self.lock:
                value = predicate()
            if value or time.monotonic() >= deadline:
                return value
            time.sleep(0.01)

    def sample_replies(self, timeout):
        """Each player's first reply to a request sent from now on, as lists of records; a player without
        one within timeout seconds gives None."""
        with self.lock:
            now = time.monotonic()
            for player in self.players:
                player.sample = [now, None]
        self.wait(lambda: all(p.sample[1] is not None for p in self.players), timeout)
        with self.lock:
            got = [p.sample[1] for p in self.players]
            for player in self.players:
                player.sample = None
        return [None if r is None else records(r) for r in got]

    def watch(self, key, record):
        """From now on, every player notes of each reply whether it holds record (a state), under key."""
        with self.lock:
            for player in self.players:
                player.watches[key] = (pack(record), [])

    def watched(self):
        """What every player noted since its watches began, and the watches ended:
        {player index: {key: [(sent, came, held)]}}."""
        with self.lock:
            out = {p.index: {key: notes for key, (_, notes) in p.watches.items()} for p in self.players}
            for player in self.players:
                player.watches = {}
        return out

    def shoot(self, shooter, target, hold):
        """Shooter's next request carries a bullet in the middle of target's box; target sends nothing
        for hold seconds (the server's table keeps the mark until the target's next state)."""
        with self.lock:
            t = target.own
            shooter.override = state(*shooter.own[:2], t[0] + 15, t[1] + 15, b"T", b"*")
            target.paused_until = time.monotonic() + hold

    def hit_record(self, target):
        """The target's record as the server marks it after a hit."""
        return state(*target.own[:4], HIT_MARK, NO_BULLET)

    def close(self):
        """Stops the players' thread and closes every socket. Test thread."""
        self.stop.set()
        if getattr(self, "thread", None) is not None:
            self.thread.join(10)
        for player in self.players:
            player.close()
        self.selector.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def records(reply):
    """A reply's bytes after its count, as a list of records."""
    return [RECORD.unpack_from(reply, k) for k in range(0, len(reply), RECORD.size)]


def percentile(values, p):
    """The p-th percentile (0-100) of values by the nearest rank; None for no values."""
    if not values:
        return None
    ordered = sorted(values)
    return ordered[min(len(ordered), max(1, math.ceil(p / 100 * len(ordered)))) - 1]


class WindowProgram:
    """The window program on the server's machine, under Xvfb, Start pressed."""
    name = "window"
    first_not_after = 1.5  # seconds from Start to a player's first beacon
    interval_range = INTERVAL_RANGE
    late_timers = False  # whether a late tick may be followed by one on time (a short gap after a long one)

    def __init__(self, lan):
        self.window = ServerWindow(wrapper=lan.server.wrapper)

    def start(self):
        """Presses Start; the moment it was pressed."""
        self.window.press_start_stop()
        return self.window.clicked_at

    def close(self):
        self.window.close()


class DedicatedProgram:
    """The dedicated program on the server's machine; it starts serving (and announcing) as it starts."""
    name = "dedicated"
    first_not_after = 1.5
    interval_range = INTERVAL_RANGE
    late_timers = False

    def __init__(self, lan):
        self.lan, self.server = lan, None

    def start(self):
        self.server = DedicatedServer(serve=False, wrapper=self.lan.server.wrapper)
        return self.server.started_at

    def close(self):
        if self.server is not None:
            self.server.close()


class WindowsProgram(WindowProgram):
    """The Windows program under Wine on the server's machine (tests/e2e/windows-server, a prefix made for
    this party in that machine's namespace), under Xvfb, Start pressed. Wine's timers run late by up to
    most of a second on a busy machine, and the tick after a late one comes on time (0.18 s after it
    was seen beside two CPU-bound processes): its beacon's first datagram and longest gap are held to the
    bounds windows_test.py keeps, and its gaps to a mean of at least WINE_MEAN_INTERVAL."""
    name = "Windows"
    first_not_after = 2.5
    interval_range = (0.5, 2.0)
    late_timers = True

    def __init__(self, lan, prefix):
        self.window = ServerWindow(binary=WINDOWS_WRAPPER, wrapper=lan.server.wrapper,
                                   extra_env={"BC_WINEPREFIX": prefix})


def make_wine_prefix(lan, prefix, timeout):
    """Makes the Wine prefix in the server machine's namespace (tests/wine-run makes it on first use),
    so that the Windows program's window comes within the window driver's bounds."""
    subprocess.run([*lan.server.wrapper, WINE_RUN, "cmd.exe", "/c", "exit"], env=dict(os.environ, BC_WINEPREFIX=prefix),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout,
                   check=True)


def end_wine(lan, prefix):
    """Ends the prefix's wineserver (in the server machine's namespace) and waits for it."""
    env = dict(os.environ, WINEPREFIX=prefix)
    for flag in ("-k", "-w"):
        subprocess.run([*lan.server.wrapper, "wineserver", flag], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


FORGET_NOT_BEFORE = 1.0  # seconds from a player's last state to its absence: the server's expiry
FORGET_NOT_AFTER = 1.5  # the expiry and its pass (200 ms) with room; stretched by TIME_SCALE and the load
WINE_MEAN_INTERVAL = 0.8  # seconds: the least mean gap between the Windows program's beacons
BACK_WITHIN = 10  # seconds from a cable put back to the player in the others' replies again
HIT_HOLD = 0.4  # seconds the hit tank holds still, so that the others' replies show its mark


class Run:
    """One run of a program on one topology: what was seen (figures) and what was wrong (problems)."""

    def __init__(self, lan, topology, program, pulls=1):
        self.lan, self.topology, self.program, self.pulls = lan, topology, program, pulls
        self.problems = []
        self.figures = {"discovery": [], "join": [], "rtt": [], "forget": [], "back": []}
        self.pull_window = (0.0, 0.0)  # when the cables were pulled, and when all were seen back
        self.gave_up = 0  # connections the players dropped for want of a reply

    def fail(self, text):
        self.problems.append(text)

    def play(self, rate=25.0, steady=0.0):
        """Starts the program, lets the players find it and play (steady seconds more once all have
        joined), makes a hit and pulls cables; returns self, its figures and problems filled in."""
        with Party(self.lan, rate) as party:
            started = self.program.start()
            players = self.players = party.players
            self.started = started
            # The game port's accept queue holds the whole crowd (SOMAXCONN), so a join takes milliseconds
            # (storms_test.py holds that); the bound leaves room for handshakes that a loaded switch
            # loses and tries again 1, 3, 7, 15 and 31 s later.
            join_by = self.program.first_not_after * TIME_SCALE + (32 if len(players) > 50 else 12)
            if not party.wait(lambda: all(p.joined_at for p in players), join_by):
                with party.lock:
                    deaf = [p.index for p in players if not p.beacons]
                    unserved = [p.index for p in players if p.beacons and not p.joined_at]
                self.fail(f"within {join_by:.1f} s of Start: machines {deaf} heard no beacon, "
                          f"{unserved} heard it but were not served")
                return self
            self.check_replies_carry_everyone(party)
            party.wait(lambda: False, steady)
            self.check_hit(party)
            self.check_cable_pulls(party)
            party.wait(lambda: all(len(p.beacons) >= 3 for p in players), 4 * TIME_SCALE)
            with party.lock:
                self.check_beacons(party, started)
                pulled_at, back_seen = self.pull_window
                self.gave_up = sum(p.gave_up for p in players)
                for p in players:
                    self.figures["join"].append(p.joined_at - p.first_connect)
                    # A pulled cable holds its player's exchange until it is back: not a round trip.
                    self.figures["rtt"] += [rtt for sent, rtt in p.rtts if not pulled_at - 1 < sent < back_seen
                                            or p not in self.pulled_players(party)]
        return self

    def check_replies_carry_everyone(self, party):
        expected = sorted(p.own for p in party.players)
        for player, reply in zip(party.players, party.sample_replies(5 * TIME_SCALE)):
            if reply is None:
                self.fail(f"machine {player.index} got no reply within {5 * TIME_SCALE} s")
            elif sorted(reply) != expected:
                missing = len(set(expected) - set(reply))
                self.fail(f"machine {player.index}'s reply of {len(reply)} records lacks {missing} players "
                          f"and holds {len(set(reply) - set(expected))} others")

    def check_hit(self, party):
        """The first player puts a bullet in the second's box; every other player must see the second's
        tank marked hit, and the shooter its bullet used up."""
        shooter, target = party.players[0], party.players[1]
        others = [p for p in party.players if p not in (shooter, target)]
        party.watch("hit", party.hit_record(target))
        party.shoot(shooter, target, HIT_HOLD)
        party.wait(lambda: shooter.shot_reply is not None
                   and all(any(held for _, _, held in p.notes("hit")) for p in others), 3 * TIME_SCALE)
        notes = party.watched()
        blind = [p.index for p in others if not any(held for _, _, held in notes[p.index]["hit"])]
        if blind:
            self.fail(f"machines {blind} never saw machine {target.index}'s tank marked hit "
                      f"by machine {shooter.index}'s bullet")
        shot = shooter.shot_reply
        used_up = state(*shooter.own[:2], target.own[0] + 15, target.own[1] + 15, b"T", NO_BULLET)
        if shot is None or tuple(used_up) not in shot or party.hit_record(target) not in shot:
            self.fail(f"the shooter's reply to its shot does not show the hit and its bullet used up: {shot}")

    def pulled_players(self, party):
        """The players whose cables are pulled: the last ones, on every switch in turn."""
        return party.players[-self.pulls:]

    def check_cable_pulls(self, party):
        pulled = self.pulled_players(party)
        others = [p for p in party.players if p not in pulled]
        for q in pulled:
            party.watch(q.index, q.own)
        for p in pulled:
            self.lan.set_cable(p.index, False)
        pulled_at = time.monotonic()
        upper = FORGET_NOT_AFTER * TIME_SCALE

        def all_gone():
            return all(p.notes(q.index) and not p.notes(q.index)[-1][2] and p.notes(q.index)[-1][0] > pulled_at
                       for p in others for q in pulled)
        party.wait(all_gone, upper + 3 * TIME_SCALE)
        with party.lock:
            last_states = {q.index: q.last_answered for q in pulled}
        for p in pulled:
            self.lan.set_cable(p.index, True)
        back_at = time.monotonic()

        def all_back():
            return all(any(held and sent >= back_at for sent, _, held in p.notes(q.index))
                       for p in others for q in pulled)
        party.wait(all_back, BACK_WITHIN * TIME_SCALE)
        self.pull_window = (pulled_at, time.monotonic())
        notes = party.watched()
        for q in pulled:
            self.judge_pull(q, others, notes, last_states[q.index], back_at)

    def judge_pull(self, q, others, notes, last, back_at):
        gone, back, worst_rtt = [], [], 0.0
        for p in others:
            seen = notes[p.index][q.index]
            absent = [(sent, came) for sent, came, held in seen if not held and sent > last and came < back_at]
            if not absent:
                self.fail(f"machine {p.index} still saw machine {q.index} while its cable was out")
                continue
            gone.append(absent[0][1])
            if any(held and absent[0][0] < sent < back_at for sent, _, held in seen):
                self.fail(f"machine {q.index} came back in machine {p.index}'s replies with its cable out")
            worst_rtt = max([worst_rtt] + [came - sent for sent, came, _ in seen if last <= sent <= absent[0][1]])
            returned = [came for sent, came, held in seen if held and sent >= back_at]
            if not returned:
                self.fail(f"machine {q.index} did not come back in machine {p.index}'s replies "
                          f"within {BACK_WITHIN * TIME_SCALE} s of its cable's return")
            else:
                back.append(returned[0] - back_at)
        if not gone:
            return
        forget = min(gone) - last
        self.figures["forget"].append(forget)
        if back:
            self.figures["back"].append(min(back))
        upper = FORGET_NOT_AFTER * TIME_SCALE + worst_rtt
        if not FORGET_NOT_BEFORE <= forget <= upper:
            self.fail(f"machine {q.index} left the others' replies {forget:.3f} s after its last state reached "
                      f"the server (not in {FORGET_NOT_BEFORE}-{upper:.3f} s)")

    def check_beacons(self, party, started):
        """Every player heard the name from the server's address on its own LAN, first within the
        program's bound of Start, then once a second (but across its cable's pull)."""
        pulled_at, back_seen = self.pull_window
        low, high = self.program.interval_range
        first_by = self.program.first_not_after * TIME_SCALE
        for p in party.players:
            switch = self.lan.ports[p.index][0]
            address = self.lan.server_address(switch)
            got = [b for b in p.beacons if b[0] >= started]
            if not got:
                self.fail(f"machine {p.index} heard no beacon")
                continue
            first = got[0][0] - started
            self.figures["discovery"].append(first)
            if not 0.9 <= first <= first_by:
                self.fail(f"machine {p.index} heard the first beacon {first:.3f} s after Start (not in 0.9-{first_by})")
            sources = {source for _, source, _ in got}
            if sources != {address}:
                self.fail(f"machine {p.index} on switch {switch} heard beacons from {sorted(sources)}, not {address}")
            if {payload for _, _, payload in got} != {DEFAULT_NAME.encode()}:
                self.fail(f"machine {p.index} heard {sorted({payload for _, _, payload in got})}")
            # A pulled cable keeps the beacons from its machine: the gaps across the pull are not counted.
            gaps = [b[0] - a[0] for a, b in zip(got, got[1:]) if not (a[0] < back_seen and b[0] > pulled_at)]
            if len(got) < 3:
                self.fail(f"machine {p.index} heard only {len(got)} beacons, at "
                          f"{[round(b[0] - started, 3) for b in got]} s after Start")
            if self.program.late_timers:
                odd = [round(g, 3) for g in gaps if g > high * TIME_SCALE]
                if gaps and sum(gaps) / len(gaps) < WINE_MEAN_INTERVAL:
                    self.fail(f"machine {p.index} heard beacons more often than once a second: "
                              f"{[round(g, 3) for g in gaps]} s apart")
            else:
                odd = [round(g, 3) for g in gaps if not low <= g <= high * TIME_SCALE]
            if odd:
                self.fail(f"machine {p.index} heard beacons {odd} s apart")
