// The JavaScript of the desktop views, run by Node.js: what desktop/readout.js makes of a run of
// `meterling --print --format json`, that its shell commands (quoting, the widget's check) do
// what they say in a real shell, that both built forms of the Plasma widget are what their
// Plasma loads, and that the built GNOME Shell extension forms load as their shells load them:
// the 43-44 form as a plain script, the 45+ form as an ES module whose imports from readout.js
// are all exported.
//
//   node tst_desktop_js.mjs SOURCE_DIR/desktop BUILD_DIR/desktop
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {pathToFileURL} from 'node:url';
import vm from 'node:vm';

const [sourceDir, buildDir] = process.argv.slice(2);
const uuid = 'meterling@meterling.example.org';
let failures = 0;

function check(name, body) {
    try {
        body();
        console.log(`PASS   : ${name}`);
    } catch (e) {
        failures++;
        console.log(`FAIL!  : ${name}\n${e.message}`);
    }
}

// readout.js as QML and GJS load it: a script whose top-level functions are the module.
function loadScript(file) {
    const context = {};
    vm.runInNewContext(fs.readFileSync(file, 'utf8'), context, {filename: file});
    return context;
}

const Readout = loadScript(path.join(sourceDir, 'readout.js'));
const program = '/opt/my apps/bin/meterling';
const reading = {
    version: 1, text: 'S 42% · W 40% · F 3% · L 20%', class: 'ok', stale: false, outcome: 'ok',
    message: null, at: '2026-12-15T14:05:20Z', updated: '2026-12-15T14:05:20Z',
    details: ['Session 42% · resets in 3h 7m', 'Week 40% · resets in 3d 0h', 'Fable 3%',
        'Daily budget 20% · 60% left over 3d 0h', 'Updated 14:05'],
    status: 'Updated 14:05',
};
reading.tooltip = reading.details.join('\n');
const signedOut = {
    ...reading, text: 'S - · W - · F - · L -', class: 'problem', stale: true, outcome: 'signedOut',
    message: 'Sign in to Claude Code first (run claude)',
    details: ['Session -', 'Week -', 'Fable -', 'Daily budget -',
        'Sign in to Claude Code first (run claude)'],
};
delete signedOut.tooltip;
const line = value => JSON.stringify(value) + '\n';

// [name, stdout, exit status, stderr, expected text, dimmed, detail lines (or a test of them)]
const runs = [
    ['a current reading', line(reading), 0, '', reading.text, false, reading.details],
    ['not signed in: the JSON comes with status 4', line(signedOut), 4,
        'Sign in to Claude Code first (run claude)\n', signedOut.text, true, signedOut.details],
    ['paused, without stale', line({...reading, class: 'paused', stale: undefined}), 0, '',
        reading.text, true, reading.details],
    ['a line of noise before the reading', 'warning: something\n' + line(reading), 0, '',
        reading.text, false, reading.details],
    ['the last of two readings counts', line(signedOut) + line(reading), 0, '', reading.text,
        false, reading.details],
    ['no details: the status line', line({...reading, details: undefined}), 0, '', reading.text,
        false, ['Updated 14:05']],
    ['the program is missing (the shell\'s 127)', '', 127,
        `sh: 1: ${program}: not found\n`, 'Meterling not found', true,
        d => d[0] === `Meterling is not installed at ${program}.`],
    ['a crash: no output, status 139', '', 139, '\n  Segmentation fault\n', 'Meterling failed',
        true, d => d[0] === 'Meterling gave no reading (exit status 139).' &&
            d[1] === 'Segmentation fault' && d[2] === `Program: ${program}`],
    ['ended by a signal: no status', '', null, '', 'Meterling failed', true,
        d => d[0] === 'Meterling gave no reading (it ended abnormally).'],
    ['plain text instead of JSON', 'S 42% · W 40%\n', 0, '', 'Meterling failed', true,
        d => d[0].includes('exit status 0')],
    ['cut-off JSON', '{"version":1,"text":"S 4', 0, '', 'Meterling failed', true, null],
    ['an empty text', line({...reading, text: '  '}), 0, '', 'Meterling failed', true, null],
    ['a text that is not a string', line({...reading, text: 42}), 0, '', 'Meterling failed', true,
        null],
    ['a JSON array', '[1,2]\n', 0, '', 'Meterling failed', true, null],
    ['details of the wrong kinds are left out', line({...reading, details: ['a', 3, null, 'b']}),
        0, '', reading.text, false, ['a', 'b']],
];
for (const [name, stdout, status, stderr, text, dimmed, details] of runs) {
    check(`viewOfRun: ${name}`, () => {
        const view = Readout.viewOfRun(program, stdout, status, stderr);
        assert.equal(view.text, text);
        assert.equal(view.dimmed, dimmed);
        assert.ok(Array.isArray(view.details) && view.details.length > 0, 'detail lines');
        assert.ok(view.details.every(l => typeof l === 'string' && l.length > 0));
        if (Array.isArray(details))
            assert.deepEqual([...view.details], details);
        else if (details)
            assert.ok(details(view.details), JSON.stringify(view.details));
        assert.ok(typeof view.tooltip === 'string' && view.tooltip.length > 0, 'tooltip');
    });
}

check('sameView: the same output twice is the same view; any change is not', () => {
    const first = Readout.viewOfRun(program, line(reading), 0, '');
    assert.equal(Readout.sameView(first, Readout.viewOfRun(program, line(reading), 0, '')), true);
    const changes = [
        {...reading, text: 'S 43% · W 40% · F 3% · L 20%'},
        {...reading, stale: true},
        {...reading, details: [...reading.details.slice(0, 4), 'Updated 14:06']},
        {...reading, details: reading.details.slice(0, 4)},
        {...reading, tooltip: 'other'},
    ];
    for (const changed of changes)
        assert.equal(Readout.sameView(first, Readout.viewOfRun(program, line(changed), 0, '')),
            false, JSON.stringify(changed));
    assert.equal(Readout.sameView(null, first), false);
});

check('the waiting view says so and is dimmed', () => {
    const view = Readout.waitingView();
    assert.equal(view.text, 'Meterling');
    assert.equal(view.dimmed, true);
    assert.equal(view.details[0], 'Waiting for the first reading\u2026');
});

check('shellCommand: a path with spaces and quotes stays one word through /bin/sh; a missing one gives 127', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'readout-'));
    try {
        const script = path.join(dir, 'it\'s "my" $HOME prog');
        fs.writeFileSync(script, '#!/bin/sh\nprintf "[%s]" "$0" "$@"\n', {mode: 0o755});
        const command = Readout.shellCommand(script, Readout.refreshArguments());
        // No input: a write to a child that has already ended fails with EPIPE.
        const out = execFileSync('/bin/sh', ['-c', command],
            {encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe']});
        assert.equal(out, `[${script}][--print][--max-age][0][--format][json]`);
        // Through the shell also when the program is gone: the shell's 127.
        fs.unlinkSync(script);
        assert.throws(() => execFileSync('/bin/sh', ['-c', command], {stdio: 'pipe'}),
            e => e.status === 127);
    } finally {
        fs.rmSync(dir, {recursive: true, force: true});
    }
});

// What a view file calls on Readout.
function usedNames(file) {
    const names = new Set();
    for (const match of fs.readFileSync(file, 'utf8').matchAll(/\bReadout\.([A-Za-z_$][\w$]*)/g))
        names.add(match[1]);
    return [...names];
}

check('the widget\'s check and run: a change of the stamp or the program, or no run yet, asks for a run; a missing program gives 127', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'readout-'));
    try {
        const prog = path.join(dir, 'bin', 'my meterling');
        fs.mkdirSync(path.dirname(prog));
        fs.writeFileSync(prog, '#!/bin/sh\necho "ran $*"\n', {mode: 0o755});
        // A relative XDG_STATE_HOME is not used, as the program does not use it.
        const env = {PATH: '/usr/bin:/bin', HOME: dir, XDG_STATE_HOME: 'relative',
            XDG_RUNTIME_DIR: path.join(dir, 'runtime')};
        fs.mkdirSync(env.XDG_RUNTIME_DIR);
        const sh = (command) => execFileSync('/bin/sh', ['-c', command],
            {encoding: 'utf8', env, stdio: 'pipe'});
        const check = Readout.checkCommand(prog, 12);
        const mark = path.join(env.XDG_RUNTIME_DIR, 'meterling-widget-12.mark');
        const stamp = path.join(dir, '.local/state/Meterling/outcome.stamp');
        const past = (file, seconds) => {
            const t = Date.now() / 1000 - seconds;
            fs.utimesSync(file, t, t);
        };
        assert.equal(sh(check), 'changed\n', 'never ran');
        assert.equal(sh(Readout.markedCommand(prog, Readout.pollArguments(), 12)),
            'ran --print --format json\n');
        assert.ok(fs.existsSync(mark), 'the run leaves its mark');
        past(prog, 60);
        assert.equal(sh(check), '', 'ran since, nothing stored');
        fs.mkdirSync(path.dirname(stamp), {recursive: true});
        fs.writeFileSync(stamp, '');
        past(stamp, 30);
        assert.equal(sh(check), '', 'ran since the last outcome was stored');
        fs.writeFileSync(stamp, '');
        assert.equal(sh(check), 'changed\n', 'an outcome stored since');
        sh(Readout.markedCommand(prog, Readout.pollArguments(), 12));
        past(stamp, 30);
        assert.equal(sh(check), '');
        fs.writeFileSync(prog, '#!/bin/sh\nexit 1\n', {mode: 0o755});
        assert.equal(sh(check), 'changed\n', 'the program changed since');
        fs.unlinkSync(prog);
        assert.throws(() => sh(check), e => e.status === 127);
        assert.throws(() => sh(Readout.markedCommand(prog, Readout.pollArguments(), 12)),
            e => e.status === 127);
        // Without a runtime folder the mark goes to the cache home; a folder that cannot be
        // made leaves the run going.
        fs.writeFileSync(prog, '#!/bin/sh\necho ran\n', {mode: 0o755});
        env.XDG_RUNTIME_DIR = path.join(dir, 'absent');
        env.XDG_CACHE_HOME = path.join(dir, 'cache');
        fs.mkdirSync(env.XDG_CACHE_HOME);
        assert.equal(sh(Readout.markedCommand(prog, [], 'a b/c')), 'ran\n');
        assert.ok(fs.existsSync(path.join(env.XDG_CACHE_HOME, 'meterling-widget-a_b_c.mark')));
        env.XDG_CACHE_HOME = path.join(dir, 'no', 'such');
        assert.equal(sh(Readout.markedCommand(prog, [], 12)), 'ran\n');
    } finally {
        fs.rmSync(dir, {recursive: true, force: true});
    }
});

check('the watch\'s restart pause doubles from 1 s up to a minute', () => {
    assert.deepEqual([1, 2, 3, 4, 6, 7, 8, 100].map(n => Readout.restartSeconds(n)),
        [1, 2, 4, 8, 32, 60, 60, 60]);
    assert.deepEqual([...Readout.watchArguments()], ['--watch', '--format', 'json']);
});

for (const form of [5, 6]) {
    check(`Plasma ${form} form: calls only functions readout.js has; its metadata`, () => {
        const dir = path.join(buildDir, `plasma-${form}`, 'org.meterling.Meterling.Widget');
        const names = usedNames(path.join(dir, 'contents', 'ui', 'main.qml'));
        assert.ok(names.includes('viewOfRun') && names.includes('checkCommand'), names.join());
        for (const name of names)
            assert.equal(typeof Readout[name], 'function', `Readout.${name}`);
        const meta = JSON.parse(fs.readFileSync(path.join(dir, 'metadata.json'), 'utf8'));
        assert.equal(meta.KPlugin.Id, 'org.meterling.Meterling.Widget');
        const ui = fs.readdirSync(path.join(dir, 'contents', 'ui'));
        const sources = ui.map(f => fs.readFileSync(path.join(dir, 'contents', 'ui', f), 'utf8'));
        assert.ok(sources.every(text => !/^\/\/#/m.test(text)), 'no block markers left');
        const versioned = sources.some(text => /^import [\w.]+ \d/m.test(text));
        if (form === 5) {
            assert.deepEqual(meta.KPlugin.ServiceTypes, ['Plasma/Applet']);
            assert.equal(meta['X-Plasma-MainScript'], 'ui/main.qml');
            assert.ok(versioned && sources.every(text => !/PlasmoidItem|plasma5support/.test(text)));
        } else {
            assert.equal(meta.KPackageStructure, 'Plasma/Applet');
            assert.equal(meta['X-Plasma-API-Minimum-Version'], '6.0');
            assert.equal(meta.KPlugin.ServiceTypes, undefined);
            assert.ok(!versioned, 'unversioned imports');
            assert.match(sources.join('\n'), /^PlasmoidItem \{/m);
            assert.match(sources.join('\n'), /import org\.kde\.plasma\.plasma5support as/);
        }
    });
}

function metadata(form) {
    const file = path.join(buildDir, `gnome-shell-${form}`, uuid, 'metadata.json');
    return JSON.parse(fs.readFileSync(file, 'utf8'));
}

check('GNOME Shell 43-44 form: plain scripts, init() defined, metadata for 43 and 44', () => {
    const dir = path.join(buildDir, 'gnome-shell-43', uuid);
    const source = fs.readFileSync(path.join(dir, 'extension.js'), 'utf8');
    // A syntax error, an import or an export statement all fail here as they do in GJS.
    new vm.Script(source, {filename: 'extension.js'});
    assert.match(source, /^function init\(/m);
    assert.doesNotMatch(source, /^\s*(import|export)\b/m);
    const readout = loadScript(path.join(dir, 'readout.js'));
    for (const name of usedNames(path.join(dir, 'extension.js')))
        assert.equal(typeof readout[name], 'function', `Readout.${name}`);
    const meta = metadata(43);
    assert.equal(meta.uuid, uuid);
    assert.deepEqual(meta['shell-version'], ['43', '44']);
    assert.match(meta.meterling, /^\/.*\/meterling$/);
    assert.equal(meta['panel-text-bus-name'], 'org.meterling.Meterling.PanelText');
});

check('GNOME Shell 45+ form: parses as an ES module; readout.js exports what it imports', () => {
    const dir = path.join(buildDir, 'gnome-shell-45', uuid);
    const source = fs.readFileSync(path.join(dir, 'extension.js'), 'utf8');
    assert.doesNotMatch(source, /\bimports\.(gi|ui|misc)\b/);
    assert.match(source, /^export default class \w+ extends Extension\b/m);
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'extension-'));
    try {
        const copy = path.join(tmp, 'extension.mjs');
        fs.writeFileSync(copy, source);
        execFileSync(process.execPath, ['--check', copy], {encoding: 'utf8', stdio: 'pipe'});
        const readoutCopy = path.join(tmp, 'readout.mjs');
        fs.copyFileSync(path.join(dir, 'readout.js'), readoutCopy);
        execFileSync(process.execPath, ['--input-type=module', '-e', `
            import * as Readout from ${JSON.stringify(pathToFileURL(readoutCopy).href)};
            const names = ${JSON.stringify(usedNames(path.join(dir, 'extension.js')))};
            const absent = names.filter(n => typeof Readout[n] !== 'function');
            if (absent.length) { console.error('not exported: ' + absent); process.exit(1); }
            if (Readout.viewOfRun('/x', '', 127, '').text !== 'Meterling not found') process.exit(1);
        `], {encoding: 'utf8', stdio: 'pipe'});
    } catch (e) {
        throw new Error(`${e.message}\n${e.stderr || ''}`);
    } finally {
        fs.rmSync(tmp, {recursive: true, force: true});
    }
    const meta = metadata(45);
    assert.equal(meta.uuid, uuid);
    assert.deepEqual(meta['shell-version'], ['45', '46', '47', '48', '49']);
});

console.log(`Totals: ${failures} failed`);
process.exit(failures > 0 ? 1 : 0);
