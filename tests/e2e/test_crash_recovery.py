"""Crash recovery through the systemd user unit: kill -9 during a blackout over simulated
hardware, and the restarted instance puts both backlights back and clears what was pending.

No systemd user manager can run on this machine (no systemd as PID 1, no user cgroups), so the
unit's own restart settings are carried out by a small supervisor here: it reads Restart= and
RestartSec= from the built unit (build/data/lumerest.service) and follows systemd's rules for
Restart=on-failure. `systemd-analyze --user verify` of the unit runs in the data_files test."""

import configparser
import json
import os
import signal
import subprocess
import threading
import time
import unittest
from pathlib import Path

from lumerest_e2e import (BUILT_IN_KEY, DELL_LEVEL, EXTERNAL_KEY, MAKE_ROOT, PANEL_LEVEL, PROGRAM, TIMEOUT,
                          LumerestTestCase, vdesk)

# The unit configured by the same build as the program (BUILD/program/lumerest, BUILD/data/...).
UNIT = Path(os.environ.get('LUMEREST_UNIT') or PROGRAM.parents[1] / 'data' / 'lumerest.service')
# Signals systemd counts as a clean end of a service (besides exit status 0).
CLEAN_SIGNALS = {signal.SIGHUP, signal.SIGINT, signal.SIGTERM, signal.SIGPIPE}


def why_not_runnable() -> str:
    if not PROGRAM.is_file():
        return f'the lumerest program was not built ({PROGRAM})'
    if not UNIT.is_file():
        return f'the user unit was not configured ({UNIT})'
    if not MAKE_ROOT.is_file():
        return 'tools/make-hardware-root is not there yet'
    shown = subprocess.run([str(PROGRAM), '--help'], capture_output=True, text=True, timeout=20, check=False)
    if '--hardware-root' not in shown.stdout:
        return 'this lumerest has no --hardware-root option'
    return ''


class UnitSupervisor:
    """Runs the unit's program as systemd would for Restart=on-failure and RestartSec=."""

    def __init__(self, desktop: vdesk.VirtualDesktop, unit: Path, extra_args: list[str]):
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(unit)
        service = parser['Service']
        self.restart = service.get('Restart', 'no')
        self.restart_sec = float(service.get('RestartSec', '0.1').rstrip('s'))
        # The unit names the installed program; here the built one stands in for it.
        self.argv = [str(PROGRAM), *service['ExecStart'].split()[1:], *extra_args]
        self.desktop = desktop
        self.runs: list[subprocess.Popen] = []
        self.ends: list[int] = []
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._supervise, daemon=True)

    def start(self) -> 'UnitSupervisor':
        self._thread.start()
        return self

    def _launch(self) -> subprocess.Popen:
        log = open(self.desktop.log_path(f'lumerest-unit-{len(self.runs)}.stderr'), 'wb')
        proc = self.desktop.spawn(self.argv, name='lumerest', stderr=log)
        log.close()
        self.runs.append(proc)
        return proc

    def _should_restart(self, status: int) -> bool:
        if self.restart == 'always':
            return True
        if self.restart != 'on-failure':
            return False
        if status < 0:
            return signal.Signals(-status) not in CLEAN_SIGNALS
        return status != 0

    def _supervise(self) -> None:
        while not self._stopping.is_set():
            status = self._launch().wait()
            self.ends.append(status)
            if self._stopping.is_set() or not self._should_restart(status):
                return
            if self._stopping.wait(self.restart_sec):
                return

    def current(self) -> subprocess.Popen:
        return self.runs[-1]

    def stop(self) -> None:
        self._stopping.set()
        for proc in self.runs:
            if proc.poll() is None:
                self.desktop.stop_process(proc)
        self._thread.join(10)

    def log(self) -> str:
        return '\n'.join(self.desktop.log_path(f'lumerest-unit-{i}.stderr').read_text(errors='replace')
                         for i in range(len(self.runs)))


WHY_NOT = why_not_runnable()


@unittest.skipIf(WHY_NOT, WHY_NOT)
class CrashRecoveryTest(LumerestTestCase):
    def setUp(self) -> None:
        super().setUp()
        self.hardware = self.desktop.root / 'hardware'
        subprocess.run(['/usr/bin/python3', str(MAKE_ROOT), str(self.hardware)], check=True)
        self.supervisor = UnitSupervisor(self.desktop, UNIT, ['--hardware-root', str(self.hardware)])
        self.addCleanup(self.supervisor.stop)

    def context(self) -> str:
        return f'{super().context()}\n--- supervised runs {self.supervisor.ends}:\n{self.supervisor.log()[-3000:]}'

    def panel(self) -> str:
        return (self.hardware / 'sys/class/backlight/intel_backlight/brightness').read_text().strip()

    def dell(self) -> int:
        return json.loads((self.hardware / 'monitors.json').read_text())['adapters']['i2c-5']['brightness']

    def pending(self) -> str:
        path = self.settings_path()
        return path.read_text() if path.exists() else ''

    def test_the_unit_restarts_a_killed_instance_which_restores_both_backlights(self):
        self.assertEqual(self.supervisor.restart, 'on-failure')
        self.assertLessEqual(self.supervisor.restart_sec, 2)
        self.supervisor.start()
        self.control('blackout')
        self.wait_for(lambda: self.fully_covered() and self.panel() == '0' and self.dell() == 0,
                      'covers up and both backlights dimmed')
        self.assertIn(BUILT_IN_KEY, self.pending())
        self.assertIn(EXTERNAL_KEY, self.pending())

        killed = self.supervisor.current()
        killed_at = time.monotonic()
        os.kill(killed.pid, signal.SIGKILL)
        self.wait_for(lambda: len(self.supervisor.runs) == 2, 'the unit to start Lumerest again', timeout=5)
        self.wait_for(lambda: self.panel() == PANEL_LEVEL and self.dell() == DELL_LEVEL,
                      'both levels back after the restart')
        self.wait_for(lambda: BUILT_IN_KEY not in self.pending() and EXTERNAL_KEY not in self.pending(),
                      'the pending levels removed')
        # The bound is the harness's own (longer under the sanitizers or on a busy machine): the
        # restart must not wait for anything, but how fast a loaded machine starts it is not ours.
        self.assertLess(time.monotonic() - killed_at, TIMEOUT, 'the restart took too long')
        self.assertEqual(self.supervisor.ends, [-signal.SIGKILL])
        self.wait_for(self.uncovered, 'no cover left by the killed instance')
        # The new instance serves the commands.
        self.assertEqual(json.loads(self.control('status', '--json'))['hiddenDisplays'], [])

    def test_a_clean_exit_is_not_restarted(self):
        self.supervisor.start()
        self.control('status')
        os.kill(self.supervisor.current().pid, signal.SIGTERM)
        self.wait_for(lambda: self.supervisor.ends == [0], 'Lumerest to end with status 0')
        time.sleep(self.supervisor.restart_sec + 1)
        self.assertEqual(len(self.supervisor.runs), 1, 'a clean exit was restarted')


if __name__ == '__main__':
    unittest.main()
