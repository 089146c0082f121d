"""One headless download against its own reader-sim, measured and checked.

The tool is timed from spawn to exit; its CPU (user + sys, every thread) and
peak RSS come from os.wait4. The reader-sim gets a fresh link per run and is
stopped (SIGTERM, then SIGKILL after 5 s) on every path; what it saw comes
from the one JSON line of its --stats file, written as it stops. Every
process started is also written to WORK/pids, so that run.sh can stop what a
killed bench left behind.
"""
import json
import os
import pty
import re
import signal
import subprocess
import sys
import threading
import time
import tty
from dataclasses import dataclass

import wire

BAUD = 19200
MIB = 1024 * 1024


class Processes:
    def __init__(self, work):
        self.pidfile = os.path.join(work, "pids")
        self.live = []

    def start(self, args, **kw):
        p = subprocess.Popen(args, **kw)
        self.live.append(p)
        with open(self.pidfile, "a") as f:
            f.write(f"{p.pid}\n")
        return p

    def stop(self, p):
        if p.returncode is None and p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        if p in self.live:
            self.live.remove(p)
        return p.returncode

    def stop_all(self):
        for p in list(self.live):
            self.stop(p)


@dataclass(frozen=True)
class Place:
    """Where the runs happen: the register of started processes, the
    directory holding ravezo1r and reader-sim, and the scratch directory."""
    procs: Processes
    bindir: str
    work: str

    def exe(self, name):
        return os.path.join(self.bindir, name)

    def file(self, name):
        return os.path.join(self.work, name)


@dataclass(frozen=True)
class RunPlan:
    """One headless download. name: its files' stem in the scratch
    directory; line_rate: reader-sim emulates the BAUD line; traced: the tool
    writes --trace and the trace is checked; timeout: seconds before the tool
    is killed; cpus: a set of CPUs for both the tool and reader-sim, or None
    for the scheduler's free choice."""
    name: str
    image: bytes
    line_rate: bool = False
    traced: bool = False
    timeout: float = 60
    cpus: frozenset | None = None


class Run:
    def __init__(self, name):
        self.name = name
        self.failures = []      # any of these: the run failed outright
        self.wire = None        # wire.Wire when traced
        self.rc = None
        self.wall = self.cpu = self.rss_mib = None
        self.sim_late = None    # (writes, median, p99, worst) in us, at line rate
        self.cpus = None        # the CPUs tool and reader-sim were held to, if any


def wait_tool(p, timeout):
    """Waits for p, killing it after timeout s. Returns (rusage, exit time, killed)."""
    lock, state = threading.Lock(), {"exited": False, "killed": False}

    def watchdog():
        with lock:
            if not state["exited"]:
                state["killed"] = True
                p.kill()

    timer = threading.Timer(timeout, watchdog)
    timer.start()
    try:
        # Wait without reaping first, so the pid stays ours until the watchdog is off.
        os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT)
        end = time.monotonic()
        with lock:
            state["exited"] = True
    finally:
        timer.cancel()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    return usage, end, state["killed"]


def sim_stats(path, failures, who="reader-sim"):
    """The figures reader-sim wrote to its --stats file as it stopped, or None
    (with the reason in failures)."""
    try:
        with open(path, encoding="ascii") as f:
            return json.loads(f.read())
    except (OSError, ValueError) as error:
        failures.append(f"{who} wrote no stats: {error}")
        return None


def check_sim_blocks(failures, stats, image, who="reader-sim"):
    """reader-sim's own account: every block, of the right size, answered "^".
    An answer's characters are its bytes (U+0000 .. U+00FF)."""
    sizes = [f.written for f in wire.expected_frames(len(image)) if f.name.startswith("block")]
    got = [(b["index"], b["size"], b["answer"].encode("latin-1")) for b in stats["blocks"]]
    if got != [(k, size, b"^") for k, size in enumerate(sizes)]:
        wrong = next((g for g, want in zip(got, enumerate(sizes)) if g != (*want, b"^")), None)
        failures.append(f"{who} did not answer the {len(sizes)} blocks \"^\" once each, in order "
                        f"(it saw {len(got)}" + (f"; first amiss: {wrong})" if wrong else ")"))


def on_cpus(cpus):
    """preexec_fn that holds the child (and what it starts) to the CPUs, or None."""
    return None if cpus is None else (lambda: os.sched_setaffinity(0, cpus))


def download(place, plan):
    """Runs plan (a RunPlan) at place (a Place); returns its Run."""
    procs, name, image, cpus = place.procs, plan.name, plan.image, plan.cpus
    run = Run(name)
    run.cpus = cpus
    path = lambda suffix: place.file(name + suffix)
    with open(path(".bin"), "wb") as f:
        f.write(image)
    link, trace, stats_file = path(".port"), path(".trace"), path(".sim.json")
    sim_args = [place.exe("reader-sim"), "--link", link, "--stats", stats_file]
    if plan.line_rate:
        sim_args += ["--line-rate", "--baud", str(BAUD)]
    with open(path(".sim.log"), "w") as sim_log:
        sim = procs.start(sim_args, stdout=sim_log, stderr=subprocess.STDOUT,
                          preexec_fn=on_cpus(cpus))
    try:
        deadline = time.monotonic() + 10
        while not os.path.exists(link) and sim.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        if not os.path.exists(link):
            run.failures.append("reader-sim made no link")
            return run
        args = [place.exe("ravezo1r"), "--port", "COM4", "--file", path(".bin")]
        if plan.traced:
            args += ["--trace", trace]
        env = dict(os.environ, RAVEZO1R_COM4=link)
        with open(path(".tool.log"), "w") as log:
            start = time.monotonic()
            tool = procs.start(args, stdout=log, stderr=subprocess.STDOUT, env=env,
                               preexec_fn=on_cpus(cpus))
            usage, end, killed = wait_tool(tool, plan.timeout)
        procs.live.remove(tool)
        run.rc, run.wall = tool.returncode, end - start
        run.cpu = usage.ru_utime + usage.ru_stime
        run.rss_mib = usage.ru_maxrss * 1024 / MIB      # Linux gives KiB
        if killed:
            run.failures.append(f"tool still running after {plan.timeout:.0f} s, killed")
    finally:
        procs.stop(sim)

    with open(path(".tool.log"), encoding="utf-8", errors="replace") as f:
        tool_out = f.read()
    with open(path(".sim.log"), encoding="utf-8", errors="replace") as f:
        sim_out = f.read()
    if run.rc != 0:
        run.failures.append(f"tool exit code {run.rc}")
    if not re.search(r"^\[ *[\d.]+\] ok   Download Complete$", tool_out, re.M):
        run.failures.append('no blue "Download Complete"')
    if (stats := sim_stats(stats_file, run.failures)) is not None:
        if (stats["line_rate"], stats["baud"]) != (plan.line_rate, BAUD):
            run.failures.append(f"reader-sim served line rate {stats['line_rate']} at {stats['baud']} baud")
        if plan.line_rate:
            run.sim_late = tuple(stats[k] for k in ("writes", "median_us", "p99_us", "worst_us"))
        check_sim_blocks(run.failures, stats, image)
    if os.path.lexists(link):
        run.failures.append("reader-sim left its link behind")
    if plan.traced:
        if os.path.exists(trace):
            run.wire = wire.check(trace, image)
            run.failures += [f"trace: {e}" for e in run.wire.errors]
            os.remove(trace)
        else:
            run.failures.append("no trace written")
    if run.failures:
        sys.stderr.write(f"--- {name} failed: {'; '.join(run.failures)}\n"
                         f"--- tool output (tail) ---\n{tool_out[-3000:]}\n"
                         f"--- reader-sim output (tail) ---\n{sim_out[-2000:]}\n")
    return run


def pty_round_trip(gap, count, cpus=None):
    """Times for one byte to go to another process over a pty and back, the
    sender idle gap s before each, sorted: what the platform's wake-ups cost a
    stop-and-wait exchange, with no tool or reader-sim involved. cpus: None,
    or (sender's CPU, echo's CPU)."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    pid = os.fork()
    if pid == 0:                       # the echo: until EOF, EIO or "q"
        try:
            os.close(master)
            if cpus is not None:
                os.sched_setaffinity(0, {cpus[1]})
            while (b := os.read(slave, 1)) not in (b"", b"q"):
                os.write(slave, b)
        finally:
            os._exit(0)
    os.close(slave)
    mine = os.sched_getaffinity(0)
    try:
        if cpus is not None:
            os.sched_setaffinity(0, {cpus[0]})
        times = []
        for _ in range(count):
            if gap:
                time.sleep(gap)
            start = time.monotonic()
            os.write(master, b"x")
            if os.read(master, 1) != b"x":
                raise RuntimeError("pty echo lost a byte")
            times.append(time.monotonic() - start)
        return sorted(times)
    finally:
        os.sched_setaffinity(0, mine)
        os.close(master)
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(pid, 0)
