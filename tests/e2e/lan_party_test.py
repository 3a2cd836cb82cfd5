"""A LAN party in a box (lan_party.py) with 24 machines: each of the three programs (the window program
under Xvfb, the dedicated program, the Windows program under Wine) serves from machine 0 on a bare
switch, on a switch with a router, and from two adapters on two switches; the 23 players find it by
its beacon alone, join, play, see a hit made by one of them, and lose and get back a player whose
cable is pulled and put back.

Needs the plain build (build/) and the Windows build (build-win/) with Wine; runs as root inside the
test run's own network namespace (tests/suite, or `unshare --net -- tests/in-namespace`).
"""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import lan_party  # noqa: E402
from programs import ROOT, START_TIMEOUT  # noqa: E402

MACHINES = 24  # the server's and 23 players'
WINDOWS_PROGRAM = os.environ.get("BC_WINDOWS_SERVER", os.path.join(ROOT, "build-win", "shell",
                                                                   "brindlecart-server.exe"))


class LanParty(unittest.TestCase):
    """One set of machines for the class, wired anew for every topology."""

    @classmethod
    def setUpClass(cls):
        short = lan_party.kernel_shortfalls(MACHINES)
        if short:
            raise RuntimeError("the kernel's limits are too low for the LAN party: " + "; ".join(short))
        lan_party.end_on_signals()
        cls.lan = lan_party.Lan(MACHINES)

    @classmethod
    def tearDownClass(cls):
        cls.lan.close()

    def play_every_topology(self, make_program):
        """Runs make_program(lan)'s program on each topology in turn; a run's problems fail its subtest."""
        for topology in lan_party.TOPOLOGIES:
            with self.subTest(topology=topology.name):
                self.lan.wire(topology)
                program = make_program(self.lan)
                try:
                    run = lan_party.Run(self.lan, topology, program, pulls=topology.switches).play()
                finally:
                    program.close()
                    self.after_program()
                self.assertFalse(run.problems, f"{program.name} program, {topology.name}:\n" + "\n".join(run.problems))
                self.assertEqual(len(run.figures["discovery"]), MACHINES - 1)
                self.assertEqual(len(run.figures["forget"]), topology.switches)

    def after_program(self):
        """What a program leaves behind once it has ended, cleared before the next one starts."""

    def test_window_program(self):
        self.play_every_topology(lan_party.WindowProgram)

    def test_dedicated_program(self):
        self.play_every_topology(lan_party.DedicatedProgram)

    def test_windows_program_under_wine(self):
        if not os.path.exists(WINDOWS_PROGRAM):
            raise RuntimeError("no Windows program: cross-build it into build-win first (docs/windows.md)")
        # A prefix of this run's own, made in the server machine's namespace, where its wineserver runs
        # (a wineserver of another namespace would open the program's sockets there).
        scratch = tempfile.mkdtemp(prefix="bc-lan-wine-")
        prefix = os.path.join(scratch, "wineprefix")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        self.lan.wire(lan_party.TOPOLOGIES[0])
        self.addCleanup(lan_party.end_wine, self.lan, prefix)
        lan_party.make_wine_prefix(self.lan, prefix, 10 * START_TIMEOUT)
        self.after_program = lambda: lan_party.end_wine(self.lan, prefix)
        self.play_every_topology(lambda lan: lan_party.WindowsProgram(lan, prefix))


if __name__ == "__main__":
    unittest.main()
