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
  named-icon  the icon the panel draws is the ring Meterling drew (its pixels against the icon
         file the item names with IconName in IconThemePath), with the bar text; IconName,
         IconThemePath, Status and the accessible description over D-Bus; after a reading over
         the first notifyAt threshold, Status NeedsAttention and the picture with the warning sign
  idle-menu  ten idle minutes pass (Meterling's clock is moved on by libfaketime, and nothing
         tells the panel), then a click opens the menu (a left click on the Ayatana indicator,
         whose right click is the panel's own menu): it shows the countdown as it is now
Each SNI check also reads back over D-Bus what the host is given (label, tooltip, menu rows).

Meterling runs with a private home whose ~/.local/bin/claude is the stand-in tool answering the
fixture answer.jsonl (session 42%, week 40%, Fable 3%; named-icon and idle-menu move its reset
times a few hours ahead, so that they count down and the limits have not reset). COMMAND is split like a shell line, so a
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
# Height of the panel strip, per host; it is at the top of the screen but for Plasma's.
STRIP = {"gnome": 32, "lxqt": 32, "xfce-ayatana": 28, "xfce-genmon": 28,
         "lxqt-command": 32, "plasma": 44}.get(HOST, 32)
SCREEN_WIDTH = 1280
SCREEN_HEIGHT = 800
STRIP_TOP = SCREEN_HEIGHT - STRIP if HOST == "plasma" else 0
LIBFAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
# The hosts that draw the item's label (XAyatanaLabel) beside its icon.
LABEL_HOSTS = ("gnome", "xfce-ayatana")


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


def tesseract(args, timeout=60):
    """Runs tesseract on one thread: its OpenMP threads spin while they wait for each other,
    and on a busy machine a read of one panel strip then took more than a minute."""
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    return subprocess.run(["tesseract", *args], capture_output=True, text=True, timeout=timeout,
                          env=env)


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


def menu_row_id(item, label):
    """The id of the top-level menu row whose label starts with `label`; None without one."""
    path = item_property(item, "Menu")
    reply = busctl("call", item[0], path, "com.canonical.dbusmenu", "GetLayout", "iias", "0", "1",
                   "0") if path else None
    if not reply:
        return None
    for child in reply["data"][1][2]:
        row_id, properties = child["data"][0], child["data"][1]
        if properties.get("label", {}).get("data", "").replace("_", "").startswith(label):
            return row_id
    return None


def click_row(item, label):
    """Clicks the menu row `label` as a host does, over D-Bus; whether there was one."""
    row = menu_row_id(item, label)
    return row is not None and busctl("call", item[0], item_property(item, "Menu"),
                                      "com.canonical.dbusmenu", "Event", "isvu", str(row),
                                      "clicked", "s", "", "0") is not None


class SignalWatch:
    """The D-Bus signals sent from the item's menu object (/MenuBar), and the host's calls of
    AboutToShow and AboutToShowGroup on it, from now on."""

    def __init__(self, service):
        self.file = tempfile.NamedTemporaryFile("w+", dir=os.environ.get("PANEL_WORK"))
        # Hosts call the menu by the item's unique name or by the name it registered with.
        owner = busctl("call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus", "GetNameOwner", "s", service)
        names = {service, owner["data"][0]} if owner else {service}
        self.process = subprocess.Popen(
            ["dbus-monitor", "--session", f"type='signal',sender='{service}',path='/MenuBar'"] +
            [f"type='method_call',destination='{name}',path='/MenuBar'" for name in names],
            stdout=self.file, stderr=subprocess.DEVNULL)
        # dbus-monitor's first line is the bus's NameAcquired for it; it listens from then on.
        wait_until(lambda: os.path.getsize(self.file.name) > 0, 10, interval=0.1)

    def events(self):
        """("signal" or "call", member) in the order they came."""
        with open(self.file.name) as f:
            found = re.findall(r"^(signal|method call) .* path=/MenuBar; "
                               r"interface=com\.canonical\.dbusmenu; member=(\w+)",
                               f.read(), re.MULTILINE)
        return [("call" if kind == "method call" else "signal", member) for kind, member in found]

    def members(self):
        return [member for kind, member in self.events() if kind == "signal"]

    def unasked(self):
        """The signals that came before the host's first AboutToShow or AboutToShowGroup: the
        menu told the host of something it was not about to show."""
        told = []
        for kind, member in self.events():
            if kind == "call" and member.startswith("AboutToShow"):
                break
            if kind == "signal":
                told.append(member)
        return told

    def stop(self):
        self.process.terminate()
        self.process.wait(5)


def future_reply(fixtures, session=42.7):
    """The fixture answer with the session at `session` percent, resetting in 3 h 30 s, and the
    weekly limits resetting in three days; and that session reset time (seconds since 1970)."""
    with open(os.path.join(fixtures, "answer.jsonl")) as f:
        reply = f.read()
    now = time.time()
    session_reset = int(now) + 3 * 3600 + 30
    stamp = lambda t: time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(t))
    reply = reply.replace("2025-06-01T15:00:00.250Z", stamp(session_reset))
    reply = reply.replace("2025-06-04T12:00:00.000Z", stamp(now + 3 * 86400))
    reply = reply.replace('"five_hour":{"utilization":42.7', f'"five_hour":{{"utilization":{session}')
    return reply, session_reset


def rgba_file(path, size):
    """The RGBA bytes of a picture file that is `size` x `size`."""
    return subprocess.run(["convert", path, "-depth", "8", "rgba:-"], capture_output=True,
                          timeout=20, check=True).stdout[:size * size * 4]


def icon_match(shot, box, theme, name):
    """How well the screenshot shows the icon file `name` of the theme about `box` (a bounding
    box of its pixels): (share of the file's opaque pixels the screen shows in their colours,
    size, x, y) for the best size and place."""
    w, h, strip = region(shot, SCREEN_WIDTH, STRIP, 0, STRIP_TOP)
    best = (0.0, 0, 0, 0)
    for size in (16, 22, 24, 32, 48):
        path = f"{theme}/hicolor/{size}x{size}/apps/{name}.png"
        if not os.path.exists(path):
            continue
        icon = rgba_file(path, size)
        opaque = [(i % size, i // size) for i in range(size * size) if icon[4 * i + 3] == 255]
        if not opaque:
            continue
        x0, y0, x1, y1 = box[0], box[1] - STRIP_TOP, box[2], box[3] - STRIP_TOP
        for ox in range(max(0, x1 - size + 1), min(x0, w - 1) + 1):
            for oy in range(y1 - size + 1, y0 + 1):
                same = 0
                for x, y in opaque:
                    sx, sy = ox + x, oy + y
                    if not (0 <= sx < w and 0 <= sy < h):
                        continue
                    p, q = 4 * (y * size + x), 3 * (sy * w + sx)
                    if all(abs(icon[p + c] - strip[q + c]) <= 24 for c in range(3)):
                        same += 1
                share = same / len(opaque)
                if share > best[0]:
                    best = (share, size, ox, oy + STRIP_TOP)
    return best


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


def is_warning_sign(r, g, b):
    # The warning sign's fill, (255, 200, 0).
    return r > 230 and abs(g - 200) < 30 and b < 60


def is_ring_grey(r, g, b):
    # The empty ring, (95, 95, 95).
    return max(abs(r - 95), abs(g - 95), abs(b - 95)) < 12


def strip_pixels(path, test, left=0):
    """(count, bounding box as (x0, y0, x1, y1) or None) of the panel strip's pixels passing test,
    from x = left on."""
    w, h, rgb = region(path, SCREEN_WIDTH - left, STRIP, left, STRIP_TOP)
    count, box = 0, None
    for i in range(w * h):
        if test(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]):
            x, y = left + i % w, STRIP_TOP + i // w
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
    text = tesseract([prepared, "stdout", "--psm", str(psm)]).stdout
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

    def __init__(self, options, run_name, reply=None, environment=None):
        """`reply`: the tool's answer (the fixture's when None); `environment`: more variables."""
        self.home = tempfile.mkdtemp(prefix=f"meterling-{run_name}.",
                                     dir=os.environ.get("PANEL_WORK"))
        bin_dir = os.path.join(self.home, ".local/bin")
        os.makedirs(bin_dir)
        os.symlink(os.path.abspath(os.path.join(options.fakes, "claude-replies")), os.path.join(bin_dir, "claude"))
        self.reply = os.path.join(bin_dir, "reply")
        if reply is None:
            shutil.copy(os.path.join(options.fixtures, "answer.jsonl"), self.reply)
        else:
            self.answer(reply)
        conf = os.path.join(self.home, ".config/Meterling")
        os.makedirs(conf)
        with open(os.path.join(conf, "Meterling.conf"), "w") as f:
            f.write("[General]\nonlyWhileClaude=false\nshowBudget=false\n")
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   **(environment or {}))
        self.log = os.path.join(self.home, "meterling.log")
        with open(self.log, "w") as log:
            self.process = subprocess.Popen(shlex.split(options.meterling), env=env, stdout=log,
                                            stderr=subprocess.STDOUT)

    def answer(self, reply):
        """Makes `reply` the tool's answer from its next start on."""
        with open(self.reply + ".new", "w") as f:
            f.write(reply)
        os.rename(self.reply + ".new", self.reply)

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

    def started(self, name, reply=None, environment=None):
        meterling = Meterling(self.options, name, reply, environment)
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
            text = ocr(shot, f"{SCREEN_WIDTH}x{STRIP}+0+{STRIP_TOP}", "strip")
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

    def shows_icon_file(self, what, item, name_property, pixels, pixel_name):
        """Expects the strip to show the icon file the item names in `name_property`, found by
        the pixels `pixels` picks (the ring's arc, the warning sign)."""
        theme = item_property(item, "IconThemePath")
        name = item_property(item, name_property)
        shot = self.artifact(what)
        needed = 0.85
        found = {}

        def drawn():
            box = strip_pixels(screenshot(shot), pixels)[1]
            found["box"] = box
            found["match"] = icon_match(shot, box, theme, name) if box else (0.0, 0, 0, 0)
            return found["match"][0] >= needed
        # A host may still be drawing it in (Plasma grows a new icon into place).
        wait_until(drawn, 15, interval=0.5)
        if not self.expect(found.get("box") is not None,
                           f"the panel shows {pixel_name} (screenshot {shot})"):
            return
        share, size, x, y = found["match"]
        self.expect(share >= needed, f"the panel draws the icon file {name} ({size} px at {x},{y}): "
                    f"{share:.0%} of its opaque pixels in their colours")

    def named_icon(self):
        reply, _ = future_reply(self.options.fixtures)
        meterling, item = self.started("named-icon", reply)
        try:
            if not item:
                return
            self.cross_check_dbus(item)
            theme = item_property(item, "IconThemePath") or ""
            name = item_property(item, "IconName") or ""
            runtime = os.environ["XDG_RUNTIME_DIR"]
            self.expect(theme.startswith(runtime + "/Meterling/tray.") and theme.endswith("/icons")
                        and os.path.isdir(theme), f"IconThemePath {theme!r} is a folder of "
                        f"Meterling's own under XDG_RUNTIME_DIR")
            self.expect(os.stat(os.path.dirname(theme)).st_mode & 0o777 == 0o700 if theme else False,
                        "only its user may read it")
            self.expect(re.fullmatch(r"meterling-[0-9a-f]{16}", name) is not None and
                        os.path.exists(f"{theme}/hicolor/22x22/apps/{name}.png"),
                        f"IconName {name!r} names a picture of that folder")
            status = item_property(item, "Status")
            self.expect(status == "Active", f"Status is {status!r}")
            spoken = "Session 42 percent, week 40 percent, Fable 3 percent."
            described = item_property(item, "IconAccessibleDesc")
            self.expect(described == spoken, f"IconAccessibleDesc is {described!r}")
            if HOST in LABEL_HOSTS:
                self.shows_bar_text("named-icon-text", 20)
            self.shows_icon_file("named-icon", item, "IconName", is_ring_blue, "the ring's blue arc")

            # A reading over the first threshold (80 %): the item asks for attention.
            meterling.answer(future_reply(self.options.fixtures, 85.2)[0])
            self.expect(click_row(item, "Refresh now"), "Refresh now clicked over D-Bus")
            asking = wait_until(lambda: item_property(item, "Status") == "NeedsAttention", 20)
            self.expect(asking, f"Status is NeedsAttention after a reading of 85% "
                        f"({item_property(item, 'Status')!r})")
            attention = item_property(item, "AttentionIconName") or ""
            self.expect(attention.startswith("meterling-") and attention != item_property(
                item, "IconName"), f"AttentionIconName is {attention!r}, a picture of its own")
            spoken = ("Session 85 percent, week 40 percent, Fable 3 percent. "
                      "Near the limit: session.")
            described = item_property(item, "AttentionAccessibleDesc")
            self.expect(described == spoken, f"AttentionAccessibleDesc is {described!r}")
            self.shows_icon_file("attention-icon", item, "AttentionIconName", is_warning_sign,
                                 "the warning sign")
        finally:
            meterling.stop()

    def idle_menu(self):
        if not os.path.exists(LIBFAKETIME):
            say(f"skipped: {LIBFAKETIME} (Debian's libfaketime) is missing")
            sys.exit(77)
        clock = os.path.join(os.environ["PANEL_WORK"], "faketime")
        with open(clock, "w") as f:
            f.write("+0\n")
        # Meterling's wall clock follows the file; its timers (the monotonic clock) do not, so
        # moving the file on is ten minutes in which nothing fires.
        faked = {"LD_PRELOAD": LIBFAKETIME, "FAKETIME_TIMESTAMP_FILE": clock,
                 "FAKETIME_NO_CACHE": "1", "DONT_FAKE_MONOTONIC": "1"}
        reply, session_reset = future_reply(self.options.fixtures)
        meterling, item = self.started("idle-menu", reply, faked)
        try:
            if not item:
                return
            shot = self.artifact("idle-menu")
            box = wait_until(lambda: strip_pixels(screenshot(shot), is_ring_blue)[1], 15,
                             interval=0.3)
            if not self.expect(box is not None, f"the icon is on the panel (screenshot {shot})"):
                return
            # The panel has the menu from the start (some hosts read it at once).
            watch = SignalWatch(item[0])
            with open(clock + ".new", "w") as f:
                f.write("+600\n")
            os.rename(clock + ".new", clock)
            time.sleep(2)
            idle = watch.unasked()
            self.expect(not idle, f"ten minutes on, nothing told the panel of the menu before it "
                        f"asked ({idle}; all: {watch.events()})")

            x, y = (box[0] + box[2]) // 2, (box[1] + box[3]) // 2
            before = screenshot(self.artifact("idle-menu-before"))
            button = "1" if HOST == "xfce-ayatana" else "3"
            run(["xdotool", "mousemove", str(x), str(y), "click", button])
            opened = wait_until(lambda: changed_box(before, screenshot(shot)), 10, interval=0.3)
            watch.stop()
            if not self.expect(opened is not None, f"a click (button {button}) at ({x}, {y}) "
                               f"opened the menu (screenshot {shot})"):
                return
            # Off the menu, so that no row is drawn highlighted.
            run(["xdotool", "mousemove", str(SCREEN_WIDTH // 2), str(SCREEN_HEIGHT // 2)])
            time.sleep(1)  # the menu's texts once the host has what it asked for
            opened = changed_box(before, screenshot(shot)) or opened
            # A menu may cover the panel strip (the Ayatana indicator's does): read it whole.
            w, h, x0, y0 = (int(v) for v in re.match(r"(\d+)x(\d+)\+(\d+)\+(\d+)", opened).groups())
            if STRIP_TOP == 0:
                opened = f"{w}x{h + y0}+{x0}+0"
            text = ocr(shot, opened, "idle-menu", scale=3, psm=6)
            say(f"OCR of the menu at {opened}: {text!r}")
            left = (session_reset - (time.time() + 600)) // 60
            shown = [f"{int(m // 60)}h {int(m % 60)}m" for m in (left, left + 1)]
            self.expect(any(f"resets in {s}" in text for s in shown),
                        f"the menu shows the countdown as it is ten minutes on: {shown[0]} or "
                        f"{shown[1]}")
            told = watch.members()
            self.expect("ItemsPropertiesUpdated" in told,
                        f"the host heard of the new texts as it opened the menu ({told})")
            run(["xdotool", "key", "Escape"])
        finally:
            meterling.stop()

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
    """The geometry WxH+X+Y of what changed beside the panel strip, if enough did."""
    height = SCREEN_HEIGHT - STRIP
    top = STRIP if STRIP_TOP == 0 else 0
    crop = ["-crop", f"{SCREEN_WIDTH}x{height}+0+{top}", "+repage"]
    diff = run(["convert", "(", before, *crop, ")", "(", after, *crop, ")", "-compose",
                "difference", "-composite", "-colorspace", "Gray", "-threshold", "8%", "-trim",
                "-format", "%w %h %X %Y %[fx:mean]", "info:"]).stdout.split()
    if len(diff) != 5:
        return None
    w, h, x, y = (int(v) for v in diff[:4])
    if w < 60 or h < 120:  # a tooltip or the pointer, not a menu of a dozen rows
        return None
    return f"{w}x{h}+{x}+{y + top}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("check", choices=["label", "icon", "menu", "poll", "named-icon",
                                          "idle-menu"])
    parser.add_argument("--meterling", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--fakes", required=True)
    parser.add_argument("--artifacts", required=True)
    options = parser.parse_args()
    if "PANEL_SHOT" not in os.environ:
        sys.exit("panel_check.py: run it under with-panel.sh")
    check = Check(options)
    started = time.monotonic()
    getattr(check, options.check.replace("-", "_"))()
    say(f"{options.check}: {len(check.failures)} failure(s) in {time.monotonic() - started:.1f} s")
    for failure in check.failures:
        say(f"  - {failure}")
    sys.exit(1 if check.failures else 0)


if __name__ == "__main__":
    main()
