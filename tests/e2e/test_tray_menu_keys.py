"""The settings menu's key combinations on the virtual desktop: the open menu grabs the keyboard,
and Super+Q still quits from it."""

import unittest

import test_tray
import vdesk
from test_tray import TrayDesktop, needs_renderer, program_missing


@unittest.skipIf(program_missing(), f'the lumerest program is not built ({test_tray.PROGRAM})')
@needs_renderer
class SettingsMenuKeysTest(unittest.TestCase):
    def setUp(self):
        self.app = TrayDesktop()
        self.addCleanup(self.app.stop)

    def test_super_q_quits_while_the_settings_menu_is_open(self):
        self.app.open_popup()
        self.app.press('Settings')
        vdesk.wait_until(lambda: 'Quit Lumerest' in self.app.atspi('names').stdout, 15,
                         message='the settings menu')
        self.app.desktop.key('super+q')
        self.assertEqual(self.app.proc.wait(20), 0, self.app.output())
        self.app.desktop.forget(self.app.proc)


if __name__ == '__main__':
    unittest.main()
