"""Crash torture, short: SIGKILL at random moments of hot-key blackouts and restores on simulated
hardware, then a restart; both backlights must come back, with nothing pending, no cover and no
inhibitor left, and a settings file that parses. tools/torture.sh runs any number of trials."""

import os
import sys
import unittest
from pathlib import Path

from lumerest_e2e import PROGRAM, REPO, require_program

sys.path.insert(0, str(REPO / 'tools'))
import torture  # noqa: E402  pylint: disable=wrong-import-position

TRIALS = int(os.environ.get('LUMEREST_TORTURE_TRIALS', '20'))


class CrashTortureTest(unittest.TestCase):
    def test_no_level_lost_after_kills_at_random_moments(self):
        require_program()
        seed = int.from_bytes(os.urandom(4), 'little')
        run = torture.Torture(Path(PROGRAM), seed, sys.stderr)
        self.addCleanup(run.close)
        failures = []
        for number in range(1, TRIALS + 1):
            outcome = run.trial(number)
            if outcome.problems:
                failures.append(f'trial {number} (killed after {outcome.killed_after:.2f} s): '
                                + '; '.join(outcome.problems))
        self.assertEqual(failures, [], f'reproduce with tools/torture.sh --trials {TRIALS} --seed {seed}')


if __name__ == '__main__':
    unittest.main()
