"""The compositor goes away during a blackout, as a logout (`swaymsg exit`) or a crash (SIGKILL
to sway): the real program over a simulated hardware root with a Dell on each of sway's two
outputs puts both levels back before its process ends, and its exit status says why."""

import json
import os
import signal
import subprocess
import sys
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / 'tools' / 'wayland-desktop'))
sys.path.insert(0, str(REPO / 'tests' / 'e2e'))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import wdesk  # noqa: E402
import lumerest_e2e  # noqa: E402
from lumerest_e2e import DELL_LEVEL, EXTERNAL_KEY, MAKE_ROOT  # noqa: E402
from test_program import PROGRAM, TIMEOUT, Program, require_program  # noqa: E402

TWIN_LEVEL = 40
# The status the program ends with when its display server went away (see docs/architecture.md).
DISPLAY_SERVER_GONE = 3


def make_hardware(desktop, root: Path, *extra: str) -> None:
    """Two Dells, on connectors named as sway names its headless outputs, owned by the desktop's user."""
    subprocess.run(['/usr/bin/python3', str(MAKE_ROOT), str(root), '--twin-dell', str(TWIN_LEVEL),
                    '--dell-port', 'HEADLESS-1', '--twin-port', 'HEADLESS-2', *extra], check=True)
    subprocess.run(['chown', '-R', f'{desktop.uid}:{desktop.gid}', str(root)], check=True)


def dells(root: Path) -> list[int]:
    adapters = json.loads((root / 'monitors.json').read_text())['adapters']
    return [adapters['i2c-5']['brightness'], adapters['i2c-6']['brightness']]


def swaymsg_exit(desktop) -> None:
    try:
        desktop.command('exit')
    except wdesk.HarnessError:
        pass  # sway may close the connection before it answers


@unittest.skipIf(lumerest_e2e.why_no_hardware_root(str(PROGRAM)), lumerest_e2e.why_no_hardware_root(str(PROGRAM)))
class CompositorLostTest(unittest.TestCase):
    def test_both_levels_are_back_before_the_process_ends(self):
        require_program()
        cases = (  # (how sway goes, what ends it)
            ('swaymsg exit', swaymsg_exit),
            ('SIGKILL', lambda d: os.kill(d.sway.pid, signal.SIGKILL)),
        )
        for how, end in cases:
            with self.subTest(sway=how):
                desktop = wdesk.WaylandDesktop().start()
                self.addCleanup(desktop.stop)
                hardware = desktop.root / 'shared' / 'hardware'
                make_hardware(desktop, hardware)
                settings = desktop.root / 'config' / 'lumerest' / 'defaults.json'
                program = Program(desktop, argv=['--hardware-root', str(hardware)])
                self.assertEqual(program.control('blackout').returncode, 0, program.messages())
                wdesk.wait_until(lambda: dells(hardware) == [0, 0], TIMEOUT, 0.05,
                                 f'both Dells dimmed; lumerest said: {program.messages()}')
                self.assertIn(EXTERNAL_KEY, settings.read_text())
                end(desktop)
                try:
                    status = program.proc.wait(TIMEOUT)
                except subprocess.TimeoutExpired:
                    self.fail(f'lumerest did not end once sway was gone: {program.messages()}')
                log = program.messages()
                # Read once the process is gone: whatever is there was written before it ended.
                self.assertEqual(dells(hardware), [DELL_LEVEL, TWIN_LEVEL], log)
                self.assertNotIn(EXTERNAL_KEY, settings.read_text(), log)
                self.assertEqual(status, DISPLAY_SERVER_GONE, log)
                self.assertIn('Lumerest put back the saved brightness of 2 external monitors.', log)
                self.assertTrue('Lumerest lost its connection to the Wayland display.' in log or 'most likely because the Wayland display went away.' in log, log)
                desktop.forget(program.proc)
                desktop.stop()


if __name__ == '__main__':
    unittest.main()
