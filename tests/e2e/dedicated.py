"""The dedicated program under test: started in a runtime folder of its own, its log read line by line.

Only ever used inside the private network namespace that run-tests makes (the program's beacon
broadcasts from the moment it starts).
"""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

from clients import port_accepts
from programs import ROOT, TIME_SCALE, wait_until

DEDICATED = os.environ.get("BC_DEDICATED", os.path.join(ROOT, "build", "dedicated", "brindlecart-dedicated"))
CONTROL_SOCKET = "bc_Server.control"  # in the runtime folder
STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} "


class DedicatedServer:
    """The program, started with args (through wrapper, a command that execs it, if given); waits until
    it serves unless told not to. A context manager that ends the program and removes its runtime
    folder, whatever happened. log: a descriptor for the program's standard error instead of the pipe
    that this reads the log lines from. binary: another build of the program (the Windows one, with
    tests/wine-run as its wrapper); start_timeout: how long it may take to serve, in seconds."""

    def __init__(self, *args, runtime=None, env=None, serve=True, journal=False, wrapper=(), log=None,
                 binary=None, start_timeout=5):
        self.own_runtime = runtime is None
        self.runtime = runtime or tempfile.mkdtemp(prefix="bc-runtime-")
        os.chmod(self.runtime, 0o700)
        # No service manager of the test run's own hears from the program: only a test's, given in env.
        full_env = {k: v for k, v in os.environ.items() if k not in ("JOURNAL_STREAM", "NOTIFY_SOCKET")}
        full_env.update(XDG_RUNTIME_DIR=self.runtime, **(env or {}))
        if journal:
            full_env["JOURNAL_STREAM"] = "8:12345"
        self.started_at = time.monotonic()
        self.process = subprocess.Popen([*wrapper, binary or DEDICATED, *args], env=full_env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE if log is None else log)
        self._lines, self._lock = [], threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        if log is None:
            self._reader.start()
        if serve:
            wait_until(lambda: port_accepts() or self.process.poll() is not None, start_timeout * TIME_SCALE)
            if self.process.poll() is not None or not port_accepts():
                self.close()
                raise RuntimeError(f"the dedicated server did not serve: {self.lines()}")
            if binary is None:
                # The Linux program opens its control socket just after the port: a test that counts
                # its threads and descriptors counts from there.
                control = os.path.join(self.runtime, CONTROL_SOCKET)
                wait_until(lambda: os.path.exists(control) or self.process.poll() is not None or
                           any(t.startswith("control socket:") for t in self.texts()), start_timeout * TIME_SCALE)

    @property
    def pid(self):
        return self.process.pid

    def _join_reader(self):
        if self._reader.is_alive():
            self._reader.join(5)

    def _read(self):
        for raw in self.process.stderr:
            with self._lock:
                # A Windows build ends its lines in CR LF in a file or a pipe.
                self._lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))

    def lines(self):
        """The log lines so far."""
        with self._lock:
            return list(self._lines)

    def texts(self):
        """The log lines so far without their timestamps."""
        return [re.sub("^" + STAMP, "", line) for line in self.lines()]

    def wait_line(self, pattern, timeout=5):
        """The first log text (timestamp taken off) that matches pattern, waited for; None if none comes."""
        def found():
            return next((m for t in self.texts() if (m := re.search(pattern, t))), None)
        return wait_until(found, timeout * TIME_SCALE, 0.05)

    def send(self, number=signal.SIGTERM):
        self.process.send_signal(number)

    def stop(self, number=signal.SIGTERM, timeout=10):
        """Signals the program and returns its exit code once it has ended and its log is read."""
        self.send(number)
        code = self.process.wait(timeout * TIME_SCALE)
        self._join_reader()
        return code

    def wait(self, timeout=10):
        code = self.process.wait(timeout * TIME_SCALE)
        self._join_reader()
        return code

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def close(self):
        self.kill()
        self._join_reader()
        for stream in (self.process.stdout, self.process.stderr):
            if stream:
                stream.close()
        if self.own_runtime:
            shutil.rmtree(self.runtime, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def run_once(*args, runtime=None, timeout=10, binary=None, wrapper=()):
    """Runs the program to its end with args (for usage and refusals): (exit code, stdout, stderr)."""
    folder = runtime or tempfile.mkdtemp(prefix="bc-runtime-")
    try:
        env = {k: v for k, v in os.environ.items() if k != "NOTIFY_SOCKET"}
        result = subprocess.run([*wrapper, binary or DEDICATED, *args], env=dict(env, XDG_RUNTIME_DIR=folder),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout * TIME_SCALE)
        return result.returncode, result.stdout, result.stderr
    finally:
        if runtime is None:
            shutil.rmtree(folder, ignore_errors=True)
