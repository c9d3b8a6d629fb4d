#!/usr/bin/python3
"""Crash torture: Lumerest is killed with SIGKILL at random moments of blackouts and restores
on simulated hardware, then started again; nothing may be lost.

Each trial, on one private virtual desktop (tools/virtual-desktop):
  1. a fresh hardware root (tools/make-hardware-root) with random starting levels for the
     built-in panel and the Dell monitor, and a fresh settings folder;
  2. `lumerest --hardware-root DIR` started; once it answers on the bus, blackout and restore
     hot keys are pressed in a loop with random pauses, and the program is killed with SIGKILL
     at a random moment (so before a pending level is written, between that write and the
     dimming, during the DDC transfers and during the restore alike);
  3. the program started again on the same settings and hardware; the trial passes when both
     simulated backlights are back at their starting levels, the settings file parses and holds
     no pending level, no cover is on screen and no keep-awake inhibitor is held.

    tools/torture.py [--trials N] [--seed S] [--program PATH]

Prints each failure, then trials, failures, levels lost, monitors left dimmed, corrupt settings
files and the worst restore time after a restart. Exit status 1 when anything failed.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Optional

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / 'tools' / 'virtual-desktop'))
import vdesk  # noqa: E402  pylint: disable=wrong-import-position

BLACKOUT_KEY = 'ctrl+alt+super+b'
RESTORE_KEY = 'super+Escape'
CONTROL_NAME = 'org.lumerest.Lumerest1'
PENDING_KEYS = ('Lumerest.originalBuiltInBrightness', 'Lumerest.externalBrightness')
PANEL = 'sys/class/backlight/intel_backlight/brightness'


@dataclass
class Outcome:
    trial: int
    killed_after: float
    presses: int
    restore_seconds: Optional[float] = None
    problems: list[str] = field(default_factory=list)
    # What the kill interrupted: a backlight at 0, or levels still pending in the settings.
    dimmed_at_kill: bool = False
    pending_at_kill: bool = False
    level_lost: bool = False
    left_dimmed: bool = False
    corrupt_settings: bool = False


def panel_level(root: Path) -> Optional[int]:
    try:
        return int((root / PANEL).read_text().strip())
    except (OSError, ValueError):
        return None


def dell_level(root: Path) -> Optional[int]:
    try:
        adapters = json.loads((root / 'monitors.json').read_text())['adapters']
        return int(next(iter(adapters.values()))['brightness'])
    except (OSError, ValueError, KeyError, StopIteration, TypeError):
        return None


def settings(config: Path) -> tuple[Optional[dict], Optional[str]]:
    """The settings file's values (None when absent) and what is wrong with it, if anything."""
    file = config / 'lumerest' / 'defaults.json'
    if not file.exists():
        return None, None
    try:
        document = json.loads(file.read_text())
        return document.get('values', {}), None
    except (OSError, ValueError) as error:
        return None, f'{file} does not parse: {error}'


class Torture:
    def __init__(self, program: Path, seed: int, log):
        self.program = program
        self.random = random.Random(seed)
        self.log = log
        self.desktop = vdesk.VirtualDesktop().start()
        self.work = Path(tempfile.mkdtemp(prefix='lumerest-torture-'))

    def close(self) -> None:
        self.desktop.stop()
        subprocess.run(['rm', '-rf', str(self.work)], check=False)

    def start(self, root: Path, config: Path, name: str) -> subprocess.Popen:
        err = open(self.desktop.log_path(f'{name}.stderr'), 'wb')  # pylint: disable=consider-using-with
        return self.desktop.spawn([str(self.program), '--hardware-root', str(root)], name=name,
                                  env={'XDG_CONFIG_HOME': str(config)}, stderr=err)

    def answers(self) -> bool:
        try:
            return bool(self.desktop.bus('session').name_has_owner(CONTROL_NAME))
        except Exception:  # pylint: disable=broad-except
            return False

    def wait_ready(self, proc: subprocess.Popen, timeout: float = 20.0) -> bool:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                return False
            if self.answers():
                return True
            time.sleep(0.05)
        return False

    def kill(self, proc: subprocess.Popen) -> None:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait(10)
        self.desktop.forget(proc)

    def end(self, proc: subprocess.Popen) -> None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            self.kill(proc)
            return
        self.desktop.forget(proc)

    def lumerest_inhibitors(self) -> list[str]:
        held = [f'logind {i["what"]} {i["mode"]}' for i in self.desktop.logind_inhibitors()
                if i['who'] == 'Lumerest' and i['mode'] == 'block']
        held += [f'screensaver cookie {i["cookie"]}' for i in self.desktop.screensaver_inhibitions()]
        return held

    def trial(self, number: int) -> Outcome:
        root = self.work / f'hw-{number}'
        config = self.work / f'config-{number}'
        config.mkdir(parents=True)
        panel_max = 19393
        panel_start = self.random.randint(1, panel_max)
        dell_start = self.random.randint(1, 100)
        subprocess.run([sys.executable, str(REPO / 'tools' / 'make-hardware-root'), str(root),
                        '--panel-max', str(panel_max), '--panel-level', str(panel_start),
                        '--dell-brightness', str(dell_start)], check=True, stdout=subprocess.DEVNULL)

        first = self.start(root, config, f'trial-{number}-first')
        kill_at = self.random.uniform(0.0, 4.0)
        outcome = Outcome(number, kill_at, 0)
        if not self.wait_ready(first):
            outcome.problems.append('the first instance never answered on the bus')
            self.kill(first)
            return outcome
        began = time.monotonic()
        keys = [BLACKOUT_KEY, RESTORE_KEY]
        while time.monotonic() - began < kill_at:
            self.desktop.key(keys[outcome.presses % 2])
            outcome.presses += 1
            pause = self.random.choice((0.0, 0.02, 0.1, 0.3, 0.6, 1.0))
            time.sleep(max(0.0, min(pause, kill_at - (time.monotonic() - began))))
        self.kill(first)

        values, problem = settings(config)
        outcome.dimmed_at_kill = panel_level(root) != panel_start or dell_level(root) != dell_start
        outcome.pending_at_kill = bool(values) and any(k in values for k in PENDING_KEYS)
        if problem:
            outcome.problems.append(problem)
            outcome.corrupt_settings = True

        second = self.start(root, config, f'trial-{number}-second')
        restarted = time.monotonic()

        def restored() -> bool:
            values_now, _ = settings(config)
            pending = [k for k in PENDING_KEYS if values_now and k in values_now]
            return panel_level(root) == panel_start and dell_level(root) == dell_start and not pending

        while time.monotonic() - restarted < 20 and not restored():
            time.sleep(0.05)
        if restored():
            outcome.restore_seconds = time.monotonic() - restarted
        if not self.wait_ready(second):
            outcome.problems.append('the restarted instance never answered on the bus')
        values, problem = settings(config)
        if problem:
            outcome.problems.append(problem)
            outcome.corrupt_settings = True
        pending = [k for k in PENDING_KEYS if values and k in values]
        if panel_level(root) != panel_start or dell_level(root) != dell_start:
            outcome.left_dimmed = True
            outcome.problems.append(f'levels after the restart: panel {panel_level(root)} (was {panel_start}), '
                                    f'Dell {dell_level(root)} (was {dell_start})')
        if pending and not outcome.left_dimmed:
            outcome.problems.append(f'pending entries left in the settings: {pending}')
        if outcome.left_dimmed and not pending:
            outcome.level_lost = True
            outcome.problems.append('a dimmed level has no pending entry left to restore it: lost')
        covers = self.desktop.covers()
        if covers:
            outcome.problems.append(f'{len(covers)} cover(s) on screen after the restart')
        held = self.lumerest_inhibitors()
        if held:
            outcome.problems.append(f'keep-awake still held: {held}')
        self.end(second)
        if second.returncode not in (0, None):
            outcome.problems.append(f'the restarted instance exited with status {second.returncode}')
        return outcome


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--trials', type=int, default=20)
    parser.add_argument('--seed', type=int, default=None)
    parser.add_argument('--program', type=Path,
                        default=Path(os.environ.get('LUMEREST_PROGRAM') or REPO / 'build' / 'dev' / 'program' / 'lumerest'))
    args = parser.parse_args(argv)
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    if not args.program.is_file():
        print(f'torture: {args.program} does not exist; build the lumerest target first', file=sys.stderr)
        return 2
    print(f'torture: {args.trials} trials, seed {seed}, program {args.program}', flush=True)
    torture = Torture(args.program, seed, sys.stdout)
    outcomes: list[Outcome] = []
    try:
        for number in range(1, args.trials + 1):
            outcome = torture.trial(number)
            outcomes.append(outcome)
            if outcome.problems:
                print(f'trial {number} (killed after {outcome.killed_after:.2f} s, {outcome.presses} presses): '
                      + '; '.join(outcome.problems), flush=True)
    finally:
        torture.close()
    failures = [o for o in outcomes if o.problems]
    timed = [o for o in outcomes if o.restore_seconds is not None]
    worst = max(timed, key=lambda o: o.restore_seconds) if timed else None
    print(f'trials {len(outcomes)}, failures {len(failures)}, levels lost {sum(o.level_lost for o in outcomes)}, '
          f'monitors left dimmed {sum(o.left_dimmed for o in outcomes)}, '
          f'corrupt settings files {sum(o.corrupt_settings for o in outcomes)}')
    print(f'killed with a backlight changed {sum(o.dimmed_at_kill for o in outcomes)} times, '
          f'with levels pending in the settings {sum(o.pending_at_kill for o in outcomes)} times')
    if worst:
        print(f'worst restore after a restart: {worst.restore_seconds:.2f} s (trial {worst.trial}, killed after '
              f'{worst.killed_after:.2f} s, {worst.presses} presses)')
    print(f'reproduce with: tools/torture.py --trials {args.trials} --seed {seed}')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
