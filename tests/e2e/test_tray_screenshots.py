"""Screenshots of the popup on the virtual desktop: light and dark palettes, one display and five,
an attention notice, the shortcut editor recording, and a recorded shortcut beside Reset. They go to
$LUMEREST_SCREENSHOTS_DIR (under ctest the build's tests/e2e/screenshots/), else to a folder made
for the run; the README's pictures in docs/screenshots/ are copied from there."""

import subprocess
import time
import unittest

import test_tray
import vdesk
from test_tray import TrayDesktop, needs_renderer, program_missing, screenshots_folder

ONE = (vdesk.Monitor('eDP-1', 1920, 1080, 0, 0, primary=True),)
FIVE = (vdesk.Monitor('eDP-1', 1280, 800, 0, 0, primary=True),) + tuple(
    vdesk.Monitor(f'DP-{i}', 1280, 800, 1280 * i, 0) for i in range(1, 5))
# Qt takes its palette from GTK's theme, here Adwaita's dark variant.
DARK = {'QT_QPA_PLATFORMTHEME': 'gtk3', 'GTK_THEME': 'Adwaita:dark'}


@unittest.skipIf(program_missing(), f'the lumerest program is not built ({test_tray.PROGRAM})')
@needs_renderer
class PopupScreenshots(unittest.TestCase):
    def shoot(self, name, monitors=vdesk.DEFAULT_MONITORS, env=None, before_start=None, during=None):
        app = TrayDesktop(monitors, env=env, before_start=before_start)
        try:
            popup = app.open_popup()
            if during:
                during(app)
            # The tree settles (measured height, pictures) before the picture is taken.
            time.sleep(1.0)
            popup = app.popup() or popup
            whole = app.desktop.root / f'{name}-whole.png'
            app.desktop.screenshot(whole)
            x, y, w, h = popup.rect
            target = screenshots_folder() / f'{name}.png'
            subprocess.run(['convert', str(whole), '-crop', f'{w}x{h}+{x}+{y}', '+repage', str(target)],
                           check=True, capture_output=True)
            self.assertTrue(target.stat().st_size > 0)
        finally:
            app.stop()

    def test_light_two_displays(self):
        self.shoot('popup-light')

    def test_dark_two_displays(self):
        self.shoot('popup-dark', env=DARK)

    def test_one_display(self):
        self.shoot('popup-one-display', monitors=ONE)

    def test_five_displays(self):
        self.shoot('popup-five-displays', monitors=FIVE)

    def test_notice(self):
        def await_notice(app):
            vdesk.wait_until(lambda: 'Shortcut needs attention' in app.atspi('names').stdout, 15,
                             message='the notice')

        # Another client holds the blackout shortcut before lumerest starts: a notice says so.
        self.shoot('popup-notice', before_start=lambda desktop: desktop.grab_key('ctrl+alt+super+b'),
                   during=await_notice)

    def test_shortcut_editor_recording(self):
        self.shoot('popup-recording', during=lambda app: app.press('Change blackout shortcut'))

    def test_a_recorded_shortcut_beside_reset(self):
        def record(app):
            app.press('Change blackout shortcut')
            vdesk.wait_until(lambda: 'Listening for keys' in app.atspi('names').stdout or
                             'Cancel shortcut recording' in app.atspi('names').stdout, 10, message='recording')
            app.desktop.key('ctrl+alt+shift+super+k')
            # "Saved" shows for two seconds, then Reset takes its place.
            vdesk.wait_until(lambda: 'Reset' in app.atspi('names').stdout, 15, message='the Reset button')

        self.shoot('popup-reset', during=record)


if __name__ == '__main__':
    unittest.main()
