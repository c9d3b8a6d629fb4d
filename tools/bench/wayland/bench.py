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

With --desktop kde it runs on the KDE Plasma test desktop instead (tools/kde-desktop: KWin's
virtual outputs, 1280x720 each, a fullscreen window on each, the real portals). There is no
screencopy there: the watcher (in this file) asks KWin's ScreenShot2 again and again for one
area across the middle of both outputs (a 64x64 probe on each); KWin answers with the next frame
it paints, and wl-ticker (wl_ticker.c) keeps every output painting. A run ends when the first
round showing both probes black has arrived (CLOCK_MONOTONIC): an upper bound, the grain being
a frame and a capture. Lumerest is toggled by its real keys through kinput, KWin's shortcut
daemon and the portal; the minimal client has no way to hear a key there and is toggled through
its stdin, so its runs leave out the compositor's and the portal's hop (about 1.5 ms), which
counts against Lumerest. Target there: at most 1.2 times the minimal client.

Prints median, spread and extremes of each, and their ratio (target: Lumerest at most 1.5
times the minimal client on sway); exits 1 when the target is missed. Run by hand:
    tools/bench/wayland/bench.py [--desktop sway|kde] [--lumerest build/dev/program/lumerest] [--runs N]
                                 [--record FILE]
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
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / 'kde-desktop'))
import wdesk  # noqa: E402  pylint: disable=wrong-import-position

TARGET_RATIO = 1.5
KDE_TARGET_RATIO = 1.2
PROBE = 64  # the side of the area the KWin watcher asks for at the middle of each output

# Run as the desktop's user: the KWin watcher. Same protocol as wl-blackwatch ("black"/"clear"
# on stdin, "watching", then "black T R"), T being the time the first round that met the
# condition was asked for and R the time its capture arrived.
_KWIN_WATCHER = '''
import os, sys, time
import dbus
x, y, width, height, probe = (int(v) for v in sys.argv[1:6])
offsets = [int(v) for v in sys.argv[6:]]
kwin = dbus.SessionBus().get_object('org.kde.KWin', '/org/kde/KWin/ScreenShot2')
capture = kwin.get_dbus_method('CaptureArea', 'org.kde.KWin.ScreenShot2')
def shown():
    r, w = os.pipe()
    info = capture(x, y, width, height, dbus.Dictionary({'native-resolution': True}, signature='sv'),
                   dbus.types.UnixFd(w))
    os.close(w)
    data = bytearray()
    while True:
        chunk = os.read(r, 1 << 20)
        if not chunk:
            break
        data += chunk
    os.close(r)
    stride = int(info['stride'])
    # 32-bit pixels; for each output's probe, whether every pixel is black (alpha ignored)
    result = []
    for left in offsets:
        black = True
        for row in range(height):
            line = data[row * stride + left * 4:row * stride + (left + probe) * 4]
            if any(line[i] or line[i + 1] or line[i + 2] for i in range(0, len(line), 4)):
                black = False
                break
        result.append(black)
    return result
print('ready', flush=True)
for line in sys.stdin:
    want = line.strip()
    print('watching', flush=True)
    while True:
        asked = time.monotonic_ns()
        black = shown()
        if (want == 'black' and all(black)) or (want == 'clear' and not any(black)):
            print(want, asked, time.monotonic_ns(), flush=True)
            break
'''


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


class KWinWatcher:
    """The watcher on KWin: wl-blackwatch's protocol over ScreenShot2's area captures."""

    def __init__(self, desktop):
        self.desktop = desktop
        script = desktop.root / 'shared' / 'kwin-watcher.py'
        script.write_text(_KWIN_WATCHER)
        # One area across the middle of every output (they sit side by side), PROBE pixels high:
        # a single capture, so one frame, per round.
        outputs = desktop.outputs
        left = outputs[0].x + (outputs[0].width - PROBE) // 2
        right = outputs[-1].x + (outputs[-1].width + PROBE) // 2
        top = outputs[0].y + (outputs[0].height - PROBE) // 2
        offsets = [o.x + (o.width - PROBE) // 2 - left for o in outputs]
        self.ticker = desktop.spawn([str(desktop.helper('wl-ticker'))], name='wl-ticker', stdout=subprocess.PIPE,
                                    stderr=open(desktop.log_path('wl-ticker.log'), 'ab'))
        if wdesk.LineReader(self.ticker.stdout, 'wl-ticker').read_line(30) != 'ready':
            raise SystemExit(f'wl-ticker did not start; see {desktop.log_path("wl-ticker.log")}')
        self.argv = ['/usr/bin/python3', str(script), str(left), str(top), str(right - left), str(PROBE), str(PROBE),
                     *(str(o) for o in offsets)]
        self.proc = None
        self.restart()

    def restart(self):
        """A fresh watcher (one still waiting for a frame that will not come is stopped)."""
        desktop = self.desktop
        if self.proc is not None:
            desktop.stop_process(self.proc)
            desktop.forget(self.proc)
        self.proc = desktop.spawn(self.argv, name='kwin-watcher', stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=open(desktop.log_path('kwin-watcher.log'), 'ab'))
        self.out = wdesk.LineReader(self.proc.stdout, 'kwin-watcher')
        Watcher.expect(self, 'ready')

    expect = Watcher.expect
    start = Watcher.start

    def wait(self, want, timeout=10.0):
        # The end of the round: its capture is of the first frame painted after it was asked for.
        return int(self.expect(want, timeout)[1])


class StdinContender:
    """The minimal client on KWin, toggled by a line on its stdin."""

    def __init__(self, name, desktop, argv):
        self.name, self.desktop = name, desktop
        self.stderr = desktop.log_path(f'{name.replace(" ", "-")}.stderr')
        self.proc = desktop.spawn(argv, name=name, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=open(self.stderr, 'wb'))
        self.times = []
        # A toggle before it knows the outputs would cover none. Its later lines ("covered",
        # "uncovered") stay unread: a run writes a few bytes of them.
        if wdesk.LineReader(self.proc.stdout, name).read_line(30) != 'ready':
            raise SystemExit(f'{name} did not start:\n{self.stderr.read_text()}')

    check_running = Contender.check_running
    warm_up = Contender.warm_up
    run_once = Contender.run_once
    summary = Contender.summary

    def toggle(self):
        sent = time.monotonic_ns()
        self.proc.stdin.write(b'toggle\n')
        self.proc.stdin.flush()
        return sent

    def black_out(self, watcher, timeout=10.0):
        watcher.start('black')
        sent = self.toggle()
        return watcher.wait('black', timeout) - sent

    def restore(self, watcher):
        watcher.start('clear')
        self.toggle()
        watcher.wait('clear')
CORNER = 32  # pixels left out at each output's bottom-right corner when the pointer is parked there


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--lumerest', help='the lumerest program to measure beside the minimal client')
    parser.add_argument('--runs', type=int, default=15)
    parser.add_argument('--record', help='write the result as Markdown to this file')
    parser.add_argument('--workdir', help='keep the desktop\'s folders and logs here')
    parser.add_argument('--park-pointer', action='store_true',
                        help='park the pointer in a corner the check leaves out, instead of over a window in the '
                             'middle of HEADLESS-1 (where hiding it is part of the blackout)')
    parser.add_argument('--desktop', choices=('sway', 'kde'), default='sway')
    args = parser.parse_args()
    if args.lumerest and not os.access(args.lumerest, os.X_OK):
        parser.error(f'{args.lumerest} is not an executable program')
    if args.runs < 1:
        parser.error('--runs needs at least 1')

    if args.desktop == 'kde':
        return run_on_kde(args)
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


def run_on_kde(args):
    import kdesk  # pylint: disable=import-outside-toplevel
    why = kdesk.missing()
    if why:
        raise SystemExit(f'KWin cannot run here: {why}')
    with kdesk.KdeDesktop(workdir=args.workdir) as desktop:
        desktop.open_window(kdesk.OUTPUTS[0], fullscreen=True)
        desktop.open_window(kdesk.OUTPUTS[1], fullscreen=True)
        desktop.park_pointer()
        watcher = KWinWatcher(desktop)
        contenders = [StdinContender('minimal layer-shell client', desktop,
                                     [str(desktop.helper('wl-blackout-min')), '--stdin'])]
        if args.lumerest:
            contenders.append(Contender('Lumerest', desktop, [os.path.abspath(args.lumerest)], 'ctrl+alt+super+b',
                                        'super+esc'))
        for contender in contenders:
            contender.warm_up(watcher)
        for _ in range(args.runs):
            for contender in contenders:
                contender.run_once(watcher)
        # The copy the desktop runs (the installed binary may not start here).
        version = desktop.run([str(desktop.root / 'etc' / 'kwin_wayland'), '--version']).stdout.decode().strip()
        outputs = ', '.join(f'{o.width}x{o.height}' for o in desktop.outputs)
        lines = [f'- Date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC; {args.runs} runs each'
                 f'{", interleaved" if len(contenders) > 1 else ""}, headless {version} --virtual (OpenGL on '
                 f'llvmpipe), outputs {outputs}, over a fullscreen window on each; {os.cpu_count()} cores '
                 'shared. Lumerest: key press (kinput, CLOCK_MONOTONIC) through KWin and the portal; minimal client: '
                 'a line on its stdin; to the arrival of the first ScreenShot2 capture with a black '
                 f'{PROBE}x{PROBE} probe at the middle of every output (wl-ticker keeping them painting).']
        lines += [f'- {c.name[0].upper() + c.name[1:]}: {c.summary()}.' for c in contenders]
        code = 0
        if len(contenders) > 1:
            ratio = statistics.median(contenders[1].times) / statistics.median(contenders[0].times)
            lines.append(f'- Ratio of the medians: {ratio:.2f} (target at most {KDE_TARGET_RATIO}): '
                         + ('within the target.' if ratio <= KDE_TARGET_RATIO else 'OUTSIDE the target.'))
            code = 0 if ratio <= KDE_TARGET_RATIO else 1
        print('\n'.join(lines))
        if args.record:
            Path(args.record).write_text('\n'.join(lines) + '\n')
        return code


if __name__ == '__main__':
    sys.exit(main())
