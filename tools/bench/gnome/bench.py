#!/usr/bin/python3
"""Blackout latency on GNOME Shell: from the blackout key to the first frame the shell paints
with every monitor covered.

Runs on the GNOME test desktop (a headless GNOME Shell 43, tools/gnome-desktop) with two
1280x720 virtual monitors and a foot window. The yardstick is a minimal extension of the
benchmark's own (bench-min@lumerest.org: Ctrl+Alt+Super+M puts one black actor per monitor on
the stage); Lumerest (Ctrl+Alt+Super+B through its own extension, restored with Super+Esc) is
measured against it, the runs of the two interleaved.

The clock: the harness reads CLOCK_MONOTONIC just before it sends the key presses through
mutter's remote desktop interface; the minimal extension notes, after each paint of the stage,
the first frame in which every monitor is covered (by its actors or by Lumerest's, which it
recognises by name), on the same clock. The grain is one frame (the virtual monitors' 60 Hz).

Prints median, spread and extremes of each and their ratio (target: Lumerest at most 1.2 times
the minimal extension); exits 1 when the target is missed. Run by hand, as root:
    tools/bench/gnome/bench.py --lumerest build/test/program/lumerest [--runs N]
"""

import argparse
import statistics
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[2]
sys.path.insert(0, str(REPO / 'tools' / 'gnome-desktop'))
sys.path.insert(0, str(REPO / 'tests' / 'e2e-wayland'))
import gdesk  # noqa: E402
from test_program import Program  # noqa: E402

TARGET = 1.2
BENCH = 'org.lumerest.BenchMin'


def first_covered(desktop):
    return int(desktop.bus('session').get_object(BENCH, '/org/lumerest/BenchMin').FirstCoveredFrame(
        dbus_interface=BENCH))


def reset(desktop):
    desktop.bus('session').get_object(BENCH, '/org/lumerest/BenchMin').Reset(dbus_interface=BENCH)


def one_run(desktop, on_key, off_key):
    reset(desktop)
    pressed = time.monotonic_ns() // 1000
    desktop.key(on_key)
    frame = gdesk.wait_until(lambda: first_covered(desktop), 10, 0.005, f'covers after {on_key}')
    desktop.key(off_key)
    gdesk.wait_until(lambda: not desktop.all_black(), 10, 0.02, f'covers off after {off_key}')
    return (frame - pressed) / 1000.0


def summary(name, values):
    return (f'{name}: median {statistics.median(values):.1f} ms, spread {statistics.pstdev(values):.1f} ms, '
            f'min {min(values):.1f} ms, max {max(values):.1f} ms ({len(values)} runs)')


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--lumerest', required=True, type=Path)
    parser.add_argument('--runs', type=int, default=20)
    options = parser.parse_args(argv)
    import os
    os.environ['LUMEREST_PROGRAM'] = str(options.lumerest.resolve())
    import test_program  # noqa: F401  (reads LUMEREST_PROGRAM when imported)
    test_program.PROGRAM = options.lumerest.resolve()
    with gdesk.GnomeDesktop(extra_extensions=[HERE / 'bench-min@lumerest.org']) as desktop:
        desktop._wait_for_name('session', BENCH, desktop.shell)  # pylint: disable=protected-access
        program = Program(desktop)
        try:
            minimal, lumerest = [], []
            for _ in range(options.runs):
                minimal.append(one_run(desktop, 'ctrl+alt+super+m', 'ctrl+alt+super+m'))
                lumerest.append(one_run(desktop, 'ctrl+alt+super+b', 'super+esc'))
        finally:
            program.stop()
    ratio = statistics.median(lumerest) / statistics.median(minimal)
    print(summary('minimal extension', minimal))
    print(summary('Lumerest', lumerest))
    print(f'ratio {ratio:.2f} (target at most {TARGET})')
    return 0 if ratio <= TARGET else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
