"""The control interface and the commands of the running program, on a desktop with two monitors."""

import json
import subprocess
import unittest

from lumerest_e2e import PROGRAM, TIMEOUT, LumerestTestCase

SERVICE = 'org.lumerest.Lumerest1'
PATH = '/org/lumerest/Lumerest1'


class ControlTest(LumerestTestCase):
    def run_command(self, *command: str) -> subprocess.CompletedProcess:
        return subprocess.run([str(PROGRAM), *command], env=self.desktop.env, capture_output=True, text=True,
                              timeout=TIMEOUT)

    def status(self) -> dict:
        return json.loads(self.control('status', '--json'))

    def hidden_names(self) -> set[str]:
        return {display['name'] for display in self.status()['displays'] if display['hidden']}

    def covered_monitors(self) -> set[str]:
        d = self.desktop
        return {m.name for m in d.monitors if any(c.rect == m.rect for c in self.covers())
                and d.monitor_stats(m.name).is_black(tolerance=8)}

    def test_blackout_and_restore_commands_cover_and_bring_back_every_monitor(self):
        app = self.start()
        state = self.status()
        self.assertEqual([(d['name'], d['builtIn']) for d in state['displays']], [('eDP-1', True), ('DP-1', False)])
        self.assertTrue(state['canBlackout'])

        self.control('blackout')
        self.wait_for(self.fully_covered, 'every monitor covered after "lumerest blackout"')
        self.assert_covers_on_top()
        state = self.status()
        self.assertEqual(sorted(state['hiddenDisplays']), sorted(d['id'] for d in state['displays']))
        self.assert_keeps_awake(app)

        self.control('restore')
        self.wait_for(self.uncovered, 'every monitor back after "lumerest restore"')
        self.assertEqual(self.status()['hiddenDisplays'], [])

    def test_toggle_by_name_covers_only_that_monitor(self):
        self.start()
        self.control('toggle', 'DP-1')
        self.wait_for(lambda: self.covered_monitors() == {'DP-1'}, 'only DP-1 covered')
        self.assertFalse(self.desktop.monitor_stats('eDP-1').is_black(tolerance=8))
        self.assertEqual(self.hidden_names(), {'DP-1'})

        unknown = self.run_command('toggle', 'HDMI-9')
        self.assertEqual(unknown.returncode, 1)
        self.assertEqual(unknown.stderr, 'No connected display has the identifier or name “HDMI-9”.\n')

        self.control('toggle', 'DP-1')
        self.wait_for(self.uncovered, 'DP-1 back after the second toggle')

    def test_calls_with_wrong_argument_types_get_an_error_and_the_program_goes_on(self):
        app = self.start()
        self.status()  # serving
        calls = [
            ['busctl', '--user', 'call', SERVICE, PATH, SERVICE, 'ToggleDisplay', 'u', '233'],
            ['busctl', '--user', 'call', SERVICE, PATH, SERVICE, 'SetKeepAwake', 's', 'yes'],
            ['busctl', '--user', 'call', SERVICE, PATH, SERVICE, 'BlackoutAll', 'b', 'true'],
            ['busctl', '--user', 'set-property', SERVICE, PATH, SERVICE, 'KeepsAwake', 'b', 'true'],
            ['dbus-send', '--session', '--print-reply', '--dest=' + SERVICE, PATH, SERVICE + '.ToggleDisplay',
             'string:DP-1', 'string:eDP-1'],
        ]
        for call in calls:
            with self.subTest(call=' '.join(call[1:])):
                result = subprocess.run(call, env=self.desktop.env, capture_output=True, text=True, timeout=TIMEOUT)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                # The answer came from the program, not from a tool that could not reach it.
                self.assertRegex(result.stderr, r"No such method|read-only")
                self.assertTrue(app.running(), f'lumerest ended\n{self.context()}')
        state = self.status()
        self.assertEqual((state['hiddenDisplays'], state['keepsAwake']), ([], False))
        self.assertFalse(self.covers())

    def test_properties_changed_arrives_for_a_blackout_by_the_hot_key(self):
        app = self.start()
        self.status()
        d = self.desktop
        with open(d.log_path('monitor.out'), 'wb') as out:
            monitor = d.spawn(['gdbus', 'monitor', '--session', '--dest', SERVICE, '--object-path', PATH],
                              name='gdbus-monitor', stdout=out, stderr=subprocess.STDOUT)
        self.wait_for(lambda: 'Monitoring signals' in d.log_path('monitor.out').read_text(errors='replace'),
                      'gdbus monitor to listen')
        self.black_out(app)

        def announced() -> bool:
            text = d.log_path('monitor.out').read_text(errors='replace')
            return 'org.freedesktop.DBus.Properties.PropertiesChanged' in text and 'HiddenDisplays' in text

        self.wait_for(announced, 'PropertiesChanged with HiddenDisplays')
        ids = sorted(display['id'] for display in self.status()['displays'])
        text = d.log_path('monitor.out').read_text(errors='replace')
        self.assertIn(f"'HiddenDisplays': <[uint32 {ids[0]}, {ids[1]}]>", text)
        d.stop_process(monitor)

    def test_without_an_instance_the_commands_say_so(self):
        result = self.run_command('status')
        self.assertEqual((result.returncode, result.stderr), (1, 'Lumerest is not running.\n'))


if __name__ == '__main__':
    unittest.main()
