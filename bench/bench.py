#!/usr/bin/env python3
"""Download benchmark: the headless tool against reader-sim, one table.

Runs, one after the other, each with its own reader-sim (runs.py):
  instant, traced     x3  262144-byte image (random, fixed seed), no line emulation
  instant, untraced   x3  the same without --trace, for the tool's CPU alone
  one block, untraced x3  a 256-byte image, for the fixed cost of a run
  line, one CPU       x1  the 262144-byte image on an emulated 19200-baud line,
                          the tool and reader-sim held to one CPU (the goals)
  line, free-running  x1  the same where the scheduler puts them (for comparison)
  several readers     x1  16 reader-sims at line rate and one ravezo1r with 16
                          --port, the 262144-byte image each, all at once,
                          and one lone download of that image (station.py)
  the line's floor    x1  16 wire-replays making the lone download's writes
                          and reads against 16 reader-sims, for the steady
                          part only (station.py)
  units swapped       x1  4 fixtures whose reader-sims swap their units after
                          a silent gap, and one station of fixtures swapping
                          after gaps of different lengths (swaps.py)
  network service     x2  the 16 against one ravezo1r --station --listen, without
                          clients and with a reader, an event stream, a scrape
                          a second and a stuck client (service.py)
  station window      x1  the same 16 against one ravezo1r --station --window
                          on Xvfb, its 16 tiles drawn while they download
                          (window.py; needs Xvfb and xdotool)
and, for scale, pty round trips between two Python processes.
Instant figures are medians of their three runs (range shown), as the machine
may be busy. Step times come from the tool's --trace, read and checked byte
by byte in wire.py. What each figure is is printed under the table, and
every goal, from GOALS below, with its reason.
"""
import argparse
import os
import random
import signal
import statistics
import sys
from dataclasses import dataclass

import runs
import station
import database
import service
import swaps
import window
import wire


@dataclass(frozen=True)
class Goal:
    value: float
    unit: str           # printed after the value ("" for a ratio)
    at_most: bool       # True: the figure may reach the value; False: it must stay below
    reason: str
    scale: float = 1    # the figure judged is in value units x scale (seconds for "us")

    def limit(self):
        return f"{'<=' if self.at_most else '<'} {self.value:g}" + (f" {self.unit}" if self.unit else "")

    def met(self, figure):
        bound = self.value * self.scale
        return figure <= bound if self.at_most else figure < bound


# Every goal a row is judged against; the rows name them.
GOALS = {
    "instant step": Goal(0.3, "s", False,
                         "the programming step with no line to wait on: what the tool and the "
                         "pty add to a download, alone"),
    "block cpu": Goal(150, "us", True,
                      "the tool's own CPU for one more 256-byte block, start-up left out: "
                      "a download costs a few per cent of one core", scale=1e-6),
    "memory": Goal(64, "MiB", False,
                   "peak resident memory of one tool process: a bench PC runs one per port"),
    "line ratio": Goal(1.005, "", True,
                       "at 19200 baud the line is the limit: the tool may add only a sliver "
                       "to the bytes' own line time"),
    "tool cpu": Goal(2, "% of a core", True,
                     "a download waits on the line, blocking between events rather than spinning"),
    "station ratio": Goal(1.005, "", True,
                          "sixteen readers at once: no port's programming step slower than a lone "
                          "download's by more than a sliver"),
    "station cpu": Goal(2, "x the line's floor", True,
                        "the supervisor and all sixteen ports' processes together, over the steady "
                        "part of their downloads at line rate, against the line's floor measured in "
                        "the same run: what the tool adds may be at most what the writes and "
                        "wake-ups themselves cost"),
    "swap throughput": Goal(5, "% below the most", True,
                            "four fixtures whose units are swapped after a fixed gap: the station adds "
                            "almost nothing to the readers' own download time and the gap"),
    "arrival to boot loader": Goal(0.3, "s", True,
                                   "a unit put in a fixture is in its boot loader a moment later, whether it "
                                   "came back by falling silent or with its device: the operator never waits"),
    "shortest swap": Goal(0.7, "s", True,
                          "a swap with the adapter left in (the reader silent, then the next one): every swap "
                          "of 0.7 s or more is seen, none mistaken for a missed answer"),
    "service ratio": Goal(1.005, "", True,
                          "sixteen readers while the service has its clients (fixtures read ten times a "
                          "second, an event stream, a scrape a second, a stuck client): no programming "
                          "step slower than a lone download's by more than a sliver"),
    "service cpu": Goal(0.5, "% of a core", True,
                        "what those clients add to the station's CPU over the steady part of the "
                        "downloads: windows with them against windows without them in the same run"),
    "record to event": Goal(250, "ms", True,
                            "a unit's result on the event stream once its record line is written",
                            scale=1e-3),
    "database ratio": Goal(1.005, "", True,
                           "sixteen readers whose records go to a database, up or stopped for the middle "
                           "third: no programming step slower than a lone download's by more than a sliver"),
    "record to row": Goal(1000, "ms", True,
                          "a unit's row visible in the database once its record line is written, "
                          "the database up", scale=1e-3),
    "window cpu": Goal(3, "% of a core", True,
                       "the station window's process (supervisor, notifiers, sixteen tiles drawn) "
                       "while sixteen downloads run: a bench PC does other work"),
    "window memory": Goal(80, "MiB", True,
                          "resident memory of the station window's process with sixteen tiles"),
}

SEED = 0x7A71C
IMAGE_SIZE = 262144
REPEAT = 3
BAUD = runs.BAUD
BITS_PER_BYTE = 10
PAUSES_S = 2 * 1.000        # the two fixed 1000 ms pauses of one download


def line_seconds(nbytes):
    return nbytes * BITS_PER_BYTE / BAUD


def step_figures(w):
    """Programming step: program request written .. the final block's "^" read."""
    prg, blocks = w.frame("program"), w.blocks()
    prev = [prg] + blocks[:-1]
    turn = [b.first_write - a.answered for a, b in zip(prev, blocks)]
    n = len(blocks)
    return dict(
        wall=blocks[-1].answered - prg.first_write,
        moved=prg.written + len(prg.answer) + sum(b.written + len(b.answer) for b in blocks),
        payload=sum(b.written - 3 for b in blocks), blocks=n,
        turn=sum(turn) / n, turn_med=statistics.median(turn),
        turn_max=max(turn), turn_max_at=turn.index(max(turn)),
        inside=sum(b.last_write - b.first_write for b in blocks) / n,
        reader=sum(b.answered - b.last_write for b in blocks) / n,
        writes=sum(b.writes for b in blocks) / n)


def whole_figures(w):
    """First "m" written .. application-mode request written."""
    first, app = w.frames[0], w.frames[-1]
    return dict(
        wall=app.first_write - first.first_write,
        # That request's own bytes are still on the line at its write stamp.
        moved=w.out_bytes + w.in_bytes - app.written,
        pauses=[w.frame("erase").first_write - w.frame("probe", 1).answered,
                app.first_write - w.frame("probe", 2).answered])


class Table:
    def __init__(self):
        self.rows, self.missed = [], 0

    def section(self, title):
        self.rows.append((title, None, None, None))

    def add(self, figure, measured, limit="", ok=None):
        self.missed += ok is False
        self.rows.append((figure, measured, limit, "" if ok is None else ("PASS" if ok else "FAIL")))

    def judge(self, figure, measured, goal, value):
        """A row judged against GOALS[goal]; value in the goal's unit x scale."""
        self.add(figure, measured, GOALS[goal].limit(), GOALS[goal].met(value))

    def print(self):
        body = [r for r in self.rows if r[1] is not None]
        w = [max(len(r[i]) for r in body) for i in range(3)]
        rule = "-" * (sum(w) + 12)
        print(f"{'figure':<{w[0]}}  {'measured':>{w[1]}}  {'limit':<{w[2]}}  result")
        for figure, measured, limit, result in self.rows:
            if measured is None:
                print(f"{rule}\n{figure}")
            else:
                print(f"{figure:<{w[0]}}  {measured:>{w[1]}}  {limit:<{w[2]}}  {result}".rstrip())
        print(rule)


def spread(values, scale, unit, digits=0):
    m = statistics.median(values)
    return m, f"{m * scale:.{digits}f} {unit} ({min(values) * scale:.{digits}f}-" \
              f"{max(values) * scale:.{digits}f})"


def outcome(t, label, group):
    bad = [f"{r.name}: {f}" for r in group for f in r.failures]
    t.add(label, "ok" if not bad else "; ".join(bad), "all", not bad)
    return not bad


def trace_counts(t, w, size):
    frames = wire.expected_frames(size)
    out, inn = sum(f.written for f in frames), sum(len(f.answer) for f in frames)
    t.add("trace bytes out / in (expected)", f"{w.out_bytes} / {w.in_bytes} ({out} / {inn})",
          "equal", (w.out_bytes, w.in_bytes) == (out, inn))


def turn_rows(t, s):
    """The tool's share of a block, from step_figures."""
    t.add("    tool: ack read -> block's first write", f"{s['turn'] * 1e6:.0f} us "
          f"(median {s['turn_med'] * 1e6:.0f})")
    t.add("    tool: block's first -> last write", f"{s['inside'] * 1e6:.0f} us "
          f"({s['writes']:.2f} writes)")


def instant_rows(t, traced, untraced, one):
    t.section(f"instant pseudo-terminal, {IMAGE_SIZE}-byte image, median of {REPEAT} (min-max)")
    if not outcome(t, "exit 0, Download Complete, trace & payload", traced + untraced + one):
        return
    steps = [step_figures(r.wire) for r in traced]
    walls = [s["wall"] for s in steps]
    mid = steps[walls.index(sorted(walls)[len(walls) // 2])]
    trace_counts(t, traced[0].wire, IMAGE_SIZE)
    wall, text = spread(walls, 1, "s", 3)
    t.judge("programming step wall time", text, "instant step", wall)
    n = mid["blocks"]
    t.add("  wall per block (median run)", f"{mid['wall'] / n * 1e6:.0f} us")
    turn_rows(t, mid)
    t.add("    reader-sim, pty, wake-ups: last write -> ack", f"{mid['reader'] * 1e6:.0f} us")
    t.add("    tool: worst ack read -> block write",
          f"{mid['turn_max'] * 1e6:.0f} us (block {mid['turn_max_at']})")
    own, text = spread([r.cpu / n for r in traced], 1e6, "us")
    # Start-up and the trace's own formatting are in this one; the goal is
    # judged on the marginal figure below.
    t.add(f"  CPU, traced, whole process / {n}", text)
    fixed = statistics.median(r.cpu for r in one)
    plain = statistics.median(r.cpu for r in untraced)
    own, text = spread([(r.cpu - fixed) / (n - 1) for r in untraced], 1e6, "us")
    t.judge(f"own time/block: CPU untraced, less a 1-block run, / {n - 1}", text, "block cpu", own)
    t.add("  fixed cost: CPU of a 1-block run, untraced", f"{fixed * 1e3:.1f} ms")
    traced_cpu = statistics.median(r.cpu for r in traced)
    t.add("  trace writing: CPU traced - untraced, per block",
          f"{(traced_cpu - plain) / n * 1e6:.0f} us")
    rss = max(r.rss_mib for r in traced + untraced)
    t.judge("peak resident memory (largest run)", f"{rss:.1f} MiB", "memory", rss)


def pick(times, share):
    return times[min(len(times) - 1, int(len(times) * share))]


def line_rows(t, pinned, free, wake):
    t.section(f"emulated {BAUD}-baud line, {BITS_PER_BYTE} bits a byte, {IMAGE_SIZE}-byte image, "
              f"tool and reader-sim on CPU {next(iter(pinned.cpus))}" if pinned else
              f"emulated {BAUD}-baud line")
    if pinned is None:
        t.add("line-rate runs", "skipped (--no-line)")
        return
    if not outcome(t, "exit 0, Download Complete, trace & payload", [pinned]):
        return
    trace_counts(t, pinned.wire, IMAGE_SIZE)
    s = step_figures(pinned.wire)
    lt = line_seconds(s["moved"])
    ratio = s["wall"] / lt
    t.judge("programming step wall / its line time", f"{ratio:.4f} ({s['wall']:.3f} / {lt:.3f} s)",
            "line ratio", ratio)
    rate = s["payload"] / s["wall"]
    share = rate / (BAUD / BITS_PER_BYTE) * 100
    # The same goal as the ratio above, seen as payload: the protocol's ceiling / that ratio.
    most = GOALS["line ratio"].value
    floor = s["payload"] / s["moved"] * 100 / most
    t.add("payload rate / line byte rate (1920 B/s)", f"{share:.2f} % ({rate:.1f} B/s)",
          f">= {floor:.2f} % (ceiling / {most:g})", share >= floor)
    excess = (s["wall"] - lt) / s["blocks"]
    t.add("  excess over line time, per block", f"{excess * 1e6:.0f} us")
    turn_rows(t, s)
    t.add("    the rest: reader-sim, pty, wake-ups", f"{(excess - s['turn']) * 1e6:.0f} us")
    if pinned.sim_late:
        writes, median, p99, worst = pinned.sim_late
        t.add("      reader-sim: writes late against the line", f"median {median} us, 99 % <= {p99} us, "
              f"worst {worst} us ({writes} writes)")
    t.add("    tool: worst ack read -> block write",
          f"{s['turn_max'] * 1e6:.0f} us (block {s['turn_max_at']})")
    h = whole_figures(pinned.wire)
    hl = line_seconds(h["moved"]) + PAUSES_S
    t.add("whole run wall / (line time + 2 x 1000 ms)",
          f"{h['wall'] / hl:.4f} ({h['wall']:.3f} / {hl:.3f} s)", "(no goal)")
    t.add("  the two fixed pauses, measured",
          " + ".join(f"{p * 1e3:.1f}" for p in h["pauses"]) + " ms")
    t.add("  tool process wall, spawn -> exit", f"{pinned.wall:.3f} s")
    share = pinned.cpu / pinned.wall * 100
    t.judge("tool CPU / wall, whole process", f"{share:.2f} % ({pinned.cpu:.2f} / {pinned.wall:.1f} s)",
            "tool cpu", share)
    t.judge("peak resident memory", f"{pinned.rss_mib:.1f} MiB", "memory", pinned.rss_mib)

    t.section("the same, tool and reader-sim where the scheduler puts them (for comparison)")
    if free is None:
        t.add("free-running line-rate run", "skipped (one CPU)")
    elif outcome(t, "exit 0, Download Complete, trace & payload", [free]):
        f = step_figures(free.wire)
        flt = line_seconds(f["moved"])
        t.add("programming step wall / its line time",
              f"{f['wall'] / flt:.4f} ({f['wall']:.3f} / {flt:.3f} s)", "(no goal)")
        t.add("  excess over line time, per block", f"{(f['wall'] - flt) / f['blocks'] * 1e6:.0f} us")
        turn_rows(t, f)
        t.add("tool CPU / wall, whole process", f"{free.cpu / free.wall * 100:.2f} %", "(no goal)")

    t.section("platform: one byte over a pty to another process and back (two Python processes)")
    hot, same, across = wake
    t.add("  back to back (median)", f"{statistics.median(hot) * 1e6:.0f} us")
    for label, times in (("after 135 ms idle, both on one CPU", same),
                         ("after 135 ms idle, on two CPUs", across)):
        if times:
            t.add(f"  {label}: median / 90 % / worst", f"{statistics.median(times) * 1e6:.0f} / "
                  f"{pick(times, 0.9) * 1e6:.0f} / {times[-1] * 1e6:.0f} us")


def station_rows(t, lone, several, floor):
    t.section(f"{station.READERS} readers at once, emulated {BAUD}-baud line, {station.IMAGE_SIZE}-byte "
              "image each, against one lone download")
    if several is None:
        t.add("several-readers runs", "skipped (--no-line)")
        return
    if not outcome(t, f"exit 0, Download Complete, trace & payload, lone and {station.READERS}", [lone, several]):
        return
    one = step_figures(lone.wire)["wall"]
    steps = [step_figures(w)["wall"] for w in several.wires]
    worst = max(steps)
    t.judge(f"slowest of {station.READERS} programming steps / the lone one",
            f"{worst / one:.4f} ({worst:.3f} / {one:.3f} s)", "station ratio", worst / one)
    t.add(f"  the {station.READERS} steps: fastest / median / slowest",
          f"{min(steps):.3f} / {statistics.median(steps):.3f} / {worst:.3f} s")
    floored = floor is not None and floor.steady_cpu
    if several.steady_cpu is None:
        t.add(f"tool CPU for all {station.READERS}, steady part", "not measured (a process ended in the window)")
    elif not floored:
        t.add(f"tool CPU for all {station.READERS}, steady part ({station.STEADY_S} s)",
              f"{several.steady_cpu:.2f} % ({several.steady_cpu / station.READERS:.3f} % a port); "
              "no floor to judge it against")
    else:
        t.judge(f"tool CPU for all {station.READERS}, steady part ({station.STEADY_S} s) / the line's floor",
                f"{several.steady_cpu / floor.steady_cpu:.2f} x ({several.steady_cpu:.2f} % / "
                f"{floor.steady_cpu:.2f} %; {several.steady_cpu / station.READERS:.3f} % a port)",
                "station cpu", several.steady_cpu / floor.steady_cpu)
    if floor is None or floor.steady_cpu is None:
        t.add(f"  the line's floor for {station.READERS}", "not measured" + (f": {floor.failures[0]}" if floor else ""))
    else:
        t.add(f"  the line's floor for {station.READERS}: their writes and reads alone",
              f"{floor.steady_cpu:.2f} % ({floor.steady_cpu / station.READERS:.3f} % a port)")
    share = several.cpu / several.wall * 100
    t.add("  the whole run, start-up included", f"{share:.2f} % ({several.cpu:.2f} / {several.wall:.1f} s)")
    t.add("  lone download's CPU / wall, for scale", f"{lone.cpu / lone.wall * 100:.2f} %")
    if several.pss_mib is not None:
        supervisor, ports = several.pss_mib
        known = sorted(p for p in ports if p is not None)
        if supervisor is not None and known:
            t.add("proportional set size: supervisor / a port's (median, largest)",
                  f"{supervisor:.1f} / {known[len(known) // 2]:.1f}, {known[-1]:.1f} MiB")
    t.judge(f"peak resident memory, largest process of the {station.READERS}", f"{several.rss_mib:.1f} MiB",
            "memory", several.rss_mib)


NOTES = """\
How the figures are taken:
- Step times are the tool's own --trace stamps (microseconds, taken right
  after each write() and read()). The programming step runs from the write of
  the program request to the read of the "^" answering the final block; its
  line time is the bytes it moved (request 10 + 1, each block 2 + n + 1 out
  and 1 in) x 10 / 19200 s.
- The whole run runs from the first "m" written to the application-mode
  request written; its line time is every byte of the trace except that
  request's own 6 (still on the line at its stamp), plus the two pauses.
- CPU is user + sys of the ravezo1r process over its whole life, all threads
  (Qt start-up, file load and the 2 s "Continue?" delay included), from
  os.wait4. "Own time per block" is that CPU divided by the blocks: first as
  is, with --trace on; then without --trace and less the CPU of a 1-block
  run (what any run costs), divided by the 1023 extra blocks.
- Peak resident memory is ru_maxrss of the same rusage.
- At line rate each block costs its line time plus one stop-and-wait turn:
  reader-sim's answer leaving (it wakes early and waits out the rest on the
  clock; its own lateness record is shown), the tool waking to read, the
  tool's turnaround (from the trace) and reader-sim waking to read. The pty
  round trips of two plain Python processes, after the same idle time, show
  what the platform's wake-ups alone cost.
- The goals are judged on the run with the tool and reader-sim held to one
  CPU. The simulated reader is a second process where a real reader is a
  device: on a virtual machine, waking a process on another, idle virtual
  CPU can take milliseconds now and then (the round trips "on two CPUs"
  show it), which is the platform's cost, not the tool's. The free-running
  run is measured and shown all the same.
- Several readers: the programming step of each port comes from its own
  trace (--trace FILE writes FILE.n for port n); CPU and peak resident
  memory of the station are os.wait4 on the supervisor, which includes the
  port processes it waited for (CPU summed, memory the largest of them).
- The line's floor: wire-replay (bench/WireReplay.cpp) makes the lone
  download's writes, one write() each as the tool does, and waits for each
  answer with poll() and read(), with no event loop, drain wait or hang-up
  check; sixteen of them against sixteen reader-sims, CPU over the same
  steady part. It is what the writes and wake-ups of sixteen downloads cost
  on this machine (the pseudo-terminal's own work included), below which a
  tool making the same writes cannot go; the station's figure less the
  floor is what the tool adds, and the station's CPU goal is the ratio of
  the two, both from the same run.
- A run counts only if the tool exits 0 with a blue "Download Complete",
  reader-sim's --stats file shows every block answered "^", and (when
  traced) the trace holds exactly the frames of one download, answered in
  order, with the image as the blocks' payload."""


def window_rows(t, run):
    t.section(f"the station window, {window.READERS} tiles on {window.SCREEN[0]} x {window.SCREEN[1]} (Xvfb), "
              f"{window.READERS} downloads at line rate")
    if run is None:
        t.add("station window run", "skipped (--no-line)")
        return
    if run.skipped:
        t.add("station window run", f"skipped: {run.skipped}")
        return
    if not outcome(t, f"{window.READERS} ports programming, interrupted by SIGTERM, summary", [run]):
        return
    t.judge(f"window process CPU, steady part ({window.STEADY_S} s)", f"{run.cpu:.2f} %", "window cpu", run.cpu)
    t.add(f"  with its {window.READERS} ports' processes", f"{run.tree_cpu:.2f} %")
    t.judge("window process resident memory (VmRSS)", f"{run.rss_mib:.1f} MiB", "window memory", run.rss_mib)
    t.add("  its peak (VmHWM) / proportional set size", f"{run.hwm_mib:.1f} / {run.pss_mib:.1f} MiB")


def swap_rows(t, fast, short):
    t.section(f"units swapped at {swaps.FIXTURES} fixtures, {swaps.IMAGE_SIZE}-byte image at line rate, "
              f"{swaps.UNITS} units each after {swaps.GAP_S:g} s silent")
    if fast is None:
        t.add("swap runs", "skipped")
        return
    if not outcome(t, "every unit flashed and recorded", [fast]):
        return
    measured, most, arrivals = swaps.figures(fast)
    if most > 0:
        shortfall = (1 - measured / most) * 100
        t.judge("units per hour / the most the readers allow", f"{measured:.1f} / {most:.1f} ({shortfall:.1f} % below)",
                "swap throughput", shortfall)
    if arrivals:
        arrivals.sort()
        t.judge("a unit's arrival to its boot loader request: median / worst",
                f"{statistics.median(arrivals) * 1000:.0f} / {arrivals[-1] * 1000:.0f} ms", "arrival to boot loader",
                arrivals[-1])
    if short is None:
        return
    rows = swaps.seen(short)
    whole = [gap for gap, silent, flashed, served in rows if silent and flashed >= swaps.SWAP_UNITS]
    t.judge("the shortest silent swap seen (every unit flashed)",
            f"{min(whole)} ms" if whole else "none", "shortest swap", min(whole) / 1000 if whole else 1e9)
    t.add("  units flashed after each gap",
          ", ".join(f"{gap} ms{'' if silent else ' unplugged'}: {flashed} of {swaps.SWAP_UNITS}"
                    for gap, silent, flashed, served in rows))


def service_rows(t, lone, quiet, busy):
    t.section(f"the network service, {station.READERS} readers at line rate, {station.IMAGE_SIZE}-byte image each: "
              "the station without clients and with them")
    if busy is None:
        t.add("service runs", "skipped")
        return
    if not outcome(t, f"exit 0, Download Complete, trace & payload, lone, quiet and served", [lone, quiet, busy]):
        return
    one = step_figures(lone.wire)["wall"]
    worst = max(step_figures(w)["wall"] for w in busy.wires)
    calm = max(step_figures(w)["wall"] for w in quiet.wires)
    t.judge(f"slowest of {station.READERS} programming steps with the clients / the lone one",
            f"{worst / one:.4f} ({worst:.3f} / {one:.3f} s)", "service ratio", worst / one)
    t.add("  without the clients / the lone one", f"{calm / one:.4f} ({calm:.3f} s)")
    added = busy.watch.added()
    if added is None:
        t.add("CPU the clients add, steady part", "not measured (a process ended in a window)")
    else:
        (tree, tree_se), (own, own_se), without = added
        t.judge(f"CPU the clients add, {service.PHASES} windows of {service.PHASE_S} s with them and without, same run",
                f"{tree:+.2f} ± {tree_se:.2f} % ({without:.2f} % without; the supervisor {own:+.2f} ± {own_se:.2f} %)",
                "service cpu", tree)
    if busy.steady_cpu is not None and quiet.steady_cpu is not None:
        t.add(f"  for scale: the station's CPU, steady part ({station.STEADY_S} s), served run / quiet run",
              f"{busy.steady_cpu:.2f} / {quiet.steady_cpu:.2f} %")
    lat, median, most = service.figures(busy)
    if median is None:
        t.add("record line to its event", "none measured")
    else:
        t.judge(f"record line to its event, {len(lat)} units: median / max",
                f"{median * 1000:.1f} / {most * 1000:.1f} ms", "record to event", most)
    w = busy.watch
    t.add("  the clients' answers: reads / scrapes / stuck connections closed by the service",
          f"{w.reads} / {w.scrapes} / {w.stuck_closed}")


def service_section(place, image, lone=None):
    small = image[:station.IMAGE_SIZE]
    small_line = line_seconds(sum(f.written + len(f.answer) for f in wire.expected_frames(station.IMAGE_SIZE)))
    print(f"  the network service: {station.READERS} readers without clients and with them"
          f"{'' if lone else ', and one lone'}, about {(2 if lone else 3) * (small_line + PAUSES_S + 8):.0f} s ...",
          flush=True)
    if lone is None:
        lone = runs.download(place, runs.RunPlan("servicelone", small, line_rate=True, traced=True,
                                                 timeout=small_line + 60))
    quiet = service.served(place, small, small_line + 120, with_clients=False)
    busy = service.served(place, small, small_line + 120, with_clients=True)
    return lone, quiet, busy


def database_rows(t, lone, up, paused):
    t.section(f"records to a database, {station.READERS} readers at line rate, {station.IMAGE_SIZE}-byte image each: "
              "the database up, then stopped for the middle third")
    if up is None:
        t.add("database runs", "skipped")
        return
    if not outcome(t, "exit 0, Download Complete, trace & payload, lone, up and paused", [lone, up, paused]):
        return
    one = step_figures(lone.wire)["wall"]
    for label, r in (("the database up", up), ("stopped for the middle third", paused)):
        worst = max(step_figures(w)["wall"] for w in r.wires)
        t.judge(f"slowest of {station.READERS} programming steps, {label} / the lone one",
                f"{worst / one:.4f} ({worst:.3f} / {one:.3f} s)", "database ratio", worst / one)
    for label, r, goal in (("up", up, "record to row"), ("after the stop", paused, None)):
        lat, median, most = database.figures(r)
        if median is None:
            t.add(f"record line to its row, {label}", "none measured")
        elif goal:
            t.judge(f"record line to its row, {label}, {len(lat)} units: median / max",
                    f"{median * 1000:.1f} / {most * 1000:.1f} ms", goal, most)
        else:
            t.add(f"record line to its row, {label}, {len(lat)} units: median / max",
                  f"{median * 1000:.1f} / {most * 1000:.1f} ms")


def database_section(place, image, lone=None):
    small = image[:station.IMAGE_SIZE]
    small_line = line_seconds(sum(f.written + len(f.answer) for f in wire.expected_frames(station.IMAGE_SIZE)))
    print(f"  records to a database: {station.READERS} readers with it up and stopped for a third"
          f"{'' if lone else ', and one lone'}, about {(2 if lone else 3) * (small_line + PAUSES_S + 8):.0f} s ...",
          flush=True)
    if lone is None:
        lone = runs.download(place, runs.RunPlan("dblone", small, line_rate=True, traced=True,
                                                 timeout=small_line + 60))
    server = database.Server()
    try:
        server.start()
        up = database.run(place, small, small_line + 120, server, small_line, paused=False)
        paused = database.run(place, small, small_line + 120, server, small_line, paused=True)
    finally:
        server.remove()
    return lone, up, paused


def swap_section(place, image):
    print(f"  units swapped at {swaps.FIXTURES} fixtures, about "
          f"{swaps.UNITS * (swaps.IMAGE_SIZE * 10 / BAUD + 3 + swaps.GAP_S) + 30:.0f} s ...", flush=True)
    fast = swaps.throughput(place, image)
    short = swaps.shortest(place, image)
    return fast, short


def station_section(place, image):
    """The lone download, the sixteen readers at once and the line's floor."""
    print(f"  {station.READERS} readers at once and one lone, {station.IMAGE_SIZE}-byte image, "
          f"about {2 * (line_seconds(station.IMAGE_SIZE) + PAUSES_S + 5):.0f} s ...", flush=True)
    small = image[:station.IMAGE_SIZE]
    small_line = line_seconds(sum(f.written + len(f.answer) for f in wire.expected_frames(station.IMAGE_SIZE)))
    lone = runs.download(place, runs.RunPlan("lone", small, line_rate=True, traced=True, timeout=small_line + 60))
    several = station.several(place, small, small_line + 120)
    floor = None
    if lone.wire is not None and not lone.failures:
        print(f"  the line's floor, {station.READERS} wire-replays, about "
              f"{station.STEADY_FROM_S + station.STEADY_S + 5} s ...", flush=True)
        floor = station.floor(place, lone.wire.chunks)
    return lone, several, floor


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", required=True, help="directory holding ravezo1r, reader-sim and wire-replay")
    ap.add_argument("--work", required=True, help="scratch directory (run.sh removes it)")
    ap.add_argument("--no-line", action="store_true", help="skip the line-rate runs")
    ap.add_argument("--pinned-only", action="store_true",
                    help="skip the free-running line-rate run (shown for comparison only)")
    ap.add_argument("--window-only", action="store_true", help="only the station window's run")
    ap.add_argument("--station-only", action="store_true",
                    help="only the sixteen readers, their lone download and the line's floor")
    ap.add_argument("--swaps-only", action="store_true", help="only the units swapped at four fixtures")
    ap.add_argument("--service-only", action="store_true",
                    help="only the network service's runs (sixteen readers with and without its clients)")
    ap.add_argument("--database-only", action="store_true",
                    help="only the database's runs (sixteen readers, the database up, then stopped for a third)")
    args = ap.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    image = random.Random(SEED).randbytes(IMAGE_SIZE)
    full = line_seconds(sum(f.written + len(f.answer) for f in wire.expected_frames(IMAGE_SIZE)))
    place = runs.Place(runs.Processes(args.work), args.bin, args.work)
    with open("/proc/loadavg") as f:
        load_before = f.read().split()[0]
    try:
        print(f"ravezo1r download benchmark: {IMAGE_SIZE}-byte image, seed {SEED:#x}, "
              f"{os.cpu_count()} CPUs, load {load_before}", flush=True)

        def series(label, name, data, traced):
            print(f"  {label} ...", flush=True)
            return [runs.download(place, runs.RunPlan(f"{name}{k}", data, traced=traced))
                    for k in range(REPEAT)]
        if args.window_only:
            print(f"  the station window, {window.READERS} tiles, about {window.STEADY_FROM_S + window.STEADY_S + 20} s ...",
                  flush=True)
            run = window.sixteen_tiles(place, image[:station.IMAGE_SIZE])
            t = Table()
            window_rows(t, run)
            t.print()
            return 1 if run.failures else 0
        pinned, free, wake, lone, several, floor, shown = None, None, None, None, None, None, None
        fast, short = None, None
        slone, quiet, busy = None, None, None
        dlone, up, paused = None, None, None
        if args.service_only:
            slone, quiet, busy = service_section(place, image)
            t = Table()
            service_rows(t, slone, quiet, busy)
            t.print()
            return 1 if slone.failures or quiet.failures or busy.failures else 0
        if args.database_only:
            dlone, up, paused = database_section(place, image)
            t = Table()
            database_rows(t, dlone, up, paused)
            t.print()
            return 1 if dlone.failures or up.failures or paused.failures else 0
        if args.swaps_only:
            fast, short = swap_section(place, image)
            t = Table()
            swap_rows(t, fast, short)
            t.print()
            return 1 if fast.failures or short.failures else 0
        if args.station_only:
            lone, several, floor = station_section(place, image)
            t = Table()
            station_rows(t, lone, several, floor)
            t.print()
            return 1 if lone.failures or several.failures or floor is None or floor.failures else 0
        traced = series(f"instant, traced, x{REPEAT}", "instant", image, True)
        untraced = series(f"instant, untraced, x{REPEAT}", "plain", image, False)
        one = series(f"one block, untraced, x{REPEAT}", "one", image[:wire.BLOCK], False)
        if not args.no_line:
            cpus = sorted(os.sched_getaffinity(0))
            # The last CPU: the first one usually takes more of the machine's interrupts.
            cpu, other = cpus[-1], (cpus[0] if len(cpus) > 1 else None)
            print("  pty round trips, for the platform's wake-up cost ...", flush=True)
            wake = (runs.pty_round_trip(0, 1000), runs.pty_round_trip(0.135, 40, (cpu, cpu)),
                    runs.pty_round_trip(0.135, 40, (cpu, other)) if other is not None else None)
            about = f"about {full + PAUSES_S + 3:.0f} s"
            print(f"  {BAUD}-baud line, tool and reader-sim on CPU {cpu}, {about} ...", flush=True)
            pinned = runs.download(place, runs.RunPlan("line1cpu", image, line_rate=True, traced=True,
                                                       timeout=full + 120, cpus=frozenset({cpu})))
            if other is not None and not args.pinned_only:
                print(f"  {BAUD}-baud line, free-running, {about} ...", flush=True)
                free = runs.download(place, runs.RunPlan("line", image, line_rate=True, traced=True,
                                                         timeout=full + 120))
            lone, several, floor = station_section(place, image)
            fast, short = swap_section(place, image)
            slone, quiet, busy = service_section(place, image, lone)
            dlone, up, paused = database_section(place, image, lone)
            small = image[:station.IMAGE_SIZE]
            print(f"  the station window, {window.READERS} tiles, about {window.STEADY_FROM_S + window.STEADY_S + 20} s ...",
                  flush=True)
            shown = window.sixteen_tiles(place, small)
    finally:
        place.procs.stop_all()
    with open("/proc/loadavg") as f:
        print(f"  load at the end {f.read().split()[0]}\n")

    t = Table()
    instant_rows(t, traced, untraced, one)
    line_rows(t, pinned, free, wake)
    station_rows(t, lone, several, floor)
    swap_rows(t, fast, short)
    service_rows(t, slone, quiet, busy)
    database_rows(t, dlone, up, paused)
    window_rows(t, shown)
    t.print()
    print(NOTES)
    print("\nGoals:")
    for name, goal in GOALS.items():
        print(f"- {name} {goal.limit()}: {goal.reason}")
    failed = sorted({r.name.rstrip("0123456789") for r in traced + untraced + one + [pinned, free, lone]
                     if r is not None and r.failures})
    if several is not None and several.failures:
        failed.append("station")
    if (fast is not None and fast.failures) or (short is not None and short.failures):
        failed.append("swaps")
    if any(r is not None and r.failures for r in (quiet, busy)):
        failed.append("service")
    if any(r is not None and r.failures for r in (up, paused)):
        failed.append("database")
    if shown is not None and shown.failures:
        failed.append("window")
    print(f"\n{t.missed} goal(s) missed; "
          + (f"failed outright: {', '.join(failed)}" if failed else "every run completed and verified"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
