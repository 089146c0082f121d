"""Units coming and going at a station, as an operator swaps them.

Throughput: four fixtures, each a reader-sim at line rate serving UNITS
units that leave by falling silent (the adapter stays in the fixture) for
GAP_S and are replaced; the station's units per hour against the most the
readers allow, 3600 / (a unit's download time as reader-sim measures it,
boot loader request to application mode, + the gap), times four; and each
unit's way from its arrival to its boot loader request.

The shortest swap: one station of fixtures whose reader-sims swap their
units after silent gaps of different lengths (and one after an unplugged
gap): the shortest gap after which every unit was flashed.
"""
import os
import signal
import statistics
import subprocess
import time

import runs

FIXTURES = 4
UNITS = 6
GAP_S = 1.0
IMAGE_SIZE = 16384
# The gaps tried for the shortest swap seen, silent; and one unplugged.
SWAP_GAPS_MS = (300, 400, 500, 600, 700)
UNPLUGGED_GAP_MS = 200
SWAP_UNITS = 3
SWAP_IMAGE_SIZE = 1024


class SwapRun:
    def __init__(self, name):
        self.name = name
        self.failures = []
        self.units = []      # per fixture: reader-sim's units (arrived, boot_loader, completed)
        self.wall = 0.0


def _station(place, name, image, sims_args, units_each, timeout, until_done=True):
    """A station over reader-sims started with sims_args[k]; runs until every
    reader-sim has completed units_each units (until_done) or the timeout has
    passed, then SIGINT."""
    run = SwapRun(name)
    path = lambda suffix: place.file(name + suffix)
    with open(path(".bin"), "wb") as f:
        f.write(image)
    sims, logs, links = [], [], []
    try:
        for k, extra in enumerate(sims_args, 1):
            link = path(f"{k}.port")
            log = open(path(f"{k}.sim.log"), "w")
            logs.append(log)
            sims.append(place.procs.start([place.exe("reader-sim"), "--link", link, "--stats", path(f"{k}.sim.json"),
                                           "--units", str(units_each)] + extra,
                                          stdout=log, stderr=subprocess.STDOUT))
            links.append(link)
        deadline = time.monotonic() + 10
        while not all(map(os.path.exists, links)) and time.monotonic() < deadline:
            time.sleep(0.02)
        args = [place.exe("ravezo1r"), "--station", "--no-verify", "--file", path(".bin"), "--record", path(".jsonl")]
        for link in links:
            args += ["--port", link]
        with open(path(".tool.log"), "w") as log:
            start = time.monotonic()
            tool = place.procs.start(args, stdout=log, stderr=subprocess.STDOUT)
            want = units_each * len(links)
            while time.monotonic() - start < timeout:
                done = 0
                if os.path.exists(path(".jsonl")):
                    with open(path(".jsonl")) as f:
                        done = sum('"result":"complete"' in line for line in f)
                if until_done and done >= want:
                    break
                time.sleep(0.2)
            else:
                if until_done:
                    run.failures.append(f"only part of {want} units done after {timeout:.0f} s")
            run.wall = time.monotonic() - start
            tool.send_signal(signal.SIGINT)
            runs.wait_tool(tool, 20)
        place.procs.live.remove(tool)
    finally:
        for sim in sims:
            place.procs.stop(sim)
        for log in logs:
            log.close()
    for k in range(1, len(links) + 1):
        stats = runs.sim_stats(path(f"{k}.sim.json"), run.failures, f"fixture {k}'s reader-sim")
        run.units.append((stats or {}).get("units", []))
    return run


def throughput(place, image):
    sims = [["--line-rate", "--baud", str(runs.BAUD), "--gap", str(int(GAP_S * 1000)), "--gap-silent"]] * FIXTURES
    one = IMAGE_SIZE * 10 / runs.BAUD + 2 + GAP_S + 1
    return _station(place, "swaps", image[:IMAGE_SIZE], sims, UNITS, UNITS * one * 2 + 30)


def shortest(place, image):
    sims = [["--gap", str(gap), "--gap-silent"] for gap in SWAP_GAPS_MS] + [["--gap", str(UNPLUGGED_GAP_MS)]]
    # Each fixture's units, swaps seen or not, have had their time by then.
    return _station(place, "shortest", image[:SWAP_IMAGE_SIZE], sims, SWAP_UNITS, 25, until_done=False)


def figures(run):
    """units per hour measured and the most the readers allow, arrival to boot loader times."""
    measured, most, arrivals = 0.0, 0.0, []
    for units in run.units:
        done = [u for u in units if u.get("completed") is not None and u.get("boot_loader") is not None]
        if len(done) < 2:
            continue
        # The fixture's steady cycle: from its first unit's end to its last's.
        measured += (len(done) - 1) * 3600 / (done[-1]["completed"] - done[0]["completed"])
        download = statistics.mean(u["completed"] - u["boot_loader"] for u in done)
        most += 3600 / (download + GAP_S)
        arrivals += [u["boot_loader"] - u["arrived"] for u in done[1:]]
    return measured, most, arrivals


def seen(run):
    """Per gap: (gap in ms, silent, units flashed of those served)."""
    rows = []
    gaps = [(g, True) for g in SWAP_GAPS_MS] + [(UNPLUGGED_GAP_MS, False)]
    for (gap, silent), units in zip(gaps, run.units):
        flashed = sum(1 for u in units if u.get("completed") is not None)
        rows.append((gap, silent, flashed, len(units) or SWAP_UNITS))
    return rows
