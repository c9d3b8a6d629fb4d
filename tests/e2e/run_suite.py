"""Runs one end-to-end suite for ctest; exit status 77 (ctest's "skipped") when every test skipped.

At the end it prints one `lumerest-skip: TEST: REASON` line for every test that skipped (a
whole class or module too) and a `lumerest-ran: GROUP MODULE RUN SKIPPED` line, which the test
command's summary (tools/skips.py) reads."""

import sys
import unittest

SKIPPED = 77


def main(group: str = 'x11') -> int:
    module = sys.argv[1]
    program = unittest.main(module=module, argv=[sys.argv[0], '-v'], exit=False)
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
