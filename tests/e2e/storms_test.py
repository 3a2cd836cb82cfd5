"""Join and restart storms (storms.py) against both programs: 201 clients, each from an address of
its own, connect at one instant, and the server is restarted while they reconnect at once. Every
client must be served before TCP would have sent its SYN a second time after a drop (3 s from the
connect: 1 s, then 2 s more), and no connection may be dropped for a full accept queue. A plain build
serves such a storm in a few hundred milliseconds on a busy machine; bench/storms measures how soon.

The join storm runs on loopback against both programs, and once more from 201 machines on a LAN party
switch (lan_party.py) against the dedicated program: the switch adds the network's way to the server
(ARP, a bridge, veth pairs), which is the same for both programs. Runs as root inside the test run's
own network namespace (tests/suite, or `unshare --net -- tests/in-namespace`).
"""
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import lan_party  # noqa: E402
import storms  # noqa: E402
from clients import port_accepts  # noqa: E402
from dedicated import DedicatedServer  # noqa: E402
from proc import sessions, thread_names  # noqa: E402
from programs import TIME_SCALE, wait_until  # noqa: E402
from window_driver import ServerWindow  # noqa: E402

CLIENTS = 201  # the server's table: one slot for each client's address
STORMS = 3  # join storms in a row against one server
# A client's connect to its first reply (a restart: the new listener's first handshake to it). TCP
# sends a dropped SYN again 1 s and 3 s after the connect; a client served later than this has waited
# for the second try at least. A client retried once lands under it as well: the listen overflows
# (none allowed) tell of that.
SERVED_WITHIN = 2.5 * TIME_SCALE
GIVE_UP = 10 * TIME_SCALE  # a storm's bound, for a failure's figures: past the SYN tries at 1, 3 and 7 s


class WindowFront:
    """The window program under Xvfb, Start pressed; a restart is Stop, then Start once the clients
    are cut off."""
    name = "window"

    def __init__(self, wrapper=()):
        self.window = ServerWindow(wrapper=wrapper)

    @property
    def pid(self):
        return self.window.pid

    def start(self):
        self.window.press_start_stop()

    def restart(self, crowd):
        self.window.press_start_stop()
        wait_until(lambda: all(c.refusals for c in crowd.clients), 5 * TIME_SCALE)
        self.window.press_start_stop()

    def close(self):
        self.window.close()


class DedicatedFront:
    """The dedicated program; a restart is SIGTERM, its end, and the program started again."""
    name = "dedicated"

    def __init__(self, wrapper=()):
        self.wrapper, self.server = wrapper, None

    @property
    def pid(self):
        return self.server.pid

    def start(self):
        self.server = DedicatedServer(serve=False, wrapper=self.wrapper)

    def restart(self, crowd):
        code = self.server.stop(signal.SIGTERM)
        self.server.close()
        if code != 0:
            raise AssertionError(f"the dedicated program ended with {code} at SIGTERM")
        self.start()

    def close(self):
        if self.server is not None:
            self.server.close()


class StormCase(unittest.TestCase):
    def serve(self, front, listening):
        front.start()
        self.addCleanup(front.close)
        self.assertTrue(wait_until(listening, 10 * TIME_SCALE), f"the {front.name} program does not listen")

    def check_storm(self, crowd, since, namespace, what, origin=None):
        """Every client served within SERVED_WITHIN of its connect (or of origin(replies)), and no
        listen overflow in the server's namespace. Returns the slowest client's time."""
        before = storms.listen_counters(namespace)
        crowd.wait_served(since, GIVE_UP)
        replies = crowd.first_replies(since)
        change = storms.counter_change(before, storms.listen_counters(namespace))
        unserved = [i for i, r in enumerate(replies) if r is None]
        self.assertFalse(unserved, f"{what}: {len(unserved)} clients not served within {GIVE_UP} s "
                                   f"(the first: {unserved[:10]}), {change}")
        start = origin(replies) if origin else None
        times = sorted(r[2] - (start if origin else r[0]) for r in replies)
        late = [round(t, 3) for t in times if t > SERVED_WITHIN]
        print(f"\n  {what}: first replies p50 {times[len(times) // 2] * 1e3:.0f} ms, max {times[-1] * 1e3:.0f} ms, "
              f"{change}", file=sys.stderr)
        self.assertEqual(late, [], f"{what}: {len(late)} clients served later than {SERVED_WITHIN} s ({change})")
        self.assertEqual(change["ListenOverflows"], 0, f"{what}: connections dropped for a full accept queue")
        return times[-1]

    def join_storms(self, crowd, namespace, what):
        for k in range(STORMS):
            began = time.monotonic()
            crowd.storm()
            self.check_storm(crowd, began, namespace, f"{what}, storm {k + 1}")
            crowd.storm_end()


class LoopbackStorms(StormCase):
    """201 clients from 127.1.0.1 to 127.1.0.201."""

    def fronts(self):
        return (WindowFront, DedicatedFront)

    def test_join_storms(self):
        for make in self.fronts():
            with self.subTest(program=make.name):
                front = make()
                self.serve(front, port_accepts)
                with storms.Crowd([storms.loopback_source(i) for i in range(CLIENTS)]) as crowd:
                    self.join_storms(crowd, None, f"{front.name} program")
                front.close()

    def test_restart_storm(self):
        for make in self.fronts():
            with self.subTest(program=make.name):
                front = make()
                self.serve(front, port_accepts)
                with storms.Crowd([storms.loopback_source(i) for i in range(CLIENTS)]) as crowd:
                    began = time.monotonic()
                    crowd.storm(reconnect=True)
                    self.check_storm(crowd, began, None, f"{front.name} program, before its restart")
                    down = time.monotonic()
                    front.restart(crowd)
                    self.check_storm(crowd, down, None, f"{front.name} program, restarted",
                                     origin=lambda replies: min(r[1] for r in replies))
                front.close()


class SwitchStorm(StormCase):
    """201 machines and the server's on one switch."""

    def test_join_storms_on_a_switch(self):
        short = lan_party.kernel_shortfalls(CLIENTS + 1)
        if short:
            raise RuntimeError("the kernel's limits are too low for the switch: " + "; ".join(short))
        lan_party.end_on_signals()
        lan = lan_party.Lan(CLIENTS + 1)
        self.addCleanup(lan.close)
        lan.wire(lan_party.TOPOLOGIES[0])
        address = lan.server_address(0)
        sources = [storms.machine_source(m) for m in lan.machines[1:]]

        def listening():
            sock = sources[0]()
            try:
                sock.settimeout(0.5)
                return sock.connect_ex((address, 65432)) == 0
            finally:
                sock.close()
        front = DedicatedFront(wrapper=lan.server.wrapper)
        self.serve(front, listening)
        with storms.Crowd(sources, address) as crowd:
            self.join_storms(crowd, lan.server, "dedicated program on a switch")
        self.assertTrue(wait_until(lambda: sessions(front.pid) == 0, 10 * TIME_SCALE),
                        f"the storms' sessions did not end with their connections: {thread_names(front.pid)}")


if __name__ == "__main__":
    unittest.main()
