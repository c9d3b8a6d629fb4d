"""The tray icon and its popup on the virtual desktop: the real lumerest with a tray host
(tint2, XEmbed) and the accessibility bus, driven by clicks, keys and AT-SPI."""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / 'tools' / 'virtual-desktop'))
import vdesk  # noqa: E402

PROGRAM = os.environ.get('LUMEREST_PROGRAM', str(ROOT / 'build' / 'dev' / 'program' / 'lumerest'))
_screenshots = None


def screenshots_folder() -> Path:
    """Where the popup screenshots go: $LUMEREST_SCREENSHOTS_DIR (ctest sets the build's
    tests/e2e/screenshots/), else a folder made for this run; never a fixed shared path, which
    another run or user could own or overwrite. Said once on stderr, so a failure names it."""
    global _screenshots
    if _screenshots is None:
        given = os.environ.get('LUMEREST_SCREENSHOTS_DIR')
        if given:
            _screenshots = Path(given)
            _screenshots.mkdir(parents=True, exist_ok=True)
        else:
            _screenshots = Path(tempfile.mkdtemp(prefix='lumerest-screenshots-'))
        print(f'screenshots go to {_screenshots}', file=sys.stderr, flush=True)
    return _screenshots


# The popup's controls come from the view-tree renderer; without it the popup is an empty frame.
RENDERER = (ROOT / 'platform' / 'qt' / 'ViewTreeWidget.h').exists()
needs_renderer = unittest.skipUnless(RENDERER, 'the popup has no renderer for its controls yet')


def program_missing():
    return not (os.path.isfile(PROGRAM) and os.access(PROGRAM, os.X_OK))


class TrayDesktop:
    """A desktop with a tray and the accessibility bus, and a running lumerest on it."""

    def __init__(self, monitors=vdesk.DEFAULT_MONITORS, env=None, before_start=None, tray_monitor=None):
        self.desktop = vdesk.VirtualDesktop(monitors, tray=True, accessibility=True,
                                            tray_monitor=tray_monitor).start()
        try:
            if before_start:
                before_start(self.desktop)
            self.log = open(self.desktop.log_path('lumerest.log'), 'wb')
            self.proc = self.desktop.spawn([PROGRAM], name='lumerest', env=env or {},
                                           stdout=self.log, stderr=self.log)
            vdesk.wait_until(self.tray_icon, 30, message='the tray icon')
        except BaseException:
            self.stop()
            raise

    def stop(self):
        self.desktop.stop()
        if getattr(self, 'log', None):
            self.log.close()

    def output(self):
        return self.desktop.log_path('lumerest.log').read_text(errors='replace')

    # -- the program's windows -----------------------------------------------------------------

    def _windows_of_program(self, node, found, origin=(0, 0)):
        from Xlib import X, error
        x = self.desktop.x
        try:
            children = node.query_tree().children
        except error.XError:
            return
        for child in children:
            try:
                attrs = child.get_attributes()
                geo = child.get_geometry()
            except error.XError:
                continue
            at = (origin[0] + geo.x, origin[1] + geo.y)
            if attrs.map_state == X.IsViewable:
                pid = child.get_full_property(x.intern_atom('_NET_WM_PID'), 0)
                if pid is not None and len(pid.value) and int(pid.value[0]) == self.proc.pid:
                    found.append((child, (at[0], at[1], geo.width, geo.height)))
                self._windows_of_program(child, found, at)

    def tray_icon(self):
        """The icon's rectangle on the screen, once docked into the tray (a small window of ours
        inside the panel)."""
        found = []
        self._windows_of_program(self.desktop.x.screen().root, found)
        for _window, rect in found:
            if rect[2] <= 64 and rect[3] <= 64 and rect[1] > 0:
                return rect
        return None

    def popup(self):
        for window in self.desktop.windows():
            if (window.pid == self.proc.pid and window.name == 'Lumerest' and not window.override_redirect
                    and window.framed):
                return window
        return None

    def tray_monitor(self):
        x, y, _w, _h = self.tray_icon()
        for monitor in self.desktop.monitors:
            if monitor.x <= x < monitor.x + monitor.width and monitor.y <= y < monitor.y + monitor.height:
                return monitor
        raise AssertionError(f'the tray icon at {(x, y)} is on no monitor')

    def click_icon(self):
        x, y, w, h = self.tray_icon()
        self.desktop.click(x + w // 2, y + h // 2)

    def open_popup(self):
        # One click: a click that comes quickly after the last one (Qt makes it a double click)
        # must open a popup that has closed meanwhile.
        if self.popup() is None:
            self.click_icon()
        try:
            return vdesk.wait_until(self.popup, 10, message='the popup')
        except TimeoutError as error:
            # Say what was on screen and what the program wrote, so a popup that never came can
            # be told from one that opened and closed again.
            windows = '\n'.join(f'  {w}' for w in self.desktop.windows())
            tail = '\n'.join(self.output().splitlines()[-20:])
            raise AssertionError(f'{error}\nwindows, topmost first:\n{windows}\nlumerest wrote:\n{tail}') from None

    def wait_until_active(self):
        """Until the program says on the accessibility bus that its popup is the active window:
        laid out and placed, as it maps it only once its content has settled."""
        vdesk.wait_until(lambda: 'Lumerest' in self.atspi('active').stdout.splitlines(), 10,
                         message='the popup to be active')

    def atspi(self, *args):
        return subprocess.run(['/usr/bin/python3', str(HERE / 'atspi_tool.py'), *args], env=self.desktop.env,
                              capture_output=True, text=True, timeout=60)

    def press(self, name, prefix=False):
        result = self.atspi('press-prefix' if prefix else 'press', name)
        if result.returncode != 0:
            names = self.atspi('names').stdout
            raise AssertionError(f'pressing {name!r}: {result.stderr.strip()}\naccessible names:\n{names}')
        return result.stdout.strip()

    def display_switches(self):
        """The accessible names of the open popup's display switches ("Blackout " + title)."""
        names = [line.split('\t')[1] for line in self.atspi('names').stdout.splitlines()
                 if line.count('\t') >= 2 and line.endswith('showing')]
        return [n for n in dict.fromkeys(names) if n.startswith('Blackout ') and n != 'Blackout all screens']

    def idle_inhibitors(self):
        """logind inhibitors that keep the machine awake (the sleep delay lock is another)."""
        return [i for i in self.desktop.logind_inhibitors() if 'idle' in i['what'].split(':')]

    def restore(self):
        self.desktop.key('super+Escape')
        vdesk.wait_until(lambda: not self.desktop.covers(), 10, message='the covers to go')


@unittest.skipIf(program_missing(), f'the lumerest program is not built ({PROGRAM})')
class TrayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = TrayDesktop()
        cls.d = cls.app.desktop

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()

    def tearDown(self):
        if self.app.proc.poll() is None:
            if self.d.covers():
                self.app.restore()
            if self.app.popup() is not None:
                self.d.key('Escape')
                vdesk.wait_until(lambda: self.app.popup() is None, 10, message='the popup to close')

    def test_1_the_icon_sits_in_the_tray(self):
        _x, y, w, h = self.app.tray_icon()
        monitor = self.app.tray_monitor()
        # The tray is a bottom panel with 24-pixel icons.
        self.assertGreater(y, monitor.y + monitor.height // 2)
        self.assertEqual((w, h), (24, 24))

    def test_2_a_click_opens_the_popup_above_the_bottom_panel_and_escape_closes_it(self):
        icon = self.app.tray_icon()
        popup = self.app.open_popup()
        x, y, w, h = popup.rect
        monitor = self.app.tray_monitor()
        self.assertLessEqual(y + h, icon[1] + 1, (popup.rect, icon))
        self.assertTrue(monitor.x <= x and x + w <= monitor.x + monitor.width, popup.rect)
        self.d.screenshot(screenshots_folder() / 'tray-popup.png')
        self.d.key('Escape')
        vdesk.wait_until(lambda: self.app.popup() is None, 10, message='the popup to close on Escape')

    @needs_renderer
    def test_3_blackout_all_screens_through_the_accessibility_bus(self):
        self.app.open_popup()
        self.app.press('Blackout all screens')
        vdesk.wait_until(lambda: self.d.all_black(tolerance=8), 15, message='every monitor black')
        self.assertIsNone(self.app.popup())
        self.assertEqual(len(self.d.covers()), len(self.d.monitors))
        self.app.restore()
        for monitor in self.d.monitors:
            self.assertFalse(self.d.monitor_stats(monitor.name).is_black(tolerance=8), monitor.name)

    @needs_renderer
    def test_4_a_displays_switch_covers_only_that_monitor(self):
        self.app.open_popup()
        switches = self.app.display_switches()
        self.assertEqual(len(switches), len(self.d.monitors), switches)
        self.app.press(switches[-1])
        vdesk.wait_until(lambda: len(self.d.covers()) == 1, 15, message='one cover')
        black = [m.name for m in self.d.monitors if self.d.monitor_stats(m.name).is_black(tolerance=8)]
        self.assertEqual(len(black), 1, black)
        self.app.restore()

    def test_5_a_click_outside_closes_the_popup(self):
        # The window clicked is there, framed, before the popup opens: mapped after, it could take
        # the focus itself, or not yet be under the pointer when the click comes.
        monitor = next(m for m in self.d.monitors if m != self.app.tray_monitor())
        probe = self.d.probe_window((monitor.x + 100, 100, 200, 200))
        try:
            vdesk.wait_until(lambda: any(w.client == probe.id and w.framed for w in self.d.windows()), 10,
                             message='the window manager to frame the window outside the popup')
            popup = self.app.open_popup()
            # A click outside closes the popup by taking its activation: one that comes before the
            # program has the popup active (the toolkit says so on the accessibility bus) has
            # nothing to take.
            self.app.wait_until_active()
            self.d.click(monitor.x + 150, 150)
            vdesk.wait_until(lambda: self.app.popup() is None, 10, message='the popup to close on a click outside')
        finally:
            probe.close()
        self.assertIsNotNone(popup)

    @needs_renderer
    def test_6_escape_while_recording_ends_the_recording_and_keeps_the_popup(self):
        self.app.open_popup()
        self.app.press('Change blackout shortcut')
        vdesk.wait_until(lambda: 'Cancel shortcut recording' in self.app.atspi('names').stdout, 15,
                         message='the recording')
        self.d.key('Escape')
        vdesk.wait_until(lambda: 'Change blackout shortcut' in self.app.atspi('names').stdout, 15,
                         message='the recording to end')
        self.assertIsNotNone(self.app.popup())
        # The next Escape, with nothing recording, closes the popup.
        self.d.key('Escape')
        vdesk.wait_until(lambda: self.app.popup() is None, 10, message='the popup to close')

    def test_8_the_blackout_hot_key_covers_every_monitor_and_the_restore_key_brings_them_back(self):
        self.d.key('ctrl+alt+super+b')
        vdesk.wait_until(lambda: len(self.d.covers()) == len(self.d.monitors), 15, message='the covers')
        vdesk.wait_until(lambda: self.d.all_black(tolerance=8), 15, message='every monitor black')
        self.assertTrue(self.app.idle_inhibitors())
        self.app.restore()
        vdesk.wait_until(lambda: not self.app.idle_inhibitors(), 10, message='the inhibitors to go')

    @needs_renderer
    def test_9_quit_from_the_settings_menu_during_a_blackout_removes_every_cover_and_inhibitor(self):
        # Cover the monitor without the tray, so the tray stays reachable.
        self.app.open_popup()
        tray_is_built_in = self.app.tray_monitor().name.startswith('eDP')
        switches = [n for n in self.app.display_switches() if (n == 'Blackout Built-in display') != tray_is_built_in]
        self.assertTrue(switches)
        self.app.press(switches[0])
        vdesk.wait_until(lambda: len(self.d.covers()) == 1, 15, message='one cover')
        self.assertTrue(self.app.idle_inhibitors())

        self.app.open_popup()
        self.app.press('Settings')
        self.app.press('Quit Lumerest')

        self.assertEqual(self.app.proc.wait(20), 0, self.app.output())
        self.d.forget(self.app.proc)
        self.assertEqual(self.d.covers(), [])
        vdesk.wait_until(lambda: not self.app.idle_inhibitors(), 10, message='the inhibitors to go')

if __name__ == '__main__':
    unittest.main()
