// Meterling's GNOME Shell extension: a top-bar button showing the bar text, whose menu has the
// detail lines, "Refresh now" and "Usage History…". It runs the installed `meterling --print
// --format json` every few seconds (asynchronously; never more than one at a time); what to show
// is worked out in readout.js, shared with the Plasma widget. While enabled it owns the bus name
// that tells Meterling's tray item to drop its own label, so the top bar never shows the text
// twice.
//
// One source, two forms: the build keeps the lines between `//#if gnome43` (the `imports.` form
// of GNOME Shell 43 and 44) or `//#if gnome45` (ES modules, GNOME Shell 45 and later) and
// `//#endif`, and drops the others.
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

// Runs `meterling` with the given arguments, one run at a time, and hands each run's view to
// `onView`. stop() ends everything it started.
class Runner {
    constructor(program, onView) {
        this._program = program;
        this._onView = onView;
        this._cancellable = new Gio.Cancellable();
        this._child = null;
        this._started = 0;
        this._next = null;
    }

    // Starts a run now, unless one is going: then a `soon` run ("Refresh now") follows it, a
    // regular one is dropped. A run going for too long is asked to end first.
    run(args, soon) {
        if (this._child !== null) {
            const age = (GLib.get_monotonic_time() - this._started) / 1000000;
            if (age < RUN_LIMIT_SECONDS) {
                if (soon)
                    this._next = args;
                return;
            }
            this._end();
        }
        let child;
        try {
            child = Gio.Subprocess.new([this._program, ...args],
                Gio.SubprocessFlags.STDOUT_PIPE | Gio.SubprocessFlags.STDERR_PIPE);
        } catch (e) {
            const missing = e.matches(GLib.SpawnError, GLib.SpawnError.NOENT) ||
                e.matches(Gio.IOErrorEnum, Gio.IOErrorEnum.NOT_FOUND);
            this._onView(missing ? Readout.missingView(this._program)
                : Readout.failedView(this._program, -1, e.message));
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
                this.run(next, false);
            }
        });
    }

    // TERM, not KILL: Meterling then ends the Claude Code it started (its own process group)
    // and exits; killed, it would leave that behind. Gio.Subprocess reaps it.
    _end() {
        const child = this._child;
        this._child = null;
        child.send_signal(SIGTERM);
    }

    stop() {
        this._next = null;
        this._cancellable.cancel();
        if (this._child !== null)
            this._end();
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

        this._runner = new Runner(program, view => this._show(view));
        this._show(Readout.waitingView());
        this._runner.run(Readout.pollArguments(), false);
        this._timer = GLib.timeout_add_seconds(GLib.PRIORITY_DEFAULT, Readout.pollSeconds(), () => {
            this._runner.run(Readout.pollArguments(), false);
            return GLib.SOURCE_CONTINUE;
        });
    }

    refresh() {
        this._runner.run(Readout.refreshArguments(), true);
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
        if (this._timer) {
            GLib.source_remove(this._timer);
            this._timer = 0;
        }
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
