"""Several readers at once: one ravezo1r --port ... x16 against sixteen
reader-sims at line rate, each flashing its own copy of one image, and one
lone download of the same image in the same bench run for comparison.

The supervisor is timed from spawn to exit; os.wait4 on it gives the CPU of
it and of every port's process (they are its waited-for children) and the
largest peak resident memory among them. The CPU of the steady part of the
downloads (start-up outside it) comes from /proc: the supervisor's and its
ports' utime + stime, read at two moments while every port is programming;
the proportional set size (PSS) of each is read at the second. Each port
writes its own trace (--trace FILE gives port n FILE.n), checked byte by
byte as the lone one, and each reader-sim's --stats file must show every
block answered "^".

The floor: sixteen wire-replays against sixteen reader-sims make the lone
download's writes and reads, and nothing else (no event loop, no drain
wait, no hang-up check), their CPU taken over the same steady part: what
the line's writes and wake-ups cost on this machine, below which no tool
that makes the same writes can go.
"""
import os
import subprocess
import sys
import threading
import time

import runs
import wire

READERS = 16
IMAGE_SIZE = 262144
# The steady part: from this long after the start (every port opened,
# loaded and programming) for STEADY_S.
STEADY_FROM_S = 15
STEADY_S = 90


class StationRun:
    def __init__(self):
        self.name = "station"
        self.failures = []
        self.wires = []          # wire.Wire per port, in --port order
        self.rc = self.wall = self.cpu = self.rss_mib = None
        self.steady_cpu = None   # per cent of a core, supervisor and ports
        self.pss_mib = None      # (supervisor, [each port's])


def _tree(pid):
    """pid and its children."""
    pids = [pid]
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    pids.append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    return pids


def _cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            return None  # one ended: the window is not steady
    return total / os.sysconf("SC_CLK_TCK")


def _pss_mib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


def _steady_share(pids, start):
    """Per cent of a core the pids took together over the steady part after
    start (a time.monotonic()); None when one of them ended meanwhile."""
    time.sleep(max(0, start + STEADY_FROM_S - time.monotonic()))
    first, t1 = _cpu_seconds(pids), time.monotonic()
    time.sleep(STEADY_S)
    second, t2 = _cpu_seconds(pids), time.monotonic()
    if first is None or second is None:
        return None
    return (second - first) / (t2 - t1) * 100


def _sample_steady(tool_pid, start, run):
    """CPU share and PSS over the steady part, in run.steady_cpu / run.pss_mib."""
    time.sleep(max(0, start + STEADY_FROM_S - time.monotonic()))
    pids = _tree(tool_pid)
    share = _steady_share(pids, start)
    if share is not None and len(pids) == READERS + 1:
        run.steady_cpu = share
        run.pss_mib = (_pss_mib(pids[0]), [_pss_mib(p) for p in pids[1:]])


def _start_sims(place, path, links, sims, logs):
    """READERS reader-sims at line rate; False when one made no link."""
    for k in range(1, READERS + 1):
        link = path(f"{k}.port")
        log = open(path(f"{k}.sim.log"), "w")
        logs.append(log)
        sims.append(place.procs.start([place.exe("reader-sim"), "--link", link, "--line-rate",
                                       "--baud", str(runs.BAUD), "--stats", path(f"{k}.sim.json")],
                                      stdout=log, stderr=subprocess.STDOUT))
        links.append(link)
    deadline = time.monotonic() + 10
    while not all(map(os.path.exists, links)) and time.monotonic() < deadline:
        time.sleep(0.02)
    return all(map(os.path.exists, links))


def _stop_sims(place, sims, logs):
    for sim in sims:
        place.procs.stop(sim)
    for log in logs:
        log.close()


def several(place, image, timeout, name="station", extra=(), clients=None, probed=False):
    """place: a runs.Place; timeout: seconds before the station is killed;
    name: the run's files' stem; extra: more of the station's arguments;
    clients: called with the tool's process and its log's path once the
    station runs, what it returns is stopped (its stop()) when the station
    has ended; probed: a station's traces, its units probed before and after
    their downloads."""
    procs = place.procs
    run = StationRun()
    run.name = name
    path = lambda suffix: place.file(name + suffix)
    with open(path(".bin"), "wb") as f:
        f.write(image)
    links, sims, logs = [], [], []
    try:
        if not _start_sims(place, path, links, sims, logs):
            run.failures.append("a reader-sim made no link")
            return run
        args = [place.exe("ravezo1r"), "--file", path(".bin"), "--trace", path(".trace")] + list(extra)
        for link in links:
            args += ["--port", link]
        with open(path(".tool.log"), "w") as log:
            start = time.monotonic()
            tool = procs.start(args, stdout=log, stderr=subprocess.STDOUT)
            sampler = threading.Thread(target=_sample_steady, args=(tool.pid, start, run), daemon=True)
            sampler.start()
            watching = clients(tool, path(".tool.log")) if clients else None
            try:
                usage, end, killed = runs.wait_tool(tool, timeout)
            finally:
                if watching:
                    watching.stop()
            sampler.join(timeout=1)
        procs.live.remove(tool)
        run.rc, run.wall = tool.returncode, end - start
        run.cpu = usage.ru_utime + usage.ru_stime
        run.rss_mib = usage.ru_maxrss * 1024 / runs.MIB
        if killed:
            run.failures.append(f"station still running after {timeout:.0f} s, killed")
    finally:
        _stop_sims(place, sims, logs)

    with open(path(".tool.log"), encoding="utf-8", errors="replace") as f:
        out = f.read()
    if run.rc != 0:
        run.failures.append(f"station exit code {run.rc}")
    for k, link in enumerate(links, 1):
        if f"[{link}] ok   Download Complete" not in out:
            run.failures.append(f'port {k}: no blue "Download Complete"')
        who = f"port {k}'s reader-sim"
        if (stats := runs.sim_stats(path(f"{k}.sim.json"), run.failures, who)) is not None:
            runs.check_sim_blocks(run.failures, stats, image, who)
        trace = path(f".trace.{k}")
        if not os.path.exists(trace):
            run.failures.append(f"port {k}: no trace written")
            continue
        w = wire.check(trace, image, station=probed)
        run.failures += [f"port {k} trace: {e}" for e in w.errors]
        run.wires.append(w)
        os.remove(trace)
    if run.failures:
        sys.stderr.write(f"--- {name} failed: {'; '.join(run.failures)}\n"
                         f"--- station output (tail) ---\n{out[-3000:]}\n")
    return run


class FloorRun:
    def __init__(self):
        self.name = "floor"
        self.failures = []
        self.steady_cpu = None   # per cent of a core, all sixteen replays


def floor(place, chunks):
    """chunks: the lone download's wire.Chunk list. Stopped after the steady part."""
    procs = place.procs
    run = FloorRun()
    path = lambda suffix: place.file("floor" + suffix)
    with open(path(".chunks"), "w") as f:
        for c in chunks:
            f.write(f"{'>' if c.out else '<'} {c.data.hex()}\n")
    links, sims, logs, replays = [], [], [], []
    try:
        if not _start_sims(place, path, links, sims, logs):
            run.failures.append("a reader-sim made no link")
            return run
        start = time.monotonic()
        for k, link in enumerate(links, 1):
            log = open(path(f"{k}.replay.log"), "w")
            logs.append(log)
            replays.append(procs.start([place.exe("wire-replay"), link, path(".chunks")],
                                       stdout=log, stderr=subprocess.STDOUT))
        share = _steady_share([r.pid for r in replays], start)
        ended = [k for k, r in enumerate(replays, 1) if r.poll() is not None]
        if ended or share is None:
            run.failures.append(f"wire-replay of port {ended[0] if ended else '?'} ended in the steady part")
        else:
            run.steady_cpu = share
    finally:
        for r in replays:
            procs.stop(r)
        _stop_sims(place, sims, logs)
    if run.failures:
        with open(path("1.replay.log"), errors="replace") as f:
            sys.stderr.write(f"--- floor failed: {'; '.join(run.failures)}\n{f.read()[-2000:]}\n")
    return run
