"""A Dell unplugged during a blackout keeps its level pending: the real program on the virtual
desktop over a simulated hardware root names it in its notice (`lumerest status`) until it is
plugged in again and restored, and then the notice is gone."""

import json
import os
import subprocess
import sys
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / 'tools' / 'virtual-desktop'))
import vdesk  # noqa: E402
import lumerest_e2e  # noqa: E402
from lumerest_e2e import DELL_LEVEL, EXTERNAL_KEY, MAKE_ROOT  # noqa: E402

PROGRAM = os.environ.get('LUMEREST_PROGRAM', '')
WHY_NOT = lumerest_e2e.why_no_hardware_root(PROGRAM)
AWAY = 'The saved brightness of DELL U2720Q will be restored when it is connected again.'


@unittest.skipIf(WHY_NOT, WHY_NOT)
class MonitorAwayTest(unittest.TestCase):
    def setUp(self):
        self.desktop = vdesk.VirtualDesktop().start()
        self.addCleanup(self.desktop.stop)
        self.hardware = self.desktop.root / 'hardware'
        subprocess.run(['/usr/bin/python3', str(MAKE_ROOT), str(self.hardware)], check=True)
        self.settings = Path(self.desktop.env['XDG_CONFIG_HOME']) / 'lumerest' / 'defaults.json'
        with open(self.desktop.log_path('lumerest.log'), 'w') as log:
            self.desktop.spawn([PROGRAM, '--hardware-root', str(self.hardware)], stderr=log)
        vdesk.wait_until(lambda: self.control('status').returncode == 0, timeout=20,
                         message='the instance answering on the session bus')

    def control(self, *words: str) -> subprocess.CompletedProcess:
        return subprocess.run([PROGRAM, *words], env=self.desktop.env, capture_output=True, text=True,
                              timeout=30, check=False)

    def message(self) -> str:
        return json.loads(self.control('status', '--json').stdout).get('message') or ''

    def dell(self) -> int:
        return json.loads((self.hardware / 'monitors.json').read_text())['adapters']['i2c-5']['brightness']

    def test_a_monitor_unplugged_during_a_blackout_is_named_until_it_is_back_and_restored(self):
        self.assertEqual(self.control('blackout').returncode, 0)
        vdesk.wait_until(lambda: self.dell() == 0, timeout=20, message='the Dell dimmed')
        dell = self.desktop.monitor('DP-1')
        self.desktop.remove_monitor('DP-1')
        vdesk.wait_until(lambda: self.message() == AWAY, timeout=20, message=f'the notice naming it: {self.message()}')
        self.assertIn(AWAY, self.control('status').stdout)
        self.assertIn(EXTERNAL_KEY, self.settings.read_text())

        self.desktop.add_monitor(dell)
        # Back during the blackout: covered and dimmed again, so nothing is away any more.
        vdesk.wait_until(lambda: self.message() == '', timeout=20, message=f'the notice gone: {self.message()}')
        self.assertEqual(self.control('restore').returncode, 0)
        vdesk.wait_until(lambda: self.dell() == DELL_LEVEL and EXTERNAL_KEY not in self.settings.read_text(),
                         timeout=20, message='the Dell restored')
        self.assertEqual(self.message(), '')


if __name__ == '__main__':
    unittest.main()
