"""The settings file in a hostile place, with the real program over simulated hardware
(tools/make-hardware-root): a settings folder that cannot take the levels, and files in the
settings file's place that are not what they seem. Nothing may be lost, nothing may hang."""

import errno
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
from lumerest_e2e import DELL_LEVEL, MAKE_ROOT, PANEL_LEVEL  # noqa: E402

PROGRAM = os.environ.get('LUMEREST_PROGRAM', '')


def _why_not_runnable() -> str:
    if os.geteuid() != 0:
        return 'mounting a small file system for the settings needs root'
    return lumerest_e2e.why_no_hardware_root(PROGRAM)


WHY_NOT = _why_not_runnable()


@unittest.skipIf(WHY_NOT, WHY_NOT)
class HostileSettingsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = vdesk.VirtualDesktop().start()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()

    def setUp(self):
        self.name = self.id().rsplit('.', 1)[-1]
        self.hardware = self.desktop.root / f'hardware-{self.name}'
        subprocess.run(['/usr/bin/python3', str(MAKE_ROOT), str(self.hardware)], check=True)
        self.folder = Path(self.desktop.env['XDG_CONFIG_HOME']) / 'lumerest'
        self.settings = self.folder / 'defaults.json'
        self.folder.mkdir(parents=True, exist_ok=True)
        self.settings.unlink(missing_ok=True)
        self.runs = []

    def tearDown(self):
        for proc in self.runs:
            if proc.poll() is None:
                self.desktop.stop_process(proc)
            self.desktop.forget(proc)

    # -- helpers -------------------------------------------------------------------------------

    def mount_settings_folder(self, size: str = '64k') -> None:
        """A small tmpfs over the settings folder, unmounted at the end whatever happens."""
        subprocess.run(['mount', '-t', 'tmpfs', '-o', f'size={size},mode=0700', 'tmpfs', str(self.folder)],
                       check=True)
        self.addCleanup(subprocess.run, ['umount', '--lazy', str(self.folder)], check=False, capture_output=True)

    def fill_settings_folder(self) -> None:
        try:
            with open(self.folder / 'filler', 'wb', buffering=0) as filler:
                while True:
                    filler.write(b'\0' * 4096)
        except OSError as error:
            self.assertEqual(error.errno, errno.ENOSPC)

    def start(self, *args: str) -> subprocess.Popen:
        log = open(self.desktop.log_path(f'lumerest-{self.name}-{len(self.runs)}.log'), 'w')
        proc = self.desktop.spawn([PROGRAM, '--hardware-root', str(self.hardware), *args], stderr=log)
        log.close()
        self.runs.append(proc)
        vdesk.wait_until(lambda: self.control('status').returncode == 0, timeout=20,
                         message='the instance answering on the session bus')
        return proc

    def kill(self, proc: subprocess.Popen) -> None:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait(10)

    def log_of(self, proc: subprocess.Popen) -> str:
        return self.desktop.log_path(f'lumerest-{self.name}-{self.runs.index(proc)}.log').read_text()

    def control(self, *words: str) -> subprocess.CompletedProcess:
        return subprocess.run([PROGRAM, *words], env=self.desktop.env, capture_output=True, text=True,
                              timeout=30, check=False)

    def status(self) -> dict:
        return json.loads(self.control('status', '--json').stdout)

    def panel(self) -> str:
        return (self.hardware / 'sys/class/backlight/intel_backlight/brightness').read_text().strip()

    def dell(self) -> int:
        return json.loads((self.hardware / 'monitors.json').read_text())['adapters']['i2c-5']['brightness']

    # -- tests ---------------------------------------------------------------------------------

    def test_a_settings_folder_that_cannot_take_the_levels_leaves_both_backlights_lit(self):
        for case, why in (('full', 'No space left on device'), ('read-only', 'Read-only file system')):
            with self.subTest(case):
                self.mount_settings_folder()
                if case == 'full':
                    self.fill_settings_folder()
                else:
                    subprocess.run(['mount', '-o', 'remount,ro', str(self.folder)], check=True)
                first = self.start()
                self.assertEqual(self.control('blackout').returncode, 0)
                vdesk.wait_until(lambda: len(self.desktop.covers()) == 2 and
                                 why in self.status().get('message', ''), timeout=20,
                                 message='the covers up and the save failure in the status')
                self.assertIn(f'Couldn’t save the settings to “{self.settings}”', self.status()['message'])
                self.assertEqual(self.panel(), PANEL_LEVEL, 'the panel was dimmed with its level unsaved')
                self.assertEqual(self.dell(), DELL_LEVEL, 'the Dell was dimmed with its level unsaved')

                self.kill(first)
                self.start()
                self.assertEqual(self.panel(), PANEL_LEVEL)
                self.assertEqual(self.dell(), DELL_LEVEL)
                self.tearDown()
                self.runs = []
                subprocess.run(['umount', str(self.folder)], check=True)

    def test_one_unusable_value_costs_only_that_value_and_is_named_in_the_status(self):
        cases = (
            ('wrong type', lambda values: values.update({'Lumerest.launchCount': {'type': 'number', 'value': 'two'}}),
             'the value “Lumerest.launchCount” (not a number)'),
            ('bad base64', lambda values: values.update({'blackoutShortcut': {'type': 'data', 'value': 'no*base64'}}),
             'the value “blackoutShortcut” (not valid base64 data)'),
            ('table entry', lambda values: values['Lumerest.externalBrightness']['value'].update({'DEL-other': 'x'}),
             'the entry “DEL-other” of “Lumerest.externalBrightness” (not a number)'),
        )
        for case, spoil, named in cases:
            with self.subTest(case):
                first = self.start()
                self.assertEqual(self.control('blackout').returncode, 0)
                vdesk.wait_until(lambda: self.panel() == '0' and self.dell() == 0, timeout=20, message='both dimmed')
                self.kill(first)
                document = json.loads(self.settings.read_text())
                spoil(document['values'])
                self.settings.write_text(json.dumps(document))

                self.start()
                vdesk.wait_until(lambda: self.panel() == PANEL_LEVEL and self.dell() == DELL_LEVEL, timeout=20,
                                 message='both levels back after the restart')
                self.assertIn(named, self.status()['message'])
                copies = sorted(self.folder.glob('defaults.json.broken-*'))
                self.assertEqual(len(copies), 1, copies)
                self.assertIn(str(copies[0]), self.status()['message'])
                self.assertEqual(json.loads(copies[0].read_text()), document, 'the copy is the file as it was')
                self.tearDown()
                self.runs = []
                for copy in copies:
                    copy.unlink()

    def test_what_stands_in_the_settings_files_place_never_hangs_the_start(self):
        def deep(path: Path) -> None:
            path.write_text('{"format": "Lumerest user defaults", "version": 1, "values": {}, "x": ' +
                            '[' * 500000 + ']' * 500000 + '}')

        def oversized(path: Path) -> None:
            path.write_text(json.dumps({'format': 'Lumerest user defaults', 'version': 1,
                                        'values': {'d': {'type': 'data', 'value': 'A' * (2 << 20)}}}))

        cases = (
            ('deep nesting', deep, 'it is nested more than 64 levels deep', True),
            ('oversized', oversized, 'it is larger than 1024 KiB', True),
            ('named pipe', lambda path: os.mkfifo(path), 'because it is a named pipe', False),
            ('device', lambda path: path.symlink_to('/dev/zero'), 'because it is a device', False),
        )
        for case, make, sentence, moved_aside in cases:
            with self.subTest(case):
                make(self.settings)
                self.start()
                message = self.status()['message']
                self.assertIn(sentence, message)
                self.assertIn('started with default settings', message)
                if moved_aside:
                    self.assertFalse(self.settings.exists())
                    self.assertEqual(len(list(self.folder.glob('defaults.json.broken-*'))), 1)
                else:
                    self.assertTrue(self.settings.is_symlink() or self.settings.is_fifo(), 'it was moved')
                self.tearDown()
                self.runs = []
                # The user clears it away; the next start is a normal one.
                for leftover in (self.settings, *self.folder.glob('defaults.json.broken-*')):
                    leftover.unlink(missing_ok=True)
                self.start()
                self.assertEqual(self.status()['message'], '')
                self.tearDown()
                self.runs = []

    def test_a_linked_settings_file_stays_a_link_and_its_target_takes_the_levels(self):
        dotfiles = self.desktop.root / 'dotfiles'
        dotfiles.mkdir(exist_ok=True)
        target = dotfiles / 'lumerest.json'
        self.settings.symlink_to(target)
        self.addCleanup(self.settings.unlink, missing_ok=True)
        self.start()
        self.assertEqual(self.control('blackout').returncode, 0)
        vdesk.wait_until(lambda: self.panel() == '0' and self.dell() == 0, timeout=20, message='both dimmed')
        self.assertTrue(self.settings.is_symlink())
        self.assertIn('Lumerest.originalBuiltInBrightness', json.loads(target.read_text())['values'])
        self.assertEqual(self.control('restore').returncode, 0)
        vdesk.wait_until(lambda: self.panel() == PANEL_LEVEL and self.dell() == DELL_LEVEL, timeout=20,
                         message='both levels back')
        self.assertTrue(self.settings.is_symlink())
        self.assertNotIn('Lumerest.originalBuiltInBrightness', json.loads(target.read_text())['values'])
        # No temporary left; the copies' shared lock sits beside the file the link leads to.
        self.assertEqual(sorted(p.name for p in dotfiles.iterdir()), ['.lumerest.json.lock', 'lumerest.json'])


if __name__ == '__main__':
    unittest.main()
