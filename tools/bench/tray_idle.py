#!/usr/bin/python3
"""Idle cost of the running lumerest with its tray icon shown and nothing happening, beside a
minimal Qt tray program: voluntary context switches (wake-ups) over a window of time, from
/proc/PID/status, and resident memory. Run by hand on a private virtual desktop:

    /usr/bin/python3 tools/bench/tray_idle.py [--seconds 60] [--lumerest PATH] [--minimal PATH]

Targets: no wake-up the minimal program does not have, resident memory within 1.3 times.
"""

import argparse
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / 'tools' / 'virtual-desktop'))
import vdesk  # noqa: E402


def status(pid):
    values = {}
    for line in Path(f'/proc/{pid}/status').read_text().splitlines():
        key, _, value = line.partition(':')
        values[key] = value.strip()
    return int(values['voluntary_ctxt_switches']), int(values['nonvoluntary_ctxt_switches']), \
        int(values['VmRSS'].split()[0])


def measure(desktop, argv, name, settle, seconds):
    log = open(desktop.log_path(f'{name}.log'), 'wb')
    proc = desktop.spawn(argv, name=name, stdout=log, stderr=log)
    try:
        time.sleep(settle)
        if proc.poll() is not None:
            raise SystemExit(f'{name} ended early with {proc.returncode}; see {desktop.log_path(name + ".log")}')
        voluntary0, involuntary0, _ = status(proc.pid)
        time.sleep(seconds)
        voluntary1, involuntary1, rss = status(proc.pid)
        return dict(name=name, voluntary=voluntary1 - voluntary0, involuntary=involuntary1 - involuntary0,
                    rss_kib=rss)
    finally:
        desktop.stop_process(proc)
        desktop.forget(proc)
        log.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--seconds', type=float, default=60)
    parser.add_argument('--settle', type=float, default=8)
    parser.add_argument('--lumerest', default=str(ROOT / 'build' / 'dev' / 'program' / 'lumerest'))
    parser.add_argument('--minimal', default=str(ROOT / 'build' / 'dev' / 'tools' / 'bench' / 'bench_minimal_tray'))
    args = parser.parse_args()

    with vdesk.VirtualDesktop(tray=True) as desktop:
        results = [measure(desktop, [args.minimal], 'minimal-tray', args.settle, args.seconds),
                   measure(desktop, [args.lumerest], 'lumerest', args.settle, args.seconds)]
    minimal, lumerest = results
    print(f'idle for {args.seconds:.0f} s after {args.settle:.0f} s to settle, tray host tint2 (XEmbed)')
    print(f'{"program":<14}{"voluntary":>10}{"involuntary":>12}{"RSS KiB":>10}')
    for r in results:
        print(f'{r["name"]:<14}{r["voluntary"]:>10}{r["involuntary"]:>12}{r["rss_kib"]:>10}')
    ratio = lumerest['rss_kib'] / max(1, minimal['rss_kib'])
    extra = lumerest['voluntary'] - minimal['voluntary']
    print(f'extra wake-ups: {extra}; memory ratio: {ratio:.2f} (target: no extra wake-ups, at most 1.30)')
    return 0


if __name__ == '__main__':
    sys.exit(main())
