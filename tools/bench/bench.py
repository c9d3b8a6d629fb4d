#!/usr/bin/python3
"""Blackout, restore and start-up latency of Lumerest beside minimal programs, on one virtual desktop.

Four figures, each Lumerest's median against a reference program's, runs interleaved:

  (a) blackout with keep-awake off: XTest press of the blackout key to black pixels on every
      monitor, against blackout_min --inhibit (takes the logind and ScreenSaver inhibitions first);
  (b) blackout with keep-awake on (Lumerest holds its assertions already), against blackout_min;
  (c) restore: XTest press of the restore key to the desktop's own pixels on every monitor,
      against the same minimal program removing its covers (keep-awake off; also shown with it on);
  (d) start-up: process start to the blackout key's grab being held, against bench_minimal_tray
      --grab (a Qt program that grabs the same key and shows a tray icon).

Targets: medians within 1.2 times the reference for (a), (b), (c) and 1.5 times for (d). Exit
status 1 when one is missed. Run by hand through tools/bench/bench.sh.

How the grab is seen being held, the same way for both programs: a window of the benchmark's own
has the keyboard focus and the benchmark presses the combination through XTest again and again;
while nobody holds the grab the press reaches that window, and the first press that does not is
the moment the grab is held. The X server handles an XTest request's events before its next
request, so the answer to each press is known after one round trip and nothing races.
"""

import argparse
import datetime
import json
import os
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / 'virtual-desktop'))
import vdesk  # noqa: E402

TARGETS = {'a': 1.2, 'b': 1.2, 'c': 1.2, 'd': 1.5}
BLACKOUT_KEY = 'ctrl+alt+super+b'
RESTORE_KEY = 'super+Escape'
# Pauses between runs, so that what a program does after its covers are up (or gone) is over
# before the next press; they are not part of any figure.
SETTLE = 0.15


def now():
    """The benchmark's clock, the one a program's own timestamps are read against."""
    return time.clock_gettime(time.CLOCK_MONOTONIC)


def patches(monitor, size=8):
    """Small regions spread over a monitor: its centre and near each corner."""
    x, y, w, h = monitor.rect
    spots = [(x + w // 2, y + h // 2), (x + 4, y + 4), (x + w - 12, y + 4), (x + 4, y + h - 12),
             (x + w - 12, y + h - 12)]
    return [(sx, sy, size, size) for sx, sy in spots]


def centre(monitor, size=4):
    x, y = monitor.centre
    return (x, y, size, size)


class Trace:
    """Every timed run as a JSON line (figure, program, start and end on the benchmark's clock)."""

    def __init__(self, path):
        self.file = open(path, 'w', encoding='utf-8') if path else None
        self.runs = []

    def __call__(self, figure, name, start, end):
        self.runs.append((figure, name, start, end))
        if self.file:
            self.file.write(json.dumps({'figure': figure, 'program': name, 'start': start, 'end': end}) + '\n')
            self.file.flush()


class MapWatch:
    """When the X server handled each top-level map and unmap (map_watch's lines, kept in order).

    The server sends the notifications to the root's listeners while it handles the request, so
    they split a run into the time until the program's requests were handled and the time the
    server took after them until the benchmark saw the result."""

    def __init__(self, desktop, program):
        self.events = []
        self.proc = desktop.spawn([program], name='map_watch', stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode().strip()
        if line != 'ready':
            raise SystemExit(f'map_watch did not start: {line!r}')
        # Read by a thread of its own, so that the pipe never fills while the runs go on.
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            t, kind, _window, override_redirect = line.decode().split()
            self.events.append((float(t), kind, override_redirect == '1'))

    def report(self, runs):
        """Per figure and program: medians after the press of the first and last cover handled,
        and of the result seen."""
        phases = {}
        events = list(self.events)
        for figure, name, start, end in runs:
            if not figure.startswith(('blackout', 'restore')):
                continue
            kind = 'map' if figure.startswith('blackout') else 'unmap'
            # Covers are override-redirect; an unmap notification does not say, but nothing
            # else is unmapped during a run.
            # The watcher may read a notification a little after the benchmark saw the result.
            handled = [t for t, k, o in events if k == kind and (o or kind == 'unmap') and start <= t <= end + SETTLE / 2]
            if not handled:
                continue
            row = phases.setdefault((figure, name), ([], [], []))
            for column, t in zip(row, (handled[0], handled[-1], end)):
                column.append((t - start) * 1000)
        lines = ['| run | program | first cover handled | last cover handled | seen |', '| --- | --- | --- | --- | --- |']
        for (figure, name), columns in sorted(phases.items()):
            lines.append(f'| {figure} | {name} | ' + ' | '.join(f'{statistics.median(c):.2f} ms' for c in columns) + ' |')
        return '\n'.join(lines)


class Contender:
    """A program on the desktop with a blackout key and a restore key, timed on both."""

    def __init__(self, name, desktop, argv, key, restore_key, trace, announces_ready):
        self.name, self.desktop, self.key, self.restore_key, self.trace = name, desktop, key, restore_key, trace
        self.log = open(desktop.log_path(f'{name.replace(" ", "-")}.log'), 'wb')
        self.proc = desktop.spawn(argv, name=name, stdout=subprocess.PIPE if announces_ready else self.log,
                                  stderr=self.log)
        if announces_ready:
            line = vdesk._read_line(self.proc.stdout.fileno(), 30, name)  # pylint: disable=protected-access
            if line != 'ready':
                raise SystemExit(f'{name} did not start: {line}; see {self.log.name}')
        self.times = {}

    def check_alive(self):
        if self.proc.poll() is not None:
            raise SystemExit(f'{self.name} exited with {self.proc.returncode}; see {self.log.name}')

    def centres_black(self):
        return all(self.desktop.region_stats(centre(m)).is_black() for m in self.desktop.monitors)

    def centres_uncovered(self):
        return all(not self.desktop.region_stats(centre(m)).is_black() for m in self.desktop.monitors)

    def all_black(self):
        d = self.desktop
        return all(d.region_stats(p).is_black() for m in d.monitors for p in patches(m))

    def none_black(self):
        d = self.desktop
        return all(not d.region_stats(p).is_black() for m in d.monitors for p in patches(m))

    def warm_up(self, timeout=30):
        """Presses the blackout key until it works (the program may still be starting), then restores."""
        deadline = time.monotonic() + timeout
        while True:
            self.check_alive()
            self.desktop.key(self.key)
            try:
                vdesk.wait_until(self.all_black, 2, 0.01, f'{self.name} to black out')
                break
            except TimeoutError:
                if time.monotonic() > deadline:
                    raise
        time.sleep(SETTLE)
        self.desktop.key(self.restore_key)
        vdesk.wait_until(self.none_black, 10, 0.01, f'{self.name} to restore')
        time.sleep(SETTLE)

    def _timed(self, figure, key, seen, whole, what):
        start = now()
        self.desktop.key(key)
        while not seen():
            if now() - start > 10:
                self.check_alive()
                raise SystemExit(f'{self.name} did not {what} within 10 s')
        end = now()
        # Timed on the centres alone, for a finer clock; every patch is checked afterwards.
        vdesk.wait_until(whole, 2, 0.005, f'{self.name} to {what} on every part of every monitor')
        self.times.setdefault(figure, []).append(end - start)
        self.trace(figure, self.name, start, end)
        time.sleep(SETTLE)

    def run_once(self, blackout_figure, restore_figure):
        self._timed(blackout_figure, self.key, self.centres_black, self.all_black, 'black out')
        self._timed(restore_figure, self.restore_key, self.centres_uncovered, self.none_black, 'restore')

    def stop(self):
        self.desktop.stop_process(self.proc)
        self.desktop.forget(self.proc)
        self.log.close()


def holds_inhibitions(desktop, pid):
    """Whether the process holds a logind idle block inhibitor and a ScreenSaver inhibition."""
    logind = any(i['pid'] == pid and i['what'] == 'idle' and i['mode'] == 'block' for i in desktop.logind_inhibitors())
    screensaver = any(i['pid'] == pid for i in desktop.screensaver_inhibitions())
    return logind and screensaver


class GrabProbe:
    """Tells whether anybody holds a key combination, by pressing it at a focused window of ours."""

    def __init__(self, desktop, combo):
        from Xlib import X
        self.X = X
        self.desktop, self.combo = desktop, combo
        monitor = desktop.monitors[0]
        self.window = desktop.probe_window((monitor.x + 100, monitor.y + 100, 2, 2), override_redirect=True,
                                           name='bench-grab-probe')
        self.keycode = desktop._keycode(combo.split('+')[-1])  # pylint: disable=protected-access

    def reaches_window(self):
        self.window.window.set_input_focus(self.X.RevertToPointerRoot, self.X.CurrentTime)
        self.window.presses()  # what came before; then the focus is set, too
        self.window.events.clear()
        self.desktop.key(self.combo)
        return ('KeyPress', self.keycode) in self.window.presses()

    def close(self):
        self.window.close()


def time_start_up(desktop, probe, name, argv, trace, figure):
    """Process start to the grab held; the program is stopped again afterwards."""
    log = open(desktop.log_path(f'start-{name.replace(" ", "-")}.log'), 'ab')
    try:
        start = now()
        proc = desktop.spawn(argv, name=name, stdout=log, stderr=log)
        try:
            while probe.reaches_window():
                if proc.poll() is not None:
                    raise SystemExit(f'{name} exited with {proc.returncode} while starting; see {log.name}')
                if now() - start > 30:
                    raise SystemExit(f'{name} did not hold its hot key within 30 s; see {log.name}')
            end = now()
        finally:
            desktop.stop_process(proc)
            desktop.forget(proc)
        trace(figure, name, start, end)
        return end - start
    finally:
        log.close()


def spread(times):
    ms = sorted(t * 1000 for t in times)
    median = statistics.median(ms)
    q1, _, q3 = statistics.quantiles(ms, n=4, method='inclusive')
    mad = statistics.median(abs(t - median) for t in ms)
    return dict(median=median, min=ms[0], q1=q1, q3=q3, max=ms[-1], mad=mad, n=len(ms))


def describe(s):
    return (f'median {s["median"]:.1f} ms (min {s["min"]:.1f}, Q1 {s["q1"]:.1f}, Q3 {s["q3"]:.1f}, '
            f'max {s["max"]:.1f}, MAD {s["mad"]:.1f}; {s["n"]} runs)')


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--lumerest', required=True)
    parser.add_argument('--minimal', required=True, help='blackout_min')
    parser.add_argument('--minimal-tray', required=True, help='bench_minimal_tray')
    parser.add_argument('--runs', type=int, default=31)
    parser.add_argument('--only', default='abcd', help='the figures to measure, e.g. "ab" (default: all)')
    parser.add_argument('--record', help='write the result as Markdown to this file')
    parser.add_argument('--trace', help='write every timed run as a JSON line to this file')
    parser.add_argument('--profile', action='store_true',
                        help='also print when the X server handled the covers\' maps and unmaps (needs map_watch '
                        'beside the minimal program)')
    parser.add_argument('--no-tray', action='store_true', help='no tray host on the desktop')
    parser.add_argument('--workdir', help='keep the desktop\'s folders and every program\'s output here')
    parser.add_argument('--load', type=int, default=0, metavar='N',
                        help='run N busy processes beside the programs for the whole benchmark (a loaded machine)')
    args = parser.parse_args()
    if args.runs < 3:
        parser.error('--runs is at least 3 (quartiles)')
    trace = Trace(args.trace)
    load_before = os.getloadavg()[0]
    # figure -> (reference name, reference times, Lumerest times)

    with vdesk.VirtualDesktop(tray=not args.no_tray, workdir=args.workdir) as desktop:
        for i in range(args.load):
            desktop.spawn([sys.executable, '-c', 'while True: pass'], name=f'load-{i}')
        watch = MapWatch(desktop, str(Path(args.minimal).with_name('map_watch'))) if args.profile else None
        if set(args.only) & set('abc'):
            inhibiting = Contender('minimal xcb program (inhibiting)', desktop, [args.minimal, '--inhibit', '0x6b'],
                                   'ctrl+alt+super+k', 'ctrl+alt+super+k', trace, announces_ready=True)
            plain = Contender('minimal xcb program', desktop, [args.minimal, '0x6d'], 'ctrl+alt+super+m',
                              'ctrl+alt+super+m', trace, announces_ready=True)
            lumerest = Contender('Lumerest', desktop, [args.lumerest], BLACKOUT_KEY, RESTORE_KEY, trace,
                                 announces_ready=False)

            def keep_awake(on):
                subprocess.run([args.lumerest, 'keep-awake', 'on' if on else 'off'], env=desktop.env, check=True,
                               timeout=20, stdout=subprocess.DEVNULL)
                time.sleep(SETTLE)

            for contender in (inhibiting, plain, lumerest):
                contender.warm_up()
            # Like with like: both take the same inhibitions when keep-awake is off.
            for contender in (inhibiting, lumerest):
                contender.desktop.key(contender.key)
                vdesk.wait_until(contender.all_black, 5, 0.01, f'{contender.name} to black out')
                vdesk.wait_until(lambda c=contender: holds_inhibitions(desktop, c.proc.pid), 5, 0.01,
                                 f'{contender.name} to hold both inhibitions during a blackout')
                contender.desktop.key(contender.restore_key)
                vdesk.wait_until(contender.none_black, 5, 0.01, f'{contender.name} to restore')
                time.sleep(SETTLE)
            for run in range(args.runs):
                for on, reference in ((False, inhibiting), (True, plain)):
                    keep_awake(on)
                    mode = 'on' if on else 'off'
                    # Who goes first alternates, so neither always follows the other.
                    pair = (reference, lumerest) if run % 2 == 0 else (lumerest, reference)
                    for contender in pair:
                        contender.run_once(f'blackout-{mode}', f'restore-{mode}')
            keep_awake(False)
            pairs = {'a': (inhibiting, 'blackout-off'), 'b': (plain, 'blackout-on'), 'c': (inhibiting, 'restore-off'),
                     "c'": (plain, 'restore-on')}
            figures = {key: (ref.name, ref.times[fig], lumerest.times[fig]) for key, (ref, fig) in pairs.items()}
            for contender in (lumerest, plain, inhibiting):
                contender.stop()
        else:
            figures = {}
        if 'd' in args.only:
            probe = GrabProbe(desktop, BLACKOUT_KEY)
            if not probe.reaches_window():
                raise SystemExit(f'something on the desktop holds {BLACKOUT_KEY} already')
            programs = (('minimal Qt tray program', [args.minimal_tray, '--grab', '0x62']),
                        ('Lumerest', [args.lumerest]))
            for name, argv in programs * 2:  # warm-up: file caches, font caches
                time_start_up(desktop, probe, name, argv, lambda *_: None, 'start-up')
            times = {name: [] for name, _ in programs}
            for run in range(args.runs):
                for name, argv in (programs if run % 2 == 0 else programs[::-1]):
                    times[name].append(time_start_up(desktop, probe, name, argv, trace, 'start-up'))
            probe.close()
            figures['d'] = ('minimal Qt tray program', times['minimal Qt tray program'], times['Lumerest'])
        profile = watch.report(trace.runs) if watch and figures else None
        monitors = ', '.join(f'{m.width}x{m.height}' for m in desktop.monitors)
        monitor_count = len(desktop.monitors)

    titles = {'a': 'blackout, keep-awake off', 'b': 'blackout, keep-awake on', 'c': 'restore, keep-awake off',
              "c'": 'restore, keep-awake on', 'd': 'start-up to hot keys live'}
    load_after = os.getloadavg()[0]
    header = (f'Date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC; {args.runs} runs each, '
              f'interleaved, on the virtual desktop (Xorg dummy driver, {monitor_count} monitors of {monitors}'
              f'{", tint2 tray host" if not args.no_tray else ""}), {os.cpu_count()} cores shared'
              f'{f", {args.load} busy processes added" if args.load else ""}, load average '
              f'{load_before:.1f} before and {load_after:.1f} after.')
    print(header)
    table = ['| figure | reference | reference | Lumerest | ratio | target |', '| --- | --- | --- | --- | --- | --- |']
    missed = []
    for key in ('a', 'b', 'c', "c'", 'd'):
        if key not in figures:
            continue
        reference_name, reference_times, lumerest_times = figures[key]
        ref, lum = spread(reference_times), spread(lumerest_times)
        ratio = lum['median'] / ref['median']
        target = TARGETS[key[0]]
        verdict = 'within the target' if ratio <= target else 'OUTSIDE the target'
        if ratio > target:
            missed.append(key)
        print(f'({key}) {titles[key]}:\n    {reference_name}: {describe(ref)}\n    Lumerest: {describe(lum)}\n'
              f'    ratio {ratio:.2f} (target at most {target}): {verdict}')
        table.append(f'| ({key}) {titles[key]} | {reference_name} | {ref["median"]:.1f} ms '
                     f'({ref["min"]:.1f}–{ref["max"]:.1f}, IQR {ref["q1"]:.1f}–{ref["q3"]:.1f}) | '
                     f'{lum["median"]:.1f} ms ({lum["min"]:.1f}–{lum["max"]:.1f}, IQR {lum["q1"]:.1f}–{lum["q3"]:.1f}) '
                     f'| {ratio:.2f} | {target} |')
    if profile:
        print('Medians after the press (press to the X server\'s notification of the first and last cover '
              'mapped or unmapped, and to the result seen):\n' + profile)
    if args.record:
        Path(args.record).write_text(header + '\n\n' + '\n'.join(table) + '\n'
                                     + (f'\nMedians after the press:\n\n{profile}\n' if profile else ''))
    return 1 if missed else 0


if __name__ == '__main__':
    sys.exit(main())
