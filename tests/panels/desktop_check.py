#!/usr/bin/env python3
"""Meterling's own panel views (desktop/) in real shells, headless: the Plasma widget in
plasmashell's panel and the GNOME Shell extension in the top bar.

    desktop_check.py CHECK --meterling PROGRAM --views BUILD/desktop --plasma 5|6
                     --gnome-shell 43|45 --with-panel with-panel.sh --fixtures DIR --fakes DIR
                     --artifacts DIR

--plasma and --gnome-shell name the forms of the views that the shells here run (the build's
METERLING_PLASMA and METERLING_GNOME_SHELL).

CHECK (each starts its shell once and checks several things in it):
  plasma-widget    Plasma 5.27 or 6 (host plasma): the widget added to the panel shows the bar
                   text; a click opens its popup with the detail lines, "Refresh now", which asks
                   for a new reading, and "Usage History…", which opens that window; a reading
                   another process stores shows soon; a missing and a failing program show a
                   sentence; plasmashell logs no QML error from the widget
  gnome-extension  GNOME Shell without a tray (host gnome-notray), the extension enabled: the
                   top bar shows the bar text, from one `--watch` and no other run while idle;
                   its menu shows the detail lines, "Refresh now" and "Usage History…" (both
                   clicked, as in the widget); a reading another process stores shows soon; a
                   missing and a failing program show a sentence; disabling it removes the text,
                   releases its bus name and ends the watch; the shell logs no error from it
  gnome-one-text   GNOME Shell with the AppIndicator extension, the extension and Meterling's
                   tray: the bar text shows once (the tray item drops its label, keeps its icon);
                   once the extension is disabled, the tray's label shows it, once

The views are copies of the built ones (VIEWS) that run PROGRAM through a wrapper, which logs each
run; the wrapper is what gets removed or broken for the missing and failing cases. The stand-in
`claude` (FAKES/claude-replies answering FIXTURES/answer.jsonl) sits in the shell's HOME.
Screenshots go to ARTIFACTS as desktop-<check>-<what>.png. Exit status 0 when every step passed.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import panel_check  # noqa: E402  (the D-Bus, screenshot and OCR helpers)
from panel_check import (bar_text_pattern, busctl, item_address, item_property,  # noqa: E402
                         registered_items, run, screenshot, tesseract, tooltip_title,
                         wait_until)

PLASMOID = "org.meterling.Meterling.Widget"
UUID = "meterling@meterling.example.org"
PANEL_TEXT_NAME = "org.meterling.Meterling.PanelText"
APPINDICATOR = "ubuntu-appindicators@ubuntu.com"
BAR_TEXT = "S 42% · W 40% · F 3% · L 60%"
# The answer's session figure, and another one that a second reading gives.
SESSION_UTILIZATION, OTHER_UTILIZATION = '"utilization":42.7', '"utilization":57.2'
SCREEN_W, SCREEN_H = 1280, 800
HOSTS = {"plasma-widget": "plasma", "gnome-extension": "gnome-notray",
         "gnome-one-text": "gnome"}
# The panel's strip as (width, height, x, y): Plasma's default panel runs along the bottom,
# GNOME's top bar along the top.
STRIPS = {"plasma": (SCREEN_W, 48, 0, SCREEN_H - 48), "gnome-notray": (SCREEN_W, 32, 0, 0),
          "gnome": (SCREEN_W, 32, 0, 0)}


def say(message):
    print(f"[{os.environ.get('PANEL_HOST', 'setup')}] {message}", flush=True)


# --- Outer part: the views, the wrapper and the HOME template; then the shell -----------------

def prepare(options, stage):
    """Fills `stage`: bin/meterling (the wrapper), home/ (copied into the shell's HOME)."""
    real = os.path.abspath(options.meterling)
    bin_dir = os.path.join(stage, "bin")
    os.makedirs(bin_dir)
    wrapper = os.path.join(bin_dir, "meterling")
    with open(wrapper, "w") as f:
        f.write(f'#!/bin/sh\necho "$$ $*" >> "{stage}/runs.log"\nexec "{real}" "$@"\n')
    os.chmod(wrapper, 0o755)
    shutil.copy(wrapper, os.path.join(stage, "meterling.working"))

    template = os.path.join(stage, "home")
    tool_dir = os.path.join(template, ".local/bin")
    os.makedirs(tool_dir)
    os.symlink(os.path.abspath(os.path.join(options.fakes, "claude-replies")),
               os.path.join(tool_dir, "claude"))
    shutil.copy(os.path.join(options.fixtures, "answer.jsonl"), os.path.join(tool_dir, "reply"))
    conf = os.path.join(template, ".config/Meterling")
    os.makedirs(conf)
    with open(os.path.join(conf, "Meterling.conf"), "w") as f:
        f.write("[General]\nonlyWhileClaude=false\n")

    # The widget, its program's default pointed at the wrapper.
    plasmoid = os.path.join(template, ".local/share/plasma/plasmoids", PLASMOID)
    shutil.copytree(os.path.join(options.views, f"plasma-{options.plasma}", PLASMOID), plasmoid)
    main_xml = os.path.join(plasmoid, "contents/config/main.xml")
    with open(main_xml) as f:
        text = f.read()
    text, n = re.subn(r"<default>[^<]*</default>", f"<default>{wrapper}</default>", text)
    assert n == 1, "the widget's main.xml has no program default"
    with open(main_xml, "w") as f:
        f.write(text)

    # The extension (the form for this GNOME Shell), its program pointed at the wrapper.
    extension = os.path.join(template, ".local/share/gnome-shell/extensions", UUID)
    shutil.copytree(os.path.join(options.views, f"gnome-shell-{options.gnome_shell}", UUID),
                    extension)
    meta_file = os.path.join(extension, "metadata.json")
    with open(meta_file) as f:
        meta = json.load(f)
    meta["meterling"] = wrapper
    with open(meta_file, "w") as f:
        json.dump(meta, f, indent=4)
    return template


def outer(options):
    stage = tempfile.mkdtemp(prefix=f"desktop-{options.check}.")
    try:
        template = prepare(options, stage)
        env = dict(os.environ, PANEL_HOME_TEMPLATE=template, DESKTOP_STAGE=stage)
        if options.check.startswith("gnome"):
            env["PANEL_GNOME_EXTENSIONS"] = UUID
        command = [options.with_panel, HOSTS[options.check], "--", sys.executable,
                   os.path.abspath(__file__), *sys.argv[1:], "--inner"]
        return subprocess.run(command, env=env).returncode
    finally:
        shutil.rmtree(stage, ignore_errors=True)


# --- Screen --------------------------------------------------------------------------------------

# White pixels added around the part read: a glyph touching the edge of the picture (a widget's
# text at the panel's very start) was read without its first letter ("feterling failed").
OCR_BORDER = 24


def prepared_for_ocr(shot, geometry, scale, name):
    """The part of `shot` at geometry (w, h, x, y), grey, dark on light, upscaled, with
    OCR_BORDER white pixels around it: a file."""
    w, h, x, y = geometry
    crop = f"{w}x{h}+{x}+{y}"
    mean = float(run(["convert", shot, "-crop", crop, "+repage", "-colorspace", "Gray",
                      "-format", "%[fx:mean]", "info:"]).stdout or 0)
    path = os.path.join(tempfile.gettempdir(), f"desktop-ocr-{os.getpid()}-{name}.png")
    args = ["convert", shot, "-crop", crop, "+repage", "-colorspace", "Gray",
            "-resize", f"{scale * 100}%"]
    if mean < 0.5:
        args.append("-negate")
    args += ["-bordercolor", "white", "-border", str(OCR_BORDER)]
    subprocess.run(args + [path], check=True, timeout=20)
    return path


def ocr_words(shot, geometry, name, scale=4, psm=7):
    """Words tesseract reads in a part of a screenshot: [(text, centre x, centre y)] in screen
    coordinates, and the whole text on one line."""
    path = prepared_for_ocr(shot, geometry, scale, name)
    tsv = tesseract([path, "stdout", "--psm", str(psm), "tsv"]).stdout
    os.unlink(path)
    words = []
    for row in tsv.splitlines()[1:]:
        cells = row.split("\t")
        if len(cells) < 12 or not cells[11].strip():
            continue
        left, top, width, height = (int(v) for v in cells[6:10])
        words.append((cells[11].strip(), geometry[2] + (left - OCR_BORDER + width / 2) / scale,
                      geometry[3] + (top - OCR_BORDER + height / 2) / scale))
    return words, " ".join(w[0] for w in words)


def changed_box(before, after, region):
    """Geometry (w, h, x, y) of what changed between two screenshots within region, if a menu's
    worth did (not a tooltip or the pointer)."""
    w, h, x, y = region
    crop = ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
    diff = run(["convert", "(", before, *crop, ")", "(", after, *crop, ")", "-compose",
                "difference", "-composite", "-colorspace", "Gray", "-threshold", "8%", "-trim",
                "-format", "%w %h %X %Y", "info:"]).stdout.split()
    if len(diff) != 4:
        return None
    bw, bh, bx, by = (int(v) for v in diff)
    if bw < 100 or bh < 60:
        return None
    return bw, bh, x + bx, y + by


def click(x, y, button=1):
    run(["xdotool", "mousemove", str(int(x)), str(int(y)), "click", str(button)])


def close_popup():
    """Escape, and the pointer away from the panel (a hovered button reads worse)."""
    run(["xdotool", "key", "Escape", "mousemove", str(SCREEN_W // 2), str(SCREEN_H // 2)])


def find_word(words, pattern):
    for text, x, y in words:
        if re.search(pattern, text):
            return x, y
    return None


# --- Checks --------------------------------------------------------------------------------------

class Check:
    def __init__(self, options):
        self.options = options
        self.host = os.environ["PANEL_HOST"]
        self.strip = STRIPS[self.host]
        self.stage = os.environ["DESKTOP_STAGE"]
        self.wrapper = os.path.join(self.stage, "bin", "meterling")
        self.failures = []
        self.pattern = bar_text_pattern(BAR_TEXT)
        os.makedirs(options.artifacts, exist_ok=True)

    def artifact(self, what):
        return os.path.join(self.options.artifacts, f"desktop-{self.options.check}-{what}.png")

    def expect(self, ok, message):
        say(("ok     " if ok else "FAILED ") + message)
        if not ok:
            self.failures.append(message)
        return ok

    def runs(self):
        """The wrapper's log: one line per run, "<pid> <arguments>"."""
        try:
            with open(os.path.join(self.stage, "runs.log")) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def panel_text(self, what, test, seconds=30):
        """Screenshots the panel strip until test passes (or time is up): the texts read, as one
        line (psm 7) and as sparse text (psm 11), since either alone misses a short text on a
        wide strip now and then. test gets both; returns (passed, texts, screenshot)."""
        shot, seen = self.artifact(what), []

        def attempt():
            screenshot(shot)
            texts = [ocr_words(shot, self.strip, what, psm=psm)[1] for psm in (7, 11)]
            if texts not in seen:
                seen.append(texts)
                say(f"OCR of the panel strip: {texts[0]!r} / {texts[1]!r}")
            return test(texts)
        passed = wait_until(attempt, seconds, interval=0.5)
        return passed, (seen[-1] if seen else []), shot

    def expect_bar_text(self, what, count=None):
        """The bar text shows (exactly `count` times: both readings find it no more often, and
        one finds it that often)."""
        def shows(texts):
            found = [len(self.pattern.findall(t)) for t in texts]
            if count:
                return max(found) <= count and count in found
            return max(found) > 0
        passed, texts, shot = self.panel_text(what, shows)
        times = f" exactly {count} time(s)" if count else ""
        self.expect(bool(passed), f"the panel shows the bar text {BAR_TEXT!r}{times} "
                    f"(read {texts!r}; screenshot {shot})")
        return passed

    def word_box(self, pattern, what):
        """Where a word of the panel strip matching pattern is, from a fresh screenshot."""
        shot = screenshot(self.artifact(what))
        for psm in (7, 11):
            found = find_word(ocr_words(shot, self.strip, what, psm=psm)[0], pattern)
            if found:
                return found
        return None

    def open_popup(self, at, region, what):
        """Clicks at `at`; the OCR of what opened within region (text, box), or None."""
        if self.host.startswith("gnome"):
            # The nested shell draws the pointer into its screenshots: it rests where it clicks
            # before the first one, or the box of what changed would reach to where it was.
            run(["xdotool", "mousemove", str(int(at[0])), str(int(at[1]))])
            time.sleep(0.3)
        before = screenshot(self.artifact(f"{what}-before"))
        click(*at)
        shot = self.artifact(what)
        box = wait_until(lambda: changed_box(before, screenshot(shot), region), 8, interval=0.4)
        if not self.expect(box is not None, f"a click at {tuple(int(v) for v in at)} opened "
                           f"the {what} (screenshot {shot})"):
            return None
        time.sleep(1)  # drawn in full, and still open
        screenshot(shot)
        box = changed_box(before, shot, region) or box
        words, text = ocr_words(shot, box, what, scale=3, psm=6)
        say(f"OCR of the {what} at {box}: {text!r}")
        return words, text, box

    def expect_refresh(self, words):
        """Clicks the popup's "Refresh now" (found among the OCR's words): a run for a new
        reading follows."""
        button = find_word(words, r"^Refresh$")
        if self.expect(button is not None, "'Refresh now' found on screen"):
            before = len(self.runs())
            click(*button)
            forced = wait_until(lambda: any("--max-age 0" in r for r in self.runs()[before:]), 10)
            self.expect(bool(forced), "clicking 'Refresh now' ran the program for a new reading "
                        f"(--max-age 0): {self.runs()[before:]}")

    def meterling_pids(self, option):
        """The running `meterling OPTION …` processes of this shell."""
        pids = []
        marker = f"PANEL_RUN={os.environ['PANEL_RUN']}".encode()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    args = f.read().split(b"\0")
                with open(f"/proc/{pid}/environ", "rb") as f:
                    marked = marker in f.read().split(b"\0")
            except OSError:
                continue
            if marked and option.encode() in args and args[0].endswith(b"meterling"):
                pids.append(int(pid))
        return pids

    def history_pids(self):
        return self.meterling_pids("--history-window")

    def expect_stored_reading(self):
        """A reading another Meterling process takes and stores (a new session figure) shows
        without a click; then the first answer is stored again."""
        reply = os.path.join(os.environ["HOME"], ".local/bin/reply")
        with open(reply) as f:
            answer = f.read()
        assert SESSION_UTILIZATION in answer, "the answer's session figure"
        for text, shown in ((answer.replace(SESSION_UTILIZATION, OTHER_UTILIZATION), "57"),
                            (answer, "42")):
            with open(reply, "w") as f:
                f.write(text)
            stored = run([os.path.abspath(self.options.meterling), "--print", "--max-age", "0"])
            pattern = re.compile(rf"S\s*{shown}%")
            passed, read, shot = self.panel_text(
                f"stored-{shown}", lambda texts: any(pattern.search(t) for t in texts), 30)
            self.expect(bool(passed), f"a reading stored by another process "
                        f"({stored.stdout.strip()!r}) shows (read {read!r}; screenshot {shot})")

    def expect_history_window(self, words, region, baseline):
        """Clicks "Usage History…" (found among the OCR's words): the program runs with
        --history-window and its window shows within region, which is compared with `baseline`
        (a screenshot from before the popup opened). The window is ended by its process id."""
        item = find_word(words, r"^History")
        if not self.expect(item is not None, "'Usage History…' found on screen"):
            return
        click(*item)
        shot = self.artifact("history")
        pids = wait_until(self.history_pids, 10)

        def window_text():
            box = changed_box(baseline, screenshot(shot), region)
            text = ocr_words(shot, box, "history", scale=2, psm=3)[1] if box else ""
            return text if re.search(r"last\s+24\s+hours", text) else None
        text = wait_until(window_text, 20, interval=1)
        self.expect(bool(pids) and text is not None,
                    f"clicking 'Usage History…' ran --history-window ({pids}) and its window "
                    f"shows ({(text or '')[:60]!r}; screenshot {shot})")
        for pid in self.history_pids():
            os.kill(pid, 15)

    def break_program(self, how):
        """Makes the wrapper missing, failing (no output, status 1) or working again."""
        if os.path.exists(self.wrapper):
            os.unlink(self.wrapper)
        if how == "failing":
            with open(self.wrapper, "w") as f:
                f.write("#!/bin/sh\necho 'meterling: cannot start' >&2\nexit 1\n")
            os.chmod(self.wrapper, 0o755)
        elif how == "working":
            shutil.copy(os.path.join(self.stage, "meterling.working"), self.wrapper)

    def expect_sentences(self):
        """The missing and the failing program each show their sentence in the panel."""
        for how, sentence in (("missing", r"Meterling\s+not\s+found"),
                              ("failing", r"Meterling\s+failed")):
            self.break_program(how)
            passed, text, shot = self.panel_text(
                how, lambda texts: any(re.search(sentence, t) for t in texts), 20)
            self.expect(bool(passed), f"with the program {how}, the panel says "
                        f"{sentence.replace(chr(92) + 's+', ' ')!r} (read {text!r}; screenshot {shot})")
        self.break_program("working")

    def host_log_errors(self, mentions):
        """Lines of the shell's log that are errors or warnings of ours: those naming `mentions`,
        and JavaScript error reports whose stack does."""
        with open(os.environ["PANEL_HOST_LOG"], errors="replace") as f:
            lines = f.read().splitlines()
        ours = []
        for i, line in enumerate(lines):
            if mentions in line:
                ours.append(line)
            elif re.search(r"JS ERROR|JS WARNING|Gjs-CRITICAL|Gjs-WARNING", line) and any(
                    mentions in later for later in lines[i + 1:i + 12]):
                ours.append(line)
        return ours, len(lines)

    def expect_clean_log(self, mentions):
        ours, total = self.host_log_errors(mentions)
        self.expect(not ours, f"the shell's log ({total} lines) has no error or warning from "
                    f"{mentions}" + ("" if not ours else ": " + " | ".join(ours[:8])))

    # --- Plasma ----------------------------------------------------------------------------------

    def plasma_widget(self):
        script = (f"var w = panels()[0].addWidget('{PLASMOID}');"
                  "print(w ? 'added ' + w.type : 'not added');")
        reply = busctl("call", "org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell",
                       "evaluateScript", "s", script)
        answer = reply["data"][0].strip() if reply else "no answer"
        if not self.expect(answer == f"added {PLASMOID}", f"the widget was added to the panel "
                           f"({answer!r})"):
            return
        if not self.expect_bar_text("text"):
            return
        self.expect(any("--print --format json" in r for r in self.runs()),
                    f"the widget ran the program: {self.runs()[:2]}")
        at = self.word_box(r"42%", "before-click")
        if not self.expect(at is not None, "the bar text's '42%' found on screen"):
            return
        above_panel = (SCREEN_W, self.strip[3], 0, 0)
        opened = self.open_popup(at, above_panel, "popup")
        if opened:
            words, text, _ = opened
            self.expect(re.search(r"Session\s*42%", text) is not None,
                        "the popup shows the detail lines ('Session 42%')")
            self.expect("Refresh now" in text, "the popup has 'Refresh now'")
            self.expect(re.search(r"Usage\s+History", text) is not None,
                        "the popup has 'Usage History…'")
            self.expect_refresh(words)
            self.expect_history_window(words, above_panel, self.artifact("popup-before"))
            close_popup()
            wait_until(lambda: self.pattern.search(ocr_words(
                screenshot(self.artifact("closed")), self.strip, "closed")[1]), 5)
        self.expect_stored_reading()
        self.expect_sentences()
        self.expect_bar_text("text-again")
        self.expect_clean_log(PLASMOID)

    # --- GNOME -----------------------------------------------------------------------------------

    def name_owned(self):
        return run(["busctl", "--user", "status", PANEL_TEXT_NAME], timeout=10).returncode == 0

    def set_extensions(self, uuids):
        value = "[" + ", ".join(f"'{u}'" for u in uuids) + "]"
        result = run(["gsettings", "set", "org.gnome.shell", "enabled-extensions", value])
        return result.returncode == 0

    def gnome_extension(self):
        if not self.expect_bar_text("text"):
            return
        self.expect(self.name_owned(), f"the extension owns {PANEL_TEXT_NAME}")
        # Idle: the watch alone, and no run started.
        before = len(self.runs())
        time.sleep(12)
        started = self.runs()[before:]
        watches = self.meterling_pids("--watch")
        self.expect(not started and len(watches) == 1 and
                    all("--watch --format json" in r for r in self.runs()),
                    f"idle, one watch runs ({watches}) and no run starts in 12 s ({started}); "
                    f"runs: {self.runs()}")
        at = self.word_box(r"42%", "before-click")
        if not self.expect(at is not None, "the bar text's '42%' found on screen"):
            return
        below_bar = (SCREEN_W, 760 - self.strip[1], 0, self.strip[1])
        opened = self.open_popup(at, below_bar, "menu")
        if opened:
            words, text, _ = opened
            self.expect(re.search(r"Session\s*42%\s*\S\s*resets", text) is not None,
                        "the menu shows the detail lines ('Session 42% · resets …')")
            self.expect(re.search(r"Week\s*40%", text) is not None, "… and 'Week 40%'")
            self.expect("Refresh now" in text, "the menu has 'Refresh now'")
            self.expect(re.search(r"Usage\s+History", text) is not None,
                        "the menu has 'Usage History…'")
            self.expect_refresh(words)
            close_popup()
            time.sleep(0.5)
            reopened = self.open_popup(at, below_bar, "menu-again")
            if reopened:
                self.expect_history_window(reopened[0], below_bar,
                                           self.artifact("menu-again-before"))
            close_popup()
        self.expect_stored_reading()
        self.expect_sentences()
        self.expect_bar_text("text-again")

        # Disabled: the text goes, the name is released, the watch ends, no more runs start.
        self.set_extensions([])
        # Read as gone only where OCR still reads the rest of the top bar (the clock).
        gone, text, shot = self.panel_text("disabled", lambda texts: any(
            re.search(r"\d:\d\d", t) for t in texts) and not any(
            re.search(r"42%|W\s*40%|Meterling", t) for t in texts), 10)
        self.expect(bool(gone), f"disabled, the top bar no longer shows the bar text "
                    f"(read {text!r}; screenshot {shot})")
        self.expect(wait_until(lambda: not self.name_owned(), 5),
                    f"disabled, {PANEL_TEXT_NAME} has no owner")
        self.expect(wait_until(lambda: not self.meterling_pids("--watch"), 10),
                    f"disabled, the watch has ended ({self.meterling_pids('--watch')})")
        time.sleep(1)
        before = len(self.runs())
        time.sleep(12)
        self.expect(len(self.runs()) == before,
                    f"disabled, no run starts in 12 s ({len(self.runs()) - before} did)")
        self.expect_clean_log(UUID)

    def gnome_one_text(self):
        tray = subprocess.Popen([os.path.abspath(self.options.meterling)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        try:
            def item_with_reading():
                items = registered_items()
                item = item_address(items[0]) if items else None
                return item if item and "42%" in (tooltip_title(item) or "") else None
            item = wait_until(item_with_reading, 30)
            if not self.expect(item is not None, "the tray item registered with its reading"):
                return
            self.expect(wait_until(lambda: item_property(item, "XAyatanaLabel") == "", 5),
                        "with the extension enabled, the tray item's label is empty "
                        f"({item_property(item, 'XAyatanaLabel')!r}), its tooltip "
                        f"{tooltip_title(item)!r}")
            # The AppIndicator extension draws a placeholder until it has read the icon.
            shot = self.artifact("both")
            blue = wait_until(lambda: panel_check.strip_pixels(
                screenshot(shot), panel_check.is_ring_blue)[0] >= 20, 15, interval=0.5)
            count, box = panel_check.strip_pixels(shot, panel_check.is_ring_blue)
            self.expect(bool(blue), f"the tray's icon is in the top bar ({count} pixels of the "
                        f"ring's blue at {box}; screenshot {shot})")
            self.expect_bar_text("both", count=1)

            self.set_extensions([APPINDICATOR])
            self.expect(wait_until(lambda: item_property(item, "XAyatanaLabel") == BAR_TEXT, 10),
                        "with the extension disabled, the tray item's label is the bar text "
                        f"({item_property(item, 'XAyatanaLabel')!r})")
            # The tray's label is drawn right of its icon, where the extension's button was left
            # of it: once the text is there, the top bar shows the tray's.
            shot = self.artifact("tray-only")

            def label_beside_icon():
                at = self.word_box(r"^42%", "tray-only")  # screenshots into `shot`
                _, ring = panel_check.strip_pixels(shot, panel_check.is_ring_blue)
                return ring is not None and at is not None and at[0] > ring[2]
            drawn = bool(wait_until(label_beside_icon, 15, interval=0.5))
            if self.options.gnome_shell == "45" and not drawn:
                # Debian 13's AppIndicator extension (59, GNOME Shell 45 and later) draws the tray
                # item's icon, its label only at times (panel_gnome_label there): the Shell
                # extension is what shows the text. The rule still holds: never twice.
                say(f"NOTE   this AppIndicator extension did not draw the tray's label this time "
                    f"(screenshot {shot})")
                _, texts, _ = self.panel_text("tray-only", lambda texts: True, 1)
                found = max((len(self.pattern.findall(t)) for t in texts), default=0)
                self.expect(found <= 1, f"the top bar shows the bar text at most once ({texts!r})")
            else:
                self.expect(drawn, f"the bar text is drawn right of the tray's icon (screenshot "
                            f"{shot})")
                self.expect_bar_text("tray-only", count=1)
            self.expect_clean_log(UUID)
        finally:
            tray.terminate()
            try:
                tray.wait(5)
            except subprocess.TimeoutExpired:
                tray.kill()
                tray.wait(5)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("check", choices=sorted(HOSTS))
    parser.add_argument("--meterling", required=True)
    parser.add_argument("--views", required=True)
    parser.add_argument("--plasma", choices=["5", "6"], required=True)
    parser.add_argument("--gnome-shell", choices=["43", "45"], required=True)
    parser.add_argument("--with-panel", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--fakes", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if not options.inner:
        sys.exit(outer(options))
    check = Check(options)
    started = time.monotonic()
    getattr(check, options.check.replace("-", "_"))()
    say(f"{options.check}: {len(check.failures)} failure(s) in {time.monotonic() - started:.1f} s")
    for failure in check.failures:
        say(f"  - {failure}")
    sys.exit(1 if check.failures else 0)


if __name__ == "__main__":
    main()
