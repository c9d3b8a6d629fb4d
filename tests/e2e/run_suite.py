"""Runs one end-to-end suite for ctest; exit status 77 (ctest's "skipped") when every test skipped."""

import sys
import unittest

SKIPPED = 77


def main() -> int:
    program = unittest.main(module=sys.argv[1], argv=[sys.argv[0], '-v'], exit=False)
    result = program.result
    if not result.wasSuccessful():
        return 1
    if result.testsRun and len(result.skipped) == result.testsRun:
        return SKIPPED
    return 0


if __name__ == '__main__':
    sys.exit(main())
