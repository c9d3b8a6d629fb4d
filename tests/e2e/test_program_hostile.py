"""The program treated carelessly by what started it: a standard error nobody reads any more
(`lumerest 2>&1 | head -c0`), and termination signals that keep coming while it ends."""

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


WHY_NOT = lumerest_e2e.why_no_hardware_root(PROGRAM)


@unittest.skipIf(WHY_NOT, WHY_NOT)
class HostileStartTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = vdesk.VirtualDesktop().start()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.stop()

    def setUp(self):
        self.hardware = self.desktop.root / f'hardware-{self.id().rsplit(".", 1)[-1]}'
        Path(self.desktop.env['XDG_CONFIG_HOME'], 'lumerest', 'defaults.json').unlink(missing_ok=True)
        self.runs = []

    def tearDown(self):
        for proc in self.runs:
            if proc.poll() is None:
                self.desktop.stop_process(proc)
            self.desktop.forget(proc)

    def control(self, *words: str) -> subprocess.CompletedProcess:
        return subprocess.run([PROGRAM, *words], env=self.desktop.env, capture_output=True, text=True,
                              timeout=30, check=False)

    def panel(self) -> str:
        return (self.hardware / 'sys/class/backlight/intel_backlight/brightness').read_text().strip()

    def dell(self) -> int:
        return json.loads((self.hardware / 'monitors.json').read_text())['adapters']['i2c-5']['brightness']

    def start_with_closed_stderr(self, *hardware_options: str) -> subprocess.Popen:
        subprocess.run(['/usr/bin/python3', str(MAKE_ROOT), str(self.hardware), *hardware_options], check=True)
        proc = self.desktop.spawn([PROGRAM, '--hardware-root', str(self.hardware)],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.runs.append(proc)
        # The reader goes away at once, as `| head -c0` does.
        proc.stdout.close()
        vdesk.wait_until(lambda: self.control('status').returncode == 0, timeout=20,
                         message='the instance answering on the session bus')
        return proc

    def test_a_closed_standard_error_cannot_end_a_blackout(self):
        # The Dell falls silent after the Set, so the blackout has a message to print.
        proc = self.start_with_closed_stderr('--dell-fault', 'nullRepliesAfterSet')
        self.assertEqual(self.control('blackout').returncode, 0)
        vdesk.wait_until(lambda: 'Couldn’t dim the Dell backlight' in
                         json.loads(self.control('status', '--json').stdout).get('message', ''),
                         timeout=20, message='the message that went to the closed standard error')
        self.assertIsNone(proc.poll(), f'lumerest ended with {proc.returncode} writing to a closed pipe')
        self.assertEqual(len(self.desktop.covers()), 2)
        self.assertEqual(self.panel(), '0')

        self.assertEqual(self.control('restore').returncode, 0)
        vdesk.wait_until(lambda: self.panel() == PANEL_LEVEL, timeout=20, message='the panel back')
        self.assertEqual(self.desktop.covers(), [])
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(20), 0)

    def test_signals_that_keep_coming_while_it_ends_still_end_it_cleanly(self):
        proc = self.start_with_closed_stderr()
        self.assertEqual(self.control('blackout').returncode, 0)
        vdesk.wait_until(lambda: self.panel() == '0' and self.dell() == 0, timeout=20, message='both dimmed')
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGTERM):
            os.kill(proc.pid, signum)
        self.assertEqual(proc.wait(20), 0)
        self.assertEqual((self.panel(), self.dell()), (PANEL_LEVEL, DELL_LEVEL), 'the levels were put back first')


if __name__ == '__main__':
    unittest.main()
