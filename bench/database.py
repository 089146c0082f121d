"""The station's records to a PostgreSQL database, at line rate.

A PostgreSQL server of the bench's own (initdb and pg_ctl of PostgreSQL 15
as the postgres user, a Unix socket in a folder of its own, nothing on the
network), and sixteen readers at line rate, each flashing one unit of the
256 KiB image, against one ravezo1r --station --record FILE --database
CONNINFO --no-verify, twice: once with the database up throughout, once
with it stopped for the middle third of the downloads' line time and
started again. Each run ends (SIGINT) once its sixteen records are in the
file (service.Watch), and the bench waits for them in the database.

Figures: the slowest programming step of each run against a lone
download's; each unit's time from its record line appearing in the file
(polled every 2 ms) to its row being visible in the database (one psql
session asked every 5 ms which ports have a row).
"""
import os
import pwd
import select
import shutil
import statistics
import subprocess
import tempfile
import threading
import time

import service
import station

PG_BIN = "/usr/lib/postgresql/15/bin/"
POLL_S = 0.005


class Server:
    """initdb, start, stop as the postgres user; trust on its socket alone."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="ravezo1r-bench-pg-")
        user = pwd.getpwnam("postgres")
        os.chown(self.folder, user.pw_uid, user.pw_gid)
        self.conninfo = f"host={self.folder} dbname=postgres user=postgres"
        self._as_postgres([PG_BIN + "initdb", "-D", self.folder + "/data", "-U", "postgres", "-E", "UTF8",
                           "--no-sync", "--auth-local=trust"])

    def _as_postgres(self, args):
        subprocess.run(["runuser", "-u", "postgres", "--"] + args, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start(self):
        self._as_postgres([PG_BIN + "pg_ctl", "-D", self.folder + "/data", "-l", self.folder + "/log", "-w",
                           "-o", f"-c listen_addresses='' -c unix_socket_directories={self.folder}", "start"])

    def stop(self):
        self._as_postgres([PG_BIN + "pg_ctl", "-D", self.folder + "/data", "-m", "fast", "-w", "stop"])

    def remove(self):
        try:
            self.stop()
        except subprocess.CalledProcessError:
            pass
        shutil.rmtree(self.folder, ignore_errors=True)


class Rows(service.Watch):
    """service.Watch, and when each port's row became visible in the
    database; stops the database for [pause_from, pause_to) seconds after
    the start when asked."""

    def __init__(self, tool, record, units, server, pause=None):
        super().__init__(tool, record, units)
        self.server, self.pause = server, pause
        self.seen = {}  # port -> time.monotonic() its row was seen
        self.t0 = time.monotonic()
        self.threads.append(threading.Thread(target=self._rows, daemon=True))
        if pause:
            self.threads.append(threading.Thread(target=self._pause, daemon=True))

    def _pause(self):
        time.sleep(max(0, self.t0 + self.pause[0] - time.monotonic()))
        self.server.stop()
        time.sleep(max(0, self.t0 + self.pause[1] - time.monotonic()))
        self.server.start()

    def _rows(self):
        sql = b"SELECT coalesce(string_agg(port, ','), '') FROM ravezo1r.unit_records;\n"
        psql = None
        while not self.stop_event.is_set() or len(self.seen) < len(self.written):
            if time.monotonic() > self.t0 + 600:
                break
            if psql is None or psql.poll() is not None:
                psql = subprocess.Popen(["psql", "-X", "-At", "-q", "-v", "ON_ERROR_STOP=0", self.server.conninfo],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            try:
                psql.stdin.write(sql)
                psql.stdin.flush()
                ready, _, _ = select.select([psql.stdout], [], [], 1.0)
                line = psql.stdout.readline().decode() if ready else ""
            except (BrokenPipeError, OSError):
                line = ""
                psql.kill()
                psql = None
            now = time.monotonic()
            for port in filter(None, line.strip().split(",")):
                self.seen.setdefault(port, now)
            time.sleep(POLL_S if line else 0.2)
        if psql is not None:
            psql.kill()

    def stop(self):
        self.stop_event.set()
        for t in self.threads:
            t.join(timeout=120)

    def latencies(self):
        return sorted(self.seen[p] - self.written[p] for p in self.written if p in self.seen)


def run(place, image, timeout, server, line_s, paused):
    name = "dbpaused" if paused else "db"
    record = place.file(name + ".records.jsonl")
    made = {}

    def rows(tool, _log):
        pause = (line_s / 3, 2 * line_s / 3) if paused else None
        made["rows"] = Rows(tool, record, station.READERS, server, pause)
        return made["rows"].start()

    r = station.several(place, image, timeout, name=name, clients=rows, probed=True,
                        extra=["--station", "--no-verify", "--record", record, "--database", server.conninfo])
    r.rows = made.get("rows")
    if r.rows is not None and len(r.rows.seen) < station.READERS:
        r.failures.append(f"{len(r.rows.seen)} of {station.READERS} rows reached the database")
    if paused:
        # The stop is to have been seen, and the database again.
        with open(place.file(name + ".tool.log"), encoding="utf-8", errors="replace") as f:
            log = f.read()
        for said in ("database away", "database reached again"):
            if said not in log:
                r.failures.append(f"the station never said {said!r}")
    return r


def figures(r):
    lat = r.rows.latencies() if r.rows is not None else []
    return (lat, statistics.median(lat), lat[-1]) if lat else (lat, None, None)
