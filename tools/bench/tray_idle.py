#!/usr/bin/python3
"""Idle cost of the running lumerest with its tray icon shown and nothing happening, beside a
minimal Qt tray program: context switches (wake-ups) over a window of time, summed over every
thread from /proc/PID/task/*/status, and resident memory. Run by hand on a private desktop:

    /usr/bin/python3 tools/bench/tray_idle.py [--seconds 60] [--lumerest PATH] [--minimal PATH]
        [--desktop x11|sway] [--no-tray]

Targets: no wake-up the minimal program does not have, resident memory within 1.3 times.

With --no-tray the desktop has no tray host: lumerest shows its window, and the minimal
program a window beside its icon (a Qt program with a window); targets: no more wake-ups than
it, memory within 1.2 times. Then a tray host starts (tint2 on X11, waybar on sway) and the
time until lumerest's icon docks is measured (target: within a second).
"""

import argparse
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / 'tools' / 'virtual-desktop'))
sys.path.insert(0, str(ROOT / 'tools' / 'wayland-desktop'))
import vdesk  # noqa: E402


def fields(path):
    values = {}
    for line in Path(path).read_text().splitlines():
        key, _, value = line.partition(':')
        values[key] = value.strip()
    return values


def status(pid):
    """Voluntary and involuntary switches of every thread (a thread that ended meanwhile is
    left out of both readings' difference only if it ended; none do here), and resident memory."""
    voluntary = involuntary = 0
    for task in Path(f'/proc/{pid}/task').iterdir():
        try:
            values = fields(task / 'status')
        except OSError:
            continue
        voluntary += int(values['voluntary_ctxt_switches'])
        involuntary += int(values['nonvoluntary_ctxt_switches'])
    return voluntary, involuntary, int(fields(f'/proc/{pid}/status')['VmRSS'].split()[0])


def measure(desktop, argv, name, settle, seconds, then=None):
    log = open(desktop.log_path(f'{name}.log'), 'wb')
    proc = desktop.spawn(argv, name=name, stdout=log, stderr=log)
    try:
        time.sleep(settle)
        if proc.poll() is not None:
            raise SystemExit(f'{name} ended early with {proc.returncode}; see {desktop.log_path(name + ".log")}')
        voluntary0, involuntary0, _ = status(proc.pid)
        time.sleep(seconds)
        voluntary1, involuntary1, rss = status(proc.pid)
        result = dict(name=name, voluntary=voluntary1 - voluntary0, involuntary=involuntary1 - involuntary0,
                      rss_kib=rss)
        if then is not None:
            result.update(then(proc))
        return result
    finally:
        desktop.stop_process(proc)
        desktop.forget(proc)
        log.close()


def x11_icon_docked(desktop, pid):
    """Whether a small window of `pid` sits inside another client's window (the tray's)."""
    from Xlib import X, error  # pylint: disable=import-outside-toplevel
    x = desktop.x
    pid_atom = x.intern_atom('_NET_WM_PID')

    def walk(node, depth):
        try:
            children = node.query_tree().children
        except error.XError:
            return False
        for child in children:
            try:
                attrs = child.get_attributes()
                geo = child.get_geometry()
                owner = child.get_full_property(pid_atom, 0)
            except error.XError:
                continue
            if (depth > 0 and attrs.map_state == X.IsViewable and owner is not None and len(owner.value)
                    and int(owner.value[0]) == pid and geo.width <= 64 and geo.height <= 64):
                return True
            if walk(child, depth + 1):
                return True
        return False
    return walk(x.screen().root, 0)


def sway_icon_docked(desktop, _pid):
    try:
        watcher = desktop.bus('session').get_object('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher')
        items = watcher.Get('org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems',
                            dbus_interface='org.freedesktop.DBus.Properties')
    except Exception:  # pylint: disable=broad-except
        return False
    return len(items) > 0


def docking(desktop, kind):
    def then(proc):
        started = time.monotonic()
        if kind == 'sway':
            desktop._start_panel()  # pylint: disable=protected-access
            docked = sway_icon_docked
        else:
            desktop._start_tray()  # pylint: disable=protected-access
            docked = x11_icon_docked
        host_up = time.monotonic()
        try:
            vdesk.wait_until(lambda: docked(desktop, proc.pid), 10, 0.01, 'the icon docked')
        except Exception:  # pylint: disable=broad-except
            return dict(dock_s=None)
        return dict(dock_s=time.monotonic() - host_up, host_start_s=host_up - started)
    return then


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--seconds', type=float, default=60)
    parser.add_argument('--settle', type=float, default=8)
    parser.add_argument('--lumerest', default=str(ROOT / 'build' / 'dev' / 'program' / 'lumerest'))
    parser.add_argument('--minimal', default=str(ROOT / 'build' / 'dev' / 'tools' / 'bench' / 'bench_minimal_tray'))
    parser.add_argument('--desktop', choices=('x11', 'sway'), default='x11')
    parser.add_argument('--no-tray', action='store_true', help='no tray host until the measurements are done')
    args = parser.parse_args()

    tray = not args.no_tray
    if args.desktop == 'sway':
        import wdesk  # pylint: disable=import-outside-toplevel
        desktop = wdesk.WaylandDesktop(panel=tray)
        host = 'waybar (StatusNotifierItem)'
    else:
        desktop = vdesk.VirtualDesktop(tray=tray)
        host = 'tint2 (XEmbed)'
    minimal_argv = [args.minimal] + ([] if tray else ['--window'])
    with desktop:
        results = [measure(desktop, minimal_argv, 'minimal-tray', args.settle, args.seconds),
                   measure(desktop, [args.lumerest], 'lumerest', args.settle, args.seconds,
                           None if tray else docking(desktop, args.desktop))]
    minimal, lumerest = results
    where = f'tray host {host}' if tray else f'no tray host ({args.desktop}), the minimal program with a window'
    print(f'idle for {args.seconds:.0f} s after {args.settle:.0f} s to settle, {where}')
    print(f'{"program":<14}{"voluntary":>10}{"involuntary":>12}{"RSS KiB":>10}')
    for r in results:
        print(f'{r["name"]:<14}{r["voluntary"]:>10}{r["involuntary"]:>12}{r["rss_kib"]:>10}')
    ratio = lumerest['rss_kib'] / max(1, minimal['rss_kib'])
    extra = (lumerest['voluntary'] + lumerest['involuntary']) - (minimal['voluntary'] + minimal['involuntary'])
    limit = 1.30 if tray else 1.20
    print(f'extra wake-ups: {extra}; memory ratio: {ratio:.2f} (target: no extra wake-ups, at most {limit:.2f})')
    if not tray:
        dock = lumerest.get('dock_s')
        print('icon docked: ' + ('never (10 s)' if dock is None else f'{dock:.3f} s after the tray host was up') +
              ' (target: within 1 s)')
    return 0


if __name__ == '__main__':
    sys.exit(main())
