#!/usr/bin/python3
"""Blackout latency: from an XTest press of the blackout key to black pixels on every monitor.

Lumerest and a minimal xcb program (blackout_min.c) run side by side on one virtual desktop,
their runs interleaved; prints the median of each and their ratio (target: Lumerest within
1.5 times the minimal program). Run by hand through tools/bench/bench.sh.
"""

import argparse
import datetime
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / 'virtual-desktop'))
import vdesk  # noqa: E402

TARGET_RATIO = 1.5


def patches(monitor, size=8):
    """Small regions spread over a monitor: its centre and near each corner."""
    x, y, w, h = monitor.rect
    spots = [(x + w // 2, y + h // 2), (x + 4, y + 4), (x + w - 12, y + 4), (x + 4, y + h - 12),
             (x + w - 12, y + h - 12)]
    return [(sx, sy, size, size) for sx, sy in spots]


class Contender:
    def __init__(self, name, desktop, argv, key, restore_key):
        self.name, self.desktop, self.key, self.restore_key = name, desktop, key, restore_key
        self.proc = desktop.spawn(argv, name=name, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.times = []

    def all_black(self):
        d = self.desktop
        return all(d.region_stats(p).is_black() for m in d.monitors for p in patches(m))

    def none_black(self):
        d = self.desktop
        return all(not d.region_stats(p).is_black() for m in d.monitors for p in patches(m))

    def warm_up(self, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            if self.proc.poll() is not None:
                raise SystemExit(f'{self.name} exited with {self.proc.returncode}: {self.proc.stderr.read().decode()}')
            self.desktop.key(self.key)
            try:
                vdesk.wait_until(self.all_black, 2, 0.01, f'{self.name} to black out')
                break
            except TimeoutError:
                if time.monotonic() > deadline:
                    raise
        self.restore()

    def restore(self):
        self.desktop.key(self.restore_key)
        vdesk.wait_until(self.none_black, 10, 0.01, f'{self.name} to restore')

    def run_once(self):
        start = time.perf_counter()
        self.desktop.key(self.key)
        while not self.all_black():
            if time.perf_counter() - start > 10:
                raise SystemExit(f'{self.name} did not black out within 10 s')
        self.times.append(time.perf_counter() - start)
        self.restore()
        time.sleep(0.2)

    def median_ms(self):
        return statistics.median(self.times) * 1000


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--lumerest', required=True)
    parser.add_argument('--minimal', required=True)
    parser.add_argument('--runs', type=int, default=15)
    parser.add_argument('--record', help='write the result as Markdown to this file')
    parser.add_argument('--keep-awake', action='store_true',
                        help='switch keep-awake on first, so a blackout has no inhibitor to take')
    args = parser.parse_args()

    with vdesk.VirtualDesktop() as desktop:
        minimal = Contender('minimal xcb program', desktop, [args.minimal, '0x6d'], 'ctrl+alt+super+m',
                            'ctrl+alt+super+m')
        lumerest = Contender('Lumerest', desktop, [args.lumerest], 'ctrl+alt+super+b', 'super+Escape')
        for contender in (minimal, lumerest):
            contender.warm_up()
        if args.keep_awake:
            subprocess.run([args.lumerest, 'keep-awake', 'on'], env=desktop.env, check=True, timeout=20)
        for _ in range(args.runs):
            for contender in (minimal, lumerest):
                contender.run_once()
        ratio = lumerest.median_ms() / minimal.median_ms()
        lines = [
            f'- Date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC; {args.runs} runs each, '
            f'interleaved{", keep-awake on" if args.keep_awake else ""}, on the virtual desktop (Xorg dummy driver, {len(desktop.monitors)} monitors of '
            + ', '.join(f'{m.width}x{m.height}' for m in desktop.monitors) + f'), {os.cpu_count()} cores shared.',
            f'- Minimal xcb program: median {minimal.median_ms():.1f} ms '
            f'(min {min(minimal.times) * 1000:.1f}, max {max(minimal.times) * 1000:.1f}).',
            f'- Lumerest: median {lumerest.median_ms():.1f} ms '
            f'(min {min(lumerest.times) * 1000:.1f}, max {max(lumerest.times) * 1000:.1f}).',
            f'- Ratio: {ratio:.2f} (target at most {TARGET_RATIO}): '
            + ('within the target.' if ratio <= TARGET_RATIO else 'OUTSIDE the target.'),
        ]
        print('\n'.join(lines))
        if args.record:
            Path(args.record).write_text('\n'.join(lines) + '\n')
        return 0 if ratio <= TARGET_RATIO else 1


if __name__ == '__main__':
    sys.exit(main())
