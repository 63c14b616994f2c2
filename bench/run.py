"""The transfer measured against curl and wget, on loopback, from nginx.

Started by bench/run.sh. Everything it makes (packages, nginx's files, downloads) lives
in one temporary folder that is removed at the end; nginx, Xvfb and every tool it starts
are its own children and are stopped by it.
"""
import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MIB = 1024 * 1024
SIZES = {"p64": 64 * MIB, "p256": 256 * MIB, "p1g": 1024 * MIB}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(cond, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.01)
    return False


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def make_package(path, size):
    # Real bytes, no holes: a random 4 MiB block repeated with a counter stamped in.
    block = bytearray(os.urandom(4 * MIB))
    with open(path, "wb") as f:
        for i in range(size // len(block)):
            block[:8] = i.to_bytes(8, "little")
            f.write(block)


class Nginx:
    def __init__(self, work, root):
        self.work = work
        self.port = free_port()
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""master_process off;
daemon off;
worker_processes 1;
error_log {work}/error.log;
pid {work}/nginx.pid;
events {{ worker_connections 64; }}
http {{
  access_log off;
  sendfile on;
  default_type application/octet-stream;
  client_body_temp_path {work}/body;
  proxy_temp_path {work}/proxy;
  fastcgi_temp_path {work}/fastcgi;
  uwsgi_temp_path {work}/uwsgi;
  scgi_temp_path {work}/scgi;
  server {{
    listen 127.0.0.1:{self.port};
    root {root};
    location /rate50/ {{ alias {root}/; limit_rate 50m; }}
  }}
}}
""")
        self.proc = subprocess.Popen(["/usr/sbin/nginx", "-e", f"{work}/error.log", "-p", work, "-c", conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: accepts(self.port) or self.proc.poll() is not None, 10) or self.proc.poll() is not None:
            raise SystemExit("nginx did not start: " + open(f"{work}/error.log").read())

    def url(self, path):
        return f"http://127.0.0.1:{self.port}/{path}"

    def stop(self):
        self.proc.send_signal(signal.SIGQUIT)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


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

    def window_shown(self):
        """Process start of the real bundle to its window being mapped on an X display."""
        display, xvfb = None, None
        for n in range(150 + os.getpid() % 100, 400):
            if os.path.exists(f"/tmp/.X{n}-lock"):
                continue
            xvfb = subprocess.Popen(["/usr/bin/Xvfb", f":{n}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if wait_until(lambda: os.path.exists(f"/tmp/.X11-unix/X{n}") or xvfb.poll() is not None, 10) \
                    and xvfb.poll() is None:
                display = f":{n}"
                break
            xvfb.wait()
        if not display:
            return []
        env = dict(os.environ, DISPLAY=display)
        env.pop("QT_QPA_PLATFORM", None)
        wm = subprocess.Popen(["/usr/bin/openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: b"Name:" in subprocess.run(["/usr/bin/wmctrl", "-m"], env=env, capture_output=True).stdout, 10)
        times = []
        try:
            for _ in range(self.args.repeat):
                # xev reports every top-level map on the display as it happens.
                xev = subprocess.Popen(["stdbuf", "-oL", "/usr/bin/xev", "-root", "-event", "substructure"],
                                       env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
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
                home = tempfile.mkdtemp(dir=self.work, prefix="home-")
                start = time.perf_counter()
                app = subprocess.Popen([self.bundle], env=dict(env, HOME=home), stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                ok = mapped.wait(10)
                if ok:
                    times.append(seen["t"] - start)
                for p in (app, xev):
                    p.terminate()
                    try:
                        p.wait(10)
                    except subprocess.TimeoutExpired:
                        p.kill()
                        p.wait()
                shutil.rmtree(home, ignore_errors=True)
        finally:
            for p in (wm, xvfb):
                p.terminate()
                p.wait()
        return times


def spread(values, scale=1.0, fmt="{:.3f}"):
    return (fmt.format(statistics.median(values) * scale) + " (" + fmt.format(min(values) * scale) + "–" +
            fmt.format(max(values) * scale) + ")")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--only", default="full,rate,memory,stop,window")
    args = ap.parse_args()
    only = set(args.only.split(","))

    base = "/dev/shm" if os.path.isdir("/dev/shm") and shutil.disk_usage("/dev/shm").free > 4 * 1024 * MIB else None
    work = tempfile.mkdtemp(prefix="lumidesk-bench-", dir=base)
    nginx = None
    try:
        root = os.path.join(work, "www")
        os.makedirs(root)
        for name, size in SIZES.items():
            make_package(os.path.join(root, name), size)
        nginx = Nginx(work, root)
        bench = Bench(args, work)
        print(f"work folder {work} ({'tmpfs' if base else 'disk'}); {args.repeat} rounds; "
              f"medians with (min–max)", flush=True)

        rows = []
        for key, label, url, size in (("full", "full speed, 1 GiB", nginx.url("p1g"), SIZES["p1g"]),
                                      ("rate", "50 MB/s, 256 MiB", nginx.url("rate50/p256"), SIZES["p256"])):
            if key not in only:
                continue
            runs = bench.compare(url, size)
            print(f"\n{label}")
            print(f"  {'':8} {'wall s':>24} {'CPU s (user+sys)':>24}")
            for name in ("engine", "curl", "wget"):
                w = [r[0] for r in runs[name]]
                c = [r[1] for r in runs[name]]
                print(f"  {name:8} {spread(w):>24} {spread(c):>24}")
            med = {n: (statistics.median(r[0] for r in runs[n]), statistics.median(r[1] for r in runs[n]))
                   for n in runs}
            print(f"  engine/curl: wall {med['engine'][0] / med['curl'][0]:.2f}x, CPU {med['engine'][1] / med['curl'][1]:.2f}x;"
                  f"  wget/curl: wall {med['wget'][0] / med['curl'][0]:.2f}x, CPU {med['wget'][1] / med['curl'][1]:.2f}x",
                  flush=True)
            rows.append((label, runs))
            if key == "full":
                bench.hwm_1g = [r[2] for r in runs["engine"]]

        if "memory" in only:
            hwm64 = [bench.engine_run(nginx.url("p64"))["hwm_kib"] for _ in range(3)]
            hwm1g = getattr(bench, "hwm_1g", None) or [bench.engine_run(nginx.url("p1g"))["hwm_kib"] for _ in range(3)]
            os.remove(bench.out)
            print(f"\npeak resident memory (VmHWM), MiB: 64 MiB package {spread(hwm64, 1 / 1024, '{:.1f}')}, "
                  f"1 GiB package {spread(hwm1g, 1 / 1024, '{:.1f}')}", flush=True)

        if "stop" in only:
            stops = []
            for _ in range(args.repeat):
                r = bench.engine_run(nginx.url("p1g"), ("--stop-at", str(256 * MIB)))
                if r["completed"] == 1:
                    raise SystemExit("the transfer completed before the stop")
                stops.append(r["stop_ms"])
            os.remove(bench.out)
            print(f"\nstop click to the stopped final event, full speed: {spread(stops, 1, '{:.2f}')} ms", flush=True)

        if "window" in only:
            shown = bench.window_shown()
            if shown:
                print(f"\nprocess start to the window mapped (Xvfb, openbox): {spread(shown, 1000, '{:.0f}')} ms",
                      flush=True)
            else:
                print("\nwindow: no X display could be started")
    finally:
        if nginx:
            nginx.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
