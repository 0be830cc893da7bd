// Meterling's GNOME Shell extension: a top-bar button showing the bar text, whose menu has the
// detail lines, "Refresh now" and "Usage History…". It keeps one `meterling --watch --format json`
// running and shows each line as it comes, so an idle top bar starts no process; the watch is
// started again, after a pause that grows while it keeps ending, when it ends or the program file
// changes (an upgrade, a removal). What to show is worked out in readout.js, shared with the
// Plasma widget. While enabled it owns the bus name that tells Meterling's tray item to drop its
// own label, so the top bar never shows the text twice.
//
// One source, two forms: the build keeps the lines between `//#if gnome43` (the `imports.` form
// of GNOME Shell 43 and 44) or `//#if gnome45` (ES modules, GNOME Shell 45 and later) and
// `//#endif`, and drops the others (../variant.awk).
'use strict';

//#if gnome43
const {Clutter, Gio, GLib, GObject, St} = imports.gi;
const Main = imports.ui.main;
const PanelMenu = imports.ui.panelMenu;
const PopupMenu = imports.ui.popupMenu;
const ExtensionUtils = imports.misc.extensionUtils;
const Readout = ExtensionUtils.getCurrentExtension().imports.readout;
//#endif
//#if gnome45
import Clutter from 'gi://Clutter';
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import GObject from 'gi://GObject';
import St from 'gi://St';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import * as PanelMenu from 'resource:///org/gnome/shell/ui/panelMenu.js';
import * as PopupMenu from 'resource:///org/gnome/shell/ui/popupMenu.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';
import * as Readout from './readout.js';
//#endif

// A run that has not ended after this long is asked to end (Meterling gives Claude Code 30 s).
const RUN_LIMIT_SECONDS = 60;
const SIGTERM = 15;
// A change of the program file is acted on once it has settled (a copy, a package's rename).
const PROGRAM_SETTLE_MS = 500;
// A watch that ran this long before it ended is started again after the shortest pause.
const WATCH_LASTED_SECONDS = 60;

// TERM, not KILL: Meterling then ends the Claude Code it started (its own process group) and
// exits; killed, it would leave that behind. Gio.Subprocess reaps it.
function endChild(child) {
    child.send_signal(SIGTERM);
}

// The view for a program that could not be started.
function spawnFailedView(program, error) {
    const missing = error.matches(GLib.SpawnError, GLib.SpawnError.NOENT) ||
        error.matches(Gio.IOErrorEnum, Gio.IOErrorEnum.NOT_FOUND);
    return missing ? Readout.missingView(program) : Readout.failedView(program, -1, error.message);
}

// Keeps one `meterling --watch --format json` running and hands the view of each reading line
// to `onView`; when the watch ends, the view of how it ended, and a new watch after
// Readout.restartSeconds. stop() ends the watch and everything pending.
class Watch {
    constructor(program, onView) {
        this._program = program;
        this._onView = onView;
        this._cancellable = new Gio.Cancellable();
        this._child = null;
        this._started = 0;
        this._failures = 0;
        this._restartTimer = 0;
        this._settleTimer = 0;
        this._monitor = Gio.File.new_for_path(program).monitor_file(Gio.FileMonitorFlags.NONE,
            null);
        this._monitorId = this._monitor.connect('changed', () => this._programChanged());
        this._start();
    }

    _start() {
        this._restartTimer = 0;
        let child;
        try {
            child = Gio.Subprocess.new([this._program, ...Readout.watchArguments()],
                Gio.SubprocessFlags.STDOUT_PIPE | Gio.SubprocessFlags.STDERR_MERGE);
        } catch (e) {
            this._onView(spawnFailedView(this._program, e));
            this._restartLater();
            return;
        }
        this._child = child;
        this._started = GLib.get_monotonic_time();
        const lines = new Gio.DataInputStream({
            base_stream: child.get_stdout_pipe(),
            close_base_stream: true,
        });
        this._read(child, lines, '');
    }

    // Reads the watch's lines until its output ends: JSON readings are shown, anything else is
    // kept as what it said last (its standard error comes on the same stream).
    _read(child, lines, said) {
        lines.read_line_async(GLib.PRIORITY_DEFAULT, this._cancellable, (stream, result) => {
            let line;
            try {
                [line] = stream.read_line_finish_utf8(result);
            } catch (e) {
                if (e.matches(Gio.IOErrorEnum, Gio.IOErrorEnum.CANCELLED))
                    return;
                line = null;
                said = e.message;
            }
            if (child !== this._child)
                return;
            if (line === null) {
                this._ended(child, said);
                return;
            }
            const reading = Readout.parseReading(line);
            if (reading !== null)
                this._onView(Readout.readingView(reading));
            else if (line.trim() !== '')
                said = line;
            this._read(child, lines, said);
        });
    }

    _ended(child, said) {
        child.wait_async(this._cancellable, (proc, result) => {
            try {
                proc.wait_finish(result);
            } catch (e) {
                return;
            }
            if (proc !== this._child)
                return;
            this._child = null;
            const status = proc.get_if_exited() ? proc.get_exit_status() : -1;
            this._onView(Readout.viewOfRun(this._program, '', status, said));
            // Readings alone do not count: a program that gives one and ends is not run every
            // second.
            if ((GLib.get_monotonic_time() - this._started) / 1000000 >= WATCH_LASTED_SECONDS)
                this._failures = 0;
            this._restartLater();
        });
    }

    _restartLater() {
        this._failures++;
        this._restartTimer = GLib.timeout_add_seconds(GLib.PRIORITY_DEFAULT,
            Readout.restartSeconds(this._failures), () => {
                this._start();
                return GLib.SOURCE_REMOVE;
            });
    }

    // The program file was replaced or removed: a new watch, at once, runs what is there now.
    _programChanged() {
        if (this._settleTimer)
            GLib.source_remove(this._settleTimer);
        this._settleTimer = GLib.timeout_add(GLib.PRIORITY_DEFAULT, PROGRAM_SETTLE_MS, () => {
            this._settleTimer = 0;
            this._restartNow();
            return GLib.SOURCE_REMOVE;
        });
    }

    _restartNow() {
        if (this._child !== null) {
            endChild(this._child);
            this._child = null;
        }
        if (this._restartTimer) {
            GLib.source_remove(this._restartTimer);
            this._restartTimer = 0;
        }
        this._failures = 0;
        this._start();
    }

    stop() {
        this._cancellable.cancel();
        for (const timer of [this._restartTimer, this._settleTimer]) {
            if (timer)
                GLib.source_remove(timer);
        }
        this._restartTimer = this._settleTimer = 0;
        this._monitor.disconnect(this._monitorId);
        this._monitor.cancel();
        if (this._child !== null) {
            endChild(this._child);
            this._child = null;
        }
    }
}

// Runs `meterling` once at a time ("Refresh now") and hands each run's view to `onView`; a run
// asked for while one is going follows it. stop() ends everything it started.
class Runner {
    constructor(program, onView) {
        this._program = program;
        this._onView = onView;
        this._cancellable = new Gio.Cancellable();
        this._child = null;
        this._started = 0;
        this._next = null;
    }

    run(args) {
        if (this._child !== null) {
            const age = (GLib.get_monotonic_time() - this._started) / 1000000;
            if (age < RUN_LIMIT_SECONDS) {
                this._next = args;
                return;
            }
            endChild(this._child);
            this._child = null;
        }
        let child;
        try {
            child = Gio.Subprocess.new([this._program, ...args],
                Gio.SubprocessFlags.STDOUT_PIPE | Gio.SubprocessFlags.STDERR_PIPE);
        } catch (e) {
            this._onView(spawnFailedView(this._program, e));
            return;
        }
        this._child = child;
        this._started = GLib.get_monotonic_time();
        child.communicate_utf8_async(null, this._cancellable, (proc, result) => {
            let stdout = '', stderr = '';
            try {
                [, stdout, stderr] = proc.communicate_utf8_finish(result);
            } catch (e) {
                if (e.matches(Gio.IOErrorEnum, Gio.IOErrorEnum.CANCELLED))
                    return;
                stderr = e.message;
            }
            // A run that was ended meanwhile has nothing to say.
            if (proc !== this._child)
                return;
            this._child = null;
            const status = proc.get_if_exited() ? proc.get_exit_status() : -1;
            this._onView(Readout.viewOfRun(this._program, stdout, status, stderr));
            if (this._next !== null) {
                const next = this._next;
                this._next = null;
                this.run(next);
            }
        });
    }

    stop() {
        this._next = null;
        this._cancellable.cancel();
        if (this._child !== null) {
            endChild(this._child);
            this._child = null;
        }
    }
}

const Indicator = GObject.registerClass(
class MeterlingIndicator extends PanelMenu.Button {
    _init(program) {
        super._init(0.5, 'Meterling', false);
        this._program = program;
        this._view = null;
        this._label = new St.Label({
            text: '',
            y_align: Clutter.ActorAlign.CENTER,
            style_class: 'meterling-panel-text',
        });
        this.add_child(this._label);

        this._details = new PopupMenu.PopupMenuSection();
        this.menu.addMenuItem(this._details);
        this.menu.addMenuItem(new PopupMenu.PopupSeparatorMenuItem());
        this.menu.addAction('Refresh now', () => this.refresh());
        this.menu.addAction('Usage History\u2026', () => this._openHistory());

        this._show(Readout.waitingView());
        this._runner = new Runner(program, view => this._show(view));
        this._watch = new Watch(program, view => this._show(view));
    }

    refresh() {
        this._runner.run(Readout.refreshArguments());
    }

    _show(view) {
        // Most runs read the same stored reading: nothing to lay out again.
        if (Readout.sameView(this._view, view))
            return;
        this._view = view;
        this._label.text = view.text;
        this._label.opacity = view.dimmed ? 150 : 255;
        this._details.removeAll();
        for (const line of view.details) {
            // Information, not a choice; still normal text (a reactive: false item is drawn
            // insensitive, grey), as the tray menu's lines are.
            const item = new PopupMenu.PopupMenuItem(line,
                {activate: false, hover: false, can_focus: false});
            item.remove_style_class_name('popup-inactive-menu-item');
            this._details.addMenuItem(item);
        }
    }

    // The history window is an application of its own: started detached (GLib reaps the
    // intermediate process), it stays open when the extension is disabled, as at screen lock.
    _openHistory() {
        try {
            GLib.spawn_async(null, [this._program, ...Readout.historyArguments()], null,
                GLib.SpawnFlags.DEFAULT, null);
        } catch (e) {
            this._show(e.matches(GLib.SpawnError, GLib.SpawnError.NOENT)
                ? Readout.missingView(this._program)
                : Readout.failedView(this._program, -1, e.message));
        }
    }

    destroy() {
        this._watch.stop();
        this._runner.stop();
        super.destroy();
    }
});

// What the extension adds while enabled: the button and the bus name.
class PanelText {
    constructor(uuid, metadata) {
        this._indicator = new Indicator(metadata['meterling']);
        Main.panel.addToStatusArea(uuid, this._indicator);
        this._name = Gio.bus_own_name(Gio.BusType.SESSION, metadata['panel-text-bus-name'],
            Gio.BusNameOwnerFlags.NONE, null, null, null);
    }

    destroy() {
        Gio.bus_unown_name(this._name);
        this._indicator.destroy();
        this._indicator = null;
    }
}

//#if gnome43
class MeterlingExtension {
    constructor(uuid, metadata) {
        this._uuid = uuid;
        this._metadata = metadata;
        this._panelText = null;
    }

    enable() {
        this._panelText = new PanelText(this._uuid, this._metadata);
    }

    disable() {
        this._panelText.destroy();
        this._panelText = null;
    }
}

function init(meta) {
    return new MeterlingExtension(meta.uuid, meta.metadata);
}
//#endif
//#if gnome45
export default class MeterlingExtension extends Extension {
    enable() {
        this._panelText = new PanelText(this.uuid, this.metadata);
    }

    disable() {
        this._panelText.destroy();
        this._panelText = null;
    }
}
//#endif
