"""A desktop with no tray host: lumerest opens its popup at launch as an ordinary small window
that says this desktop shows no tray icons and how to open it again, and its icon docks as
soon as a tray host (tint2) starts."""

import subprocess
import time
import unittest

import test_tray
import vdesk
from test_tray import TrayDesktop, needs_renderer, program_missing, screenshots_folder

NOTE = 'This desktop shows no tray icons'


class NoTrayDesktop(TrayDesktop):
    """A desktop without a tray host (tint2 starts only when asked), and lumerest on it."""

    def __init__(self):  # pylint: disable=super-init-not-called
        self.desktop = vdesk.VirtualDesktop(vdesk.DEFAULT_MONITORS, tray=False, accessibility=True).start()
        try:
            self.log = open(self.desktop.log_path('lumerest.log'), 'wb')
            self.proc = self.desktop.spawn([test_tray.PROGRAM], name='lumerest', stdout=self.log, stderr=self.log)
        except BaseException:
            self.stop()
            raise

    def start_tray_host(self):
        self.desktop._start_tray()  # pylint: disable=protected-access


@unittest.skipIf(program_missing(), f'the lumerest program is not built ({test_tray.PROGRAM})')
@needs_renderer
class NoTrayTest(unittest.TestCase):
    def setUp(self):
        self.app = NoTrayDesktop()
        self.addCleanup(self.app.stop)

    def screenshot(self, window):
        # The tree settles (measured height, pictures) before the picture is taken.
        time.sleep(1.0)
        window = self.app.popup() or window
        whole = self.app.desktop.root / 'no-tray-whole.png'
        self.app.desktop.screenshot(whole)
        x, y, w, h = window.rect
        # With the window manager's title bar above the window.
        top = max(0, y - 24)
        subprocess.run(['convert', str(whole), '-crop', f'{w}x{h + y - top}+{x}+{top}', '+repage',
                        str(screenshots_folder() / 'popup-no-tray.png')], check=True, capture_output=True)

    def names(self):
        return self.app.atspi('names').stdout

    def note_shows(self):
        return any(NOTE in line and line.endswith('showing') for line in self.names().splitlines())

    def test_the_popup_opens_as_a_window_and_the_icon_docks_when_a_tray_starts(self):
        window = vdesk.wait_until(self.app.popup, 30, message='the popup window at launch')
        vdesk.wait_until(self.note_shows, 15, message='the line about the missing tray')
        self.assertIn('Blackout all screens', self.names())
        self.assertIsNone(self.app.tray_icon())
        self.assertGreater(window.rect[2], 300)
        self.screenshot(window)

        # It works as the popup does.
        self.app.press('Blackout all screens')
        vdesk.wait_until(lambda: self.app.desktop.all_black(tolerance=8), 15, message='every monitor black')
        self.app.restore()

        self.app.start_tray_host()
        vdesk.wait_until(self.app.tray_icon, 30, message='the icon docked into the tray that started')

        # The icon closes the open window, and from now on opens the popup at the icon, without
        # the line.
        if self.app.popup() is not None:
            self.app.click_icon()
            vdesk.wait_until(lambda: self.app.popup() is None, 10, message='the window to close')
        self.app.open_popup()
        vdesk.wait_until(lambda: 'Blackout all screens' in self.names(), 15, message='the popup at the icon')
        self.assertFalse(self.note_shows())


if __name__ == '__main__':
    unittest.main()
