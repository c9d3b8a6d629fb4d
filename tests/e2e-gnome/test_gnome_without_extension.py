"""The program on a headless GNOME Shell 43 without Lumerest's shell extension: it runs through
Xwayland, its notice says what works there and how to enable the extension, and no blackout that
nothing could end from the keyboard is ever put up: a blackout of every display, from the key or
the command line, is refused with the reason, while one of the two monitors may still go black.
The key's refusal is not run here: the X11 grab hears it only while an X11 window has the focus,
and Lumerest's own window (it opens one where no tray shows) takes the typing meant for the
terminal; the model's tests cover the key."""

import sys
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / 'tools' / 'gnome-desktop'))
sys.path.insert(0, str(REPO / 'tests' / 'e2e-gnome'))
from test_gnome_shell import GnomeDesktopCase, wait  # noqa: E402

# From the notice and the refusal (platform/linux/BackendChoice.h).
NOTICE_WORDS = ('Lumerest’s GNOME Shell extension, which is not enabled, so Lumerest runs through Xwayland',
                'What works there: blacking out some of the displays',
                '“lumerest --install-gnome-extension”, then log out and back in')
REFUSAL = 'Lumerest won’t black out every display here'


class GnomeWithoutExtensionTest(GnomeDesktopCase):
    extension = False

    def test_the_notice_says_what_works_and_how_to_enable_the_extension(self):
        message = self.program.status()['message']
        for words in NOTICE_WORDS:
            self.assertIn(words, message)
        # Not replaced by the shortcut's warning that the shell keeps Super.
        self.assertNotIn('window manager keeps', message)

    def test_a_blackout_of_every_display_from_the_command_line_is_refused_with_the_reason(self):
        refused = self.program.control('blackout')
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn(REFUSAL, refused.stderr.decode())
        self.assertIn('lumerest --install-gnome-extension', refused.stderr.decode())
        self.assertEqual(self.program.status()['hiddenDisplays'], [])
        self.assertEqual(self.black(), [False, False])

    def test_one_monitor_may_go_black_but_not_the_last_one(self):
        ids = self.program.display_ids()
        self.assertEqual(len(ids), 2)
        self.assertEqual(self.program.control('toggle', ids[1]).returncode, 0)
        wait(lambda: self.black() == [False, True], 'only the second monitor black')
        refused = self.program.control('toggle', ids[0])
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn(REFUSAL, refused.stderr.decode())
        self.assertEqual(self.black(), [False, True])
        # The first monitor stays usable: typing reaches the window there.
        self.window.type_line('beside')
        wait(lambda: 'beside' in self.window.lines(), 'typing reaches the window on the other monitor')
        self.assertEqual(self.program.control('restore').returncode, 0)
        wait(lambda: self.black() == [False, False], 'the second monitor back')


if __name__ == '__main__':
    unittest.main()
