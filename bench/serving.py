"""What every bench mode shares: packages, nginx on loopback, waiting, the spread of figures."""
import os
import signal
import socket
import statistics
import subprocess
import time

MIB = 1024 * 1024
MB = 1000 * 1000
# URL prefixes under /soft/ and the rate nginx holds each to (bytes per second, 0: none).
RATES = {"": 0, "r100/": 100 * MB, "r50/": 50 * MB, "r10/": 10 * MB}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(cond, seconds, step=0.01):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(step)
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
    """nginx serving root at / and at /soft/, and at /soft/r100/, /soft/r50/, /soft/r10/
    held to those rates. Each request is logged as "$msec $request_time $request_method
    $uri $status $body_bytes_sent": when it ended and how long it took, to the millisecond.
    plain: nginx's own defaults (sendfile off: each block read into its buffers, then sent),
    as a server set up with nothing changed serves; otherwise sendfile on."""

    def __init__(self, work, root, port=None, plain=False):
        self.work = work
        self.plain = plain
        self.port = port or free_port()
        if accepts(self.port):
            raise SystemExit(f"something already listens on 127.0.0.1:{self.port}")
        self.access_log = os.path.join(work, "access.log")
        locations = "".join(
            f"    location /soft/{prefix} {{ alias {root}/; {f'limit_rate {rate};' if rate else ''} }}\n"
            for prefix, rate in RATES.items())
        sendfile = "" if plain else "  sendfile on;\n"
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""master_process off;
daemon off;
worker_processes 1;
error_log {work}/error.log;
pid {work}/nginx.pid;
events {{ worker_connections 64; }}
http {{
  log_format timed '$msec $request_time $request_method $uri $status $body_bytes_sent';
  access_log {self.access_log} timed;
{sendfile}  default_type application/octet-stream;
  client_body_temp_path {work}/body;
  proxy_temp_path {work}/proxy;
  fastcgi_temp_path {work}/fastcgi;
  uwsgi_temp_path {work}/uwsgi;
  scgi_temp_path {work}/scgi;
  server {{
    listen 127.0.0.1:{self.port};
    root {root};
    location /rate50/ {{ alias {root}/; limit_rate 50m; }}
{locations}  }}
}}
""")
        self.proc = subprocess.Popen(["/usr/sbin/nginx", "-e", f"{work}/error.log", "-p", work, "-c", conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: accepts(self.port) or self.proc.poll() is not None, 10) or self.proc.poll() is not None:
            raise SystemExit("nginx did not start: " + open(f"{work}/error.log").read())

    def url(self, path):
        return f"http://127.0.0.1:{self.port}/{path}"

    def log_lines(self):
        try:
            with open(self.access_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def get_started(self, uri, after_line, seconds=10):
        """The wall-clock start (seconds since 1970) of the first GET of uri logged after line
        number after_line, waiting for nginx to log it; None if it does not."""
        found = {}

        def look():
            for line in self.log_lines()[after_line:]:
                f = line.split()
                if len(f) >= 4 and f[2] == "GET" and f[3] == uri:
                    found["t"] = float(f[0]) - float(f[1])
                    return True
            return False
        return found["t"] if wait_until(look, seconds) else None

    def stop(self):
        self.proc.send_signal(signal.SIGQUIT)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def spread(values, scale=1.0, fmt="{:.3f}"):
    return (fmt.format(statistics.median(values) * scale) + " (" + fmt.format(min(values) * scale) + "–" +
            fmt.format(max(values) * scale) + ")")
