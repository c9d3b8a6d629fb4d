"""The popup on the screen that holds the tray icon, in that screen's own scale: a HiDPI laptop
(the primary screen, at 2x) beside a 1080-pixel monitor that holds the tray. The popup lies
wholly on the monitor, without a scroll bar where its content fits and scrolling where it does
not; each case is photographed (popup-scale-*.png in the screenshots folder)."""

import subprocess
import unittest

import test_tray
import vdesk
from test_tray import TrayDesktop, needs_renderer, program_missing, screenshots_folder

# The tray (tint2's panel) sits at the bottom right of the monitor, which is not the primary one.
LAPTOP = vdesk.Monitor('eDP-1', 2560, 1600, 0, 0, primary=True)
MONITOR = vdesk.Monitor('HDMI-1', 1920, 1080, 2560, 520)


def indicator_length(picture, width, height, scale):
    """How many pixels of the popup's scroll indicator a picture of the popup shows: a grey
    handle along the right edge (7 device-independent pixels wide, 1 from the edge), over a
    column that is otherwise the window's plain background."""
    column = subprocess.run(['convert', str(picture), '-crop', f'1x{height}+{width - 4 * scale}+0', '-colorspace',
                             'Gray', 'txt:-'], check=True, capture_output=True, text=True).stdout
    dark = 0
    for line in column.splitlines()[1:]:
        value = line.split('(')[1].split(')')[0].split(',')[0]
        level = float(value.rstrip('%')) * (2.55 if value.endswith('%') else 1)
        dark += level < 200
    return dark


def inside(rect, monitor):
    x, y, w, h = rect
    return (monitor.x <= x and monitor.y <= y and x + w <= monitor.x + monitor.width
            and y + h <= monitor.y + monitor.height)


@unittest.skipIf(program_missing(), f'the lumerest program is not built ({test_tray.PROGRAM})')
@needs_renderer
class PopupOnTheTraysScreen(unittest.TestCase):
    def open_on_the_monitor(self, scale_factors, scale, name):
        app = TrayDesktop((LAPTOP, MONITOR), env={'QT_SCREEN_SCALE_FACTORS': scale_factors},
                          tray_monitor=MONITOR.name)
        self.addCleanup(app.stop)
        self.assertEqual(app.tray_monitor().name, MONITOR.name, 'the tray is not where the desktop put it')
        app.open_popup()
        # Mapped only once its content has settled, so active is laid out and placed.
        app.wait_until_active()
        popup = app.popup()
        self.assertIsNotNone(popup, 'the popup closed')
        whole = app.desktop.root / f'{name}-whole.png'
        app.desktop.screenshot(whole)
        x, y, w, h = popup.rect
        picture = screenshots_folder() / f'{name}.png'
        subprocess.run(['convert', str(whole), '-crop', f'{w}x{h}+{x}+{y}', '+repage', str(picture)], check=True,
                       capture_output=True)
        return popup.rect, indicator_length(picture, w, h, scale)

    def test_at_1x_on_the_monitor_the_whole_popup_fits_without_a_scroll_bar(self):
        rect, indicator = self.open_on_the_monitor('eDP-1=2;HDMI-1=1', 1, 'popup-scale-monitor-1x')
        self.assertTrue(inside(rect, MONITOR), f'the popup at {rect} is not wholly on {MONITOR.name}')
        # Its height is the content's (well under the monitor's 1080 pixels), not a limit.
        self.assertLess(rect[3], MONITOR.height - 100, rect)
        self.assertEqual(indicator, 0, 'a scroll indicator, though the content fits')

    def test_at_2x_everywhere_the_popup_is_cut_to_the_monitor_and_scrolls(self):
        # The whole desktop at 2x: the monitor is 540 device-independent pixels tall, the
        # laptop 800, and the content does not fit on the monitor.
        rect, indicator = self.open_on_the_monitor('eDP-1=2;HDMI-1=2', 2, 'popup-scale-monitor-2x')
        self.assertTrue(inside(rect, MONITOR), f'the popup at {rect} is not wholly on {MONITOR.name}')
        # Cut to the monitor's work area less the margin, at twice as many device pixels.
        self.assertGreater(rect[3], (MONITOR.height - 200), rect)
        self.assertGreater(indicator, 2 * 24, 'no scroll indicator, though the content is cut')


if __name__ == '__main__':
    unittest.main()
