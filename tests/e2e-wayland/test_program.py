"""The program itself on the Wayland test desktop (a headless sway with two outputs): covers,
keys, keep-awake, outputs added, the session lock, and the fallback where there is no layer shell."""

import json
import os
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / 'tools' / 'wayland-desktop'))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import wdesk  # noqa: E402
from test_wayland_harness import IDLE_QUIET, require_tools  # noqa: E402

PROGRAM = Path(os.environ.get('LUMEREST_PROGRAM') or REPO / 'build' / 'dev' / 'program' / 'lumerest')
BLACKOUT_KEY = 'ctrl+alt+super+b'
RESTORE_KEYS = ('super+esc', 'ctrl+alt+super+n')
TIMEOUT = 20
LOCKED_TEXT = ('Your computer is locked, so the lock screen stays in front. '
               'Unlock it, then black out the displays.')


def require_program():
    require_tools()
    if not os.access(PROGRAM, os.X_OK):
        raise unittest.SkipTest(f'the lumerest program was not built ({PROGRAM})')


class Program:
    """One run of lumerest as the desktop's user; ready once `lumerest status` answers."""

    runs = 0

    def __init__(self, desktop, env=None, wait=True, argv=()):
        Program.runs += 1
        self.desktop = desktop
        self.stderr = desktop.log_path(f'lumerest-{Program.runs}.stderr')
        with open(self.stderr, 'wb') as err:
            self.proc = desktop.spawn([str(PROGRAM), *argv], name='lumerest', env=env, stderr=err)
        if wait:
            wdesk.wait_until(lambda: self.running() and self.control('status').returncode == 0, TIMEOUT, 0.1,
                             f'lumerest to answer; stderr: {self.stderr}')

    def running(self):
        return self.proc.poll() is None

    def control(self, *words, env=None):
        argv = [str(PROGRAM), *words]
        if env is None:
            return self.desktop.run(argv, timeout=TIMEOUT)
        return subprocess.run(self.desktop.user_argv(argv, {**self.desktop.env, **env}), capture_output=True,
                              timeout=TIMEOUT)

    def status_line(self, prefix):
        for line in self.control('status').stdout.decode().splitlines():
            if line.strip().startswith(prefix):
                return line.strip()
        return ''

    def status(self):
        return json.loads(self.control('status', '--json').stdout)

    def display_ids(self):
        """The identifiers `lumerest status` lists, in output order."""
        lines = self.control('status').stdout.decode().splitlines()
        start = lines.index('Displays:') + 1
        return [line.split()[0] for line in lines[start:] if line.startswith('  ')]

    def messages(self):
        return self.stderr.read_text(errors='replace')

    def stop(self):
        self.desktop.stop_process(self.proc)
        self.desktop.forget(self.proc)


def uncovered(desktop, name):
    return not desktop.output_is_black(name)


class BlackoutTest(unittest.TestCase):
    """Two outputs with a focused tiled, a floating and a fullscreen foot, and the top-layer panel."""

    @classmethod
    def setUpClass(cls):
        require_program()
        cls.desktop = wdesk.WaylandDesktop(panel=True, windows=[
            wdesk.Foot('HEADLESS-1', 'tiled', focus=True, command=['sh', '-c', 'cat > typed.txt']),
            wdesk.Foot('HEADLESS-1', 'floating'),
            wdesk.Foot('HEADLESS-2', 'fullscreen'),
        ]).start()
        try:
            cls.program = Program(cls.desktop)
        except BaseException:
            cls.desktop.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()

    def setUp(self):
        d = self.desktop
        d.focus(d.windows[0])
        d.park_pointer()
        self.addCleanup(lambda: self.program.control('restore'))

    def wait(self, predicate, what):
        wdesk.wait_until(predicate, TIMEOUT, 0.02, f'{what}; lumerest said: {self.program.messages()[-2000:]}')

    def all_uncovered(self):
        d = self.desktop
        d.park_pointer()
        return all(uncovered(d, o.name) for o in d.outputs)

    def test_the_blackout_key_covers_everything_and_each_restore_key_brings_it_back(self):
        d = self.desktop
        self.assertEqual(self.program.messages().strip(), '', 'sway offers everything: no notice')
        tiled, floating, _full = d.windows
        for restore in RESTORE_KEYS:
            with self.subTest(restore=restore):
                d.focus(tiled)
                d.key(BLACKOUT_KEY)
                # Black over the tiled, floating and fullscreen windows and the panel.
                self.wait(d.all_black, 'both outputs black')
                # The pointer is hidden over the covers, with no motion needed after they came.
                d.move_pointer(*d.outputs[0].centre)
                self.wait(lambda: d.capture('HEADLESS-1').is_black(), 'the pointer hidden')
                # A click on the floating window reaches it not (the cover holds the keyboard meanwhile).
                rect = d.view(floating.app_id)['rect']
                d.click(rect['x'] + rect['width'] // 2, rect['y'] + rect['height'] // 2)
                self.assertNotEqual((d.focused_view() or {}).get('app_id'), floating.app_id)
                try:
                    d.key(restore)
                    self.wait(self.all_uncovered, 'both outputs back')
                finally:
                    self.program.control('restore')
                # The window that had the focus has it again.
                self.wait(lambda: (d.focused_view() or {}).get('app_id') == tiled.app_id, 'the focus back')

    def test_one_output_blacked_out_leaves_typing_on_the_other_and_the_restore_key_works(self):
        d = self.desktop
        typed = d.root / 'home' / 'typed.txt'
        # By the connector's name (in another case), then by the identifier.
        names = ['headless-2', self.program.display_ids()[1]]
        for restore, second in zip(RESTORE_KEYS, names * len(RESTORE_KEYS)):
            with self.subTest(restore=restore, display=second):
                toggled = self.program.control('toggle', second)
                self.assertEqual(toggled.returncode, 0, toggled.stderr)
                self.wait(lambda: d.output_is_black('HEADLESS-2'), 'HEADLESS-2 black')
                d.park_pointer()
                self.assertTrue(uncovered(d, 'HEADLESS-1'))
                before = len(typed.read_text()) if typed.exists() else 0
                d.type_text(f'typed beside the cover {restore}\n')
                self.wait(lambda: typed.exists() and typed.read_text()[before:] == f'typed beside the cover {restore}\n',
                          'the text in the foot on HEADLESS-1')
                d.key(restore)
                self.wait(self.all_uncovered, 'HEADLESS-2 back')

    def test_the_session_locked_restores_every_screen(self):
        d = self.desktop
        for how in ('Lock', 'LockedHint'):
            with self.subTest(signal=how):
                self.assertEqual(self.program.control('blackout').returncode, 0)
                self.wait(d.all_black, 'both outputs black')
                if how == 'Lock':
                    d.lock_session()
                else:
                    d.set_locked_hint(True)
                self.wait(self.all_uncovered, 'both outputs back once locked')
                d.set_locked_hint(False)

    def test_a_blackout_asked_for_while_locked_is_refused_and_no_cover_appears(self):
        d = self.desktop
        program = self.program
        # A cover made during the lock would sit above swaylock, so none may be made at all.
        triggers = (  # (what locks, lock, unlock)
            ('logind LockedHint', lambda: d.set_locked_hint(True), lambda: d.set_locked_hint(False)),
            ('ScreenSaver ActiveChanged', lambda: d.emit_screensaver_active(True),
             lambda: d.emit_screensaver_active(False)),
            ('session switched out', lambda: d.set_session_active(False), lambda: d.set_session_active(True)),
        )
        for name, lock, unlock in triggers:
            with self.subTest(trigger=name):
                lock()
                self.addCleanup(unlock)
                self.wait(lambda: not program.status()['canBlackout'], f'CanBlackout false on {name}')
                for words in (('blackout',), ('toggle', program.display_ids()[1])):
                    refused = program.control(*words)
                    self.assertEqual(refused.returncode, 1, refused.stdout + refused.stderr)
                    self.assertIn(LOCKED_TEXT, refused.stderr.decode())
                    self.assertEqual(program.status()['hiddenDisplays'], [])
                    self.assertTrue(self.all_uncovered(), f'a cover came up on {name}')
                unlock()
                self.wait(lambda: program.status()['canBlackout'], f'CanBlackout true after {name}')
        self.assertEqual(program.control('blackout').returncode, 0)
        self.wait(d.all_black, 'a blackout once unlocked')


def assert_idle_held_until(test, desktop, program, off, env, how):
    """With what `how` names held, a new swayidle (seeing logind or not, by `env`) stays quiet;
    once `lumerest off…` ends it, its timeout fires. The swayidle is stopped afterwards."""
    idle = swayidle(desktop, env)
    time.sleep(IDLE_QUIET)  # a negative check: the timeout must stay quiet this long
    test.assertEqual(idle.events(), [])
    test.assertEqual(program.control(*off).returncode, 0)
    wdesk.wait_until(idle.fired, TIMEOUT, 0.01, f'swayidle to fire once the {how} ended')
    desktop.stop_process(idle.proc)
    desktop.forget(idle.proc)


def swayidle(desktop, env):
    """The desktop's swayidle, with `env` over its environment."""
    log = desktop.root / 'shared' / f'swayidle-{time.monotonic_ns()}.events'
    debug = desktop.log_path(log.stem + '.log')
    argv = ['swayidle', '-d', '-w', 'timeout', '1', f'echo idle >> {log}', 'resume', f'echo resume >> {log}']
    with open(debug, 'wb') as out:
        proc = desktop.spawn(argv, name='swayidle', env=env, stdout=out, stderr=out)

    def ready():
        text = debug.read_text(errors='replace')
        return 'Register with timeout' in text or 'Not enabling timeouts' in text
    wdesk.wait_until(ready, 10, 0.01, f'swayidle to set its timer up ({debug})')
    return wdesk.SwayIdle(proc, log, debug)


class IdleTest(unittest.TestCase):
    """swayidle with a one-second timeout against a blackout and keep-awake: through logind's
    idle inhibitor and the Wayland one together, and through the Wayland one alone (swayidle
    without a system bus, so it cannot see logind's)."""

    def setUp(self):
        require_program()
        self.desktop = wdesk.WaylandDesktop().start()
        self.addCleanup(self.desktop.stop)

    def test_idle_is_held_during_a_blackout_and_keep_awake_and_fires_after(self):
        d = self.desktop
        program = Program(d)
        no_logind = {'DBUS_SYSTEM_BUS_ADDRESS': f'unix:path={d.root}/no-system-bus'}
        for sees_logind, env in ((True, None), (False, no_logind)):
            for how, on, off in ((('blackout', ('blackout',), ('restore',))),
                                 (('keep-awake', ('keep-awake', 'on'), ('keep-awake', 'off')))):
                with self.subTest(sees_logind=sees_logind, held_by=how):
                    self.assertEqual(program.control(*on).returncode, 0, program.messages())
                    assert_idle_held_until(self, d, program, off, env, how)
                    d.move_pointer(20, 20)


class NoLogindTest(unittest.TestCase):
    """No logind at all: the compositor's idle inhibitor alone is not counted as holding off the
    system's idle sleep, so keep-awake and blackouts are refused, as on X11."""

    def setUp(self):
        require_program()
        self.desktop = wdesk.WaylandDesktop(logind=False).start()
        self.addCleanup(self.desktop.stop)

    def test_keep_awake_and_blackouts_are_refused_and_no_cover_appears(self):
        d = self.desktop
        cases = (  # (what the system bus offers, the program's environment)
            ('no org.freedesktop.login1', None),
            ('no system bus', {'DBUS_SYSTEM_BUS_ADDRESS': f'unix:path={d.root}/no-system-bus'}),
        )
        for what, env in cases:
            with self.subTest(system_bus=what):
                program = Program(d, env=env)
                try:
                    for words in (('keep-awake', 'on'), ('blackout',)):
                        refused = program.control(*words)
                        self.assertEqual(refused.returncode, 1, refused.stdout + refused.stderr)
                        self.assertIn('Couldn’t keep your computer awake (', refused.stderr.decode())
                    self.assertEqual(program.status()['hiddenDisplays'], [])
                    d.park_pointer()
                    self.assertFalse(any(d.output_is_black(o.name) for o in d.outputs))
                finally:
                    program.stop()


class OutputTest(unittest.TestCase):
    def setUp(self):
        require_program()
        self.desktop = wdesk.WaylandDesktop().start()
        self.addCleanup(self.desktop.stop)

    def test_an_output_added_during_a_blackout_is_covered(self):
        d = self.desktop
        program = Program(d)
        self.assertEqual(program.control('blackout').returncode, 0)
        d.move_pointer(*d.outputs[0].centre)
        wdesk.wait_until(d.all_black, TIMEOUT, 0.02, 'both outputs black')
        added = d.add_output(1280, 720)
        wdesk.wait_until(lambda: d.capture(added.name).is_black(), TIMEOUT, 0.02, f'{added.name} covered')
        self.assertEqual(program.control('restore').returncode, 0)
        d.park_pointer()
        wdesk.wait_until(lambda: uncovered(d, added.name) and uncovered(d, 'HEADLESS-1'), TIMEOUT, 0.02,
                         'every output back')


class OutputRemovedTest(unittest.TestCase):
    """Three outputs that are windows of an outer sway, so that one can be unplugged."""

    def setUp(self):
        require_program()
        self.desktop = wdesk.WaylandDesktop([*wdesk.DEFAULT_OUTPUTS, wdesk.Output('', 1280, 720, 2560, 0)],
                                            nested=True).start()
        self.addCleanup(self.desktop.stop)

    def test_an_output_removed_during_a_blackout_loses_its_cover_and_the_others_stay_black(self):
        d = self.desktop
        program = Program(d)
        ids = program.display_ids()
        self.assertEqual(len(ids), 3)
        self.assertEqual(program.control('blackout').returncode, 0)
        d.park_pointer()
        wdesk.wait_until(d.all_black, TIMEOUT, 0.02, 'three outputs black')
        d.remove_output('WL-3')
        wdesk.wait_until(lambda: program.display_ids() == ids[:2], TIMEOUT, 0.05,
                         f'the unplugged display gone from the status; lumerest said: {program.messages()}')
        self.assertTrue(program.running(), program.messages())
        self.assertEqual(len(program.status()['hiddenDisplays']), 2)
        d.park_pointer()
        self.assertTrue(d.all_black(), 'the two outputs left stay covered')
        self.assertEqual(program.control('restore').returncode, 0)
        d.park_pointer()
        wdesk.wait_until(lambda: all(uncovered(d, o.name) for o in d.outputs), TIMEOUT, 0.02, 'both outputs back')
        # And the next blackout covers what is there now.
        self.assertEqual(program.control('blackout').returncode, 0)
        wdesk.wait_until(d.all_black, TIMEOUT, 0.02, 'the two outputs black again')


class TrayAndPopupTest(unittest.TestCase):
    """The StatusNotifierItem in waybar's tray, and the popup as a window sway places."""

    def setUp(self):
        require_program()
        self.desktop = wdesk.WaylandDesktop(panel=True, foot=True).start()
        self.addCleanup(self.desktop.stop)

    def test_the_item_is_registered_and_a_second_launch_opens_the_popup_on_an_output(self):
        d = self.desktop
        program = Program(d)
        watcher = d.bus('session').get_object('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher')
        wdesk.wait_until(lambda: len(watcher.Get('org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems',
                                                 dbus_interface='org.freedesktop.DBus.Properties')) == 1,
                         TIMEOUT, 0.05, 'the item in the tray')
        self.assertEqual(d.run([str(PROGRAM)], timeout=TIMEOUT).returncode, 0)
        popup = wdesk.wait_until(lambda: d.view('lumerest'), TIMEOUT, 0.05, 'the popup window')
        self.assertEqual(popup['type'], 'floating_con')
        self.assertTrue(program.running(), program.messages())

    def test_the_popup_lies_wholly_on_one_output_also_at_its_first_opening(self):
        d = self.desktop

        def open_popup():
            self.assertEqual(d.run([str(PROGRAM)], timeout=TIMEOUT).returncode, 0)
            return wdesk.wait_until(lambda: d.view('lumerest'), TIMEOUT, 0.05, 'the popup window')['rect']

        def wholly_on_an_output(rect):
            return any(o.x <= rect['x'] and rect['x'] + rect['width'] <= o.x + o.width and
                       o.y <= rect['y'] and rect['y'] + rect['height'] <= o.y + o.height for o in d.outputs)

        # The size the popup settles at is the one a second opening starts with.
        def closed():
            # Escape reaches the popup once it has the focus.
            if d.view('lumerest') is not None and (d.focused_view() or {}).get('app_id') == 'lumerest':
                d.key('esc')
            return d.view('lumerest') is None

        program = Program(d)
        open_popup()
        wdesk.wait_until(closed, TIMEOUT, 0.1, 'the popup to close on Escape')
        settled = open_popup()
        self.assertTrue(wholly_on_an_output(settled), settled)
        program.stop()
        # A fresh run's first opening: its content measures itself only once laid out.
        Program(d)
        open_popup()
        def rect_now():
            return (d.view('lumerest') or {}).get('rect')

        rect = wdesk.wait_until(lambda: (rect_now() or {}).get('height') == settled['height'] and rect_now(), TIMEOUT,
                                0.05, 'the first popup at its full size')
        wdesk.wait_until(lambda: wholly_on_an_output(rect_now() or rect), TIMEOUT, 0.05,
                         f'the popup wholly on its output (it was at {rect})')


class CoversOnlyTest(unittest.TestCase):
    """sway without its IPC socket for us: no global keys, so the covers' own keyboard is the way
    back, and a blackout that leaves a screen uncovered is refused."""

    def setUp(self):
        require_program()
        self.desktop = wdesk.WaylandDesktop(foot=True).start()
        self.addCleanup(self.desktop.stop)

    def test_only_whole_blackouts_and_the_covers_keyboard_restores(self):
        d = self.desktop
        program = Program(d, env={'SWAYSOCK': ''})
        self.assertIn('bindsym Ctrl+Mod1+Mod4+b exec lumerest blackout', program.messages())
        refused = program.control('toggle', program.display_ids()[1])
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn('works here only while every display is blacked out', refused.stderr.decode())
        d.park_pointer()
        self.assertFalse(d.output_is_black('HEADLESS-2'))
        for restore in RESTORE_KEYS:
            with self.subTest(restore=restore):
                self.assertEqual(program.control('blackout').returncode, 0)
                d.move_pointer(*d.outputs[0].centre)
                wdesk.wait_until(d.all_black, TIMEOUT, 0.02, 'both outputs black')
                d.key(restore)
                d.park_pointer()
                wdesk.wait_until(lambda: uncovered(d, 'HEADLESS-1') and uncovered(d, 'HEADLESS-2'), TIMEOUT, 0.02,
                                 f'{restore} to restore through the covers')


class FallbackTest(unittest.TestCase):
    """A compositor without zwlr_layer_shell_v1 (as GNOME): X11 through Xwayland when there is a
    DISPLAY, with a notice; otherwise a refusal that says why."""

    def setUp(self):
        require_program()
        self.desktop = wdesk.WaylandDesktop(xwayland=True).start()
        self.addCleanup(self.desktop.stop)
        d = self.desktop
        self.compositor = d.spawn(['/usr/bin/python3', str(d.reachable(Path(__file__).with_name('no_layer_shell.py'))),
                                   'wayland-nolayer'], name='no-layer-shell', stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE)
        self.assertEqual(wdesk.LineReader(self.compositor.stdout, 'no_layer_shell').read_line(), 'ready')

    def test_without_a_layer_shell_the_program_falls_back_or_says_why(self):
        d = self.desktop
        # As in a GNOME session: the toolkit's platform is left to the program.
        gnome = {'WAYLAND_DISPLAY': 'wayland-nolayer', 'QT_QPA_PLATFORM': ''}
        cases = (  # (environment, runs, what stderr says)
            (gnome, True, 'This Wayland compositor offers no layer shell (zwlr_layer_shell_v1), so Lumerest runs '
                          'through Xwayland'),
            ({**gnome, 'DISPLAY': ''}, False, 'This Wayland compositor offers no layer shell (zwlr_layer_shell_v1) '
                                              'for Lumerest’s covers, and no X display (DISPLAY) is set'),
            ({'WAYLAND_DISPLAY': 'wayland-none', 'QT_QPA_PLATFORM': ''}, True,
             'Lumerest can’t connect to the Wayland compositor wayland-none, so Lumerest runs through Xwayland'),
            ({'WAYLAND_DISPLAY': '', 'DISPLAY': ''}, False,
             'Lumerest needs a desktop session: neither WAYLAND_DISPLAY'),
        )
        for env, runs, says in cases:
            with self.subTest(env=env):
                program = Program(d, env=env, wait=runs)
                try:
                    if runs:
                        self.assertIn(says, program.messages())
                        status = program.control('status', env=env).stdout.decode()
                        # The displays as Xwayland's RandR has them; the notice in the status too.
                        self.assertIn('XWAYLAND0', status)
                        self.assertIn('zwlr_layer_shell_v1' if 'nolayer' in env['WAYLAND_DISPLAY'] else 'wayland-none',
                                      status)
                    else:
                        self.assertEqual(program.proc.wait(TIMEOUT), 1)
                        self.assertIn(says, program.messages())
                finally:
                    program.stop()

    def test_without_qts_wayland_plugin_the_tray_and_popup_fall_back_to_xwayland(self):
        d = self.desktop
        plugins = Path('/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms')
        if not shutil.which('unshare') or not (plugins / 'libqwayland-generic.so').exists():
            self.skipTest('needs unshare and the qt6-wayland plugin to hide')
        if os.geteuid() != 0:
            self.skipTest('needs root: hiding the qt6-wayland plugin takes a mount namespace of the program\'s own')
        # qt6-wayland is only recommended: hide its plugins in a mount namespace of the program's own.
        hide = ' && '.join(f'mount --bind /dev/null {plugin}' for plugin in plugins.glob('libqwayland-*.so'))
        env = {**d.env, 'QT_QPA_PLATFORM': ''}
        stderr = d.log_path('lumerest-no-qt-wayland.stderr')
        with open(stderr, 'wb') as err:
            proc = d.spawn(['unshare', '-m', 'sh', '-c', f'{hide} && exec "$@"', 'sh',
                            *d.user_argv([str(PROGRAM)], env)], name='lumerest', stderr=err, as_root=True)
        self.addCleanup(d.stop_process, proc)
        wdesk.wait_until(lambda: proc.poll() is None and d.run([str(PROGRAM), 'status']).returncode == 0
                         or proc.poll() is not None, TIMEOUT, 0.1, 'lumerest to answer')
        self.assertIsNone(proc.poll(), stderr.read_text(errors='replace'))
        status = d.run([str(PROGRAM), 'status']).stdout.decode()
        # The covers are still the native ones: sway's output names, not Xwayland's.
        self.assertIn('Headless output 1', status)
        self.assertEqual(d.run([str(PROGRAM), 'blackout']).returncode, 0)
        d.move_pointer(*d.outputs[0].centre)
        wdesk.wait_until(d.all_black, TIMEOUT, 0.02, 'both outputs black')
        self.assertEqual(d.run([str(PROGRAM), 'restore']).returncode, 0)


if __name__ == '__main__':
    unittest.main()
