"""Two copies of the real program, on two private desktops with a simulated machine each
(tools/make-hardware-root with machine ids, panels and Dells of their own), sharing one config
folder as a network home or two sessions do: blackouts and kill -9 of either in turn, and after
each restart every level is its own; an edit of the file by hand while they run survives."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / 'tools' / 'virtual-desktop'))
import vdesk  # noqa: E402
import lumerest_e2e  # noqa: E402
from lumerest_e2e import BUILT_IN_KEY, EXTERNAL_KEY, MAKE_ROOT  # noqa: E402

PROGRAM = os.environ.get('LUMEREST_PROGRAM', '')
WHY_NOT = lumerest_e2e.why_no_hardware_root(PROGRAM)

# (machine id, panel level, Dell serial, Dell level) of the two computers.
MACHINES = {
    'A': ('a' * 32, 11636, 'CN0AAAA111', 70),
    'B': ('b' * 32, 5000, 'CN0BBBB222', 40),
}


class Machine:
    """One desktop with its hardware root and its run of the program."""

    def __init__(self, name: str, config: Path):
        self.name = name
        self.machine_id, self.panel_level, serial, self.dell_level = MACHINES[name]
        self.desktop = vdesk.VirtualDesktop().start()
        self.desktop.env['XDG_CONFIG_HOME'] = str(config)
        self.hardware = self.desktop.root / 'hardware'
        subprocess.run(['/usr/bin/python3', str(MAKE_ROOT), str(self.hardware), '--machine-id', self.machine_id,
                        '--panel-level', str(self.panel_level), '--dell-serial', serial,
                        '--dell-brightness', str(self.dell_level)], check=True)
        self.proc = None
        self.runs = 0

    def start(self) -> None:
        self.runs += 1
        with open(self.desktop.log_path(f'lumerest-{self.runs}.log'), 'w') as log:
            self.proc = self.desktop.spawn([PROGRAM, '--hardware-root', str(self.hardware)], stderr=log)
        vdesk.wait_until(lambda: self.control('status').returncode == 0, timeout=20,
                         message=f'{self.name} answering on its session bus')

    def kill(self) -> None:
        os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait(10)
        self.desktop.forget(self.proc)

    def control(self, *words: str) -> subprocess.CompletedProcess:
        return subprocess.run([PROGRAM, *words], env=self.desktop.env, capture_output=True, text=True,
                              timeout=30, check=False)

    def levels(self) -> tuple[int, int]:
        panel = int((self.hardware / 'sys/class/backlight/intel_backlight/brightness').read_text())
        dell = json.loads((self.hardware / 'monitors.json').read_text())['adapters']['i2c-5']['brightness']
        return panel, dell

    def own(self) -> tuple[int, int]:
        return self.panel_level, self.dell_level

    def log(self) -> str:
        return '\n'.join(self.desktop.log_path(f'lumerest-{i}.log').read_text() for i in range(1, self.runs + 1))


@unittest.skipIf(WHY_NOT, WHY_NOT)
class SharedSettingsTest(unittest.TestCase):
    def setUp(self):
        self.config = Path(tempfile.mkdtemp(prefix='lumerest-shared-config-'))
        self.addCleanup(shutil.rmtree, self.config, True)
        self.settings = self.config / 'lumerest' / 'defaults.json'
        self.machines = {}
        for name in MACHINES:
            machine = Machine(name, self.config)
            self.addCleanup(machine.desktop.stop)
            self.machines[name] = machine

    def values(self) -> dict:
        return json.loads(self.settings.read_text())['values'] if self.settings.exists() else {}

    def pending_panels(self) -> set:
        return {key for key in self.values() if key.startswith(BUILT_IN_KEY)}

    def pending_dells(self) -> int:
        return len(self.values().get(EXTERNAL_KEY, {}).get('value', {}))

    def black_out(self, machine: Machine) -> None:
        self.assertEqual(machine.control('blackout').returncode, 0, machine.log())
        vdesk.wait_until(lambda: machine.levels() == (0, 0), timeout=20, message=f'{machine.name} dimmed')

    def test_blackouts_and_kills_of_either_copy_in_turn_leave_every_level_its_own(self):
        a, b = self.machines['A'], self.machines['B']
        a.start()
        b.start()
        self.black_out(a)
        self.black_out(b)
        self.assertEqual(self.pending_panels(), {f'{BUILT_IN_KEY}.{a.machine_id}', f'{BUILT_IN_KEY}.{b.machine_id}'})
        self.assertEqual(self.pending_dells(), 2, self.values())

        for killed, other in ((a, b), (b, a), (a, b)):
            with self.subTest(killed=killed.name):
                killed.kill()
                killed.start()
                vdesk.wait_until(lambda: killed.levels() == killed.own(), timeout=20,
                                 message=f'{killed.name} back at its own levels {killed.own()}: {killed.levels()}')
                # The other one is still blacked out, and its levels are still saved.
                self.assertEqual(other.levels(), (0, 0))
                # An entry goes once its level is back on the monitor.
                vdesk.wait_until(lambda: self.pending_panels() == {f'{BUILT_IN_KEY}.{other.machine_id}'}
                                 and self.pending_dells() == 1, timeout=10,
                                 message=f'only {other.name}’s levels pending: {self.values()}')
                self.black_out(killed)
                self.assertEqual(self.pending_dells(), 2, self.values())

        for machine in (a, b):
            self.assertEqual(machine.control('restore').returncode, 0)
            vdesk.wait_until(lambda: machine.levels() == machine.own(), timeout=20,
                             message=f'{machine.name} restored')
        vdesk.wait_until(lambda: not self.pending_panels() and self.pending_dells() == 0, timeout=10,
                         message=f'nothing pending: {self.values()}')

    def test_an_edit_by_hand_while_both_run_survives_their_next_writes(self):
        a, b = self.machines['A'], self.machines['B']
        a.start()
        b.start()
        document = json.loads(self.settings.read_text()) if self.settings.exists() else {
            'format': 'Lumerest user defaults', 'version': 1, 'values': {}}
        document['values']['Typed.byHand'] = {'type': 'number', 'value': 42}
        self.settings.parent.mkdir(parents=True, exist_ok=True)
        self.settings.write_text(json.dumps(document))
        self.black_out(a)
        self.black_out(b)
        self.assertEqual(self.values().get('Typed.byHand'), {'type': 'number', 'value': 42})
        for machine in (a, b):
            self.assertEqual(machine.control('restore').returncode, 0)
        vdesk.wait_until(lambda: a.levels() == a.own() and b.levels() == b.own(), timeout=20, message='both restored')
        self.assertEqual(self.values().get('Typed.byHand'), {'type': 'number', 'value': 42})


if __name__ == '__main__':
    unittest.main()
