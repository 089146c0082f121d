"""The station window with sixteen tiles while sixteen downloads run: one
ravezo1r --station --window with 16 --port against sixteen reader-sims at
line rate, on a private Xvfb screen of 1280 x 1024, its Start pressed with
xdotool (the window opens on the whole screen; it is sized to the screen
again all the same, so that the figures do not depend on how a window opens).

The window's own process (the supervisor, its notifiers and the tiles'
painting) is timed over the steady part of the downloads from /proc, as
station.py times the terminal's; its ports' processes are the same as the
terminal station's and are shown apart. Resident memory (VmRSS, and the
peak VmHWM) and the proportional set size of the window's process are read
at the end of the steady part. The X server's own work is not counted.
"""
import os
import re
import shutil
import subprocess
import time

import runs
import station

READERS = 16
STEADY_FROM_S = 15
STEADY_S = 90
SCREEN = (1280, 1024)


class WindowRun:
    def __init__(self):
        self.name = "window"
        self.failures = []
        self.skipped = None      # why the run could not be made
        self.cpu = None          # per cent of a core, the window's process alone
        self.tree_cpu = None     # and with its ports' processes
        self.rss_mib = self.hwm_mib = self.pss_mib = None


def _status_mib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return None


def _free_display():
    for n in range(130, 170):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    return None


def _xdotool(display, *args):
    return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display),
                          capture_output=True, text=True, timeout=20)


def sixteen_tiles(place, image):
    run = WindowRun()
    missing = [p for p in ("Xvfb", "xdotool") if shutil.which(p) is None]
    if missing:
        run.skipped = f"needs {' and '.join(missing)} (make deps installs them)"
        return run
    number = _free_display()
    if number is None:
        run.skipped = "no free X display number"
        return run
    display = f":{number}"
    procs = place.procs
    path = lambda suffix: place.file("window" + suffix)
    with open(path(".bin"), "wb") as f:
        f.write(image)
    sims, logs, xvfb = [], [], None
    try:
        links = []
        for k in range(1, READERS + 1):
            link = path(f"{k}.port")
            log = open(path(f"{k}.sim.log"), "w")
            logs.append(log)
            sims.append(procs.start([place.exe("reader-sim"), "--link", link, "--line-rate",
                                     "--baud", str(runs.BAUD)], stdout=log, stderr=subprocess.STDOUT))
            links.append(link)
        xvfb = procs.start(["Xvfb", display, "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not (
                all(map(os.path.exists, links)) and os.path.exists(f"/tmp/.X11-unix/X{number}")):
            time.sleep(0.05)
        if not all(map(os.path.exists, links)):
            run.failures.append("a reader-sim made no link")
            return run
        env = {k: v for k, v in os.environ.items() if k != "QT_QPA_PLATFORM"}
        env["DISPLAY"] = display
        args = [place.exe("ravezo1r"), "--station", "--window", "--no-verify", "--file", path(".bin")]
        for link in links:
            args += ["--port", link]
        with open(path(".tool.log"), "w") as log:
            tool = procs.start(args, stdout=log, stderr=subprocess.STDOUT, env=env)
        found = _xdotool(display, "search", "--sync", "--onlyvisible", "--name", "Tavik station")
        wid = found.stdout.split()[0] if found.returncode == 0 and found.stdout.split() else None
        if wid is None:
            run.failures.append("the station window did not appear")
            return run
        _xdotool(display, "windowmove", wid, "0", "0")
        _xdotool(display, "windowsize", wid, str(SCREEN[0]), str(SCREEN[1]))
        time.sleep(1)
        # Start: left of Stop in the bottom right corner.
        _xdotool(display, "mousemove", "--window", wid, str(SCREEN[0] - 194), str(SCREEN[1] - 28), "click", "1")
        start = time.monotonic()
        time.sleep(STEADY_FROM_S)
        pids = station._tree(tool.pid)
        first, first_tree, t1 = station._cpu_seconds([tool.pid]), station._cpu_seconds(pids), time.monotonic()
        time.sleep(STEADY_S)
        second, second_tree, t2 = station._cpu_seconds([tool.pid]), station._cpu_seconds(pids), time.monotonic()
        if len(pids) != READERS + 1:
            run.failures.append(f"{len(pids) - 1} port processes, not {READERS}: Start was not pressed?")
        elif None in (first, second, first_tree, second_tree):
            run.failures.append("a process ended during the steady part")
        else:
            run.cpu = (second - first) / (t2 - t1) * 100
            run.tree_cpu = (second_tree - first_tree) / (t2 - t1) * 100
        run.rss_mib = _status_mib(tool.pid, "VmRSS")
        run.hwm_mib = _status_mib(tool.pid, "VmHWM")
        run.pss_mib = station._pss_mib(tool.pid)
        tool.terminate()
        try:
            tool.wait(timeout=30)
        except subprocess.TimeoutExpired:
            run.failures.append("the window did not end within 30 s of SIGTERM")
        procs.stop(tool)
        with open(path(".tool.log"), encoding="utf-8", errors="replace") as f:
            out = f.read()
        # The names' column is as wide as the longest port: read the figures, not their spacing.
        if not re.search(rf"\ntotal +0 +0 +0 +{READERS} ", out):
            run.failures.append(f"the summary does not show {READERS} downloads interrupted in flight")
        if time.monotonic() - start > STEADY_FROM_S + STEADY_S + 60:
            run.failures.append("the run took longer than planned")
    finally:
        for sim in sims:
            procs.stop(sim)
        if xvfb is not None:
            procs.stop(xvfb)
        for log in logs:
            log.close()
    return run
