#!/usr/bin/python3
"""The station's live page in headless Chromium, step by step with the test
that drives the fake station: after each step it has seen on the page it
prints "ok STEP", and the test moves the station on.

Usage: page-test.py [--station] URL SHOTS COLOURS
  --station  the page of a real station of two fixtures whose simulated
             readers the test drives: the first's unit comes, is flashed
             and passes; the second's fails its blank check
  URL        the page
  SHOTS      a folder for the screenshots
  COLOURS    JSON: tone -> [background, text], as the station's faces give them
"""
import json
import os
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

WAIT = 30  # seconds: a loaded machine, a browser starting


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                 "--window-size=1920,1080", "--hide-scrollbars"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def say(step):
    print("ok " + step, flush=True)


def tiles(driver):
    return driver.execute_script("""
        return [...document.querySelectorAll('section.tile')].map(t => ({
            fixture: Number(t.dataset.fixture),
            word: t.querySelector('.word').textContent,
            symbol: t.querySelector('.symbol').textContent,
            label: t.querySelector('.label').textContent,
            gauge: t.querySelector('.gauge').hidden ? null : t.querySelector('.percent').textContent,
            instruction: t.querySelector('.instruction').textContent,
            detail: t.querySelector('.detail').textContent,
            background: getComputedStyle(t).backgroundColor,
            colour: getComputedStyle(t).color,
            images: t.querySelectorAll('img, script').length,
        }));""")


def wait_for(driver, what, test):
    last = []

    def check(d):
        last[:] = [tiles(d)]
        return test(last[0])
    try:
        WebDriverWait(driver, WAIT, poll_frequency=0.1).until(check)
    except Exception:
        sys.exit("never saw %s; the tiles: %s" % (what, json.dumps(last[0] if last else None)))


def rgb(hex_colour):
    h = hex_colour.lstrip("#")
    return "rgb(%d, %d, %d)" % (int(h[0:2], 16), int(h[2:4], 16), int(h[4:6], 16))


def viewport(driver, width, height, mobile):
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
    driver.execute_script("window.dispatchEvent(new Event('resize'))")


def check_fit(driver, where, least_capitals):
    """Every state word whole in its tile, capitals at least `least_capitals`
    px high, and nothing wider than the window."""
    problems = driver.execute_script("""
        const least = arguments[0];
        const problems = [];
        const canvas = document.createElement('canvas').getContext('2d');
        for (const t of document.querySelectorAll('section.tile')) {
            const word = t.querySelector('.word');
            const style = getComputedStyle(word);
            canvas.font = style.fontWeight + ' ' + style.fontSize + ' ' + style.fontFamily;
            const capitals = canvas.measureText('H').actualBoundingBoxAscent;
            const box = word.getBoundingClientRect(), tile = t.getBoundingClientRect();
            if (capitals < least) problems.push(word.textContent + ': capitals ' + capitals.toFixed(1) + ' px');
            if (word.scrollWidth > word.clientWidth + 1 || box.right > tile.right + 1 || box.left < tile.left - 1)
                problems.push(word.textContent + ': not whole (' + word.scrollWidth + ' > ' + word.clientWidth + ')');
        }
        if (document.documentElement.scrollWidth > window.innerWidth)
            problems.push('the page scrolls sideways: ' + document.documentElement.scrollWidth + ' > ' + window.innerWidth);
        return problems;""", least_capitals)
    if problems:
        sys.exit(where + ": " + "; ".join(problems))


def main():
    real = sys.argv[1] == "--station"
    args = sys.argv[2:] if real else sys.argv[1:]
    url, shots, colours = args[0], args[1], json.loads(args[2])
    # A browser starting takes a few cores for a while: the suites that
    # time the reader's answers beside it go first.
    os.nice(5)
    with tempfile.TemporaryDirectory() as profile:
        driver = browser(profile)
        try:
            (run_station if real else run)(driver, url, shots, colours)
        finally:
            driver.quit()


def run(driver, url, shots, colours):
    viewport(driver, 1920, 1080, False)
    driver.get(url)
    wait_for(driver, "four tiles waiting for a unit",
             lambda ts: len(ts) == 4 and all(t["word"] == "WAITING FOR UNIT" for t in ts))
    say("waiting")

    wait_for(driver, "fixture 1 programming with its gauge",
             lambda ts: ts[0]["word"] == "PROGRAMMING" and ts[0]["gauge"] == "30 %")
    say("programming")
    wait_for(driver, "the gauge move on", lambda ts: ts[0]["gauge"] == "70 %")
    say("gauge")

    fail_reason = "Checksum mismatch: reader 9BC3, image 9B36"
    wait_for(driver, "a pass, a failure with its reason, one programming, one waiting",
             lambda ts: ts[0]["word"] == "PASS" and ts[1]["word"] == "FAIL" and fail_reason in ts[1]["detail"]
             and ts[2]["gauge"] == "55 %" and ts[3]["word"] == "WAITING FOR UNIT")
    ts = tiles(driver)
    for t, tone in ((ts[0], "pass"), (ts[1], "fail"), (ts[2], "busy"), (ts[3], "idle")):
        if t["background"] != rgb(colours[tone][0]) or t["colour"] != rgb(colours[tone][1]):
            sys.exit("fixture %d: %s on %s, not the station's %s" % (t["fixture"], t["colour"], t["background"], tone))
    if ts[0]["symbol"] != "\u2714" or ts[1]["symbol"] != "\u2716" or ts[0]["instruction"] != "REMOVE THE UNIT":
        sys.exit("symbols or instruction: %s" % json.dumps(ts[:2]))
    foreign = driver.execute_script("""
        return performance.getEntriesByType('resource').map(e => e.name)
            .filter(n => !n.startsWith(location.origin + '/'));""")
    if foreign:
        sys.exit("fetched from elsewhere: %s" % foreign)
    check_fit(driver, "four tiles at 1920 x 1080", 32)
    driver.save_screenshot(os.path.join(shots, "page-1920x1080.png"))
    viewport(driver, 390, 844, True)
    check_fit(driver, "four tiles at 390 x 844", 16)
    driver.save_screenshot(os.path.join(shots, "page-390x844.png"))
    viewport(driver, 1920, 1080, False)
    say("results")

    # The station is started again with sixteen fixtures: the page finds it
    # by itself and shows every tile, every word whole.
    wait_for(driver, "sixteen tiles after the restart", lambda ts: len(ts) == 16 and ts[15]["word"] == "RECORD ERROR")
    ts = tiles(driver)
    label = '<img src=x onerror="document.title=1">&amp;'
    if ts[0]["label"] != label or any(t["images"] for t in ts):
        sys.exit("a label was taken as markup: %r" % ts[0]["label"])
    check_fit(driver, "sixteen tiles at 1920 x 1080", 32)
    driver.save_screenshot(os.path.join(shots, "page16-1920x1080.png"))
    viewport(driver, 390, 844, True)
    check_fit(driver, "sixteen tiles at 390 x 844", 16)
    driver.save_screenshot(os.path.join(shots, "page16-390x844.png"))
    say("sixteen")


def run_station(driver, url, shots, colours):
    viewport(driver, 1920, 1080, False)
    driver.get(url)
    wait_for(driver, "fixture 1 waiting for its unit",
             lambda ts: len(ts) == 2 and ts[0]["word"] == "WAITING FOR UNIT")
    say("waiting")
    seen = []

    def programming(ts):
        t = ts[0]
        if t["word"] == "PROGRAMMING" and t["gauge"] not in (None, "0 %", "100 %"):
            seen.append(t["gauge"])
        return len(set(seen)) >= 2
    wait_for(driver, "fixture 1 programming, its gauge moving", programming)
    say("programming")
    wait_for(driver, "fixture 1 passed and fixture 2 failed with its reason",
             lambda ts: ts[0]["word"] == "PASS" and ts[1]["word"] == "FAIL" and ts[1]["detail"].strip())
    ts = tiles(driver)
    for t, tone in ((ts[0], "pass"), (ts[1], "fail")):
        if t["background"] != rgb(colours[tone][0]) or t["colour"] != rgb(colours[tone][1]):
            sys.exit("fixture %d: %s on %s, not the station's %s" % (t["fixture"], t["colour"], t["background"], tone))
    check_fit(driver, "a real station's two tiles at 1920 x 1080", 32)
    driver.save_screenshot(os.path.join(shots, "station-1920x1080.png"))
    say("results " + ts[1]["detail"])


if __name__ == "__main__":
    main()
