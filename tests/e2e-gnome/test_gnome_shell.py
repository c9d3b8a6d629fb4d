"""The program on a headless GNOME Shell 43 with two virtual monitors and Lumerest's shell
extension: covers above the whole shell, the keyboard held in a full blackout, the restore keys,
keep-awake, the shell's lock, and the extension disabled during a blackout."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / 'tools' / 'gnome-desktop'))
sys.path.insert(0, str(REPO / 'tests' / 'e2e-wayland'))
import gdesk  # noqa: E402
from test_program import LOCKED_TEXT, PROGRAM, Program  # noqa: E402

BLACKOUT_KEY = 'ctrl+alt+super+b'
RESTORE_KEYS = ('super+esc', 'ctrl+alt+super+n')
TIMEOUT = 20
MAKE_ROOT = REPO / 'tools' / 'make-hardware-root'
# What tools/make-hardware-root gives the simulated Dell.
DELL_LEVEL = 70
# The top bar of the primary monitor, where the clock is drawn.
TOP_BAR = (0, 0, 1280, 30)


def require_desktop():
    missing = [tool for tool in ('gnome-shell', 'gnome-session', 'setpriv', 'foot') if not shutil.which(tool)]
    if missing:
        raise unittest.SkipTest(f'not installed: {", ".join(missing)} (tools/deps.sh installs them)')
    if not os.access(PROGRAM, os.X_OK):
        raise unittest.SkipTest(f'the lumerest program was not built ({PROGRAM})')


def wait(predicate, message):
    return gdesk.wait_until(predicate, TIMEOUT, 0.05, message)


class TypedInto:
    """A foot window on the primary monitor whose shell writes each line typed into a file."""

    def __init__(self, desktop, name):
        self.path = desktop.root / 'shared' / f'{name}.typed'
        self.path.write_text('')
        os.chown(self.path, desktop.uid, desktop.gid)
        self.proc = desktop.spawn(['foot', '--app-id', f'lumerest-test-{name}', 'sh', '-c',
                                   f'stty -echo; cat >> {self.path}'], name='foot')
        self.desktop = desktop

    def lines(self):
        return self.path.read_text().splitlines()

    def type_line(self, text):
        self.desktop.type_text(text)
        self.desktop.key('enter')


class HardwareProgram(Program):
    """The program over the simulated hardware root, ready once `lumerest status` answers."""

    def __init__(self, desktop, hardware):  # pylint: disable=super-init-not-called
        Program.runs += 1
        self.desktop = desktop
        self.stderr = desktop.log_path(f'lumerest-{Program.runs}.stderr')
        with open(self.stderr, 'wb') as err:
            self.proc = desktop.spawn([str(PROGRAM), '--hardware-root', str(hardware)], name='lumerest', stderr=err)
        wait(lambda: self.running() and self.control('status').returncode == 0,
             f'lumerest to answer; stderr: {self.stderr}')


class GnomeDesktopCase(unittest.TestCase):
    """One headless GNOME Shell for the class, with a foot window that has the keyboard, and the
    program over a simulated hardware root (its Dell on the second monitor's connector) for each
    case. `extension` says whether Lumerest's shell extension is enabled."""
    desktop = None
    extension = True

    @classmethod
    def setUpClass(cls):
        require_desktop()
        try:
            cls._set_up()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def _set_up(cls):
        cls.hardware = Path(tempfile.mkdtemp(prefix='lumerest-gnome-hw-'))
        subprocess.run([str(MAKE_ROOT), str(cls.hardware), '--dell-port', 'Meta-1'], check=True,
                       capture_output=True)
        cls.desktop = gdesk.GnomeDesktop(extension=cls.extension).start()
        # The program runs as the desktop's user and writes the simulated levels back.
        os.chmod(cls.hardware, 0o755)
        os.chown(cls.hardware, cls.desktop.uid, cls.desktop.gid)
        for dirpath, dirnames, filenames in os.walk(cls.hardware):
            for name in dirnames + filenames:
                os.lchown(os.path.join(dirpath, name), cls.desktop.uid, cls.desktop.gid)
        cls.window = TypedInto(cls.desktop, 'typing')
        # The window has the keyboard once a line typed arrives.
        gdesk.wait_until(lambda: 'ready' in cls.window.lines() or cls.window.type_line('ready'), TIMEOUT, 1.0,
                         'the window to take typing')

    @classmethod
    def tearDownClass(cls):
        if cls.desktop is not None:
            cls.desktop.stop()
        shutil.rmtree(getattr(cls, 'hardware', ''), ignore_errors=True)

    def setUp(self):
        self.program = HardwareProgram(self.desktop, self.hardware)

    def tearDown(self):
        self.program.stop()

    def black(self):
        image = self.desktop.capture()
        return [image.is_black(m.rect) for m in self.desktop.monitors]


class GnomeShellTest(GnomeDesktopCase):
    def tearDown(self):
        super().tearDown()
        if self.desktop.extension_state() != gdesk.ENABLED:
            self.desktop.enable_extension()
            wait(lambda: self.desktop.extension_state() == gdesk.ENABLED, 'the extension enabled again')

    def test_the_blackout_key_covers_both_monitors_and_the_top_bar_and_holds_the_keyboard(self):
        d = self.desktop
        self.assertEqual(self.black(), [False, False])
        self.assertFalse(d.capture().is_black(TOP_BAR), 'the top bar shows before')
        d.key(BLACKOUT_KEY)
        wait(lambda: self.black() == [True, True], 'both monitors black')
        # Super alone opens no Overview, and nothing typed reaches the window below.
        d.key('super')
        self.window.type_line('during')
        self.assertFalse(d.overview_active())
        self.assertEqual(self.black(), [True, True])
        d.key('super+esc')
        wait(lambda: self.black() == [False, False], 'both monitors back')
        self.window.type_line('after')
        wait(lambda: 'after' in self.window.lines(), 'the window hears typing again')
        self.assertNotIn('during', self.window.lines())

    def test_each_restore_key_ends_a_blackout(self):
        for combo in RESTORE_KEYS:
            with self.subTest(key=combo):
                self.assertEqual(self.program.control('blackout').returncode, 0)
                wait(lambda: self.black() == [True, True], 'both monitors black')
                self.desktop.key(combo)
                wait(lambda: self.black() == [False, False], f'both monitors back after {combo}')
                self.assertEqual(self.program.status()['hiddenDisplays'], [])

    def test_one_monitor_blacked_out_leaves_the_other_usable(self):
        ids = self.program.display_ids()
        self.assertEqual(len(ids), 2)
        self.assertEqual(self.program.control('toggle', ids[1]).returncode, 0)
        wait(lambda: self.black() == [False, True], 'only the second monitor black')
        self.window.type_line('beside')
        wait(lambda: 'beside' in self.window.lines(), 'typing reaches the window on the other monitor')
        self.desktop.key('ctrl+alt+super+n')
        wait(lambda: self.black() == [False, False], 'the second monitor back')

    def test_keep_awake_is_held_during_a_blackout(self):
        manager = self.desktop.bus('session').get_object('org.gnome.SessionManager', '/org/gnome/SessionManager')
        self.assertEqual(self.program.control('blackout').returncode, 0)
        wait(lambda: bool(manager.IsInhibited(8, dbus_interface='org.gnome.SessionManager')), 'idle inhibited')
        self.desktop.key('ctrl+alt+super+n')
        wait(lambda: not manager.IsInhibited(8, dbus_interface='org.gnome.SessionManager'), 'idle free again')

    def test_the_shells_lock_ends_a_blackout_and_one_asked_while_locked_is_refused(self):
        d = self.desktop
        self.assertEqual(self.program.control('blackout').returncode, 0)
        wait(lambda: self.black() == [True, True], 'both monitors black')
        d.lock()
        wait(lambda: self.program.status()['hiddenDisplays'] == [], 'the blackout ended by the lock')
        refused = self.program.control('blackout')
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn(LOCKED_TEXT, refused.stderr.decode())
        d.unlock()
        wait(lambda: d.extension_state() == gdesk.ENABLED, 'the extension back after the unlock')
        wait(lambda: self.program.control('blackout').returncode == 0, 'a blackout once unlocked')
        wait(lambda: self.black() == [True, True], 'both monitors black once unlocked')
        d.key('super+esc')
        wait(lambda: self.black() == [False, False], 'back')

    def dell(self):
        return json.loads((self.hardware / 'monitors.json').read_text())['adapters']['i2c-5']['brightness']

    def test_the_extension_disabled_during_a_blackout_restores_everything_and_says_why(self):
        d = self.desktop
        self.assertEqual(self.program.control('blackout').returncode, 0)
        wait(lambda: self.black() == [True, True], 'both monitors black')
        wait(lambda: self.dell() == 0, f'the Dell dimmed; status: {self.program.status()}; said: {self.program.messages()}')
        d.disable_extension()
        wait(lambda: self.program.status()['hiddenDisplays'] == [], 'every display restored')
        wait(lambda: self.dell() == DELL_LEVEL, 'the Dell back at its level')
        self.assertEqual(self.black(), [False, False])
        wait(lambda: 'went away during a blackout' in self.program.messages(), 'the user told')
        self.assertTrue(self.program.running())


if __name__ == '__main__':
    unittest.main()
