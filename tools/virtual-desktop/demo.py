#!/usr/bin/python3
"""Demo on the virtual desktop: Lumerest blacks out both monitors with its hot key and restores.

Usage: demo.py PATH/TO/lumerest [OUTPUT_DIR]. Leaves before.png, during.png and after.png in
OUTPUT_DIR (default: a temporary folder) and prints their paths and Lumerest's messages. The
backlights are simulated (OUTPUT_DIR/hardware, see docs/hardware-simulation.md): the panel's and
the Dell's levels are printed before, during and after.
"""

import json
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import vdesk

BLACKOUT_KEY = 'ctrl+alt+super+b'
MAKE_HARDWARE_ROOT = Path(__file__).resolve().parents[1] / 'make-hardware-root'
RESTORE_KEY = 'super+Escape'


def docked_icon(desktop, pid):
    """A small viewable window of the program's inside the tray host's panel."""
    from Xlib import X, error
    x = desktop.x
    pending = list(x.screen().root.query_tree().children)
    while pending:
        window = pending.pop()
        try:
            if window.get_attributes().map_state != X.IsViewable:
                continue
            owner = window.get_full_property(x.intern_atom('_NET_WM_PID'), 0)
            geometry = window.get_geometry()
            if owner is not None and int(owner.value[0]) == pid and geometry.width <= 64 and geometry.height <= 64:
                return True
            pending.extend(window.query_tree().children)
        except error.XError:
            continue
    return False


def main(argv):
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    program = argv[0]
    out = Path(argv[1] if len(argv) > 1 else tempfile.mkdtemp(prefix='lumerest-demo-'))
    out.mkdir(parents=True, exist_ok=True)
    hardware = out / 'hardware'
    subprocess.run(['/usr/bin/python3', str(MAKE_HARDWARE_ROOT), str(hardware)], check=True)

    def levels():
        panel = (hardware / 'sys/class/backlight/intel_backlight/brightness').read_text().strip()
        dell = json.loads((hardware / 'monitors.json').read_text())['adapters']['i2c-5']['brightness']
        return f'panel {panel}/19393, DELL U2720Q {dell}/100'
    with vdesk.VirtualDesktop(tray=True) as desktop:
        # Something to black out: a clock on the built-in panel, a logo on the external monitor.
        for argv, monitor in ((['xclock', '-update', '1'], desktop.monitors[0]), (['xlogo'], desktop.monitors[-1])):
            x, y = monitor.centre
            desktop.spawn([*argv, '-geometry', f'400x400+{x - 200}+{y - 200}'], name=argv[0])
        stderr_path = out / 'lumerest.stderr'
        with open(stderr_path, 'wb') as err:
            app = desktop.spawn([program, '--hardware-root', str(hardware)], name='lumerest', stderr=err)
        print(f'Virtual desktop {desktop.display}: ' +
              ', '.join(f'{m.name} {m.width}x{m.height}+{m.x}+{m.y}' for m in desktop.monitors))
        try:
            vdesk.wait_until(lambda: docked_icon(desktop, app.pid), 15, message='the tray icon')
        except TimeoutError:
            print('No tray icon docked within 15 s; going on without it')
        time.sleep(0.5)
        shots = {'before': desktop.screenshot(out / 'before.png')}
        print(f'Backlights before: {levels()}')

        def covered():
            return desktop.covers() and desktop.all_black()
        deadline = time.monotonic() + 30
        while True:  # the program may still be starting: press until the covers are up
            if app.poll() is not None:
                print(f'lumerest exited with {app.returncode}:\n{stderr_path.read_text()}', file=sys.stderr)
                return 1
            print(f'Pressing {BLACKOUT_KEY}')
            desktop.key(BLACKOUT_KEY)
            try:
                vdesk.wait_until(covered, 2, message='covers')
                break
            except TimeoutError:
                if time.monotonic() > deadline:
                    print('No blackout within 30 s', file=sys.stderr)
                    return 1
        shots['during'] = desktop.screenshot(out / 'during.png')
        try:
            vdesk.wait_until(lambda: levels().startswith('panel 0/') and levels().endswith(' 0/100'), 10,
                             message='both backlights down')
        except TimeoutError:
            pass
        print(f'Backlights during: {levels()}')
        print(f'Pressing {RESTORE_KEY}')
        desktop.key(RESTORE_KEY)
        try:
            vdesk.wait_until(lambda: not desktop.covers(), 10, message='restore')
        except TimeoutError:
            print('The screens did not come back within 10 s', file=sys.stderr)
        shots['after'] = desktop.screenshot(out / 'after.png')
        try:
            vdesk.wait_until(lambda: levels() == 'panel 11636/19393, DELL U2720Q 70/100', 10,
                             message='both backlights back')
        except TimeoutError:
            pass
        print(f'Backlights after: {levels()}')
        app.send_signal(signal.SIGTERM)
        app.wait(10)
        for name, path in shots.items():
            print(f'{name:>7}: {path}')
        messages = stderr_path.read_text().strip()
        print('Lumerest said:\n' + messages if messages else 'Lumerest printed no messages.')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
