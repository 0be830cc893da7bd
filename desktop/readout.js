// What Meterling's own panel views (the Plasma widget, the GNOME Shell extension) show, worked
// out from one run of `meterling --print --format json`. Only function declarations at the top:
// the same file is a QML JavaScript import, a GJS `imports` module and, with an export line
// added at build time, an ES module for GNOME Shell 45 and later.

// Seconds between two runs of `meterling --print`. While the shared reading is fresh a run only
// reads it (no Claude Code), so a short interval costs little and picks up a new reading soon.
function pollSeconds() {
    return 5;
}

// The arguments of the regular run, of "Refresh now" (a new reading whatever is stored) and of
// "Usage History…".
function pollArguments() {
    return ["--print", "--format", "json"];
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
