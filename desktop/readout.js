// What Meterling's own panel views (the Plasma widget, the GNOME Shell extension) show, worked
// out from the JSON lines of `meterling --print --format json` and `meterling --watch --format
// json`. Only function declarations at the top: the same file is a QML JavaScript import, a GJS
// `imports` module and, with an export line added at build time, an ES module for GNOME Shell 45
// and later.

// Seconds between two checks of the Plasma widget, which Plasma's executable engine can only
// poll: each check looks, in the shell alone, whether a new outcome was stored or the program
// changed since the widget's last run, and only then does the widget run the program.
function pollSeconds() {
    return 5;
}

// Seconds between two runs of the program by the Plasma widget whatever the check says: the
// detail lines' countdowns move on every minute, and a run takes a reading itself when the
// stored one is older than the refresh interval (when no tray or other view does).
function runSeconds() {
    return 60;
}

// Seconds the GNOME Shell extension waits before starting its watch again after it ended the
// `failures`-th time in a row: 1, 2, 4, … up to a minute.
function restartSeconds(failures) {
    return Math.min(60, Math.pow(2, Math.max(0, failures - 1)));
}

// The arguments of the regular run, of the extension's watch (a line each time the view
// changes), of "Refresh now" (a new reading whatever is stored) and of "Usage History…".
function pollArguments() {
    return ["--print", "--format", "json"];
}

function watchArguments() {
    return ["--watch", "--format", "json"];
}

function refreshArguments() {
    return ["--print", "--max-age", "0", "--format", "json"];
}

function historyArguments() {
    return ["--history-window"];
}

// `word` quoted for a POSIX shell: any path, spaces and quotes included, stays one word.
function shellQuote(word) {
    return "'" + String(word).replace(/'/g, "'\\''") + "'";
}

// The command line for /bin/sh that runs `program` with `args`, its input the null device.
// Plasma's executable engine starts a command without meta characters itself, resolving the
// program once: one removed later then fails to start and never reports back. The redirection
// keeps it going through the shell, which reports a missing program as status 127 each time.
function shellCommand(program, args) {
    return [program].concat(args).map(shellQuote).join(" ") + " </dev/null";
}

// Shell assignments: `s`, the stamp every Meterling process touches when it stores an outcome
// (`Meterling/outcome.stamp` in $XDG_STATE_HOME when that is an absolute path, else in
// ~/.local/state, as the program finds it), and `m`, the mark of the widget `widgetId`'s last
// run (in $XDG_RUNTIME_DIR when that is a folder, else in the cache home).
function markAndStampShell(widgetId) {
    const name = "meterling-widget-" + String(widgetId).replace(/[^A-Za-z0-9_.-]/g, "_") + ".mark";
    return "case \"$XDG_STATE_HOME\" in /*) s=$XDG_STATE_HOME ;; *) s=$HOME/.local/state ;; esac; " +
        "s=$s/Meterling/outcome.stamp; m=$XDG_RUNTIME_DIR; " +
        "case \"$m\" in /*) [ -d \"$m\" ] || m= ;; *) m= ;; esac; " +
        "case \"$XDG_CACHE_HOME\" in /*) c=$XDG_CACHE_HOME ;; *) c=$HOME/.cache ;; esac; " +
        "m=${m:-$c}/" + name;
}

// The widget's check, with shell builtins only: status 127 when `program` is not there;
// "changed" printed when the widget has not run since the stamp or the program last changed
// (or never ran); nothing otherwise.
function checkCommand(program, widgetId) {
    return "p=" + shellQuote(program) + "; [ -x \"$p\" ] || exit 127; " +
        markAndStampShell(widgetId) + "; " +
        "if [ \"$m\" -nt \"$p\" ] && { [ ! -e \"$s\" ] || [ \"$m\" -nt \"$s\" ]; }; " +
        "then :; else echo changed; fi";
}

// The widget's run of `program` with `args`: its mark touched first, so that an outcome stored
// while the program runs still counts as a change.
function markedCommand(program, args, widgetId) {
    // `true`, not `:`: a special builtin's failed redirection (no such folder) would end the shell.
    return markAndStampShell(widgetId) + "; true 2>/dev/null >\"$m\"; exec " +
        shellCommand(program, args);
}

// A view: the panel's text, whether it is dimmed (not a current reading), the detail lines
// (popup, menu) and the tooltip.
function makeView(text, dimmed, details) {
    return { text: text, dimmed: dimmed, details: details, tooltip: details.join("\n") };
}

// Whether two views show the same: a view that has not changed is not drawn again.
function sameView(a, b) {
    if (!a || !b)
        return false;
    return a.text === b.text && a.dimmed === b.dimmed && a.tooltip === b.tooltip &&
        a.details.length === b.details.length &&
        a.details.every(function (line, i) { return line === b.details[i]; });
}

function waitingView() {
    return makeView("Meterling", true, ["Waiting for the first reading\u2026"]);
}

function missingView(program) {
    return makeView("Meterling not found", true,
                    ["Meterling is not installed at " + program + ".",
                     "Install it again to see your usage here."]);
}

function exitText(exitStatus) {
    if (typeof exitStatus === "number" && exitStatus >= 0)
        return "exit status " + exitStatus;
    return "it ended abnormally";
}

function firstLine(text) {
    const lines = String(text || "").split("\n").map(function (line) { return line.trim(); });
    const found = lines.filter(function (line) { return line.length > 0; });
    return found.length > 0 ? found[0].slice(0, 200) : "";
}

function failedView(program, exitStatus, errorText) {
    const details = ["Meterling gave no reading (" + exitText(exitStatus) + ")."];
    const first = firstLine(errorText);
    if (first)
        details.push(first);
    details.push("Program: " + program);
    return makeView("Meterling failed", true, details);
}

// The reading in `stdout`: the last line that is a JSON object with a non-empty `text`; null
// when there is none.
function parseReading(stdout) {
    const lines = String(stdout || "").split("\n");
    for (let i = lines.length - 1; i >= 0; --i) {
        const line = lines[i].trim();
        if (line.charAt(0) !== "{")
            continue;
        let value = null;
        try {
            value = JSON.parse(line);
        } catch (e) {
            continue;
        }
        if (value !== null && typeof value === "object" && typeof value.text === "string" &&
            value.text.trim().length > 0)
            return value;
    }
    return null;
}

function readingView(reading) {
    const classes = ["failed", "problem", "paused"];
    const dimmed = reading.stale === true || classes.indexOf(reading["class"]) >= 0;
    let details = Array.isArray(reading.details)
        ? reading.details.filter(function (line) { return typeof line === "string"; })
        : [];
    if (details.length === 0 && typeof reading.status === "string")
        details = [reading.status];
    const view = makeView(reading.text, dimmed, details);
    if (typeof reading.tooltip === "string" && reading.tooltip.length > 0)
        view.tooltip = reading.tooltip;
    return view;
}

// The view after one run of `program`: its reading when stdout holds one (whatever the exit
// status: Meterling prints it also for "not signed in" and the like), else a sentence saying
// that Meterling is missing (the shell's 127) or failed.
function viewOfRun(program, stdout, exitStatus, errorText) {
    const reading = parseReading(stdout);
    if (reading !== null)
        return readingView(reading);
    if (exitStatus === 127)
        return missingView(program);
    return failedView(program, exitStatus, errorText);
}
