"""The end-to-end runner (run_suite.py) and the test command's account of skips (tools/skips.py):
a suite that skips as a whole is ctest's "skipped", every skip is listed with its reason, a
failure keeps its desktop's logs where it says, and under CI only a skip that names a limit of
the machine or of the user passes."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
SKIPS = REPO / 'tools' / 'skips.py'


class RunSuiteTest(unittest.TestCase):
    def run_module(self, body, env=None):
        folder = Path(tempfile.mkdtemp(prefix='lumerest-run-summary-'))
        self.addCleanup(subprocess.run, ['rm', '-rf', str(folder)], check=False)
        (folder / 'probe_suite.py').write_text(textwrap.dedent(body))
        result = subprocess.run([sys.executable, str(HERE / 'run_suite.py'), 'probe_suite'], capture_output=True,
                                text=True, timeout=120, env={**os.environ, 'PYTHONPATH': str(folder), **(env or {})})
        return result.returncode, result.stderr, folder

    def test_exit_status_and_skip_lines(self):
        cases = [
            ('one passes, one skips', '''
                import unittest
                class T(unittest.TestCase):
                    def test_a(self): pass
                    @unittest.skip('not installed: grim')
                    def test_b(self): pass
             ''', 0, ['lumerest-skip: probe_suite.T.test_b: not installed: grim', 'lumerest-ran: x11 probe_suite 2 1']),
            ('every case skips', '''
                import unittest
                @unittest.skip('needs root: a mount')
                class T(unittest.TestCase):
                    def test_a(self): pass
                    def test_b(self): pass
             ''', 77, ['lumerest-ran: x11 probe_suite 2 2']),
            ('the module skips before any case runs', '''
                import unittest
                def setUpModule(): raise unittest.SkipTest('no sway here')
                class T(unittest.TestCase):
                    def test_a(self): pass
             ''', 77, ['no sway here', 'lumerest-ran: x11 probe_suite 0 1']),
            ('one class skips, another runs', '''
                import unittest
                class S(unittest.TestCase):
                    @classmethod
                    def setUpClass(cls): raise unittest.SkipTest('no tray host')
                    def test_a(self): pass
                class T(unittest.TestCase):
                    def test_b(self): pass
             ''', 0, ['no tray host', 'lumerest-ran: x11 probe_suite 1 1']),
            ('a failure', '''
                import unittest
                class T(unittest.TestCase):
                    def test_a(self): self.fail('on purpose')
             ''', 1, ['lumerest-ran: x11 probe_suite 1 0']),
        ]
        for name, body, status, lines in cases:
            with self.subTest(name):
                code, stderr, _folder = self.run_module(body)
                self.assertEqual(code, status, stderr)
                for line in lines:
                    self.assertIn(line, stderr)

    def test_a_failure_keeps_the_logs_of_the_desktop_still_up_and_says_where(self):
        artifacts = Path(tempfile.mkdtemp(prefix='lumerest-run-summary-artifacts-'))
        self.addCleanup(subprocess.run, ['rm', '-rf', str(artifacts)], check=False)
        code, stderr, _folder = self.run_module(f'''
            import sys, unittest
            sys.path.insert(0, {str(REPO / 'tools' / 'test-desktop')!r})
            import testdesk
            class T(unittest.TestCase):
                def setUp(self):
                    self.d = testdesk.TestDesktop().start()
                    self.addCleanup(self.d.stop)
                def test_a(self):
                    self.fail('on purpose')
        ''', env={'LUMEREST_E2E_ARTIFACTS': str(artifacts)})
        self.assertEqual(code, 1, stderr)
        kept = artifacts / 'probe_suite.T.test_a' / 'desktop-1' / 'logs'
        self.assertIn(f'kept in {kept.parent.parent}', stderr)
        self.assertTrue((kept / 'logind.log').is_file(), sorted(p.name for p in kept.parent.rglob('*')))


def junit(*cases):
    """A ctest JUnit file of (name, status, output) cases."""
    from xml.sax.saxutils import escape
    body = ''
    for name, status, output in cases:
        skipped = '<skipped message="SKIP_RETURN_CODE=77"/>' if status == 'notrun' else ''
        body += f'<testcase name="{escape(name, {chr(34): "&quot;"})}" status="{status}">{skipped}<system-out>{escape(output)}</system-out></testcase>'
    return f'<testsuite>{body}</testsuite>'


GTEST_SKIPPED = '''[ RUN      ] WaylandServer.Covers
/src/tests/wayland/WaylandServerTest.cpp:89: Skipped
no headless sway here: chown failed

[  SKIPPED ] WaylandServer.Covers (0 ms)
'''


class SkipsTest(unittest.TestCase):
    def summary(self, *cases, ci=False):
        folder = Path(tempfile.mkdtemp(prefix='lumerest-run-summary-'))
        self.addCleanup(subprocess.run, ['rm', '-rf', str(folder)], check=False)
        (folder / 'results.xml').write_text(junit(*cases))
        result = subprocess.run([sys.executable, str(SKIPS), *(['--ci'] if ci else []), f'opt={folder}/results.xml'],
                                capture_output=True, text=True, timeout=60)
        return result.returncode, result.stdout

    def test_every_skip_is_listed_with_its_reason_and_the_wayland_counts(self):
        code, out = self.summary(
            ('WaylandServer.Covers', 'notrun', GTEST_SKIPPED),
            ('WaylandServer.Idle', 'run', '[       OK ] WaylandServer.Idle'),
            ('e2e_program', 'run', 'lumerest-skip: test_program.T.test_x: needs root: a mount\n'
                                   'lumerest-ran: wayland test_program 13 1\n'),
            ('e2e_package', 'notrun', 'SKIP: installing the package needs root.\n'),
            ('Places/Foreign.Refused/OtherUser  # GetParam() = 48-byte object <18-91 DC-E4>', 'notrun',
             '[ RUN      ] Places/Foreign.Refused/OtherUser\nx.cpp:1: Skipped\ngiving files to another user needs root\n\n'
             '[  SKIPPED ] Places/Foreign.Refused/OtherUser (0 ms)\n'))
        self.assertEqual(code, 0, out)
        self.assertIn('skipped  WaylandServer.Covers: no headless sway here: chown failed', out)
        self.assertIn('skipped  e2e_program: test_program.T.test_x: needs root: a mount', out)
        self.assertIn('skipped  e2e_package: installing the package needs root.', out)
        self.assertIn('skipped  Places/Foreign.Refused/OtherUser: giving files to another user needs root\n', out)
        self.assertIn('Wayland: 12 cases run in 1 end-to-end suites (1 skipped), 1 GoogleTest cases run (1 skipped)',
                      out)

    def test_under_ci_only_a_limit_of_the_machine_or_user_may_skip_a_whole_test(self):
        cases = [
            ('the test desktop did not start', ('WaylandServer.Covers', 'notrun', GTEST_SKIPPED), 1),
            ('a package the command installs', ('e2e_x', 'notrun', 'lumerest-skip: m.T.t: not installed: grim\n'), 1),
            ('needs root', ('e2e_package', 'notrun', 'SKIP: installing the package needs root.\n'), 0),
            ('what this machine cannot do', ('e2e_y', 'notrun', 'lumerest-skip: m.T.t: this machine cannot: kvm\n'), 0),
            ('a case inside a suite that ran', ('e2e_z', 'run', 'lumerest-skip: m.T.t: sway 1.7 cannot unplug\n'), 0),
        ]
        for name, case, status in cases:
            with self.subTest(name):
                code, out = self.summary(case, ci=True)
                self.assertEqual(code, status, out)
                self.assertEqual(self.summary(case)[0], 0, 'outside CI a skip never fails')


if __name__ == '__main__':
    unittest.main()
