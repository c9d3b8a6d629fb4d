"""The program through Xwayland on compositors without a layer shell, a ScreenSaver service or an
X screen-saver extension: weston (headless, which offers no idle inhibitor either) and cage
(headless, pixman, which offers zwp_idle_inhibit_manager_v1). Where nothing can hold the display
awake the program says what and why; where the compositor's inhibitor exists, keep-awake and
blackouts work and the compositor's idle timer stays quiet.

The desktops are wdesk's, with the compositor swapped: its buses, mock logind, user, folders and
process bookkeeping (every process stopped, also on failure)."""

import os
import shutil
import sys
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / 'tools' / 'wayland-desktop'))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import wdesk  # noqa: E402
from test_program import PROGRAM, TIMEOUT, Program, assert_idle_held_until  # noqa: E402

UNAVAILABLE = 'Couldn’t keep your computer’s display awake ('
NO_SERVICE = 'no screen-saver service (org.freedesktop.ScreenSaver) or GNOME session manager runs on the session bus'
NO_X_EXTENSION = 'Xwayland offers no X screen-saver extension'
NO_INHIBITOR = 'the compositor offers no idle inhibitor (zwp_idle_inhibit_manager_v1)'
TRY_AGAIN = 'Try again'


class KioskDesktop(wdesk.WaylandDesktop):
    """A headless weston or cage with Xwayland in place of sway; no ScreenSaver service on the
    session bus, as on those desktops. One output, HEADLESS-1 on cage."""

    def __init__(self, compositor: str):
        super().__init__(outputs=(wdesk.Output('HEADLESS-1', 1280, 720, 0, 0),), screensaver=False)
        self.compositor = compositor

    def _start_sway(self) -> None:
        # weston 10 was seen to crash (SIGSEGV) before naming its Xwayland display when two test
        # runs started it at the same moment: a crash at start is tried once more.
        for attempt in (1, 2):
            try:
                self._start_compositor(attempt)
                return
            except wdesk.HarnessError:
                crashed = self.sway is not None and self.sway.poll() is not None and self.sway.returncode < 0
                if attempt == 2 or self.compositor != 'weston' or not crashed:
                    raise
                # The crashed one stays tracked, so that its process group (an Xwayland it started)
                # goes at stop() too.
                for stale in (self.root / 'runtime').glob('wayland-weston*'):
                    stale.unlink(missing_ok=True)

    def _start_compositor(self, attempt: int) -> None:
        runtime = self.root / 'runtime'
        answer = self.root / 'shared' / 'xwayland-display'
        log = self.log_path(f'{self.compositor}.log' if attempt == 1 else f'{self.compositor}-{attempt}.log')
        if self.compositor == 'weston':
            socket = 'wayland-weston'
            argv = ['weston', '--backend=headless-backend.so', '--xwayland', f'--socket={socket}',
                    '--width=1280', '--height=720', '--idle-time=0']
            env = {}
        else:
            socket = None
            # cage runs one client and ends with it: a shell that names Xwayland's display and
            # waits until the harness stops the compositor.
            argv = ['cage', '--', 'sh', '-c', f'echo "$DISPLAY" > {answer}; exec sleep infinity']
            env = {'WLR_BACKENDS': 'headless', 'WLR_RENDERER': 'pixman', 'WLR_LIBINPUT_NO_DEVICES': '1'}
        before = {p.name for p in runtime.glob('wayland-*')}
        with open(log, 'wb') as out:
            self.sway = self.spawn(argv, name=self.compositor, env=env, stdout=out, stderr=out)

        def opened():
            if self.sway.poll() is not None:
                raise wdesk.HarnessError(f'{self.compositor} exited with {self.sway.returncode}; see {log}')
            if socket:
                return socket if (runtime / socket).exists() else None
            found = [p.name for p in runtime.glob('wayland-*') if not p.name.endswith('.lock') and p.name not in before]
            return found[0] if found else None
        self.env['WAYLAND_DISPLAY'] = wdesk.wait_until(opened, 20, 0.01, f'{self.compositor} to open its socket')
        if self.compositor == 'weston':
            # weston starts Xwayland on the first X client and names its display in the log.
            def named():
                opened()
                for line in log.read_text(errors='replace').splitlines():
                    if 'xserver listening on display' in line:
                        return line.rsplit(' ', 1)[-1].strip()
                return None
            self.env['DISPLAY'] = wdesk.wait_until(named, 20, 0.01, 'weston to name its Xwayland display')
        else:
            self.env['DISPLAY'] = wdesk.wait_until(lambda: opened() and answer.exists() and answer.read_text().strip(),
                                                   20, 0.01, 'cage to name its Xwayland display')
        self.env.pop('SWAYSOCK', None)

    def _create_outputs(self) -> None:
        pass


def start(test: unittest.TestCase, compositor: str) -> KioskDesktop:
    if not os.access(PROGRAM, os.X_OK):
        test.skipTest(f'the lumerest program was not built ({PROGRAM})')
    missing = [tool for tool in (compositor, 'Xwayland', 'setpriv') if not shutil.which(tool)]
    if missing:
        test.skipTest(f'not installed: {", ".join(missing)} (tools/deps.sh installs them)')
    desktop = KioskDesktop(compositor)
    test.addCleanup(desktop.stop)
    desktop.start()
    return desktop


class WestonTest(unittest.TestCase):
    """weston offers nothing that holds the display awake: refused, saying what and why."""

    def test_keep_awake_and_blackouts_are_refused_with_what_is_missing(self):
        d = start(self, 'weston')
        program = Program(d, env={'QT_QPA_PLATFORM': ''})
        for words in (('keep-awake', 'on'), ('blackout',)):
            with self.subTest(words=words):
                refused = program.control(*words)
                said = refused.stderr.decode()
                self.assertEqual(refused.returncode, 1, said)
                self.assertIn(UNAVAILABLE, said)
                for clause in (NO_SERVICE, NO_X_EXTENSION, NO_INHIBITOR):
                    self.assertIn(clause, said)
                self.assertNotIn(TRY_AGAIN, said)
        status = program.status()
        self.assertEqual(status['hiddenDisplays'], [])
        self.assertFalse(status['keepsAwake'])
        self.assertIn(NO_INHIBITOR, status['message'])


class CageTest(unittest.TestCase):
    """cage offers the idle inhibitor: keep-awake and blackouts work through it, and its idle
    timer (swayidle without a system bus, so that logind's lock cannot stand in) stays quiet."""

    def test_keep_awake_and_blackouts_hold_the_compositors_idle_off(self):
        d = start(self, 'cage')
        program = Program(d, env={'QT_QPA_PLATFORM': ''})
        no_logind = {'DBUS_SYSTEM_BUS_ADDRESS': f'unix:path={d.root}/no-system-bus'}
        for how, on, off in (('keep-awake', ('keep-awake', 'on'), ('keep-awake', 'off')),
                             ('blackout', ('blackout',), ('restore',))):
            with self.subTest(held_by=how):
                taken = program.control(*on)
                self.assertEqual(taken.returncode, 0, taken.stderr.decode() + program.messages())
                if how == 'blackout':
                    self.assertEqual(len(program.status()['hiddenDisplays']), 1)
                    wdesk.wait_until(lambda: d.capture('HEADLESS-1').is_black(), TIMEOUT, 0.02, 'the output black')
                assert_idle_held_until(self, d, program, off, no_logind, how)
        self.assertNotIn(UNAVAILABLE, program.messages())


if __name__ == '__main__':
    unittest.main()
