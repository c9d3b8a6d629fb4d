#!/usr/bin/env python3
"""The test command's account of what did not run: every skipped test with its reason, from
the JUnit files ctest writes (--output-junit), and how many Wayland tests ran.

    tools/skips.py [--ci] LABEL=RESULTS.xml ...

A skip is either a whole ctest test that did not run (a GoogleTest case, or an end-to-end suite
every case of which skipped), or a case inside an end-to-end suite that ran (its
`lumerest-skip:` lines, see tests/e2e/run_suite.py). With --ci (the test command passes it when
CI is set) a whole test that skipped fails the run unless its reason names a limit of the
machine or of the user running it: "needs root" or "this machine cannot". Every other skip is
something the test command should have provided (a package it installs, a target it builds, a
desktop it can start), so under CI it is a fault to be seen, not a pass.
"""

from __future__ import annotations

import os
import re
import sys
import xml.etree.ElementTree as ET

ALLOWED = re.compile(r'\bneeds root\b|^this machine cannot\b', re.IGNORECASE)
GTEST_SKIP = re.compile(r'^[^\n]*: Skipped\n(.*?)\n*\[  SKIPPED \]', re.MULTILINE | re.DOTALL)
OUR_SKIP = re.compile(r'^lumerest-skip: (.*?): (.*)$', re.MULTILINE)
RAN = re.compile(r'^lumerest-ran: (\S+) (\S+) (\d+) (\d+)$', re.MULTILINE)


def reason_of(output: str, element) -> str:
    found = GTEST_SKIP.search(output)
    if found:
        return ' '.join(found.group(1).split())
    said = re.findall(r'^SKIP: (.*)$', output, re.MULTILINE)
    if said:
        return said[-1].strip()
    ours = OUR_SKIP.findall(output)
    if ours:
        return '; '.join(sorted({reason for _name, reason in ours}))
    skipped = element.find('skipped')
    message = skipped.get('message', '') if skipped is not None else ''
    return message or 'no reason given'


def read(path: str):
    """(whole skips, case skips, Wayland counts) of one ctest JUnit file."""
    whole, cases = [], []
    wayland = {'suites': 0, 'cases': 0, 'skipped': 0, 'gtest': 0, 'gtest_skipped': 0}
    for case in ET.parse(path).getroot().iter('testcase'):
        # A parameterised case's name ends with ctest's note of its parameter's bytes.
        name = case.get('name', '?').split('  # GetParam() = ')[0]
        out = case.find('system-out')
        output = (out.text or '') if out is not None else ''
        skipped = case.get('status') == 'notrun' or case.find('skipped') is not None
        is_gtest_wayland = name.startswith('Wayland')
        if skipped:
            whole.append((name, reason_of(output, case)))
        else:
            cases.extend((f'{name}: {test}', reason) for test, reason in OUR_SKIP.findall(output))
        for group, _module, ran, skips in RAN.findall(output):
            if group == 'wayland':
                wayland['suites'] += 1
                wayland['cases'] += int(ran) - int(skips)
                wayland['skipped'] += int(skips)
        if is_gtest_wayland:
            wayland['gtest_skipped' if skipped else 'gtest'] += 1
    return whole, cases, wayland


def main(argv: list[str]) -> int:
    ci = '--ci' in argv
    failed = False
    need_root = 0
    for item in (a for a in argv if a != '--ci'):
        label, _, path = item.rpartition('=')
        try:
            whole, cases, wayland = read(path)
        except (OSError, ET.ParseError) as error:
            print(f'{label or path}: no test results to read ({error})')
            failed = failed or ci
            continue
        print(f'-- {label or path}: {len(whole)} tests skipped, {len(cases)} cases skipped inside suites that ran')
        need_root += sum(1 for _name, reason in whole + cases if re.search(r'\bneeds root\b', reason, re.I))
        for name, reason in whole:
            allowed = ALLOWED.search(reason) is not None
            mark = '' if not ci or allowed else '  [fails under CI: this machine can run it]'
            print(f'  skipped  {name}: {reason}{mark}')
            failed = failed or (ci and not allowed)
        for name, reason in cases:
            print(f'  skipped  {name}: {reason}')
        print(f'  Wayland: {wayland["cases"]} cases run in {wayland["suites"]} end-to-end suites '
              f'({wayland["skipped"]} skipped), {wayland["gtest"]} GoogleTest cases run '
              f'({wayland["gtest_skipped"]} skipped)')
    if need_root and os.geteuid() != 0:
        print(f'{need_root} of the skips above need root; to run them too:  sudo ./tools/test.sh')
    if failed:
        print('Under CI a test that this machine can run must not skip: see the tests marked above.')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
