"""The station's network service under its clients.

Sixteen readers at line rate, each flashing one unit of the 256 KiB image,
against one ravezo1r --station --listen 0 --control 0 --record FILE
--no-verify, twice: once with no client, once while one client reads the
fixtures ten times a second (GET /api/v1/fixtures on a kept connection),
one event stream is open (a WebSocket on /api/v1/events), /metrics is
scraped every second (the request Prometheus makes) and a stuck client
holds a connection (a request it never finishes, opened again each time the
service closes it). Each run ends (SIGINT) once its sixteen records are
written.

Figures: the slowest programming step of the served run against a lone
download's (station.py's lone run); the CPU the clients add, in the served
run itself: over the steady part they come and go in windows of PHASE_S,
and the station's CPU (the supervisor and its ports, and the supervisor
alone, the one process they reach; every thread's time as the scheduler
counts it) in the windows with them is set against the windows without
them, with the difference's standard error (two runs differ by more than that: their ports'
CPU alone varies by a per cent or two of a core from run to run); each
unit's time from its record line appearing in the file (the file polled
every 2 ms) to its "unit" message on the event stream.
"""
import base64
import http.client
import json
import os
import re
import signal
import socket
import statistics
import struct
import threading
import time

import station

SERVICE_RE = re.compile(r"service http://127\.0\.0\.1:(\d+)/")
READS_PER_S = 10
SCRAPE_S = 1.0
PHASES = 30       # windows over the steady part, without the clients first
PHASE_S = 3


def _cpu_ns(pids):
    """Seconds on a CPU of every thread of `pids` (the scheduler's own
    nanoseconds, not clock ticks: a window of a few seconds is resolved);
    None once one has ended."""
    total = 0
    for pid in pids:
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
        except (OSError, IndexError, ValueError):
            return None
    return total / 1e9


def _difference(on, off):
    """Mean of `on` - mean of `off`, and its standard error."""
    if len(on) < 2 or len(off) < 2:
        return None, None
    d = statistics.mean(on) - statistics.mean(off)
    return d, (statistics.variance(on) / len(on) + statistics.variance(off) / len(off)) ** 0.5


def service_args(record):
    return ["--station", "--no-verify", "--listen", "0", "--control", "0", "--record", record]


def _http_port(log_path, stop, limit_s=30):
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline and not stop.is_set():
        try:
            with open(log_path, encoding="utf-8", errors="replace") as f:
                m = SERVICE_RE.search(f.read())
            if m:
                return int(m.group(1))
        except OSError:
            pass
        time.sleep(0.05)
    return None


def _unit_lines(text):
    for line in text.splitlines():
        try:
            record = json.loads(line)
        except ValueError:
            continue
        if isinstance(record, dict) and not record.get("summary"):
            yield record


class Watch:
    """Stops the station (SIGINT) once `units` unit records are in
    `record`, noting when each record line appeared (its port's)."""

    def __init__(self, tool, record, units):
        self.tool, self.record, self.units = tool, record, units
        self.stop_event = threading.Event()
        self.written = {}   # port -> time.monotonic() its record line appeared
        self.ending = threading.Event()  # set once the station is told to end
        self.threads = [threading.Thread(target=self._tail, daemon=True)]

    def start(self):
        for t in self.threads:
            t.start()
        return self

    def _tail(self):
        seen = b""
        while not self.stop_event.is_set():
            try:
                with open(self.record, "rb") as f:
                    data = f.read()
            except OSError:
                data = b""
            if len(data) > len(seen):
                now = time.monotonic()
                whole = data[:data.rfind(b"\n") + 1]
                for r in _unit_lines(whole[len(seen):].decode("utf-8", "replace")):
                    self.written.setdefault(r.get("port"), now)
                seen = whole
                if len(self.written) >= self.units and not self.ending.is_set():
                    self.ending.set()
                    self.tool.send_signal(signal.SIGINT)
            time.sleep(0.002)

    def stop(self):
        self.stop_event.set()
        for t in self.threads:
            t.join(timeout=5)


class Clients(Watch):
    """Watch, and the clients of the module's text on the service."""

    def __init__(self, tool, record, units, log_path):
        super().__init__(tool, record, units)
        self.log_path = log_path
        self.port = None
        self.reads = self.read_errors = self.scrapes = self.scrape_errors = self.stuck_closed = 0
        self.events = {}    # fixture number -> time.monotonic() its "unit" message came
        self.messages = 0
        self.ws_problem = None
        self.sockets = []
        # The clients come and go in windows of PHASE_S over the steady part
        # (and stay from then on): the station's CPU in the windows without
        # them against those with them, in the same run.
        self.active = threading.Event()
        self.active.set()
        self.started = time.monotonic()
        self.windows = []   # (clients there, tree %, supervisor %) per window
        self.threads += [threading.Thread(target=f, daemon=True)
                         for f in (self._reader, self._scraper, self._stuck, self._stream, self._phases)]

    def start(self):
        self.port = _http_port(self.log_path, self.stop_event)
        return super().start()

    def _get(self, conn, target):
        conn.request("GET", target)
        answer = conn.getresponse()
        answer.read()
        return answer.status

    def _phases(self):
        if self.stop_event.wait(max(0, self.started + station.STEADY_FROM_S - time.monotonic())):
            return
        pids = station._tree(self.tool.pid)
        for k in range(PHASES):
            there = k % 2 == 1
            (self.active.set if there else self.active.clear)()
            tree, own, t1 = _cpu_ns(pids), _cpu_ns(pids[:1]), time.monotonic()
            if self.stop_event.wait(PHASE_S):
                break
            tree2, own2, t2 = _cpu_ns(pids), _cpu_ns(pids[:1]), time.monotonic()
            if None in (tree, own, tree2, own2) or len(pids) != station.READERS + 1:
                break  # a process ended: the window is not steady
            self.windows.append((there, (tree2 - tree) / (t2 - t1) * 100, (own2 - own) / (t2 - t1) * 100))
        self.active.set()

    def added(self):
        """Per cent of a core the clients add, from the windows: ((the
        station, its standard error), (its supervisor alone, its standard
        error), the station without them); None when too few were measured."""
        on = [w for w in self.windows if w[0]]
        off = [w for w in self.windows if not w[0]]
        tree, own = _difference([w[1] for w in on], [w[1] for w in off]), _difference([w[2] for w in on], [w[2] for w in off])
        if tree[0] is None:
            return None
        return tree, own, statistics.mean(w[1] for w in off)

    def _reader(self):
        conn = None
        while self.port and not self.stop_event.wait(1 / READS_PER_S):
            if not self.active.is_set():
                if conn:  # gone with the other clients: a kept connection would be idle, and closed
                    conn.close()
                    conn = None
                continue
            try:
                conn = conn or http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
                ok = self._get(conn, "/api/v1/fixtures") == 200
                self.reads += ok
                self.read_errors += not ok
            except (OSError, http.client.HTTPException):
                self.read_errors += not self.ending.is_set()
                conn = None

    def _scraper(self):
        while self.port and not self.stop_event.wait(SCRAPE_S):
            if not self.active.is_set():
                continue
            try:
                conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
                ok = self._get(conn, "/metrics") == 200
                conn.close()
                self.scrapes += ok
                self.scrape_errors += not ok
            except (OSError, http.client.HTTPException):
                self.scrape_errors += not self.ending.is_set()

    def _stuck(self):
        while self.port and not self.stop_event.is_set():
            if not self.active.wait(0.2):
                continue
            try:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=1)
                self.sockets.append(s)
                s.sendall(b"GET /api/v1/station HTTP/1.1\r\nHost: bench\r\n")  # never ended
                closed = False
                while not self.stop_event.is_set() and self.active.is_set():
                    try:
                        if not s.recv(4096):
                            closed = True
                            break
                    except socket.timeout:
                        continue
                self.stuck_closed += closed and not self.ending.is_set()
                s.close()
            except OSError:
                self.stop_event.wait(0.1)

    def _stream(self):
        while self.port and not self.stop_event.is_set() and not self.ws_problem:
            if self.active.wait(0.2):
                self._stream_once()

    def _stream_once(self):
        """One event stream, until it ends or the clients go."""
        s = None
        try:
            s = socket.create_connection(("127.0.0.1", self.port), timeout=1)
            self.sockets.append(s)
            key = base64.b64encode(os.urandom(16)).decode()
            s.sendall(f"GET /api/v1/events HTTP/1.1\r\nHost: bench\r\nUpgrade: websocket\r\n"
                      f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n"
                      .encode())
            buffer = b""
            while b"\r\n\r\n" not in buffer:
                buffer += self._recv(s)
            head, buffer = buffer.split(b"\r\n\r\n", 1)
            if b" 101 " not in head.split(b"\r\n")[0]:
                self.ws_problem = head.split(b"\r\n")[0].decode(errors="replace")
                return
            while not self.stop_event.is_set() and self.active.is_set():
                while True:
                    frame = self._frame(buffer)
                    if frame is None:
                        break
                    opcode, payload, buffer = frame
                    if opcode == 1:
                        self._message(payload)
                    elif opcode == 9:  # ping: pong, masked as a client must
                        mask = os.urandom(4)
                        s.sendall(bytes([0x8A, 0x80 | len(payload)]) + mask +
                                  bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
                    elif opcode == 8:
                        if not self.ending.is_set():
                            self.ws_problem = "the service closed the event stream"
                        return
                buffer += self._recv(s)
        except (OSError, ConnectionError) as e:
            if not self.ending.is_set() and self.active.is_set():
                self.ws_problem = str(e)
        finally:
            if s is not None:
                s.close()

    def _recv(self, s):
        while not self.stop_event.is_set() and self.active.is_set():
            try:
                data = s.recv(65536)
            except socket.timeout:
                continue
            if not data:
                raise ConnectionError("the service closed the connection")
            return data
        raise ConnectionError("stopped")

    @staticmethod
    def _frame(buffer):
        if len(buffer) < 2:
            return None
        opcode, length, at = buffer[0] & 0x0F, buffer[1] & 0x7F, 2
        if length == 126:
            if len(buffer) < 4:
                return None
            length, at = struct.unpack(">H", buffer[2:4])[0], 4
        elif length == 127:
            if len(buffer) < 10:
                return None
            length, at = struct.unpack(">Q", buffer[2:10])[0], 10
        if len(buffer) < at + length:
            return None
        return opcode, buffer[at:at + length], buffer[at + length:]

    def _message(self, payload):
        now = time.monotonic()
        self.messages += 1
        try:
            message = json.loads(payload)
        except ValueError:
            return
        if message.get("type") == "unit":
            self.events.setdefault(message["unit"].get("fixture"), now)

    def stop(self):
        self.stop_event.set()
        for s in self.sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for t in self.threads:
            t.join(timeout=5)

    def latencies(self, links):
        """Seconds from each unit's record line to its message, by fixture."""
        return [self.events[k] - self.written[link] for k, link in enumerate(links, 1)
                if k in self.events and link in self.written]


def served(place, image, timeout, with_clients):
    """A station run of station.several with the service; the Watch (or
    Clients) it ran with in run.watch."""
    name = "served" if with_clients else "quiet"
    record = place.file(name + ".records.jsonl")
    made = {}

    def clients(tool, log_path):
        w = (Clients(tool, record, station.READERS, log_path) if with_clients
             else Watch(tool, record, station.READERS))
        made["watch"] = w
        return w.start()

    # Ended by one SIGINT, as an operator's Ctrl+C, once no download is in
    # flight: exit 0.
    run = station.several(place, image, timeout, name=name, extra=service_args(record), clients=clients,
                          probed=True)
    run.watch = made.get("watch")
    run.links = [place.file(f"{name}{k}.port") for k in range(1, station.READERS + 1)]
    if with_clients and run.watch is not None:
        w = run.watch
        if w.port is None:
            run.failures.append("the service's start line never came")
        if w.ws_problem:
            run.failures.append(f"event stream: {w.ws_problem}")
        if w.read_errors or w.scrape_errors:
            run.failures.append(f"{w.read_errors} reads and {w.scrape_errors} scrapes failed")
    return run


def figures(run):
    """(latencies in s, median, max) of a served run with clients."""
    lat = sorted(run.watch.latencies(run.links))
    if not lat:
        return lat, None, None
    return lat, statistics.median(lat), lat[-1]
