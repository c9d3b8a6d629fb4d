"""A second launch of lumerest (the menu entry, or `lumerest` typed again) shows the running
instance's popup over the control interface and exits 0."""

import subprocess
import unittest

import test_tray
import vdesk
from test_tray import TrayDesktop, needs_renderer, program_missing


@unittest.skipIf(program_missing(), f'the lumerest program is not built ({test_tray.PROGRAM})')
@needs_renderer
class SecondLaunchTest(unittest.TestCase):
    def setUp(self):
        self.app = TrayDesktop()
        self.addCleanup(self.app.stop)

    def launch_again(self):
        second = self.app.desktop.spawn([test_tray.PROGRAM], name='second-lumerest',
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output, _ = second.communicate(timeout=30)
        return second.returncode, output.decode(errors='replace')

    def test_a_second_launch_opens_the_running_popup_and_exits_0(self):
        self.assertIsNone(self.app.popup())
        status, output = self.launch_again()
        self.assertEqual(status, 0, output)
        self.assertNotIn('already running', output)
        vdesk.wait_until(self.app.popup, 10, message='the popup of the running instance')
        vdesk.wait_until(lambda: 'Blackout all screens' in self.app.atspi('names').stdout, 15,
                         message='"Blackout all screens" through AT-SPI')
        self.assertIsNone(self.app.proc.poll(), 'the first instance is still running')

        # Launched again with the popup open: it stays open, and the launch still ends at once.
        status, output = self.launch_again()
        self.assertEqual(status, 0, output)
        self.assertIsNotNone(self.app.popup())


if __name__ == '__main__':
    unittest.main()
