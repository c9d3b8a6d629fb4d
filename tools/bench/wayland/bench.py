#!/usr/bin/python3
"""Blackout latency on sway: from the blackout key to the first black frame on every output.

Runs on the Wayland test desktop (a headless sway, tools/wayland-desktop) with two 1280x720
outputs at 240 Hz, a focused, a floating and a fullscreen foot window and the waybar panel.
The minimal layer-shell client (wl_blackout_min.c, toggled by Ctrl+Alt+Super+M through a sway
binding) is always measured; with --lumerest PATH the real program is too (Ctrl+Alt+Super+B,
restored with Super+Esc), the runs of the two interleaved.

The clock: vinput reads CLOCK_MONOTONIC just before it sends the key presses to sway; the frame
watcher (wl_blackwatch.c) captures every output again and again through wlr-screencopy and
takes, for each output, the presentation time sway stamps on its first all-black frame (also
CLOCK_MONOTONIC); a run is the latest of those minus the press. The frame grain is the
refresh period (4.2 ms at 240 Hz). The pointer rests over the tiled window in the middle of
HEADLESS-1 (headless sway draws it into every frame), so a frame is black only once the cover has
hidden it too; --park-pointer moves it to a corner the watcher leaves out instead.

Prints median, spread and extremes of each, and their ratio (target: Lumerest at most 1.5
times the minimal client); exits 1 when the target is missed. Run by hand:
    tools/bench/wayland/bench.py [--lumerest build/dev/program/lumerest] [--runs N] [--record FILE]
"""

import argparse
import datetime
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / 'wayland-desktop'))
import wdesk  # noqa: E402  pylint: disable=wrong-import-position

TARGET_RATIO = 1.5
CORNER = 32  # pixels left out at each output's bottom-right corner when the pointer is parked there


class Watcher:
    def __init__(self, desktop, ignore_corner):
        self.desktop, self.ignore_corner = desktop, ignore_corner
        self.proc = None
        self.restart()

    def restart(self):
        """A fresh watcher (one still waiting for a frame that will not come is stopped)."""
        desktop = self.desktop
        if self.proc is not None:
            desktop.stop_process(self.proc)
            desktop.forget(self.proc)
        self.proc = desktop.spawn([str(desktop.helper('wl-blackwatch')), '--ignore-corner', str(self.ignore_corner)],
                                  name='wl-blackwatch', stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=open(desktop.log_path('wl-blackwatch.log'), 'ab'))
        self.out = wdesk.LineReader(self.proc.stdout, 'wl-blackwatch')
        self.expect('ready')

    def expect(self, word, timeout=10.0):
        line = self.out.read_line(timeout)
        if not line.startswith(word):
            raise SystemExit(f'wl-blackwatch said "{line}", expected "{word}"')
        return line.split()[1:]

    def start(self, want):
        self.proc.stdin.write(want.encode() + b'\n')
        self.proc.stdin.flush()
        self.expect('watching')

    def wait(self, want, timeout=10.0):
        presented, received = (int(v) for v in self.expect(want, timeout))
        if presented > received:
            raise SystemExit(f'frame stamped {presented} after it arrived ({received}): not CLOCK_MONOTONIC?')
        return presented


class Contender:
    def __init__(self, name, desktop, argv, key, restore_key):
        self.name, self.desktop, self.key, self.restore_key = name, desktop, key, restore_key
        self.stderr = desktop.log_path(f'{name.replace(" ", "-")}.stderr')
        self.proc = desktop.spawn(argv, name=name, stdout=subprocess.DEVNULL, stderr=open(self.stderr, 'wb'))
        self.times = []

    def check_running(self):
        if self.proc.poll() is not None:
            raise SystemExit(f'{self.name} exited with {self.proc.returncode}:\n{self.stderr.read_text()}')

    def black_out(self, watcher, timeout=10.0):
        watcher.start('black')
        pressed = self.desktop.key(self.key)
        return watcher.wait('black', timeout) - pressed

    def restore(self, watcher):
        watcher.start('clear')
        self.desktop.key(self.restore_key)
        watcher.wait('clear')

    def warm_up(self, watcher, timeout=60.0):
        """The first blackout, once the program listens for its key (it may still be starting)."""
        deadline = time.monotonic() + timeout
        while True:
            self.check_running()
            try:
                self.black_out(watcher, timeout=3)
                break
            except wdesk.HarnessError:
                if time.monotonic() > deadline:
                    raise SystemExit(f'{self.name} did not black out within {timeout:.0f} s') from None
                watcher.restart()
        self.restore(watcher)

    def run_once(self, watcher):
        self.check_running()
        self.times.append(self.black_out(watcher) / 1e6)
        self.restore(watcher)
        time.sleep(0.2)  # the covers' teardown settles before the next run

    def summary(self):
        t = sorted(self.times)
        q = statistics.quantiles(t, n=4) if len(t) >= 4 else [t[0], statistics.median(t), t[-1]]
        return (f'median {statistics.median(t):.1f} ms (interquartile {q[0]:.1f}–{q[2]:.1f}, '
                f'min {t[0]:.1f}, max {t[-1]:.1f}, {len(t)} runs)')


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--lumerest', help='the lumerest program to measure beside the minimal client')
    parser.add_argument('--runs', type=int, default=15)
    parser.add_argument('--record', help='write the result as Markdown to this file')
    parser.add_argument('--workdir', help='keep the desktop\'s folders and logs here')
    parser.add_argument('--park-pointer', action='store_true',
                        help='park the pointer in a corner the check leaves out, instead of over a window in the '
                             'middle of HEADLESS-1 (where hiding it is part of the blackout)')
    args = parser.parse_args()
    if args.lumerest and not os.access(args.lumerest, os.X_OK):
        parser.error(f'{args.lumerest} is not an executable program')
    if args.runs < 1:
        parser.error('--runs needs at least 1')

    windows = [wdesk.Foot('HEADLESS-1', 'tiled', focus=True), wdesk.Foot('HEADLESS-1', 'floating'),
               wdesk.Foot('HEADLESS-2', 'fullscreen')]
    with wdesk.WaylandDesktop(panel=True, windows=windows, workdir=args.workdir) as desktop:
        if args.park_pointer:
            desktop.park_pointer()
        else:
            desktop.move_pointer(*desktop.outputs[0].centre)
        watcher = Watcher(desktop, CORNER if args.park_pointer else 0)
        contenders = [Contender('minimal layer-shell client', desktop,
                                [str(desktop.helper('wl-blackout-min')), '--key', 'Ctrl+Mod1+Mod4+m'],
                                'ctrl+alt+super+m', 'ctrl+alt+super+m')]
        if args.lumerest:
            contenders.append(Contender('Lumerest', desktop, [os.path.abspath(args.lumerest)], 'ctrl+alt+super+b',
                                        'super+esc'))
        for contender in contenders:
            contender.warm_up(watcher)
        for _ in range(args.runs):
            for contender in contenders:
                contender.run_once(watcher)

        version = desktop.ipc(wdesk.IPC_GET_VERSION).get('human_readable', '?')
        outputs = ', '.join(f'{o.width}x{o.height}@{o.refresh}Hz' for o in desktop.outputs)
        lines = [f'- Date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC; {args.runs} runs each'
                 f'{", interleaved" if len(contenders) > 1 else ""}, headless sway {version} (pixman), outputs '
                 f'{outputs}, over a focused, a floating and a fullscreen foot and waybar; {os.cpu_count()} cores '
                 f'shared; pointer {"parked in a corner left out" if args.park_pointer else "over HEADLESS-1"}. '
                 'Key press (vinput, CLOCK_MONOTONIC) to the presentation time of the first all-black '
                 'screencopy frame on every output.']
        lines += [f'- {c.name[0].upper() + c.name[1:]}: {c.summary()}.' for c in contenders]
        code = 0
        if len(contenders) > 1:
            ratio = statistics.median(contenders[1].times) / statistics.median(contenders[0].times)
            lines.append(f'- Ratio of the medians: {ratio:.2f} (target at most {TARGET_RATIO}): '
                         + ('within the target.' if ratio <= TARGET_RATIO else 'OUTSIDE the target.'))
            code = 0 if ratio <= TARGET_RATIO else 1
        print('\n'.join(lines))
        if args.record:
            Path(args.record).write_text('\n'.join(lines) + '\n')
        return code


if __name__ == '__main__':
    sys.exit(main())
