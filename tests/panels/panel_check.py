#!/usr/bin/env python3
"""Meterling's tray item as a real panel host shows it. Runs under with-panel.sh.

    panel_check.py CHECK --meterling COMMAND --fixtures DIR --fakes DIR --artifacts DIR

CHECK:
  label  the panel draws the bar text beside the icon (screenshot of the panel strip, OCR)
  icon   ten fresh starts; after each the panel's icon shows the reading (the ring's blue arc)
  menu   a right click on the item opens its menu, which stays open and reads "Refresh now"
  poll   (xfce-genmon, lxqt-command, mate-command) the panel runs `meterling --print` every second
         (genmon's format on Xfce) and shows the bar text; the tool is started once for all those
         polls
Each SNI check also reads back over D-Bus what the host is given (label, tooltip, menu rows).

Meterling runs with a private home whose ~/.local/bin/claude is the stand-in tool answering the
fixture answer.jsonl (session 42%, week 40%, Fable 3%). COMMAND is split like a shell line, so a
stand-in item can take Meterling's place while trying the checks out. Screenshots are kept in the
artifacts folder as panel-<host>-<what>.png. Exit status 0 when every step passed, 1 otherwise.
"""

import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

BAR_TEXT = "S 42% · W 40% · F 3%"
HOST = os.environ.get("PANEL_HOST", "unknown")
# Height of the panel strip at the top of the screen, per host.
STRIP = {"gnome": 32, "lxqt": 32, "xfce-ayatana": 28, "xfce-genmon": 28,
         "lxqt-command": 32}.get(HOST, 32)
SCREEN_WIDTH = 1280


def say(message):
    print(f"[{HOST}] {message}", flush=True)


def wait_until(what, seconds, interval=0.2):
    """Calls what() until it returns something true or `seconds` pass; returns its last value."""
    deadline = time.monotonic() + seconds
    while True:
        value = what()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def run(args, timeout=20):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout)


# --- D-Bus: what the host is given -------------------------------------------------------------


def busctl(*args):
    result = run(["busctl", "--user", "--json=short", *args], timeout=10)
    if result.returncode != 0:
        return None
    return json.loads(result.stdout) if result.stdout.strip() else {}


def registered_items():
    reply = busctl("get-property", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                   "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")
    return reply["data"] if reply else []


def item_address(entry):
    """A watcher entry as (service, path): "service", "service/path" or (GNOME) "service@/path"."""
    match = re.fullmatch(r"([^/@]+)@?(/.*)?", entry)
    return match.group(1), match.group(2) or "/StatusNotifierItem"


def item_property(item, name):
    reply = busctl("get-property", *item, "org.kde.StatusNotifierItem", name)
    return reply["data"] if reply else None


def tooltip_title(item):
    tooltip = item_property(item, "ToolTip")  # (icon name, pixmaps, title, body)
    return tooltip[2] if tooltip else None


def menu_rows(item):
    """The labels of the top level of the item's com.canonical.dbusmenu menu."""
    path = item_property(item, "Menu")
    if not path:
        return []
    busctl("call", item[0], path, "com.canonical.dbusmenu", "AboutToShow", "i", "0")
    reply = busctl("call", item[0], path, "com.canonical.dbusmenu", "GetLayout", "iias", "0", "1",
                   "0")
    if not reply:
        return []
    _, (_, _, children) = reply["data"]
    rows = []
    for child in children:
        properties = child["data"][1]
        label = properties.get("label", {}).get("data", "")
        rows.append(label.replace("_", "") if properties.get("type", {}).get("data") != "separator"
                    else "---")
    return rows


# --- Screen: what the host draws ---------------------------------------------------------------


def screenshot(path):
    result = run([os.environ["PANEL_SHOT"], path])
    if result.returncode != 0:
        raise RuntimeError(f"screenshot failed: {result.stderr.strip()}")
    return path


def region(path, width, height, x=0, y=0):
    """The RGB pixels of a part of a picture: (width, height, bytes)."""
    data = subprocess.run(["convert", path, "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                           "-depth", "8", "ppm:-"], capture_output=True, timeout=20,
                          check=True).stdout
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    w, h = int(header.group(1)), int(header.group(2))
    return w, h, data[header.end():]


def is_ring_blue(r, g, b):
    # The arc's colour below 75 %, (70, 160, 240), with room for blending at its edges.
    return abs(r - 70) < 45 and abs(g - 160) < 45 and b > 190


def is_ring_grey(r, g, b):
    # The empty ring, (95, 95, 95).
    return max(abs(r - 95), abs(g - 95), abs(b - 95)) < 12


def strip_pixels(path, test, left=0):
    """(count, bounding box as (x0, y0, x1, y1) or None) of the panel strip's pixels passing test,
    from x = left on."""
    w, h, rgb = region(path, SCREEN_WIDTH - left, STRIP, left)
    count, box = 0, None
    for i in range(w * h):
        if test(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]):
            x, y = left + i % w, i // w
            count += 1
            box = (x, y, x, y) if box is None else (min(box[0], x), min(box[1], y),
                                                   max(box[2], x), max(box[3], y))
    return count, box


def ocr(path, geometry, name, scale=4, psm=7):
    """Text tesseract reads in a part of a screenshot, made dark on light and upscaled."""
    prepared = os.path.join(tempfile.gettempdir(), f"ocr-{os.getpid()}-{name}.png")
    mean = float(run(["convert", path, "-crop", geometry, "+repage", "-colorspace", "Gray",
                      "-format", "%[fx:mean]", "info:"]).stdout or 0)
    args = ["convert", path, "-crop", geometry, "+repage", "-colorspace", "Gray",
            "-resize", f"{scale * 100}%"]
    if mean < 0.5:
        args.append("-negate")
    subprocess.run(args + [prepared], check=True, timeout=20)
    text = run(["tesseract", prepared, "stdout", "--psm", str(psm)], timeout=60).stdout
    os.unlink(prepared)
    return " ".join(text.split())


def bar_text_pattern(text):
    """A pattern for OCR of the bar text: letters and figures exactly, any separator between."""
    segments = [re.escape(s).replace(r"\ ", r"\s*") for s in text.split(" · ")]
    # Small capitals S and W read as lower case at panel sizes: letter case is not checked.
    return re.compile(r"\s*\S{0,2}\s*".join(segments) + r"(?![0-9])",
                      re.IGNORECASE)


# --- Meterling ---------------------------------------------------------------------------------


class Meterling:
    """One fresh start of the tray with its own home and the stand-in tool."""

    def __init__(self, options, run_name):
        self.home = tempfile.mkdtemp(prefix=f"meterling-{run_name}.",
                                     dir=os.environ.get("PANEL_WORK"))
        bin_dir = os.path.join(self.home, ".local/bin")
        os.makedirs(bin_dir)
        os.symlink(os.path.abspath(os.path.join(options.fakes, "claude-replies")), os.path.join(bin_dir, "claude"))
        shutil.copy(os.path.join(options.fixtures, "answer.jsonl"), os.path.join(bin_dir, "reply"))
        conf = os.path.join(self.home, ".config/Meterling")
        os.makedirs(conf)
        with open(os.path.join(conf, "Meterling.conf"), "w") as f:
            f.write("[General]\nonlyWhileClaude=false\nshowBudget=false\n")
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"))
        self.log = os.path.join(self.home, "meterling.log")
        with open(self.log, "w") as log:
            self.process = subprocess.Popen(shlex.split(options.meterling), env=env, stdout=log,
                                            stderr=subprocess.STDOUT)

    def item(self):
        """The (service, path) of the first registered item, once there is one."""
        items = registered_items()
        return item_address(items[0]) if items else None

    def wait_for_reading(self, seconds=30):
        """The item, once its tooltip or label carries the session figure; None otherwise."""
        def reading():
            item = self.item()
            if item and "42%" in ((tooltip_title(item) or "") + (item_property(
                    item, "XAyatanaLabel") or "")):
                return item
            return None
        return wait_until(reading, seconds)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        wait_until(lambda: not registered_items(), 10)

    def tail(self):
        with open(self.log, errors="replace") as f:
            return f.read()[-800:]


# --- Checks ------------------------------------------------------------------------------------


class Check:
    def __init__(self, options):
        self.options = options
        self.failures = []
        os.makedirs(options.artifacts, exist_ok=True)

    def artifact(self, what):
        return os.path.join(self.options.artifacts, f"panel-{HOST}-{what}.png")

    def expect(self, ok, message):
        say(("ok     " if ok else "FAILED ") + message)
        if not ok:
            self.failures.append(message)
        return ok

    def cross_check_dbus(self, item):
        label = item_property(item, "XAyatanaLabel")
        title = tooltip_title(item)
        self.expect(label == BAR_TEXT, f"D-Bus XAyatanaLabel is {label!r}, expected {BAR_TEXT!r}")
        self.expect(title == BAR_TEXT, f"D-Bus ToolTip title is {title!r}, expected {BAR_TEXT!r}")

    def started(self, name):
        meterling = Meterling(self.options, name)
        item = meterling.wait_for_reading()
        if not self.expect(item is not None, "the item registered and got the reading over D-Bus"):
            say(f"registered items: {registered_items()}; Meterling's output:\n{meterling.tail()}")
        return meterling, item

    def shows_bar_text(self, name, seconds):
        """Expects the panel strip to read the bar text within `seconds`; says each new reading.
        The screenshot is the artifact `name`."""
        pattern = bar_text_pattern(BAR_TEXT)
        shot, readings = self.artifact(name), []

        def reads_text():
            screenshot(shot)
            text = ocr(shot, f"{SCREEN_WIDTH}x{STRIP}+0+0", "strip")
            if text not in readings:
                readings.append(text)
                say(f"OCR of the panel strip: {text!r}")
            return pattern.search(text)
        found = wait_until(reads_text, seconds, interval=0.5)
        self.expect(bool(found), f"the panel shows the bar text {BAR_TEXT!r} (screenshot {shot})")

    def label(self):
        meterling, item = self.started("label")
        try:
            if item:
                self.cross_check_dbus(item)
            self.shows_bar_text("label", 20)
        finally:
            meterling.stop()

    def icon(self, starts=10):
        baseline = screenshot(self.artifact("before"))
        blue, _ = strip_pixels(baseline, is_ring_blue)
        if not self.expect(blue == 0, f"no ring-blue pixels in the panel before the start ({blue})"):
            return
        right = 0
        for n in range(1, starts + 1):
            meterling, item = self.started(f"icon-{n}")
            try:
                shot = self.artifact(str(n))
                started = time.monotonic()
                # The host is given the reading; the icon it draws must follow within a few
                # seconds. One that keeps the empty ring it read first never does.
                drawn = wait_until(lambda: strip_pixels(screenshot(shot), is_ring_blue)[0] >= 20,
                                   10, interval=0.3) if item else False
                if not item:
                    screenshot(shot)
                blue, box = strip_pixels(shot, is_ring_blue)
                # Tray items sit in the right half of the top bar.
                grey, _ = strip_pixels(shot, is_ring_grey, SCREEN_WIDTH // 2)
                if drawn:
                    right += 1
                    say(f"start {n}: ring arc drawn ({blue} blue pixels at {box}) after "
                        f"{time.monotonic() - started:.1f} s")
                else:
                    say(f"start {n}: no ring arc after 10 s: {blue} blue pixels, {grey} pixels of the "
                        f"empty ring's grey in the right half (the stale icon: an empty ring); "
                        f"screenshot {shot}")
            finally:
                meterling.stop()
            # The next start is fresh only once the panel has dropped this one's icon.
            wait_until(lambda: strip_pixels(screenshot(self.artifact("between")),
                                            is_ring_blue)[0] == 0, 10, interval=0.3)
        self.expect(right == starts, f"the icon showed the reading in {right} of {starts} starts")

    def poll(self):
        """The panel polls `meterling --print` through $PANEL_WORK/poll, as its user sets it up."""
        home = tempfile.mkdtemp(prefix="meterling-poll.", dir=os.environ.get("PANEL_WORK"))
        bin_dir = os.path.join(home, ".local/bin")
        os.makedirs(bin_dir)
        os.symlink(os.path.abspath(os.path.join(self.options.fakes, "claude-replies")),
                   os.path.join(bin_dir, "claude"))
        shutil.copy(os.path.join(self.options.fixtures, "answer.jsonl"),
                    os.path.join(bin_dir, "reply"))
        conf = os.path.join(home, ".config/Meterling")
        os.makedirs(conf)
        with open(os.path.join(conf, "Meterling.conf"), "w") as f:
            f.write("[General]\nshowBudget=false\n")
        command = shlex.split(self.options.meterling) + ["--print"]
        if HOST == "xfce-genmon":
            command += ["--format", "genmon"]
        script = os.path.join(os.environ["PANEL_WORK"], "poll")
        with open(script + ".new", "w") as f:
            f.write("#!/bin/sh\nexec env " + " ".join(shlex.quote(a) for a in [
                f"HOME={home}", f"XDG_CONFIG_HOME={home}/.config",
                f"XDG_STATE_HOME={home}/.local/state", *command]) + "\n")
        os.chmod(script + ".new", 0o755)
        os.rename(script + ".new", script)
        say(f"the panel polls: {' '.join(command)}")

        self.shows_bar_text("poll", 30)
        time.sleep(5)  # five more polls
        with open(os.path.join(bin_dir, "starts")) as f:
            starts = len(f.read().splitlines())
        self.expect(starts == 1, f"the tool was started once for all the polls ({starts})")

    def menu(self):
        meterling, item = self.started("menu")
        try:
            if not item:
                return
            self.cross_check_dbus(item)
            rows = menu_rows(item)
            say(f"menu rows over D-Bus: {rows}")
            self.expect(bool(rows) and rows[0].startswith("Session 42% · resets in"),
                        "the menu's first row reads the session")
            self.expect("Refresh now" in rows and "Quit" in rows,
                        "the menu has Refresh now and Quit")

            shot = self.artifact("menu")
            box = wait_until(lambda: strip_pixels(screenshot(shot), is_ring_blue)[1], 15,
                             interval=0.3)
            if not self.expect(box is not None, f"the icon is on the panel (screenshot {shot})"):
                return
            x, y = (box[0] + box[2]) // 2, (box[1] + box[3]) // 2
            before = screenshot(self.artifact("before-click"))
            run(["xdotool", "mousemove", str(x), str(y), "click", "3"])

            opened_shot = self.artifact("menu-opened")
            opened = wait_until(lambda: changed_box(before, screenshot(opened_shot)), 5,
                                interval=0.3)
            if not self.expect(opened is not None, f"a right click at ({x}, {y}) opened a menu "
                               f"at {opened} (screenshot {opened_shot})"):
                return
            time.sleep(1)  # the menu must still be open a second later, not flash and close
            still = changed_box(before, screenshot(shot))
            self.expect(still is not None, f"the menu is still open after 1 s (screenshot {shot})")
            if still:
                text = ocr(shot, still, "menu", scale=3, psm=6)
                say(f"OCR of the menu at {still}: {text!r}")
                self.expect("Refresh now" in text, "the open menu reads 'Refresh now'")
            run(["xdotool", "key", "Escape"])
        finally:
            meterling.stop()


def changed_box(before, after):
    """The geometry WxH+X+Y of what changed below the panel strip, if enough did."""
    height = 800 - STRIP
    crop = ["-crop", f"{SCREEN_WIDTH}x{height}+0+{STRIP}", "+repage"]
    diff = run(["convert", "(", before, *crop, ")", "(", after, *crop, ")", "-compose",
                "difference", "-composite", "-colorspace", "Gray", "-threshold", "8%", "-trim",
                "-format", "%w %h %X %Y %[fx:mean]", "info:"]).stdout.split()
    if len(diff) != 5:
        return None
    w, h, x, y = (int(v) for v in diff[:4])
    if w < 60 or h < 120:  # a tooltip or the pointer, not a menu of a dozen rows
        return None
    return f"{w}x{h}+{x}+{y + STRIP}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("check", choices=["label", "icon", "menu", "poll"])
    parser.add_argument("--meterling", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--fakes", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    if "PANEL_SHOT" not in os.environ:
        sys.exit("panel_check.py: run it under with-panel.sh")
    check = Check(options)
    started = time.monotonic()
    getattr(check, options.check)()
    say(f"{options.check}: {len(check.failures)} failure(s) in {time.monotonic() - started:.1f} s")
    for failure in check.failures:
        say(f"  - {failure}")
    sys.exit(1 if check.failures else 0)


if __name__ == "__main__":
    main()
