"""What /proc tells of a running program (its threads, descriptors and CPU time), and a limit put on
its descriptors for a while."""
import itertools
import os
import resource


def process_counts(pid):
    """The process's thread and open descriptor counts, from /proc."""
    with open(f"/proc/{pid}/status") as status:
        threads = next(int(line.split()[1]) for line in status if line.startswith("Threads:"))
    return threads, len(os.listdir(f"/proc/{pid}/fd"))


def thread_names(pid):
    """The names of the process's threads."""
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as comm:
                names.append(comm.read().strip())
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended since the listing
    return sorted(names)


def sessions(pid):
    """The process's session threads (named bc-session)."""
    return thread_names(pid).count("bc-session")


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
