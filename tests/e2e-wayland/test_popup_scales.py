"""The popup on sway with one output at scale 2 beside one at scale 1: it opens on the output sway
gives new windows (the focused one) and takes that output's height in that output's own scale,
wholly on it, without a scroll indicator where its content fits and scrolling where it does not.
Photographed into $LUMEREST_SCREENSHOTS_DIR (the build's screenshots folder under ctest)."""

import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / 'tools' / 'wayland-desktop'))
import wdesk  # noqa: E402
from test_program import PROGRAM, TIMEOUT, Program, require_program  # noqa: E402

# HEADLESS-1 at scale 2 is 640x360 device-independent pixels: the popup's content does not fit.
# HEADLESS-2 at scale 1 is 1024 pixels tall: it does.
OUTPUTS = (wdesk.Output('HEADLESS-1', 1280, 720, 0, 0), wdesk.Output('HEADLESS-2', 1280, 1024, 1280, 0))


def screenshots_folder():
    folder = os.environ.get('LUMEREST_SCREENSHOTS_DIR') or tempfile.mkdtemp(prefix='lumerest-screenshots-')
    Path(folder).mkdir(parents=True, exist_ok=True)
    return Path(folder)


def indicator_length(picture, x, width, height, scale):
    """Dark pixels in the column of the popup's scroll indicator (a grey handle 7 device-
    independent pixels wide, 1 from the right edge, over the window's plain background)."""
    column = subprocess.run(['convert', str(picture), '-crop', f'1x{height}+{x + width - 4 * scale}+0',
                             '-colorspace', 'Gray', 'txt:-'], check=True, capture_output=True, text=True).stdout
    dark = 0
    for line in column.splitlines()[1:]:
        value = line.split('(')[1].split(')')[0].split(',')[0]
        dark += float(value.rstrip('%')) * (2.55 if value.endswith('%') else 1) < 200
    return dark


class PopupScalesTest(unittest.TestCase):
    def setUp(self):
        require_program()
        # With waybar's tray: the popup, not the window Lumerest opens where no tray exists.
        self.desktop = wdesk.WaylandDesktop(OUTPUTS, panel=True).start()
        self.addCleanup(self.desktop.stop)
        self.desktop.command('output HEADLESS-1 scale 2')
        # Outputs in logical pixels, as sway gives window rectangles.
        self.outputs = {o['name']: o['rect'] for o in self.desktop.sway_outputs()}
        self.program = Program(self.desktop)

    def open_on(self, output):
        d = self.desktop
        d.command(f'focus output {output}')
        self.assertEqual(d.run([str(PROGRAM)], timeout=TIMEOUT).returncode, 0)
        view = wdesk.wait_until(lambda: d.view('lumerest'), TIMEOUT, 0.05, 'the popup window')
        # Mapped once its content has settled: the first frame has the final size.
        rect = view['rect']
        out = self.outputs[output]
        self.assertTrue(out['x'] <= rect['x'] and rect['x'] + rect['width'] <= out['x'] + out['width'] and
                        out['y'] <= rect['y'] and rect['y'] + rect['height'] <= out['y'] + out['height'],
                        f'the popup at {rect} is not wholly on {output} {out}')
        scale = 2 if output == 'HEADLESS-1' else 1
        picture = screenshots_folder() / f'popup-sway-{output.lower()}-scale-{scale}.png'
        whole = d.root / f'{output}.png'
        d.park_pointer()
        d.screenshot(whole, output)
        x, y = (rect['x'] - out['x']) * scale, (rect['y'] - out['y']) * scale
        w, h = rect['width'] * scale, rect['height'] * scale
        subprocess.run(['convert', str(whole), '-crop', f'{w}x{h}+{x}+{y}', '+repage', str(picture)], check=True,
                       capture_output=True)
        return rect, indicator_length(picture, 0, w, h, scale)

    def test_on_the_scale_1_output_the_content_fits_without_a_scroll_indicator(self):
        rect, indicator = self.open_on('HEADLESS-2')
        # The content's own height, not the scale-2 output's 360 - 64.
        self.assertGreater(rect['height'], 500, rect)
        self.assertEqual(indicator, 0, 'a scroll indicator, though the content fits')

    def test_on_the_scale_2_output_the_popup_is_cut_to_it_and_scrolls(self):
        rect, indicator = self.open_on('HEADLESS-1')
        self.assertLessEqual(rect['height'], 360 - 64 + 1, rect)
        self.assertGreater(indicator, 2 * 24, 'no scroll indicator, though the content is cut')


if __name__ == '__main__':
    unittest.main()
