"""The Wayland test desktop itself: what the Wayland program tests rely on it to do."""

import os
import re
import shutil
import subprocess
import sys
import textwrap
import time
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / 'tools' / 'wayland-desktop'))
import wdesk  # noqa: E402

COVER_KEY = 'ctrl+alt+super+m'
# How long a one-second idle timeout is given to stay quiet before it counts as held.
IDLE_QUIET = 3.0


def require_tools():
    missing = [tool for tool in ('sway', 'grim', 'foot', 'swayidle', 'waybar', 'setpriv') if not shutil.which(tool)]
    if missing:
        raise unittest.SkipTest(f'not installed: {", ".join(missing)} (tools/deps.sh installs them)')
    for name in ('vinput', 'wl-blackout-min'):
        try:
            wdesk.helper_path(name)
        except wdesk.HarnessError as error:
            raise unittest.SkipTest(str(error)) from error


def alive(pid):
    try:
        with open(f'/proc/{pid}/stat') as stat:
            return stat.read().rsplit(') ', 1)[1][0] != 'Z'
    except FileNotFoundError:
        return False


def group_members(pgids):
    """Live processes in any of these process groups (swaybg, which sway double-forks, stays in sway's)."""
    found = []
    for entry in Path('/proc').iterdir():
        if entry.name.isdigit():
            try:
                fields = (entry / 'stat').read_text().rsplit(') ', 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) in pgids and fields[0] != 'Z':
                found.append(int(entry.name))
    return found


def uid_of(pid):
    with open(f'/proc/{pid}/status') as status:
        return next(int(line.split()[1]) for line in status if line.startswith('Uid:'))


def started_pids(desktop):
    return [proc.pid for _name, proc in desktop.processes]


class Blackout:
    """The benchmark's minimal layer-shell client on a desktop; `lines()` reads what it reports."""

    def __init__(self, desktop, *args):
        self.proc = desktop.spawn([str(desktop.helper('wl-blackout-min')), *args], name='wl-blackout-min',
                                  stdout=subprocess.PIPE, stderr=open(desktop.log_path('wl-blackout-min.log'), 'ab'))
        self.out = wdesk.LineReader(self.proc.stdout, 'wl-blackout-min')
        self.expect('ready')

    def expect(self, line):
        got = self.out.read_line()
        if got != line:
            raise AssertionError(f'wl-blackout-min said "{got}", expected "{line}"')


class DesktopTest(unittest.TestCase):
    """One desktop with two outputs, a tiled, a floating and a fullscreen foot, and the panel."""

    @classmethod
    def setUpClass(cls):
        require_tools()
        cls.typed = None
        cls.desktop = wdesk.WaylandDesktop(panel=True, windows=[
            wdesk.Foot('HEADLESS-1', 'tiled', focus=True, command=['sh', '-c', 'cat > typed.txt']),
            wdesk.Foot('HEADLESS-1', 'floating'),
            wdesk.Foot('HEADLESS-2', 'fullscreen'),
        ]).start()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()

    def setUp(self):
        self.desktop.focus(self.desktop.windows[0])
        self.desktop.park_pointer()

    def test_outputs_are_placed_and_show_the_wallpaper(self):
        d = self.desktop
        self.assertEqual([(o['name'], o['rect'], o['current_mode']['refresh']) for o in d.sway_outputs()],
                         [('HEADLESS-1', {'x': 0, 'y': 0, 'width': 1280, 'height': 720}, 240000),
                          ('HEADLESS-2', {'x': 1280, 'y': 0, 'width': 1280, 'height': 720}, 240000)])
        for o in d.outputs:
            with self.subTest(output=o.name):
                self.assertFalse(d.output_is_black(o.name, tolerance=8))

    def test_png_screenshots_hold_the_pixels_a_capture_reads(self):
        d = self.desktop
        # HEADLESS-2 holds only the fullscreen foot: nothing on it changes between the two reads.
        shot = d.screenshot(d.root / 'shared' / 'shot.png', 'HEADLESS-2')
        self.assertEqual(wdesk.Image.load(shot), d.capture('HEADLESS-2'))
        whole = wdesk.Image.load(d.screenshot(d.root / 'shared' / 'all.png'))
        self.assertEqual((whole.width, whole.height), (2560, 720))

    def test_windows_panel_and_placement(self):
        d = self.desktop
        views = {v['app_id']: v for v in d.views()}
        tiled, floating, full = (w.app_id for w in d.windows)
        self.assertEqual(views[floating]['type'], 'floating_con')
        self.assertEqual(views[full]['fullscreen_mode'], 1)
        self.assertEqual(views[full]['rect'], {'x': 1280, 'y': 0, 'width': 1280, 'height': 720})
        self.assertTrue(views[tiled]['focused'])
        # The panel sits in the top layer of HEADLESS-1 (the fullscreen window hides it on HEADLESS-2).
        self.assertEqual(d.capture('HEADLESS-1').pixel(640, 2), wdesk.PANEL_COLOUR)
        self.assertTrue(d.bus('session').name_has_owner('org.kde.StatusNotifierWatcher'))

    def test_everything_runs_as_the_unprivileged_user_in_private_folders(self):
        d = self.desktop
        uid = d.uid
        self.assertNotEqual(uid, 0)
        for name, proc in d.processes:
            if name in ('system-bus', 'session-bus', 'logind', 'screensaver'):
                continue
            with self.subTest(process=name):
                self.assertEqual(uid_of(proc.pid), uid)
                # Each leads a process group of its own, which is how it is stopped.
                self.assertEqual(os.getpgid(proc.pid), proc.pid)
        runtime = Path(d.env['XDG_RUNTIME_DIR'])
        self.assertEqual((runtime.stat().st_uid, runtime.stat().st_mode & 0o777), (uid, 0o700))
        self.assertTrue((runtime / d.env['WAYLAND_DISPLAY']).is_socket())
        self.assertTrue(str(runtime).startswith(str(d.root)))
        environ = (Path('/proc') / str(d.sway.pid) / 'environ').read_bytes().split(b'\0')
        self.assertIn(b'WLR_BACKENDS=headless', environ)
        leaked = (b'DISPLAY=', b'SSH_', b'DBUS_SESSION_BUS_ADDRESS=unix:path=/run')
        self.assertFalse([v for v in environ if v.startswith(leaked)])

    def test_typed_text_reaches_the_focused_window(self):
        d = self.desktop
        d.key('ctrl+u')  # drops whatever an earlier test left on the line
        before = d.capture('HEADLESS-1')
        line = 'Hello, World! ~|<>" a\\n\\\\ $1\n'  # a backslash before n, and two, stay as typed
        typed = Path(d.root / 'home' / 'typed.txt')
        earlier = len(typed.read_text()) if typed.exists() else 0
        d.type_text(line)
        def line_in():
            return typed.exists() and len(typed.read_text()) > earlier and typed.read_text().endswith('\n')
        wdesk.wait_until(line_in, 10, 0.02, 'the typed line')
        self.assertEqual(typed.read_text()[earlier:], line)
        wdesk.wait_until(lambda: d.capture('HEADLESS-1').rgb != before.rgb, 10, 0.02, 'foot to show the text')

    def test_bad_input_says_what_is_wrong_and_input_goes_on(self):
        d = self.desktop
        for call, message in ((lambda: d.key('ctrl+nosuchkey'), 'no evdev key named "nosuchkey"'),
                              (lambda: d.type_text('café'), 'U\\+00E9 is not on the US keyboard'),
                              (lambda: d.click(10, 10, 'sideways'), 'click \\[left\\|middle\\|right\\|CODE\\]')):
            with self.subTest(message=message):
                with self.assertRaisesRegex(wdesk.HarnessError, message):
                    call()
        d.park_pointer()
        d.key('ctrl+u')
        d.type_text('still here\n')
        typed = Path(d.root / 'home' / 'typed.txt')
        wdesk.wait_until(lambda: typed.exists() and typed.read_text().endswith('still here\n'), 10, 0.02,
                         'typing after the errors')

    def test_key_combinations_reach_sway_bindings_as_from_a_keyboard(self):
        d = self.desktop
        d.focus(d.windows[1])  # a shell: keys no binding takes end up there
        cases = [  # (binding, pressed, fires)
            ('Ctrl+Mod1+Mod4+y', 'ctrl+alt+super+y', True),
            ('Ctrl+Mod1+Mod4+y', 'super+alt+ctrl+y', True),
            ('Ctrl+Mod1+Mod4+y', 'ctrl+alt+y', False),
            ('Mod4+Escape', 'super+esc', True),
            ('Shift+Mod4+F1', 'shift+super+f1', True),
        ]
        for number, (binding, pressed, fires) in enumerate(cases):
            with self.subTest(binding=binding, pressed=pressed):
                flag = d.root / 'shared' / f'binding-{number}'
                d.command(f'bindsym --to-code {binding} exec touch {flag}')
                try:
                    d.key(pressed)
                    if fires:
                        wdesk.wait_until(flag.exists, 10, 0.01, f'{binding} to fire')
                    else:
                        # A binding that would fire runs its command within ~100 ms; allow ten times that.
                        time.sleep(1.0)
                        self.assertFalse(flag.exists())
                finally:
                    d.command(f'unbindsym --to-code {binding}')

    def test_a_click_focuses_the_window_under_the_pointer(self):
        d = self.desktop
        floating = d.windows[1]
        rect = d.view(floating.app_id)['rect']
        d.click(rect['x'] + rect['width'] // 2, rect['y'] + rect['height'] // 2)
        wdesk.wait_until(lambda: (d.focused_view() or {}).get('app_id') == floating.app_id, 10, 0.02,
                         'the click to focus the floating window')

    def test_layer_covers_black_out_both_outputs_over_every_window_and_the_panel(self):
        d = self.desktop
        cover = Blackout(d, '--key', 'Ctrl+Mod1+Mod4+m')
        try:
            d.key(COVER_KEY)
            cover.expect('covered')
            wdesk.wait_until(d.all_black, 10, 0.02, 'both outputs black')
            # The cover hides the pointer: the whole output is black, the parked pointer's corner too.
            d.move_pointer(*d.outputs[0].centre)
            wdesk.wait_until(lambda: d.capture('HEADLESS-1').is_black(), 10, 0.02, 'the pointer hidden')
            d.key(COVER_KEY)
            cover.expect('uncovered')
            d.park_pointer()
            wdesk.wait_until(lambda: not any(d.output_is_black(o.name) for o in d.outputs), 10, 0.02,
                             'both outputs uncovered')
        finally:
            d.stop_process(cover.proc)
            d.forget(cover.proc)


class OutputTest(unittest.TestCase):
    """Outputs added at run time, with and without a cover up."""

    def setUp(self):
        require_tools()
        self.desktop = wdesk.WaylandDesktop().start()
        self.addCleanup(self.desktop.stop)

    def test_an_output_added_is_placed_and_covered(self):
        d = self.desktop
        wallpaper = wdesk.parse_colour(wdesk.BACKGROUND)
        d.park_pointer()
        for o in d.outputs:
            self.assertEqual(d.output_stats(o.name).max, wallpaper, f'{o.name} shows only the wallpaper')
        cover = Blackout(d, '--on')
        cover.expect('covered')
        # Over a cover the pointer is hidden; parked at the edge, its image would reach the new output.
        d.move_pointer(*d.outputs[0].centre)
        added = d.add_output(1920, 1080)
        self.assertEqual((added.name, added.rect), ('HEADLESS-3', (2560, 0, 1920, 1080)))
        self.assertEqual(d.sway_outputs()[-1]['rect'], {'x': 2560, 'y': 0, 'width': 1920, 'height': 1080})
        wdesk.wait_until(lambda: d.capture(added.name).is_black(), 10, 0.02, 'the added output covered')
        self.assertEqual((d.capture(added.name).width, d.capture(added.name).height), (1920, 1080))

    def test_removing_an_output_works_or_says_why_not(self):
        d = self.desktop
        added = d.add_output()
        version = d.ipc(wdesk.IPC_GET_VERSION)
        if (version['major'], version['minor']) >= (1, 8):
            d.remove_output(added.name)
            self.assertEqual([o['name'] for o in d.sway_outputs()], ['HEADLESS-1', 'HEADLESS-2'])
        else:
            with self.assertRaisesRegex(wdesk.HarnessError, 'cannot remove the headless output HEADLESS-3'):
                d.remove_output(added.name)


class NestedOutputTest(unittest.TestCase):
    """Outputs that are windows of an outer headless sway, so they can be unplugged."""

    def setUp(self):
        require_tools()
        self.desktop = wdesk.WaylandDesktop([*wdesk.DEFAULT_OUTPUTS, wdesk.Output('', 1280, 720, 2560, 0)],
                                            nested=True).start()
        self.addCleanup(self.desktop.stop)

    def test_outputs_are_placed_and_one_removed_takes_its_wl_output_global_along(self):
        d = self.desktop
        self.assertEqual([(o['name'], o['rect']) for o in d.sway_outputs()],
                         [(f'WL-{i + 1}', {'x': 1280 * i, 'y': 0, 'width': 1280, 'height': 720}) for i in range(3)])
        d.park_pointer()
        wallpaper = wdesk.parse_colour(wdesk.BACKGROUND)
        for o in d.outputs:
            self.assertEqual(d.output_stats(o.name).max, wallpaper, f'{o.name} shows only the wallpaper')
        # A client's own view: libwayland's debug log of a foot that stays connected.
        log = d.log_path('foot-registry.log')
        with open(log, 'wb') as out:
            d.spawn(['foot'], env={'WAYLAND_DEBUG': '1'}, stdout=out, stderr=out)

        def output_globals():
            text = log.read_text(errors='replace')
            return re.findall(r'wl_registry@\d+\.global\((\d+), "wl_output"', text)
        names = wdesk.wait_until(lambda: len(output_globals()) == 3 and output_globals(), 10, 0.02,
                                 'foot to see three outputs')
        d.remove_output('WL-3')
        self.assertEqual([o['name'] for o in d.sway_outputs()], ['WL-1', 'WL-2'])
        removed = wdesk.wait_until(lambda: re.findall(r'wl_registry@\d+\.global_remove\((\d+)\)',
                                                      log.read_text(errors='replace')), 10, 0.02,
                                   'the wl_output global removed')
        self.assertEqual(removed, [names[2]])
        self.assertEqual([o.name for o in d.outputs], ['WL-1', 'WL-2'])


class XwaylandTest(unittest.TestCase):
    def setUp(self):
        require_tools()
        if not shutil.which('Xwayland') or not shutil.which('xrandr'):
            self.skipTest('Xwayland or xrandr is not installed (tools/deps.sh installs them)')

    def test_x_clients_reach_xwayland_and_it_goes_with_sway(self):
        desktop = wdesk.WaylandDesktop(xwayland=True)
        with desktop:
            result = desktop.run(['xrandr', '--listmonitors'])
            self.assertEqual(result.returncode, 0, result.stderr)
            monitors = result.stdout.decode().splitlines()[1:]
            geometry = [re.sub(r'/\d+', '', line.split()[2]) for line in monitors]  # without the millimetres
            self.assertEqual(geometry, ['1280x720+0+0', '1280x720+1280+0'])
            xwayland = [p for p in group_members({desktop.sway.pid})
                        if 'Xwayland' in Path(f'/proc/{p}/cmdline').read_text()]
            self.assertEqual(len(xwayland), 1, 'Xwayland runs in sway\'s process group')
            pids = started_pids(desktop)
        wdesk.wait_until(lambda: not group_members(set(pids)), 10, 0.05, 'Xwayland to end with sway')


class IdleTest(unittest.TestCase):
    """swayidle with a one-second timeout, with and without inhibitors."""

    def setUp(self):
        require_tools()
        self.desktop = wdesk.WaylandDesktop().start()
        self.addCleanup(self.desktop.stop)

    def test_idle_fires_after_a_second_without_input_and_resumes_on_input(self):
        d = self.desktop
        idle = d.swayidle(1)
        started = time.monotonic()
        wdesk.wait_until(idle.fired, 10, 0.01, 'swayidle to fire')
        self.assertGreaterEqual(time.monotonic() - started, 0.9)
        d.move_pointer(10, 10)
        wdesk.wait_until(lambda: idle.events() == ['idle', 'resume'], 10, 0.01, 'swayidle to resume')

    def _wayland_inhibitor(self):
        cover = Blackout(self.desktop, '--on', '--inhibit')
        cover.expect('covered')
        return lambda: (self.desktop.stop_process(cover.proc), self.desktop.forget(cover.proc))

    def _logind_inhibitor(self):
        fd = self.desktop.bus('system').call_blocking(
            'org.freedesktop.login1', '/org/freedesktop/login1', 'org.freedesktop.login1.Manager', 'Inhibit', 'ssss',
            ('idle', 'wayland harness test', 'idle check', 'block')).take()
        manager = self.desktop.bus('system').get_object('org.freedesktop.login1', '/org/freedesktop/login1')
        self.assertEqual(manager.Get('org.freedesktop.login1.Manager', 'BlockInhibited',
                                     dbus_interface='org.freedesktop.DBus.Properties'), 'idle')
        return lambda: os.close(fd)

    def test_an_inhibitor_holds_idle_until_released(self):
        for kind, take in (('wayland idle inhibitor', self._wayland_inhibitor),
                           ('logind idle block inhibitor', self._logind_inhibitor)):
            with self.subTest(kind=kind):
                release = take()
                idle = self.desktop.swayidle(1)
                time.sleep(IDLE_QUIET)  # a negative check: the timeout must stay quiet this long
                self.assertEqual(idle.events(), [])
                release()
                wdesk.wait_until(idle.fired, 10, 0.01, f'swayidle to fire once the {kind} went')
                self.desktop.stop_process(idle.proc)
                self.desktop.forget(idle.proc)
                self.desktop.move_pointer(20, 20)  # activity, so the next case starts awake


class ReachTest(unittest.TestCase):
    """What the desktop's user runs from a folder it cannot enter (run as root from a clone in a
    0700 folder) runs from a copy it can; as the current user, from where it is."""

    def test_a_program_out_of_the_users_reach_runs_from_a_copy_of_its_version(self):
        import stat
        import tempfile
        folder = Path(tempfile.mkdtemp(prefix='lumerest-reach-test-'))  # 0700, the harness's
        self.addCleanup(shutil.rmtree, folder, True)
        program, suppressions = folder / 'say.sh', folder / 'lsan.supp'
        program.write_text('#!/bin/sh\necho first\n')
        program.chmod(0o755)
        suppressions.write_text('leak:nothing\n')
        user = wdesk.testdesk.desktop_user(root_allowed=False)

        def run(path):
            return subprocess.run(user.argv([str(path)], {'PATH': '/usr/bin:/bin'}), cwd='/', capture_output=True,
                                  text=True, timeout=20).stdout.strip()
        first = wdesk.testdesk.reachable(program, user)
        options = wdesk.testdesk.reachable_sanitizer_options(f'verbosity=0:suppressions={suppressions}', user)
        if not user.switches:
            self.assertEqual((first, options), (program, f'verbosity=0:suppressions={suppressions}'))
            self.assertEqual(run(first), 'first')
            return
        self.assertFalse(user.can_reach(program, execute=True))
        self.assertNotEqual(first, program)
        self.assertTrue(user.can_reach(first, execute=True))
        self.assertTrue(stat.S_IMODE(first.stat().st_mode) & 0o005)
        self.assertEqual(run(first), 'first')
        self.assertEqual(wdesk.testdesk.reachable(program, user), first, 'one copy per version')
        # A rebuilt program is copied again.
        program.write_text('#!/bin/sh\necho second\n')
        os.utime(program, ns=(program.stat().st_atime_ns, program.stat().st_mtime_ns + 10**9))
        self.assertEqual(run(wdesk.testdesk.reachable(program, user)), 'second')
        copied = Path(options.split('suppressions=')[1])
        self.assertTrue(options.startswith('verbosity=0:suppressions='))
        self.assertTrue(user.can_reach(copied))
        self.assertEqual(copied.read_text(), 'leak:nothing\n')


class TeardownTest(unittest.TestCase):
    """Nothing started is left behind: after stop, after an exception, after the harness is killed."""

    def setUp(self):
        require_tools()

    def assert_all_gone(self, pids):
        wdesk.wait_until(lambda: not [p for p in pids if alive(p)] and not group_members(set(pids)), 10, 0.05,
                         f'{pids} and their process groups to end')

    def test_stop_and_an_exception_leave_nothing(self):
        for how in ('stop', 'exception'):
            with self.subTest(how=how):
                desktop = wdesk.WaylandDesktop(panel=True, foot=True)
                try:
                    with desktop:
                        desktop.key('shift')  # starts vinput too
                        desktop.swayidle(5)
                        pids, root = started_pids(desktop), desktop.root
                        self.assertGreaterEqual(len(pids), 9)
                        if how == 'exception':
                            raise KeyError('inside the desktop')
                except KeyError:
                    pass
                self.assert_all_gone(pids)
                self.assertFalse(root.exists())

    def test_a_killed_harness_takes_its_desktop_along(self):
        script = textwrap.dedent(f'''
            import sys, time
            sys.path.insert(0, {str(REPO / 'tools' / 'wayland-desktop')!r})
            import wdesk
            d = wdesk.WaylandDesktop(foot=True).start()
            d.key('shift')
            print(d.root, ' '.join(str(p.pid) for _n, p in d.processes), flush=True)
            time.sleep(600)
        ''')
        harness = subprocess.Popen(['/usr/bin/python3', '-c', script], stdout=subprocess.PIPE, start_new_session=True)
        try:
            line = wdesk.LineReader(harness.stdout, 'the harness').read_line(60)
            root, *pids = line.split()
            pids = [int(p) for p in pids]
            self.assertTrue(all(alive(p) for p in pids))
        finally:
            harness.kill()
            harness.wait()
            harness.stdout.close()
        self.assert_all_gone(pids)
        shutil.rmtree(root)  # what only the killed harness would have removed


if __name__ == '__main__':
    unittest.main()
