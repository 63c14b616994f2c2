"""The real bundle in a real window: Xvfb with openbox, started as a user starts it, driven by
clicks through xdotool, against nginx on loopback, beside curl -o and the floor (the same
libcurl transfer with no event, hop or window) in the same round.

The transfer is measured alike for all three: from the start of the body GET, as nginx logs
it, to the moment the downloaded file has all its bytes (polled every half millisecond).
CPU: curl and the floor, the whole process; the bundle, from its first downloaded byte to
that moment, per thread (/proc/PID/task/TID/schedstat), so its start-up, the click's own
work and the installation that would follow are not counted. The bundle is killed once the bytes are in.
"""
import datetime
import os
import re
import shutil
import signal
import statistics
import subprocess
import tempfile
import threading
import time

from serving import MIB, spread, wait_until
from steal_cpu import StolenCpu

TITLE = "Lumidesk下载器"
BLOCK = 16 * 1024  # libcurl hands the body over in blocks of at most this
START_BUTTON = (320, 192)
LOWER_BUTTON = (320, 346)  # stop, continue


class Display:
    """Xvfb on a free display number with openbox; stopped by stop()."""

    def __init__(self):
        self.xvfb = self.wm = None
        self.name = None
        for n in range(150 + os.getpid() % 100, 400):
            if os.path.exists(f"/tmp/.X{n}-lock"):
                continue
            xvfb = subprocess.Popen(["/usr/bin/Xvfb", f":{n}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if wait_until(lambda: os.path.exists(f"/tmp/.X11-unix/X{n}") or xvfb.poll() is not None, 10) \
                    and xvfb.poll() is None:
                self.xvfb, self.name = xvfb, f":{n}"
                break
            xvfb.wait()
        if not self.name:
            raise SystemExit("no X display could be started")
        # No session bus for anything in the display: one started for it could outlive it.
        self.env = dict(os.environ, DISPLAY=self.name, QT_QPA_PLATFORM="xcb",
                        DBUS_SESSION_BUS_ADDRESS=f"unix:path=/nonexistent/lumidesk-bench-{n}/no-bus")
        self.wm = subprocess.Popen(["/usr/bin/openbox"], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        if not wait_until(lambda: b"Name:" in self.run(["/usr/bin/wmctrl", "-m"]), 30, 0.1):
            self.stop()
            raise SystemExit("openbox did not start")

    def run(self, argv):
        return subprocess.run(argv, env=self.env, capture_output=True, timeout=30).stdout

    def window(self, title, pid):
        """The window of process pid with this title: a window of a bundle killed just before
        may still be listed for a moment, and clicks on it are lost."""
        for line in self.run(["/usr/bin/wmctrl", "-lp"]).decode(errors="replace").splitlines():
            fields = line.split()
            if line.endswith(" " + title) and len(fields) > 2 and fields[2] == str(pid):
                return fields[0]
        return None

    def click(self, window, at):
        self.run(["/usr/bin/xdotool", "mousemove", "--window", window, str(at[0]), str(at[1]), "click", "1"])

    def stop(self):
        for p in (self.wm, self.xvfb):
            if p:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def migrations(path):
    """How often the thread moved to another CPU (0 where the kernel does not say)."""
    try:
        with open(path) as f:
            m = re.search(r"^se\.nr_migrations\s*:\s*(\d+)", f.read(), re.M)
    except OSError:
        return 0
    return int(m.group(1)) if m else 0


def thread_times(pid):
    """{tid: (name, CPU nanoseconds, nanoseconds waited for a CPU, times scheduled in, moves to
    another CPU)} of the process's live threads."""
    out = {}
    base = f"/proc/{pid}/task"
    for tid in os.listdir(base):
        try:
            with open(f"{base}/{tid}/schedstat") as f:
                ns, waited, slices = (int(v) for v in f.read().split()[:3])
            with open(f"{base}/{tid}/comm") as f:
                name = f.read().strip()
        except (FileNotFoundError, ProcessLookupError):
            continue
        out[int(tid)] = (name, ns, waited, slices, migrations(f"{base}/{tid}/sched"))
    return out


def peak_resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def log_time(line):
    # "YYYY-MM-DD HH:MM:SS.mmm ..." in local time
    return datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f").timestamp()


class Bundle:
    """One launch of the bench bundle in the display."""

    def __init__(self, rw, channel):
        self.rw = rw
        with open(rw.config, "w") as f:
            f.write(channel)
        self.home = tempfile.mkdtemp(dir=rw.disk, prefix="home-")
        self.launched = time.perf_counter()
        self.proc = subprocess.Popen([rw.executable], env=dict(rw.display.env, HOME=self.home),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        self.window = None
        if not wait_until(lambda: self.proc.poll() is None and self._find_window(), 20, 0.02):
            self.close()
            raise SystemExit("the bundle showed no window")
        # The launch is over once its log file is there; then a moment for the first paint.
        if not wait_until(lambda: self.log_path() is not None, 15):
            self.close()
            raise SystemExit("the bundle wrote no launch log")
        time.sleep(0.5)

    def _find_window(self):
        self.window = self.rw.display.window(TITLE, self.proc.pid)
        return self.window is not None

    def log_path(self):
        docs = os.path.join(self.home, "Documents")
        try:
            for name in os.listdir(docs):
                if name.startswith("LOG-") and name.endswith(".txt"):
                    return os.path.join(docs, name)
        except FileNotFoundError:
            pass
        return None

    def log(self):
        path = self.log_path()
        if not path:
            return ""
        with open(path, errors="replace") as f:
            return f.read()

    def log_line(self, text, seconds):
        found = {}

        def look():
            for line in self.log().splitlines():
                if text in line:
                    found["line"] = line
                    return True
            return False
        return found["line"] if wait_until(look, seconds) else None

    def click_and_see(self, at, logged):
        # A click before the window takes input is lost; a second one on the same spot is harmless.
        for _ in range(4):
            self.rw.display.click(self.window, at)
            line = self.log_line(logged, 5)
            if line:
                return line
        self.close()
        raise SystemExit(f"the window took no click ({logged})")

    def downloaded(self):
        """Bytes of the download so far (the temporary file, or the package it became)."""
        folder = os.path.join(self.home, "Downloads", "CVInst")
        for name in ("Lumidesk.tmp", "Lumidesk.pkg"):
            try:
                return os.stat(os.path.join(folder, name)).st_size
            except FileNotFoundError:
                pass
        return 0

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait()

    def close(self):
        self.kill()
        shutil.rmtree(self.home, ignore_errors=True)


def wait_for_bytes(size_of, size, seconds):
    """Polls until size_of() reaches size; the wall-clock time it did, or None."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if size_of() >= size:
            return time.time()
        time.sleep(0.0005)
    return None


def file_size(path):
    try:
        return os.stat(path).st_size
    except FileNotFoundError:
        return 0


class RealWindow:
    def __init__(self, build, disk, nginx, floor):
        self.bundle_dir = os.path.join(build, "bench-bundle")
        self.executable = os.path.join(self.bundle_dir, "LumideskDownloader.app", "Contents", "MacOS",
                                       "LumideskDownloader")
        self.config = os.path.join(self.bundle_dir, ".config")  # the channel file beside the bundle
        os.makedirs(os.path.join(self.bundle_dir, "root"), exist_ok=True)
        self.disk = disk
        self.nginx = nginx
        self.floor = floor
        self.display = Display()

    def close(self):
        self.display.stop()
        if os.path.exists(self.config):
            os.remove(self.config)

    def bundle_run(self, channel, size, rate):
        """One transfer by the bundle: wall s, from the click to the complete file s, CPU s, CPU s
        of main, worker, others, VmHWM KiB. A run whose worker had ended before its times were read (a late poll on a busy
        machine) is run again: its CPU would be lost."""
        for _ in range(5):
            r = self._bundle_run(channel, size, rate)
            if r:
                return r
        raise SystemExit("the bundle's worker ended each time before its CPU could be read")

    def _bundle_run(self, channel, size, rate):
        uri = "/soft/" + channel
        app = Bundle(self, channel)
        try:
            logged = len(self.nginx.log_lines())
            clicked = log_time(app.click_and_see(START_BUTTON, "start_button has been clicked"))
            # From the first byte on: the click's own work (the download screen, the probe) is no transfer.
            if wait_for_bytes(app.downloaded, 1, 30) is None:
                raise SystemExit(f"the bundle's transfer of {uri} did not start; its log ends:\n" + app.log()[-1500:])
            before = thread_times(app.proc.pid)
            ended = wait_for_bytes(app.downloaded, size, 60 + 3 * size / (rate or 100 * MIB))
            after = thread_times(app.proc.pid)
            hwm = peak_resident_kib(app.proc.pid)
            app.kill()
            # The worker logs the transfer's end; its thread id is in the line.
            m = re.search(r"\[\d+:(\d+)\] SyncDownload Return Code:", app.log())
            worker_tid = int(m.group(1)) if m else None
            if worker_tid is not None and worker_tid not in after:
                return None
        finally:
            app.close()
        started = self.nginx.get_started(uri, logged)
        if ended is None or started is None:
            raise SystemExit(f"the bundle's transfer of {uri} did not end")
        main_name = after[app.proc.pid][0]
        used = {tid: t[1] - before.get(tid, (t[0], 0))[1] for tid, t in after.items()}
        main = used.pop(app.proc.pid)
        # How the scheduler saw the two threads: each wake-up is one time scheduled in, and on a
        # busy machine each also waits for a CPU.
        def sched(tid):
            if tid is None or tid not in after:
                return 0, 0, 0
            b = before.get(tid, (None, 0, 0, 0, 0))
            return after[tid][3] - b[3], after[tid][2] - b[2], after[tid][4] - b[4]
        # Not logged yet: the worker is a thread of our own (it keeps the process's name),
        # the busiest one.
        ours = [tid for tid in used if after[tid][0] == main_name]
        worker = used[worker_tid] if worker_tid is not None else max((used[t] for t in ours), default=0)
        other = sum(used.values()) - worker
        blocks = max(1, size // BLOCK)
        (main_in, main_waited, main_moved), (worker_in, worker_waited, worker_moved) = \
            sched(app.proc.pid), sched(worker_tid)
        return {"wall": ended - started, "click": ended - clicked, "cpu": (main + worker + other) / 1e9,
                "main": main / 1e9, "worker": worker / 1e9, "other": other / 1e9, "hwm": hwm,
                "main_in": main_in / blocks, "worker_in": worker_in / blocks,
                "main_waited": main_waited / blocks / 1e3, "worker_waited": worker_waited / blocks / 1e3,
                "main_moved": main_moved / blocks, "worker_moved": worker_moved / blocks}

    def tool_run(self, argv_for, uri, size):
        """One transfer by a tool: wall s (from its GET), from its start to the complete file s
        (what the bundle's click is to it), CPU s."""
        out = os.path.join(self.disk, "download")
        logged = len(self.nginx.log_lines())
        launched = time.time()
        p = subprocess.Popen(argv_for(self.nginx.url(uri.lstrip("/")), out), stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ended = wait_for_bytes(lambda: file_size(out), size, 60 + 3 * size / (10 * MIB))
        _, status, usage = os.wait4(p.pid, 0)
        started = self.nginx.get_started(uri, logged)
        got = file_size(out)
        os.remove(out)
        if ended is None or started is None or os.waitstatus_to_exitcode(status) != 0 or got != size:
            raise SystemExit(f"{argv_for('URL', 'FILE')[0]} did not fetch {uri} ({got} of {size} bytes)")
        return {"wall": ended - started, "click": ended - launched, "cpu": usage.ru_utime + usage.ru_stime}

    def compare(self, channel, size, rate, rounds):
        """Rounds of bundle, floor and curl, the order rotated; a list of runs for each."""
        runs = {"program": [], "floor": [], "curl": []}
        order = list(runs)
        uri = "/soft/" + channel
        for i in range(rounds):
            for name in order[i % 3:] + order[:i % 3]:
                if name == "program":
                    runs[name].append(self.bundle_run(channel, size, rate))
                elif name == "floor":
                    runs[name].append(self.tool_run(lambda url, out: [self.floor, url, out], uri, size))
                else:
                    runs[name].append(self.tool_run(lambda url, out: ["curl", "-s", "-o", out, url], uri, size))
        return runs

    def stop_latency(self, channel, size, at):
        """Stop click, as the bundle logs it, to the end of the stopped transfer (its return code
        line, logged just before the stopped final event is posted), in ms."""
        app = Bundle(self, channel)
        try:
            app.click_and_see(START_BUTTON, "start_button has been clicked")
            if wait_for_bytes(app.downloaded, at, 60) is None:
                raise SystemExit("the transfer to stop did not get going")
            clicked = app.click_and_see(LOWER_BUTTON, "stop_button has been clicked")
            stopped = app.log_line("SyncDownload Return Code:23", 10)
            if app.downloaded() >= size or not stopped:
                raise SystemExit("the transfer completed before the stop")
        finally:
            app.close()
        return (log_time(stopped) - log_time(clicked)) * 1000

    def window_mapped(self, rounds):
        """Process start to the main window mapped (xev sees every top-level map), in s."""
        times = []
        for _ in range(rounds):
            xev = subprocess.Popen(["stdbuf", "-oL", "/usr/bin/xev", "-root", "-event", "substructure"],
                                   env=self.display.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            time.sleep(0.3)  # xev has selected its events
            mapped = threading.Event()
            seen = {}

            def watch():
                for line in xev.stdout:
                    if line.startswith("MapNotify"):
                        seen["t"] = time.perf_counter()
                        mapped.set()
                        return
            threading.Thread(target=watch, daemon=True).start()
            try:
                app = Bundle(self, "p64")
                app.close()
                if mapped.wait(1):
                    times.append(seen["t"] - app.launched)
            finally:
                xev.terminate()
                xev.wait()
        return times


SECTIONS = (("full speed", "p512", 512 * MIB, 0), ("100 MB/s", "r100/p256", 256 * MIB, 100 * 1000 * 1000),
            ("50 MB/s", "r50/p128", 128 * MIB, 50 * 1000 * 1000), ("10 MB/s", "r10/p64", 64 * MIB, 10 * 1000 * 1000))
# The same, with one busy loop per core beside them, and with a CPU stealer on each.
LOADED = ("full speed", "50 MB/s")


class BusyMachine:
    """One busy loop per core (scripts/load.sh) for the length of a with-block. The script's
    command is a cat that reads our pipe: closing it ends the script, which stops its loops."""

    def __init__(self, script):
        self.script = script
        self.proc = None

    def __enter__(self):
        self.proc = subprocess.Popen(["bash", self.script, "cat"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        time.sleep(1)  # the loops have their CPUs
        return self

    def __exit__(self, *exc):
        self.proc.stdin.close()
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.terminate()  # its trap stops the loops
            self.proc.wait()
        return False


def ratio(runs, name, key):
    return [a[key] / b[key] for a, b in zip(runs[name], runs["curl"])]


def section(rw, title, channel, size, rate, rounds):
    """Rounds of program, floor and curl at one rate; prints them and returns the runs."""
    runs = rw.compare(channel, size, rate, rounds)
    print(f"\n{title}, {size // MIB} MiB")
    print(f"  {'':8} {'wall s':>24} {'CPU s (user+sys)':>24} {'start to complete s':>24}")
    for name in runs:
        print(f"  {name:8} {spread([r['wall'] for r in runs[name]]):>24} "
              f"{spread([r['cpu'] for r in runs[name]]):>24} {spread([r['click'] for r in runs[name]]):>24}")
    p = runs["program"]
    print(f"  program CPU by thread, s: main {spread([r['main'] for r in p])}, worker "
          f"{spread([r['worker'] for r in p])}, other threads {spread([r['other'] for r in p])}")
    print(f"  per 16 KiB block: times scheduled in, main {spread([r['main_in'] for r in p])}, worker "
          f"{spread([r['worker_in'] for r in p])}; us waited for a CPU, main {spread([r['main_waited'] for r in p])}, "
          f"worker {spread([r['worker_waited'] for r in p])}; moves to another CPU, main "
          f"{spread([r['main_moved'] for r in p])}, worker {spread([r['worker_moved'] for r in p])}", flush=True)
    return runs


def report(rw, rounds, only, load_script):
    """Runs the real-window sections in only; prints each and then the headline table;
    returns the rows, (label, runs) each."""
    rows = []
    for label, channel, size, rate in SECTIONS:
        if {"real", label.split()[0]} & only:
            rows.append((label, section(rw, f"real window, {label}", channel, size, rate, rounds)))
    for name, title, beside in (("loaded", "loaded (one busy loop per core)", lambda: BusyMachine(load_script)),
                                ("stolen", "stolen CPU (1 ms of every 4 ms on each CPU)", StolenCpu)):
        if name not in only:
            continue
        with beside():
            for label, channel, size, rate in SECTIONS:
                if label in LOADED:
                    rows.append((f"{name}, {label}",
                                 section(rw, f"real window, {title}, {label}", channel, size, rate, rounds)))
            print(f"  load average at the end of the {name} runs {os.getloadavg()[0]:.1f}", flush=True)
    if rows:
        print(f"\nreal window against curl -o, same rounds; ratios per round: median (min–max), {rounds} rounds;"
              f" start to complete: the program from its start click, curl from its own start")
        print(f"  {'':18} {'program wall':>18} {'program CPU':>18} {'floor wall':>18} {'floor CPU':>18}"
              f" {'start to complete':>18} {'main CPU s':>10} {'worker CPU s':>12}")
        for label, runs in rows:
            cells = [spread(ratio(runs, n, k), fmt="{:.2f}") for n in ("program", "floor") for k in ("wall", "cpu")]
            cells.append(spread(ratio(runs, "program", "click"), fmt="{:.2f}"))
            main = statistics.median(r["main"] for r in runs["program"])
            worker = statistics.median(r["worker"] for r in runs["program"])
            print(f"  {label:18} " + " ".join(f"{c:>18}" for c in cells) + f" {main:>10.3f} {worker:>12.3f}",
                  flush=True)
    if "memory" in only:
        hwm = {}
        for channel, size in (("p64", 64 * MIB), ("p1g", 1024 * MIB)):
            hwm[channel] = [rw.bundle_run(channel, size, 0)["hwm"] for _ in range(3)]
        print(f"\nreal window, peak resident memory (VmHWM), MiB: 64 MiB package "
              f"{spread(hwm['p64'], 1 / 1024, '{:.1f}')}, 1 GiB package {spread(hwm['p1g'], 1 / 1024, '{:.1f}')}",
              flush=True)
    if "stop" in only:
        stops = [rw.stop_latency("p1g", 1024 * MIB, 256 * MIB) for _ in range(rounds)]
        print(f"\nreal window, stop click to the stopped final event, full speed: {spread(stops, 1, '{:.0f}')} ms "
              f"(log stamps, 1 ms)", flush=True)
    if "window" in only:
        shown = rw.window_mapped(rounds)
        print(f"\nreal window, process start to the window mapped: {spread(shown, 1000, '{:.0f}')} ms", flush=True)
    return rows
