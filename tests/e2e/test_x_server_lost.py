"""The X server dies during a blackout: the real program, on a virtual desktop of its own per test
and a simulated hardware root (tools/make-hardware-root), puts the panel's sysfs backlight and the
Dell's DDC level back before its process ends (the panel through logind where its file refuses
the program), and keeps in the settings what it could not."""

import json
import os
import signal
import subprocess
import sys
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / 'tools' / 'virtual-desktop'))
import vdesk  # noqa: E402
import lumerest_e2e  # noqa: E402
from lumerest_e2e import BUILT_IN_KEY, DELL_LEVEL, EXTERNAL_KEY, MAKE_ROOT, PANEL_LEVEL  # noqa: E402

PROGRAM = os.environ.get('LUMEREST_PROGRAM', '')
LOGIND_AUTO_SESSION = '/org/freedesktop/login1/session/auto'


WHY_NOT = lumerest_e2e.why_no_hardware_root(PROGRAM)


@unittest.skipIf(WHY_NOT, WHY_NOT)
class XServerLostTest(unittest.TestCase):
    def setUp(self):
        # A desktop per test: its X server is killed.
        self.desktop = vdesk.VirtualDesktop()
        self.addCleanup(self.desktop.stop)
        self.desktop.start()
        self.hardware = self.desktop.root / 'hardware'
        self.settings = Path(self.desktop.env['XDG_CONFIG_HOME']) / 'lumerest' / 'defaults.json'
        self.log = self.desktop.log_path('lumerest.log')

    # -- helpers -------------------------------------------------------------------------------

    def make_hardware(self) -> None:
        subprocess.run(['/usr/bin/python3', str(MAKE_ROOT), str(self.hardware)], check=True)

    def control(self, *words: str) -> subprocess.CompletedProcess:
        return subprocess.run([PROGRAM, *words], env=self.desktop.env, capture_output=True, text=True,
                              timeout=30, check=False)

    def start_dimmed(self) -> subprocess.Popen:
        """The program running with both backlights dimmed by a blackout."""
        with open(self.log, 'w') as log:
            proc = self.desktop.spawn([PROGRAM, '--hardware-root', str(self.hardware)], stderr=log)
        vdesk.wait_until(lambda: self.control('status').returncode == 0, timeout=20,
                         message='the instance answering on the session bus')
        self.assertEqual(self.control('blackout').returncode, 0)
        vdesk.wait_until(lambda: self.panel() == '0' and self.dell()['brightness'] == 0, timeout=20,
                         message='both dimmed')
        self.assertIn(BUILT_IN_KEY, self.pending())
        self.assertIn(EXTERNAL_KEY, self.pending())
        return proc

    def kill_x_server(self) -> None:
        """SIGKILL to the Xorg this desktop started, as a crash ends it, and its leftovers removed."""
        server = next(proc for name, proc in self.desktop.processes if name == 'xserver')
        os.kill(server.pid, signal.SIGKILL)
        server.wait(10)
        # Only while they are still the killed server's: another run's server may have taken the
        # display number the moment it came free, and its lock and socket are not ours to remove.
        number = self.desktop.display.lstrip(':')
        lock = Path(f'/tmp/.X{number}-lock')
        try:
            ours = int(lock.read_text().strip()) == server.pid
        except (OSError, ValueError):
            ours = False
        if ours:
            for leftover in (lock, Path(f'/tmp/.X11-unix/X{number}')):
                leftover.unlink(missing_ok=True)

    def refuse_writes(self, file: Path) -> None:
        """The file refuses the program's writes: read-only for a user, immutable for root."""
        if os.geteuid() != 0:
            file.chmod(0o444)
            return
        if subprocess.run(['chattr', '+i', str(file)], capture_output=True, check=False).returncode != 0:
            self.skipTest('this machine cannot make a file immutable (chattr +i)')
        self.addCleanup(subprocess.run, ['chattr', '-i', str(file)], check=False)

    def panel(self) -> str:
        return (self.hardware / 'sys/class/backlight/intel_backlight/brightness').read_text().strip()

    def dell(self) -> dict:
        return json.loads((self.hardware / 'monitors.json').read_text())['adapters']['i2c-5']

    def set_dell_fault(self, fault: str) -> None:
        description = json.loads((self.hardware / 'monitors.json').read_text())
        description['adapters']['i2c-5']['fault'] = fault
        (self.hardware / 'monitors.json').write_text(json.dumps(description))

    def pending(self) -> str:
        return self.settings.read_text() if self.settings.exists() else ''

    def wait_for_end(self, proc: subprocess.Popen) -> int:
        try:
            return proc.wait(30)
        except subprocess.TimeoutExpired:
            self.fail('the program did not end after losing its X server:\n' + self.log.read_text())

    # -- tests ---------------------------------------------------------------------------------

    def test_both_levels_are_back_before_the_process_ends(self):
        self.make_hardware()
        proc = self.start_dimmed()
        self.kill_x_server()
        status = self.wait_for_end(proc)
        log = self.log.read_text()
        self.assertEqual(status, 3, log)
        # Read once the process is gone: whatever is there now was written before it ended.
        self.assertEqual(self.panel(), PANEL_LEVEL, log)
        self.assertEqual(self.dell()['brightness'], DELL_LEVEL, log)
        self.assertNotIn(BUILT_IN_KEY, self.pending())
        self.assertNotIn(EXTERNAL_KEY, self.pending())
        self.assertIn('Lumerest put back the saved brightness of the built-in screen and of 1 external monitor.',
                      log)
        # Whichever noticed first, the program's own connection or the toolkit's, the user is told.
        self.assertTrue('Lumerest lost its connection to the X11 display.' in log
                        or 'Lumerest is being ended by its toolkit, most likely because the X11 display went away.'
                        in log, log)

    def test_a_backlight_file_the_user_may_not_write_is_set_through_logind_before_the_end(self):
        self.make_hardware()
        proc = self.start_dimmed()
        # As on most desktops the file refuses the program, and logind's session call sets it.
        self.refuse_writes(self.hardware / 'sys/class/backlight/intel_backlight/brightness')
        logind = self.desktop.bus('system').get_object('org.freedesktop.login1', '/org/freedesktop/login1')
        logind.AddObject(LOGIND_AUTO_SESSION, 'org.freedesktop.login1.Session', {},
                         [('SetBrightness', 'ssu', '', '')], dbus_interface='org.freedesktop.DBus.Mock')
        self.kill_x_server()
        status = self.wait_for_end(proc)
        log = self.log.read_text()
        self.assertEqual(status, 3, log)
        session = self.desktop.bus('system').get_object('org.freedesktop.login1', LOGIND_AUTO_SESSION)
        calls = [[str(a) if not isinstance(a, int) else int(a) for a in arguments] for _time, arguments in
                 session.GetMethodCalls('SetBrightness', dbus_interface='org.freedesktop.DBus.Mock')]
        self.assertEqual(calls, [['backlight', 'intel_backlight', int(PANEL_LEVEL)]], log)
        self.assertEqual(self.dell()['brightness'], DELL_LEVEL, log)
        self.assertNotIn(BUILT_IN_KEY, self.pending())
        self.assertNotIn(EXTERNAL_KEY, self.pending())

    def test_a_level_that_cannot_be_written_stays_pending_for_the_next_launch(self):
        self.make_hardware()
        proc = self.start_dimmed()
        self.set_dell_fault('noAcknowledge')
        self.kill_x_server()
        status = self.wait_for_end(proc)
        log = self.log.read_text()
        self.assertEqual(status, 3, log)
        self.assertEqual(self.panel(), PANEL_LEVEL, log)
        self.assertEqual(self.dell()['brightness'], 0)
        self.assertNotIn(BUILT_IN_KEY, self.pending())
        self.assertIn(EXTERNAL_KEY, self.pending(), 'the Dell’s level is kept for the next launch')
        self.assertIn('Lumerest put back the saved brightness of the built-in screen.', log)
        self.assertIn('Couldn’t restore Dell brightness: ', log)


if __name__ == '__main__':
    unittest.main()
