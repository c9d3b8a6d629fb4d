"""The virtual desktop itself: what the program tests rely on it to do."""

import os
import signal
import select
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / 'tools' / 'virtual-desktop'))
import vdesk  # noqa: E402


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has ended; only its parent has not looked yet.
    with open(f'/proc/{pid}/stat') as stat:
        return stat.read().split(') ')[1][0] != 'Z'


def group_alive(pgid):
    """Some process other than a zombie is still in the process group."""
    for entry in Path('/proc').iterdir():
        if entry.name.isdigit():
            try:
                fields = (entry / 'stat').read_text().rsplit(') ', 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) == pgid and fields[0] != 'Z':
                return True
    return False


class VirtualDesktopTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = vdesk.VirtualDesktop().start()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()

    def test_monitors_and_a_visible_wallpaper(self):
        d = self.desktop
        self.assertEqual([(m['name'], m['primary'], m['rect']) for m in d.randr_monitors()],
                         [('eDP-1', True, (0, 0, 1920, 1080)), ('DP-1', False, (1920, 0, 1920, 1080))])
        for monitor in d.monitors:
            with self.subTest(monitor=monitor.name):
                self.assertFalse(d.monitor_stats(monitor.name).is_black(tolerance=8))

    def test_monitor_added_and_removed_at_run_time(self):
        d = self.desktop
        d.add_monitor(vdesk.Monitor('HDMI-1', 1280, 1024, 3840, 0))
        try:
            self.assertIn(('HDMI-1', (3840, 0, 1280, 1024)), [(m['name'], m['rect']) for m in d.randr_monitors()])
            self.assertEqual(d.x.screen().root.get_geometry().width, 5120)
        finally:
            d.remove_monitor('HDMI-1')
        self.assertEqual([m['name'] for m in d.randr_monitors()], ['eDP-1', 'DP-1'])
        self.assertEqual(d.x.screen().root.get_geometry().width, 3840)

    def test_private_environment(self):
        env = self.desktop.env
        for key in ('HOME', 'XDG_CONFIG_HOME', 'XDG_RUNTIME_DIR'):
            self.assertTrue(env[key].startswith(str(self.desktop.root)), key)
        self.assertEqual(os.stat(env['XDG_RUNTIME_DIR']).st_mode & 0o777, 0o700)
        for key in ('DBUS_SESSION_BUS_ADDRESS', 'DBUS_SYSTEM_BUS_ADDRESS'):
            self.assertIn(str(self.desktop.root), env[key])
            self.assertNotEqual(env[key], os.environ.get(key))

    def test_x_server_refuses_clients_without_the_cookie(self):
        env = dict(self.desktop.env, XAUTHORITY='/nonexistent')
        result = subprocess.run(['xdpyinfo'], env=env, capture_output=True, timeout=20)
        self.assertNotEqual(result.returncode, 0)

    def test_key_press_reaches_a_grabbing_client_and_a_held_combination_cannot_be_grabbed_twice(self):
        d = self.desktop
        holder = d.grab_key('ctrl+alt+super+n')
        try:
            with self.assertRaises(vdesk.HarnessError):
                d.grab_key('ctrl+alt+super+n')
            d.key('ctrl+alt+super+n')
            self.assertEqual(holder.stdout.readline().strip(), b'pressed')
        finally:
            d.stop_process(holder)
            d.forget(holder)

    def test_probe_window_records_clicks_and_is_found_under_the_point(self):
        d = self.desktop
        probe = d.probe_window((2100, 100, 300, 200))
        try:
            vdesk.wait_until(lambda: d.windows_at(2200, 200) and d.windows_at(2200, 200)[0].client == probe.id,
                             message='the probe window on top')
            d.click(2200, 200, button=3)
            vdesk.wait_until(probe.presses, 5, message='a press on the probe')
            self.assertEqual(probe.presses(), [('ButtonPress', 3)])
        finally:
            probe.close()

    def test_cursor_image_is_readable(self):
        width, height, pixels = self.desktop.cursor_image()
        self.assertEqual(len(pixels), width * height)
        self.assertFalse(self.desktop.cursor_is_invisible())


class MockServicesTest(unittest.TestCase):
    """The mocks drop what a client held as soon as the client is gone, like the real services."""

    CLIENT = r'''
import os, sys, dbus
system, session = dbus.SystemBus(), dbus.SessionBus()
logind = system.get_object('org.freedesktop.login1', '/org/freedesktop/login1')
fd = logind.Inhibit('idle:sleep', 'Probe', 'testing', 'block', dbus_interface='org.freedesktop.login1.Manager')
delay = logind.Inhibit('sleep', 'Probe', 'testing', 'delay', dbus_interface='org.freedesktop.login1.Manager')
saver = session.get_object('org.freedesktop.ScreenSaver', '/ScreenSaver')
saver.Inhibit('probe', 'testing', dbus_interface='org.freedesktop.ScreenSaver')
held = [fd.take(), delay.take()]
print('held', flush=True)
for line in sys.stdin:
    os.close(held.pop(0))
    print('closed', flush=True)
'''

    def setUp(self):
        self.desktop = vdesk.VirtualDesktop(window_manager=False).start()
        self.addCleanup(self.desktop.stop)
        self.client = self.desktop.spawn(['/usr/bin/python3', '-c', self.CLIENT], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE)
        self.assertEqual(self.client.stdout.readline().strip(), b'held')

    def test_inhibitors_are_listed_with_the_callers_pid(self):
        d = self.desktop
        self.assertEqual(sorted((i['what'], i['mode'], i['who'], i['pid']) for i in d.logind_inhibitors()),
                         [('idle:sleep', 'block', 'Probe', self.client.pid),
                          ('sleep', 'delay', 'Probe', self.client.pid)])
        [inhibition] = d.screensaver_inhibitions()
        self.assertEqual((inhibition['application'], inhibition['pid']), ('probe', self.client.pid))

    def test_closing_the_fd_releases_only_that_inhibitor(self):
        d = self.desktop
        self.client.stdin.write(b'close\n')
        self.client.stdin.flush()
        self.assertEqual(self.client.stdout.readline().strip(), b'closed')
        vdesk.wait_until(lambda: len(d.logind_inhibitors()) == 1, 5, message='one inhibitor released')
        self.assertEqual(d.logind_inhibitors()[0]['mode'], 'delay')
        released = [e for e in d.logind_events() if e['event'] == 'released']
        self.assertEqual([(e['what'], e['covers']) for e in released], [('idle:sleep', 0)])

    def test_killed_client_leaves_nothing_held(self):
        d = self.desktop
        self.client.send_signal(signal.SIGKILL)
        self.client.wait()
        vdesk.wait_until(lambda: not d.logind_inhibitors() and not d.screensaver_inhibitions(), 5,
                         message='everything the killed client held to be dropped')
        self.assertEqual([e['event'] for e in d.screensaver_events()], ['taken', 'dropped'])

    def test_signals_reach_subscribers(self):
        listener = Monitor(self.desktop, '--system', "type='signal',sender='org.freedesktop.login1'")
        session_listener = Monitor(self.desktop, '--session', "type='signal',member='ActiveChanged'")
        self.desktop.emit_prepare_for_sleep(True)
        self.desktop.lock_session()
        self.desktop.set_locked_hint(True)
        self.desktop.set_session_active(False)
        self.desktop.emit_screensaver_active(True)
        listener.wait_for('"Active"')
        session_listener.wait_for('member=ActiveChanged')
        system_out = listener.output
        self.assertIn('member=PrepareForSleep', system_out)
        self.assertIn('path=/org/freedesktop/login1/session/c1; interface=org.freedesktop.login1.Session; member=Lock',
                      system_out)
        self.assertIn('LockedHint', system_out)


class Monitor:
    """dbus-monitor on one of the desktop's buses, read as it prints; ready once it says it monitors
    (the bus takes its name away then, which it prints as NameLost)."""

    def __init__(self, desktop: vdesk.VirtualDesktop, bus: str, rule: str):
        self.proc = desktop.spawn(['dbus-monitor', bus, rule], stdout=subprocess.PIPE)
        self.output = ''
        self.wait_for('member=NameLost')

    def wait_for(self, text: str, timeout: float = 20.0) -> None:
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while text not in self.output:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f'dbus-monitor never printed {text!r}; it printed:\n{self.output}')
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 65536)
                if not chunk:
                    raise AssertionError(f'dbus-monitor ended before printing {text!r}:\n{self.output}')
                self.output += chunk.decode(errors='replace')


class CleanUpTest(unittest.TestCase):
    def test_optional_pieces_answer_and_stop_ends_every_process_and_removes_the_folder(self):
        desktop = vdesk.VirtualDesktop(tray=True, accessibility=True).start()
        # The optional pieces work: a tray host owns the tray selection, the AT-SPI registry answers.
        self.assertTrue(desktop.selection_owner('_NET_SYSTEM_TRAY_S0'))
        self.assertEqual(desktop.accessible_tree(), [])  # the registry answers; no accessible application yet
        pids = [proc.pid for _name, proc in desktop.processes]
        root = desktop.root
        desktop.stop()
        self.assertEqual([pid for pid in pids if alive(pid)], [])
        self.assertEqual([pid for pid in pids if group_alive(pid)], [], 'children of a started process are left')
        self.assertFalse(root.exists())

    def test_killed_harness_takes_its_desktop_along(self):
        script = ('import sys, time; sys.path.insert(0, %r); import vdesk\n'
                  'd = vdesk.VirtualDesktop(tray=True).start()\n'
                  'print(" ".join(str(p.pid) for _n, p in d.processes), flush=True)\n'
                  'time.sleep(60)\n') % str(Path(vdesk.__file__).parent)
        for how in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=how.name):
                harness = subprocess.Popen(['/usr/bin/python3', '-c', script], stdout=subprocess.PIPE)
                pids = [int(p) for p in harness.stdout.readline().split()]
                self.assertTrue(pids)
                harness.send_signal(how)
                harness.wait(20)
                vdesk.wait_until(lambda: not [pid for pid in pids if alive(pid)], 15,
                                 message='the desktop of a dead harness to go')


if __name__ == '__main__':
    unittest.main()
