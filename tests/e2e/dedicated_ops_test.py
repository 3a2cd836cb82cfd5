"""The dedicated program as its operators run it: the service manager hears that it is ready, alive and
stopping; `status` shows the clients and the counters without joining the game; `kick`, `ban`, `unban`
and `bans` act on one address; `--metrics` serves the counters to Prometheus on the loopback.
"""
import array
import json
import os
import re
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from clients import GameClient, port_accepts  # noqa: E402
from dedicated import CONTROL_SOCKET, DEDICATED, DedicatedServer, run_once  # noqa: E402
from programs import TIME_SCALE, wait_until  # noqa: E402

METRICS_PORT = 9188
# The heartbeat goes out about once a second; the wedge must silence it for several of those.
HEARTBEAT_SILENCE = 3.0
NAME = r"[a-zA-Z_:][a-zA-Z0-9_:]*"  # a metric's name, as Prometheus' text format allows it
UCRED_SIZE = 12  # struct ucred: pid, uid and gid, 32 bits each
DEFAULT_NAME = "Brindlecart test server"  # the name the server announces without --name
# A slot's snake_case keys, and the keys of the last release beside them with the same values.
SLOT_KEYS = {"client_ip": "ClientIP", "tank_x": "tankX", "tank_y": "tankY", "tank_d": "TankD", "bullet_x": "BulletX",
             "bullet_y": "BulletY", "bullet_d": "BulletD", "latency_ms": "Latency", "last_timestamp": "LastTimestamp"}


class NotifySocket:
    """A datagram socket that plays the service manager: bound at a path, or in the abstract namespace,
    it records every message with the sender's pid (SO_PASSCRED, as the manager reads them)."""

    def __init__(self, abstract):
        self.folder = tempfile.mkdtemp(prefix="bc-notify-")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
        if abstract:
            name = f"bc-test-notify-{os.getpid()}-{time.monotonic_ns()}"
            self.sock.bind("\0" + name)
            self.address = "@" + name
        else:
            self.address = os.path.join(self.folder, "notify")
            self.sock.bind(self.address)
        self.messages = []  # (monotonic time, pid, text)

    def receive(self, timeout):
        """The next message (time, pid, text), or None if none comes within timeout seconds."""
        self.sock.settimeout(max(0.01, timeout))
        try:
            data, ancillary, _, _ = self.sock.recvmsg(4096, socket.CMSG_SPACE(UCRED_SIZE))
        except socket.timeout:
            return None
        credentials = array.array("i")  # pid, uid, gid
        for level, kind, payload in ancillary:
            if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS:
                credentials.frombytes(payload[:UCRED_SIZE])
        message = (time.monotonic(), credentials[0] if credentials else None, data.decode())
        self.messages.append(message)
        return message

    def wait_for(self, prefix, timeout):
        """The first message from now on whose text starts with prefix, waited for; None if none comes."""
        deadline = time.monotonic() + timeout * TIME_SCALE
        while (left := deadline - time.monotonic()) > 0:
            message = self.receive(left)
            if message and message[2].startswith(prefix):
                return message
        return None

    def close(self):
        self.sock.close()
        for name in os.listdir(self.folder):
            os.unlink(os.path.join(self.folder, name))
        os.rmdir(self.folder)


def control(server, line, timeout=5):
    """Sends one raw request line to the server's control socket: its whole reply."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(timeout * TIME_SCALE)
        s.connect(os.path.join(server.runtime, CONTROL_SOCKET))
        s.sendall(line.encode() + b"\n")
        reply = b""
        while chunk := s.recv(4096):
            reply += chunk
        return reply.decode()


def command(server, *args):
    """Runs the program's operator command against server: (exit code, stdout, stderr)."""
    return run_once(*args, runtime=server.runtime)


def program_version():
    """The version the program says it is, as its --version line gives it."""
    code, out, _ = run_once("--version")
    assert code == 0, out
    return out.split()[-1]


def status(server):
    code, out, err = command(server, "status", "--json")
    assert code == 0, (code, out, err)
    return json.loads(out)


def wait_status(server, predicate, timeout=5):
    """The first status (JSON) for which predicate holds, polled; None if none comes."""
    found = []

    def check():
        s = status(server)
        if predicate(s):
            found.append(s)
            return True
        return False
    wait_until(check, timeout * TIME_SCALE, 0.05)
    return found[0] if found else None


class ServiceManager(unittest.TestCase):
    def test_ready_once_the_port_listens_then_heartbeats_then_stopping(self):
        for abstract, args in ((False, ()), (True, ()), (False, ("--no-beacon",))):
            with self.subTest(abstract=abstract, args=args):
                notify = NotifySocket(abstract)
                self.addCleanup(notify.close)
                with DedicatedServer(*args, serve=False, env={"NOTIFY_SOCKET": notify.address}) as server:
                    ready = notify.wait_for("READY=1", 10)
                    self.assertIsNotNone(ready, server.lines())
                    self.assertTrue(port_accepts(), "READY=1 before the port listens")
                    self.assertEqual(ready[1], server.pid, "not from the main process (NotifyAccess=main)")
                    self.assertIn("STATUS=serving on TCP port 65432", ready[2].split("\n"))
                    beats = [notify.wait_for("WATCHDOG=1", 3) for _ in range(2)]
                    self.assertTrue(all(beats), notify.messages)
                    self.assertGreater(beats[1][0] - beats[0][0], 0.5, "heartbeats far more often than asked")
                    self.assertEqual(server.stop(), 0)
                    while notify.receive(0.3):
                        pass
                texts = [m[2] for m in notify.messages]
                self.assertTrue(texts[0].startswith("READY=1"), texts)
                self.assertEqual(texts[-1], "STOPPING=1", texts)
                self.assertEqual(texts.count("STOPPING=1"), 1, texts)
                self.assertEqual(set(texts[1:-1]), {"WATCHDOG=1"}, texts)
                self.assertTrue(all(m[1] == server.pid for m in notify.messages), notify.messages)

    def test_a_service_manager_that_is_not_there_changes_nothing(self):
        for address in ("/nonexistent/notify", "@bc-test-nobody-listens", "relative/notify", ""):
            with self.subTest(address=address), DedicatedServer(env={"NOTIFY_SOCKET": address}) as server:
                with GameClient(2) as client:
                    self.assertEqual(len(client.exchange()), 1)
                self.assertEqual(server.stop(), 0)
                self.assertEqual(server.texts()[-1], "stopped on SIGTERM")

    def test_a_table_lock_held_for_ever_stops_the_heartbeat_and_not_the_status(self):
        notify = NotifySocket(False)
        self.addCleanup(notify.close)
        with DedicatedServer(serve=False, env={"NOTIFY_SOCKET": notify.address}) as server:
            self.assertIsNotNone(notify.wait_for("READY=1", 10), server.lines())
            self.assertIsNotNone(notify.wait_for("WATCHDOG=1", 3))
            with GameClient(2) as client:
                # Each try stores a fresh state, so the slot that the status shows cannot expire before the wedge.
                listed = wait_until(lambda: client.exchange(tank_x=7) and status(server)["clients"] == 1,
                                    5 * TIME_SCALE)
                self.assertTrue(listed, server.lines())
                self.assertEqual(control(server, "hold-table-lock"), "ok\nthe client table's lock is held for ever\n")
            # A pass already past the lock may still send its heartbeat; after that, none.
            notify.receive(1.2 * TIME_SCALE)
            silent_since = time.monotonic()
            self.assertIsNone(notify.wait_for("WATCHDOG=1", HEARTBEAT_SILENCE), notify.messages)
            self.assertGreaterEqual(time.monotonic() - silent_since, HEARTBEAT_SILENCE)
            # The status reads the last pass's rows, not the table: it still answers.
            wedged = status(server)
            self.assertEqual([s["ClientIP"] for s in wedged["slots"]], ["127.0.0.2"])
            self.assertTrue(server.wait_line(r"^test hook: the client table's lock held for ever, asked by uid \d+"))


class Status(unittest.TestCase):
    def test_the_clients_in_slot_order_with_their_values_and_the_counters(self):
        with DedicatedServer() as server:
            clients = [GameClient(h) for h in (4, 2, 3)]  # slots 0, 1, 2 in the order of their first states
            try:
                for i, c in enumerate(clients):
                    c.exchange(tank_x=100 * (i + 1), tank_y=-5, bullet_x=i, bullet_y=-i, tank_d=b"ABC"[i:i + 1])
                got = wait_status(server, lambda s: s["clients"] == 3)
                self.assertIsNotNone(got, server.lines())
                self.assertEqual([(s["slot"], s["ClientIP"]) for s in got["slots"]],
                                 [(0, "127.0.0.4"), (1, "127.0.0.2"), (2, "127.0.0.3")])
                for i, s in enumerate(got["slots"]):
                    self.assertEqual((s["tankX"], s["tankY"], s["TankD"], s["BulletX"], s["BulletY"], s["BulletD"]),
                                     (100 * (i + 1), -5, "ABC"[i], i, -i, " "))
                    self.assertTrue(0 <= s["Latency"] <= 1000, s)
                    self.assertIsInstance(s["LastTimestamp"], int)
                    self.assertEqual({new: s[new] for new in SLOT_KEYS},
                                     {new: s[old] for new, old in SLOT_KEYS.items()})
                self.assertEqual((got["name"], got["version"]), (DEFAULT_NAME, program_version()))
                self.assertEqual((got["joins"], got["leaves"], got["hits"], got["log_drops"]), (3, 0, 0, 0))
                self.assertEqual(got["beacon_adapters"], 1)
                self.assertEqual(got["protections"], {"over_cap": 0, "spare_drains": 0, "thread_limit": 0,
                                                      "stalled_closed": 0, "send_timeouts": 0})
                code, text, err = command(server, "status")
                self.assertEqual((code, err), (0, ""))
                self.assertTrue(text.startswith(f"name: {DEFAULT_NAME}\nversion: {program_version()}\n"), text)
                rows = [line.split() for line in text.splitlines() if re.match(r"^\s*\d+\s+127\.", line)]
                self.assertEqual([r[:2] for r in rows], [["0", "127.0.0.4"], ["1", "127.0.0.2"], ["2", "127.0.0.3"]])
                self.assertEqual(rows[0][2:5], ["100", "-5", "A"])
                for label in ("uptime", "clients", "exchanges a second", "hits", "joins", "leaves", "beacon adapters",
                              "log drops", "bans", "protections"):
                    self.assertRegex(text, rf"(?m)^{label}: \S")
                self.assertRegex(text, r"(?m)^clients: 3$")
            finally:
                for c in clients:
                    c.close()
            left = wait_status(server, lambda s: s["clients"] == 0 and s["leaves"] == 3)
            self.assertIsNotNone(left, server.lines())
            self.assertEqual(left["slots"], [])

    def test_reading_the_status_puts_no_tank_in_the_game(self):
        with DedicatedServer() as server, GameClient(2) as player:
            counts = []
            began = time.monotonic()
            reads = 0
            while time.monotonic() - began < 1.5 or reads < 10:
                counts.append(len(player.exchange(tank_x=1)))
                code, out, _ = command(server, "status", "--json")
                self.assertEqual(code, 0)
                reads += 1
            for _ in range(20):
                counts.append(len(player.exchange(tank_x=1)))
            self.assertEqual(set(counts), {1}, "a status read showed up in a player's replies")
            got = status(server)
            self.assertEqual((got["joins"], got["clients"]), (1, 1))
            self.assertGreater(got["exchanges_per_second"], 0)
            self.assertGreaterEqual(got["exchanges"], len(counts))

    def test_the_control_socket_is_the_users_alone_and_goes_with_the_server(self):
        with DedicatedServer() as server:
            path = os.path.join(server.runtime, CONTROL_SOCKET)
            wait_until(lambda: os.path.exists(path), 5 * TIME_SCALE)
            seen = os.lstat(path)
            self.assertTrue(stat.S_ISSOCK(seen.st_mode))
            self.assertEqual(stat.S_IMODE(seen.st_mode), 0o600)
            self.assertEqual(seen.st_uid, os.getuid())
            self.assertEqual(server.stop(), 0)
            self.assertFalse(os.path.exists(path), "the control socket outlived the server")

    def test_bad_input_is_one_line_and_its_exit_code(self):
        with DedicatedServer() as server:
            usage = [["kick"], ["kick", "1.2.3"], ["ban", "256.1.1.1"], ["unban", "10.0.0.01x"], ["kick", "a.b.c.d"],
                     ["ban", "1.2.3.4", "5.6.7.8"], ["status", "--bogus"], ["bans", "10.0.0.1"], ["frobnicate"],
                     ["kick", " 1.2.3.4"], ["ban", "1.2.3.4."]]
            for args in usage:
                with self.subTest(args=args):
                    code, out, err = command(server, *args)
                    self.assertEqual((code, out), (2, ""), err)
                    self.assertEqual(len(err.splitlines()), 1, err)
                    self.assertTrue(err.startswith("brindlecart-dedicated: "), err)
            code, out, err = command(server, "unban", "10.1.2.3")
            self.assertEqual((code, out, err), (1, "", "brindlecart-dedicated: 10.1.2.3 is not banned\n"))
            self.assertEqual(control(server, "kick 10.0.0.1 now"), "error: not a request: 'kick 10.0.0.1 now'\n")
            self.assertEqual(status(server)["bans"], 0)

    def test_no_server_running_is_one_line_and_exit_one(self):
        for args in (["status"], ["status", "--json"], ["kick", "10.0.0.1"], ["bans"]):
            with self.subTest(args=args):
                code, out, err = run_once(*args)
                self.assertEqual((code, out), (1, ""))
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn("no server running", err)


class KickAndBan(unittest.TestCase):
    def run_command(self, server, *args):
        """Runs an operator command (its pid known, for the log's who-asked): (exit code, stdout, pid)."""
        process = subprocess.Popen([DEDICATED, *args], env=dict(os.environ, XDG_RUNTIME_DIR=server.runtime),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        out, err = process.communicate(timeout=10 * TIME_SCALE)
        self.assertEqual(err, "")
        return process.returncode, out, process.pid

    def test_kick_resets_every_connection_of_the_address_and_its_slot_expires(self):
        with DedicatedServer() as server:
            first, second, other = GameClient(2), GameClient(2), GameClient(3)
            try:
                for c in (first, second, other):
                    c.exchange(tank_x=1)
                code, out, pid = self.run_command(server, "kick", "127.0.0.2")
                self.assertEqual((code, out), (0, "kicked 127.0.0.2: 2 connections reset\n"))
                logged = rf"^kick: 127\.0\.0\.2, asked by uid {os.getuid()} pid {pid}: 2 connections reset$"
                self.assertTrue(server.wait_line(logged), server.lines())
                for c in (first, second):
                    self.assertTrue(c.cut_off(5 * TIME_SCALE), "a kicked connection stayed")
                self.assertTrue(server.wait_line(r"^left: 127\.0\.0\.2, slot 0, silent \d+ ms$"), server.lines())
                self.assertEqual(len(other.exchange(tank_x=2)), 1, "the other client lost its game")
                with GameClient(2) as again:  # a kick is no ban
                    self.assertEqual(len(again.exchange()), 2)
            finally:
                for c in (first, second, other):
                    c.close()

    def test_ban_refuses_new_connections_until_unban(self):
        with DedicatedServer() as server:
            banned, other = GameClient(2), GameClient(3)
            try:
                banned.exchange()
                other.exchange()
                code, out, pid = self.run_command(server, "ban", "127.0.0.2")
                self.assertEqual((code, out), (0, "banned 127.0.0.2: 1 connection reset\n"))
                self.assertTrue(server.wait_line(
                    rf"^ban: 127\.0\.0\.2, asked by uid {os.getuid()} pid {pid}: 1 connection reset$"), server.lines())
                self.assertTrue(banned.cut_off(5 * TIME_SCALE))
                for _ in range(3):
                    # A banned connection is reset at once after its accept: the reset may come
                    # before the connect has returned, or end the connection after it.
                    try:
                        refused = GameClient(2)
                    except ConnectionResetError:
                        continue
                    with refused:
                        self.assertTrue(refused.cut_off(5 * TIME_SCALE), "a banned address was served")
                self.assertEqual(self.run_command(server, "bans")[:2], (0, "127.0.0.2\n"))
                code, out, _ = self.run_command(server, "bans", "--json")
                self.assertEqual(json.loads(out), {"bans": ["127.0.0.2"]})
                self.assertEqual(status(server)["bans"], 1)
                # The banned address's slot expires as a silent client's; the other address plays on.
                self.assertTrue(server.wait_line(r"^left: 127\.0\.0\.2, slot 0, silent \d+ ms$"), server.lines())
                self.assertEqual(len(other.exchange()), 1, "another address lost its game")
                self.assertEqual(self.run_command(server, "unban", "127.0.0.2")[:2], (0, "unbanned 127.0.0.2\n"))
                self.assertTrue(server.wait_line(rf"^unban: 127\.0\.0\.2, asked by uid {os.getuid()} pid \d+$"))
                self.assertEqual(self.run_command(server, "bans")[:2], (0, ""))
                with GameClient(2) as welcome:
                    self.assertEqual(len(welcome.exchange()), 2)
            finally:
                banned.close()
                other.close()

    def test_bans_end_with_the_server(self):
        with DedicatedServer() as server:
            self.assertEqual(command(server, "ban", "127.0.0.9")[0], 0)
            self.assertEqual(server.stop(), 0)
        with DedicatedServer() as server:
            self.assertEqual(command(server, "bans")[:2], (0, ""))
            with GameClient(9) as client:
                self.assertEqual(len(client.exchange()), 1)


def scrape(address="127.0.0.1", port=METRICS_PORT, path="/metrics"):
    with urllib.request.urlopen(f"http://{address}:{port}{path}", timeout=5 * TIME_SCALE) as reply:
        return reply.headers.get("Content-Type"), reply.read().decode()


def parse_metrics(test, text):
    """Checks text against Prometheus' text format: {name: (type, value)}."""
    types, helps, samples = {}, set(), {}
    for line in text.splitlines():
        if m := re.fullmatch(rf"# HELP ({NAME}) \S.*", line):
            helps.add(m.group(1))
        elif m := re.fullmatch(rf"# TYPE ({NAME}) (counter|gauge)", line):
            test.assertNotIn(m.group(1), types, "a second TYPE line")
            types[m.group(1)] = m.group(2)
        else:
            m = re.fullmatch(rf"({NAME})(\{{[^}}]*\}})? (-?[0-9.]+(?:e[+-]?\d+)?)", line)
            test.assertIsNotNone(m, f"not a sample line: {line!r}")
            name = m.group(1)
            test.assertIn(name, types, f"{name}: sample before its TYPE line")
            test.assertIn(name, helps, f"{name}: no HELP line")
            samples[name + (m.group(2) or "")] = (types[name], float(m.group(3)))
    for name, kind in types.items():
        test.assertEqual(kind == "counter", name.endswith("_total"), f"{name}: counters, and only they, end in _total")
    return samples


class Metrics(unittest.TestCase):
    def test_the_counters_in_prometheus_text_format_on_the_loopback_only(self):
        with DedicatedServer("--metrics", str(METRICS_PORT)) as server:
            self.assertTrue(server.wait_line(rf"^metrics: http://127\.0\.0\.1:{METRICS_PORT}/metrics$"))
            content_type, text = scrape()
            self.assertEqual(content_type, "text/plain; version=0.0.4; charset=utf-8")
            before = parse_metrics(self, text)
            for name in ("brindlecart_exchanges_total", "brindlecart_hits_total", "brindlecart_joins_total",
                         "brindlecart_leaves_total", "brindlecart_log_dropped_events_total", "brindlecart_clients",
                         "brindlecart_uptime_seconds", "brindlecart_beacon_adapters"):
                self.assertIn(name, before)
            self.assertEqual(before[f'brindlecart_info{{name="{DEFAULT_NAME}",version="{program_version()}"}}'],
                             ("gauge", 1.0))
            with GameClient(2) as target, GameClient(3) as shooter:
                target.exchange(tank_x=100, tank_y=100)
                shooter.exchange(tank_x=500, tank_y=500, bullet_x=110, bullet_y=110, bullet_d=b"U")
            wait_until(lambda: parse_metrics(self, scrape()[1])["brindlecart_leaves_total"][1] >= 2, 5 * TIME_SCALE)
            after = parse_metrics(self, scrape()[1])
            for name, (kind, value) in before.items():
                if kind == "counter":
                    self.assertGreaterEqual(after[name][1], value, f"{name} went down")
            exchanges = "brindlecart_exchanges_total"
            self.assertGreaterEqual(after[exchanges][1], before[exchanges][1] + 2)
            self.assertEqual(after["brindlecart_hits_total"][1], before["brindlecart_hits_total"][1] + 1)
            self.assertEqual(after["brindlecart_joins_total"][1], 2)
            with self.assertRaises(urllib.error.HTTPError) as caught:
                scrape(path="/")
            self.assertEqual(caught.exception.code, 404)
            caught.exception.close()
            with socket.socket() as s:
                s.settimeout(2)
                self.assertNotEqual(s.connect_ex(("10.99.0.1", METRICS_PORT)), 0, "metrics beyond the loopback")

    def test_an_address_given_is_the_one_served_on(self):
        with DedicatedServer("--metrics", f"10.99.0.1:{METRICS_PORT}"):
            self.assertIn("brindlecart_clients", scrape("10.99.0.1")[1])
            with socket.socket() as s:
                s.settimeout(2)
                self.assertNotEqual(s.connect_ex(("127.0.0.1", METRICS_PORT)), 0)

    def test_the_games_ports_and_bad_places_are_refused(self):
        for value in ("65432", "6565", "127.0.0.1:65432", "0", "70000", "http", "1.2.3:9100", "localhost:9100", ""):
            with self.subTest(value=value):
                code, out, err = run_once("--metrics", value)
                self.assertEqual((code, out), (2, ""))
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn("--metrics", err)
        self.assertFalse(port_accepts(), "bad usage served")

    def test_a_taken_metrics_port_ends_the_start(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", METRICS_PORT))
            holder.listen()
            with DedicatedServer("--metrics", str(METRICS_PORT), serve=False) as server:
                self.assertEqual(server.wait(10), 1)
                self.assertTrue(any(t.startswith("cannot start: metrics: cannot listen on 127.0.0.1:9188")
                                    for t in server.texts()), server.lines())
                self.assertEqual(server.texts()[-1], "stopped on the failed start")


if __name__ == "__main__":
    unittest.main()
