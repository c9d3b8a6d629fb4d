"""The rendered popover as screen readers see it: on a private X server with its own buses and
accessibility bus, the popover's controls are found through AT-SPI by their names and roles, and
pressing "Blackout all screens" there blacks out every simulated screen."""

import os
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / 'tools' / 'virtual-desktop'))
import vdesk  # noqa: E402

TOOL = Path(os.environ.get('LUMEREST_RENDER_TOOL', ''))


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


class RenderedPopoverAccessibility(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not TOOL.is_file():
            raise unittest.SkipTest(f'the screenshot tool was not built ({TOOL})')
        cls.desktop = vdesk.VirtualDesktop(server='xvfb', window_manager=False, logind=False, screensaver=False,
                                           accessibility=True).start()
        try:
            # pyatspi finds the accessibility bus through the session bus of this process.
            for key in ('DISPLAY', 'XAUTHORITY', 'DBUS_SESSION_BUS_ADDRESS', 'XDG_RUNTIME_DIR', 'HOME'):
                if key in cls.desktop.env:
                    os.environ[key] = cls.desktop.env[key]
            env = dict(cls.desktop.env, QT_QPA_PLATFORM='xcb')
            with open(cls.desktop.log_path('render-popover.stderr'), 'wb') as err:
                cls.proc = cls.desktop.spawn([str(TOOL), '--show', '--displays', '2'], name='render-popover',
                                             env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err)
            line = cls.proc.stdout.readline().strip()
            if line != b'shown':
                raise vdesk.HarnessError(f'the tool did not show its window: {line!r}')
            import pyatspi  # noqa: E402  pylint: disable=import-outside-toplevel
            cls.pyatspi = pyatspi
        except BaseException:
            cls.desktop.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            if cls.proc.stdin:
                cls.proc.stdin.close()
            cls.desktop.stop_process(cls.proc)
        finally:
            cls.desktop.stop()

    def application(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == 'lumerest-renderer':
                return app
        return None

    def find(self, name, role):
        app = self.application()
        if app is None:
            return None
        for node in walk(app):
            try:
                if node.name == name and (role is None or node.getRoleName() == role):
                    return node
            except Exception:  # pylint: disable=broad-except
                continue
        return None

    def wait_for(self, name, role, timeout=20):
        found = []
        vdesk.wait_until(lambda: found.append(self.find(name, role)) or found[-1] is not None, timeout,
                         message=f'{role} "{name}" through AT-SPI')
        return found[-1]

    def test_controls_are_read_with_their_roles_and_the_bulk_button_can_be_pressed(self):
        bulk = self.wait_for('Blackout all screens', 'push button')
        self.assertIsNotNone(self.wait_for('Blackout Built-in display', 'check box'))
        settings = self.wait_for('Settings', None)
        self.assertIn(settings.getRoleName(), ('push button menu', 'push button'))
        help_button = self.wait_for('How Lumerest works', 'push button')
        self.assertEqual(help_button.description, 'Collapsed')

        actions = bulk.queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
        self.assertIn('Press', [n.capitalize() for n in names])
        actions.doAction([n.capitalize() for n in names].index('Press'))

        self.wait_for('Restore all screens', 'push button')
        switch = self.wait_for('Blackout Built-in display', 'check box')
        self.assertTrue(switch.getState().contains(self.pyatspi.STATE_CHECKED))


if __name__ == '__main__':
    unittest.main()
