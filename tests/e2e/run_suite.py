"""Runs one end-to-end suite for ctest; exit status 77 (ctest's "skipped") when every test skipped.

A test that fails keeps the logs and a screenshot of every desktop still running at that moment
in $LUMEREST_E2E_ARTIFACTS/TEST-ID/ (ctest sets the build's failures/ folder; by hand, a folder
made for the run), and says where. At the end it prints one `lumerest-skip: TEST: REASON` line
for every test that skipped (a whole class or module too) and a `lumerest-ran: GROUP MODULE RUN
SKIPPED` line, which the test command's summary (tools/skips.py) reads."""

import os
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / 'tools' / 'test-desktop'))
import testdesk  # noqa: E402  pylint: disable=wrong-import-position

SKIPPED = 77
_artifacts = None


def artifacts() -> Path:
    global _artifacts
    if _artifacts is None:
        given = os.environ.get('LUMEREST_E2E_ARTIFACTS')
        _artifacts = Path(given) if given else Path(tempfile.mkdtemp(prefix='lumerest-e2e-failures-'))
    return _artifacts


def keep_evidence(test) -> None:
    """The logs and a screenshot of each desktop still up when `test` failed (its cleanups, which
    stop the desktops, run after this)."""
    desktops = [d for d in testdesk.live_desktops if d.root is not None]
    if not desktops:
        return
    folder = artifacts() / (test.id() if hasattr(test, 'id') else str(test))
    for number, desktop in enumerate(desktops, 1):
        kept = folder / f'desktop-{number}'
        shutil.rmtree(kept, ignore_errors=True)  # a failure of an earlier run; what the test kept stays
        try:
            shutil.copytree(desktop.log_path(''), kept / 'logs')
            desktop.screenshot(kept / 'screen.png')
        except Exception as error:  # pylint: disable=broad-except
            print(f'--- could not keep all of desktop {number}: {error}', file=sys.stderr)
    print(f'--- logs and screenshots of the failure kept in {folder}', file=sys.stderr, flush=True)


class EvidenceResult(unittest.TextTestResult):
    def addError(self, test, err):
        keep_evidence(test)
        super().addError(test, err)

    def addFailure(self, test, err):
        keep_evidence(test)
        super().addFailure(test, err)


def main(group: str = 'x11') -> int:
    module = sys.argv[1]
    runner = unittest.TextTestRunner(verbosity=2, resultclass=EvidenceResult)
    program = unittest.main(module=module, argv=[sys.argv[0]], testRunner=runner, exit=False)
    result = program.result
    for test, reason in result.skipped:
        name = test.id() if hasattr(test, 'id') else str(test)
        print(f'lumerest-skip: {name}: {" ".join(str(reason).split())}', file=sys.stderr)
    print(f'lumerest-ran: {group} {module} {result.testsRun} {len(result.skipped)}', file=sys.stderr, flush=True)
    if not result.wasSuccessful():
        return 1
    # A module or class that skips as a whole is one skip for all its tests, none of them counted
    # as run.
    cases_skipped = sum(1 for test, _reason in result.skipped if isinstance(test, unittest.TestCase))
    if result.skipped and result.testsRun == cases_skipped:
        return SKIPPED
    return 0


if __name__ == '__main__':
    sys.exit(main())
