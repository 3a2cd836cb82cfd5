"""Network namespaces nested in the test run's own: each held by a `sleep infinity` of ours, entered
by a thread for the sockets it makes there, or by a program started through `wrapper`. Only ever
used inside the private network namespace that run-tests makes."""
import ctypes
import os
import socket
import subprocess
import threading
import time

from programs import TIME_SCALE

CLONE_NEWNET = 0x40000000

_libc = ctypes.CDLL(None, use_errno=True)


def _setns(fd):
    if _libc.setns(fd, CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "setns: " + os.strerror(ctypes.get_errno()))


_OWN_NET = os.open("/proc/self/ns/net", os.O_RDONLY)
_setns_lock = threading.Lock()


class Namespace:
    """A network namespace of its own, held by a `sleep infinity` of ours; loopback up, no IPv6 (whose
    router and neighbour solicitations would flood every switch at start). close() ends the holder by
    its pid, which ends the namespace and every device in it."""

    def __init__(self, name="a nested namespace"):
        self.name = name
        # The holder ends with this process, even one that is killed outright (its parent-death signal).
        self.holder = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "unshare", "--net", "--", "sleep",
                                        "infinity"], stdin=subprocess.DEVNULL)
        self.fd = None
        try:
            own = os.readlink("/proc/self/ns/net")
            deadline = time.monotonic() + 10
            while os.readlink(f"/proc/{self.holder.pid}/ns/net") == own:
                if time.monotonic() > deadline or self.holder.poll() is not None:
                    raise RuntimeError(f"unshare --net did not make the namespace of {name}")
                time.sleep(0.002)
            self.fd = os.open(f"/proc/{self.holder.pid}/ns/net", os.O_RDONLY)
            with self.inside():
                for knob in ("all", "default"):
                    with open(f"/proc/sys/net/ipv6/conf/{knob}/disable_ipv6", "w") as f:
                        f.write("1")
        except BaseException:
            self.close()
            raise
        self.ip("link set lo up")

    @property
    def pid(self):
        return self.holder.pid

    def net_name(self):
        """The namespace's name as /proc shows it (net:[INODE]); None once the holder has ended."""
        try:
            return os.readlink(f"/proc/{self.holder.pid}/ns/net")
        except OSError:
            return None

    @property
    def wrapper(self):
        """A command prefix that runs a program in this namespace."""
        return ["nsenter", f"--net=/proc/{self.holder.pid}/ns/net", "--"]

    def inside(self):
        """A with block in which this thread's new sockets (and files under /proc/sys/net) are this
        namespace's; no process may be started in it (a child would be in the namespace)."""
        return _Inside(self.fd)

    def ip(self, *lines):
        """Runs ip's commands (one a line, as `ip -batch` takes them) in this namespace."""
        result = subprocess.run([*self.wrapper, "ip", "-batch", "-"], input="\n".join(lines) + "\n", text=True,
                                capture_output=True, timeout=60)
        if result.returncode != 0:
            raise RuntimeError(f"ip in {self.name}: {result.stderr.strip()}")

    def run(self, *command, check=True, timeout=30):
        """Runs command in this namespace to its end: its completed process (output as text)."""
        return subprocess.run([*self.wrapper, *map(str, command)], check=check, capture_output=True, text=True,
                              timeout=timeout * TIME_SCALE)

    def socket(self, *args):
        with self.inside():
            return socket.socket(*args)

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        if self.holder.poll() is None:
            self.holder.kill()
        self.holder.wait()


class _Inside:
    def __init__(self, fd):
        self.fd = fd

    def __enter__(self):
        _setns_lock.acquire()
        try:
            _setns(self.fd)
        except BaseException:
            _setns_lock.release()
            raise

    def __exit__(self, *exc):
        try:
            _setns(_OWN_NET)
        finally:
            _setns_lock.release()


def own_namespace():
    """The calling thread's network namespace, as /proc shows it (net:[INODE])."""
    return os.readlink("/proc/thread-self/ns/net")
