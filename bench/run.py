"""The transfer measured against curl (and the floor), on loopback, from nginx.

Started by bench/run.sh. The headline is the real window (real_window.py): the bench bundle
under Xvfb and openbox, clicked like a user, beside curl -o and the floor in the same
rounds, at four rates and, at full speed and 50 MB/s, beside one busy loop per CPU
(scripts/load.sh) and beside a real-time process on each CPU that takes 1 ms of every 4
(steal_cpu.py). Each sitting starts its own nginx, display and processes; each server is
its own sitting: plain (nginx's defaults, sendfile off, the files on the download disk) and
tuned (sendfile, the files in memory). At the end every round of every sitting is listed.
The hop bench measures the per-block round trip to the main thread alone. With --only
offscreen it also runs the older in-process engine bench (Qt's offscreen platform) against
curl and wget. Everything it makes lives in temporary folders that are removed at the end;
nginx, Xvfb and every tool it starts are its own children and are stopped by it; nothing in
its display gets a session bus, so none can outlive a round. Measure on CPUs of their own
(taskset -c 12-14 bash bench/run.sh): the busy loops and the stealers act on the CPUs it
may use.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serving import MIB, Nginx, make_package, spread  # noqa: E402
import real_window  # noqa: E402

SIZES = {"p64": 64 * MIB, "p128": 128 * MIB, "p256": 256 * MIB, "p512": 512 * MIB, "p1g": 1024 * MIB}


def timed(argv, env=None, capture=False):
    """Runs argv to its end; wall seconds, CPU seconds (user+sys of the child), output."""
    start = time.perf_counter()
    p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE if capture else subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    out = p.stdout.read().decode(errors="replace") if capture else ""
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise SystemExit(f"{argv[0]} failed with {p.returncode}")
    return wall, usage.ru_utime + usage.ru_stime, out


class Bench:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.engine = os.path.join(args.build, "bench", "lumidesk_engine_bench")
        self.bundle = os.path.join(args.build, "LumideskDownloader.app", "Contents", "MacOS", "LumideskDownloader")
        self.out = os.path.join(work, "download")
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen")

    def engine_run(self, url, extra=()):
        home = tempfile.mkdtemp(dir=self.work, prefix="home-")
        _, _, out = timed([self.engine, "--url", url, "--out", self.out, "--home", home, *extra],
                          env=self.env, capture=True)
        shutil.rmtree(home, ignore_errors=True)
        m = re.search(r"^BENCH (.*)$", out, re.M)
        if not m:
            raise SystemExit("the engine benchmark printed no result")
        r = {k: float(v) for k, v in (kv.split("=") for kv in m.group(1).split())}
        if extra == () and r["completed"] != 1:
            raise SystemExit("the engine's transfer did not complete")
        return r

    def check_download(self, size):
        if os.path.getsize(self.out) != size:
            raise SystemExit(f"download has {os.path.getsize(self.out)} bytes, expected {size}")

    def compare(self, url, size):
        """Rounds of engine, curl and wget (order rotated); lists of (wall, cpu) each."""
        runs = {"engine": [], "curl": [], "wget": []}
        tools = ["engine", "curl", "wget"]
        for i in range(self.args.repeat):
            for name in tools[i % 3:] + tools[:i % 3]:
                if name == "engine":
                    r = self.engine_run(url)
                    runs[name].append((r["wall_s"], r["cpu_s"], r["hwm_kib"]))
                elif name == "curl":
                    w, c, _ = timed(["curl", "-s", "-o", self.out, url])
                    runs[name].append((w, c, 0))
                else:
                    w, c, _ = timed(["wget", "-q", "-O", self.out, url])
                    runs[name].append((w, c, 0))
                self.check_download(size)
                os.remove(self.out)
        return runs


def offscreen(args, nginx, work):
    bench = Bench(args, work)
    for label, url, size in (("full speed, 1 GiB", nginx.url("p1g"), SIZES["p1g"]),
                             ("50 MB/s, 256 MiB", nginx.url("rate50/p256"), SIZES["p256"])):
        runs = bench.compare(url, size)
        print(f"\noffscreen engine bench, {label}")
        print(f"  {'':8} {'wall s':>24} {'CPU s (user+sys)':>24}")
        for name in ("engine", "curl", "wget"):
            print(f"  {name:8} {spread([r[0] for r in runs[name]]):>24} {spread([r[1] for r in runs[name]]):>24}")
        med = {n: (statistics.median(r[0] for r in runs[n]), statistics.median(r[1] for r in runs[n])) for n in runs}
        print(f"  engine/curl: wall {med['engine'][0] / med['curl'][0]:.2f}x, CPU {med['engine'][1] / med['curl'][1]:.2f}x;"
              f"  wget/curl: wall {med['wget'][0] / med['curl'][0]:.2f}x, CPU {med['wget'][1] / med['curl'][1]:.2f}x",
              flush=True)


# The hop bench's cases: what the worker does between two blocks' events.
HOP_CASES = (("busy worker, 20 us per block (full speed)", ["--hops", "100000", "--work-ns", "20000"]),
             ("busy worker, 5 us per block", ["--hops", "100000", "--work-ns", "5000"]),
             ("bursts of 128 blocks, 30 ms apart (a rate limit)",
              ["--hops", "4096", "--work-ns", "20000", "--burst", "128", "--pause-ms", "30"]))


def hop_bench(args, work):
    """The per-block hop alone (lumidesk_hop_bench, Qt's offscreen platform): per case, the
    medians over the rounds of each round's round-trip percentiles and CPU per hop."""
    binary = os.path.join(args.build, "bench", "lumidesk_hop_bench")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    print(f"\nhop bench: one progress event's post, the handler and the waited hop, ns; medians of {args.repeat} rounds")
    print(f"  {'':50} {'median':>8} {'p90':>8} {'p99':>9} {'main CPU':>9} {'worker CPU':>10}")
    for label, extra in HOP_CASES:
        rounds = []
        for _ in range(args.repeat):
            home = tempfile.mkdtemp(dir=work, prefix="home-")
            _, _, out = timed([binary, "--home", home, *extra], env=env, capture=True)
            shutil.rmtree(home, ignore_errors=True)
            m = re.search(r"^HOP (.*)$", out, re.M)
            if not m:
                raise SystemExit("the hop bench printed no result")
            rounds.append({k: float(v) for k, v in (kv.split("=") for kv in m.group(1).split())})
        med = {k: statistics.median(r[k] for r in rounds) for k in rounds[0]}
        print(f"  {label:50} {med['round_trip_ns']:>8.0f} {med['p90']:>8.0f} {med['p99']:>9.0f}"
              f" {med['main_cpu_ns']:>9.0f} {med['worker_cpu_ns']:>10.0f}", flush=True)


def sitting(args, only, server, number):
    """One sitting: its own nginx, display and files; the real-window rows it ran."""
    plain = server == "plain"
    # The tuned server serves from memory (tmpfs, sendfile); the plain one from the disk the
    # downloads go to (ext4 here), with nginx's own defaults. The downloads go to disk.
    base = "/dev/shm" if os.path.isdir("/dev/shm") and shutil.disk_usage("/dev/shm").free > 4 * 1024 * MIB else None
    work = tempfile.mkdtemp(prefix="lumidesk-bench-", dir=base)
    disk = tempfile.mkdtemp(prefix="lumidesk-bench-", dir=args.build)
    nginx = rw = None
    rows = []
    try:
        root = os.path.join(disk if plain else work, "www")
        os.makedirs(root)
        for name, size in SIZES.items():
            if name != "p1g" or only & {"memory", "stop", "offscreen"}:
                make_package(os.path.join(root, name), size)
        with open(os.path.join(args.build, "bench-bundle", "port")) as f:
            nginx = Nginx(work, root, int(f.read()), plain=plain)
        fstype = lambda path: subprocess.run(["findmnt", "-no", "FSTYPE", "--target", path], capture_output=True,
                                              text=True).stdout.strip() or "disk"
        print(f"\n=== sitting {number}, {server} server: nginx {'defaults (sendfile off)' if plain else 'sendfile on'}"
              f" serving from {fstype(root)}; downloads to {fstype(disk)}; {args.repeat} rounds; medians with (min–max);"
              f" load average {os.getloadavg()[0]:.1f} on {len(os.sched_getaffinity(0))} CPUs "
              f"({','.join(map(str, sorted(os.sched_getaffinity(0))))})", flush=True)
        if only - {"offscreen", "hop"}:
            rw = real_window.RealWindow(args.build, disk, nginx, os.path.join(args.build, "bench", "lumidesk_floor_bench"))
            rows = real_window.report(rw, args.repeat, only, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                            "..", "scripts", "load.sh"))
        if "hop" in only:
            hop_bench(args, work)
        if "offscreen" in only:
            offscreen(args, nginx, work)
        print(f"\nload average at the end {os.getloadavg()[0]:.1f}", flush=True)
    finally:
        if rw:
            rw.close()
        if nginx:
            nginx.stop()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(disk, ignore_errors=True)
    return rows


def every_round(results):
    """Each row's ratios, every round of every sitting: per sitting its rounds in order."""
    print("\nevery round of every sitting, against curl -o in the same round (program/curl wall, program/curl CPU,"
          " program/floor CPU, floor/curl wall); | between sittings")
    keys = (("wall", "program", "wall", "curl"), ("CPU", "program", "cpu", "curl"),
            ("CPU/floor", "program", "cpu", "floor"), ("floor wall", "floor", "wall", "curl"))
    labels = []
    for server, _, rows in results:
        for label, _ in rows:
            if (server, label) not in labels:
                labels.append((server, label))
    for server, label in labels:
        print(f"  {server} server, {label}")
        for title, name, key, against in keys:
            sittings, everything = [], []
            for srv, _, rows in results:
                for lab, runs in rows:
                    if (srv, lab) == (server, label):
                        r = [a[key] / b[key] for a, b in zip(runs[name], runs[against])]
                        everything += r
                        sittings.append(" ".join(f"{v:.2f}" for v in r))
            print(f"    {title:10} {' | '.join(sittings)}   median {statistics.median(everything):.2f},"
                  f" max {max(everything):.2f}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--sittings", type=int, default=3,
                    help="separate sittings, each with its own nginx, display and processes")
    ap.add_argument("--servers", default="plain,tuned",
                    help="comma list of: plain (nginx's defaults, from disk), tuned (sendfile, from memory)")
    ap.add_argument("--only", default="real,loaded,stolen,hop,memory,stop,window",
                    help="comma list of: real (all four rates) or full, 100, 50, 10; loaded (full speed and 50 MB/s "
                         "beside one busy loop per core); stolen (the same beside a real-time process on each CPU, "
                         "1 ms of every 4); hop; memory, stop, window; offscreen")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    only = set(args.only.split(","))
    results = []
    for number in range(1, args.sittings + 1):
        for server in args.servers.split(","):
            results.append((server, number, sitting(args, only, server, number)))
    if any(rows for _, _, rows in results):
        every_round(results)


if __name__ == "__main__":
    main()
