"""Takes CPUs away as a busy host takes them from a virtual machine: on every CPU we may use,
a real-time (SCHED_FIFO) process pinned to it runs 1 ms of every 4 ms and sleeps the rest.

    python3 bench/steal_cpu.py            # until its standard input closes
Used by run.py as a with-block (StolenCpu); each stealer ends when its parent's pipe closes,
and at the latest after an hour.
"""
import os
import select
import subprocess
import sys
import time

PERIOD_NS = 4_000_000
TAKEN_NS = 1_000_000
LONGEST_S = 3600


def steal(cpu, parent_fd):
    os.sched_setaffinity(0, {cpu})
    os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(50))
    end = time.monotonic() + LONGEST_S
    start = time.monotonic_ns()
    while time.monotonic() < end:
        while time.monotonic_ns() - start < TAKEN_NS:
            pass
        start += PERIOD_NS
        # Sleep to the next period; a closed pipe (the parent gone) ends it.
        left = (start - time.monotonic_ns()) / 1e9
        if left > 0 and select.select([parent_fd], [], [], left)[0]:
            return
        if left <= 0 and select.select([parent_fd], [], [], 0)[0]:
            return


class StolenCpu:
    """One stealer per CPU of this process's affinity, for the length of a with-block."""

    def __init__(self):
        self.procs = []

    def __enter__(self):
        for cpu in sorted(os.sched_getaffinity(0)):
            self.procs.append(subprocess.Popen([sys.executable, os.path.abspath(__file__), str(cpu)],
                                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL))
        time.sleep(0.5)
        for p in self.procs:
            if p.poll() is not None:
                self.__exit__()
                raise SystemExit("a CPU stealer did not start (real-time scheduling refused?)")
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.stdin.close()
        for p in self.procs:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.procs = []
        return False


if __name__ == "__main__":
    if len(sys.argv) == 2:
        steal(int(sys.argv[1]), sys.stdin.fileno())
    else:
        with StolenCpu():
            sys.stdin.read()
