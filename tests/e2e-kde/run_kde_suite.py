"""Runs one KDE Plasma end-to-end suite for ctest, as tests/e2e/run_suite.py does (exit status 77,
ctest's "skipped", when every test skipped)."""

import sys
from pathlib import Path

sys.path.append(str(Path(__file__).resolve().parents[1] / 'e2e'))
from run_suite import main  # noqa: E402  pylint: disable=wrong-import-position

if __name__ == '__main__':
    sys.exit(main())
