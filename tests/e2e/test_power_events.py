"""The system going to sleep, and the session being locked, bring every screen back."""

import unittest

from lumerest_e2e import LumerestTestCase


class SleepTest(LumerestTestCase):
    def sleep_delays(self, app):
        return [i for i in self.desktop.logind_inhibitors()
                if i['pid'] == app.pid and 'sleep' in i['what'].split(':') and i['mode'] == 'delay']

    def test_prepare_for_sleep_restores_every_screen_before_the_delay_is_released(self):
        d = self.desktop
        app = self.start()
        self.black_out(app)
        self.assertTrue(self.sleep_delays(app), f'no sleep delay inhibitor during a blackout: {d.logind_inhibitors()}')
        [held] = self.sleep_delays(app)

        d.emit_prepare_for_sleep(True)
        self.wait_for(self.uncovered, 'every screen back on PrepareForSleep(true)')
        self.wait_for(lambda: not self.sleep_delays(app), 'the sleep delay inhibitor to be released')
        released = [e for e in d.logind_events() if e['event'] == 'released' and e['pid'] == app.pid
                    and e['mode'] == 'delay' and e['why'] == held['why']]
        self.assertTrue(released)
        # The mock counted the covers still viewable at the moment the delay went.
        self.assertEqual(released[-1]['covers'], 0, 'a cover was still up when sleep was allowed to go on')
        self.wait_for(lambda: not self.idle_inhibitors(app), 'the idle inhibitor to be released')

        d.emit_prepare_for_sleep(False)
        self.assertTrue(app.running())
        self.black_out(app)  # blackout works again after waking up
        self.restore()


class LockAndSwitchTest(LumerestTestCase):
    def test_locking_or_switching_out_the_session_restores_every_screen(self):
        d = self.desktop
        app = self.start()
        triggers = [
            ('logind Lock signal', d.lock_session, None),
            ('logind LockedHint', lambda: d.set_locked_hint(True), lambda: d.set_locked_hint(False)),
            ('session switched out', lambda: d.set_session_active(False), lambda: d.set_session_active(True)),
            ('ScreenSaver ActiveChanged', lambda: d.emit_screensaver_active(True),
             lambda: d.emit_screensaver_active(False)),
        ]
        for name, lock, unlock in triggers:
            with self.subTest(trigger=name):
                self.black_out(app)
                lock()
                self.wait_for(self.uncovered, f'every screen back on {name}')
                self.wait_for(lambda: not self.idle_inhibitors(app) and not self.screensaver_inhibitions(app),
                              'the keep-awake inhibitors to be released')
                if unlock:
                    unlock()
        self.assertTrue(app.running())


if __name__ == '__main__':
    unittest.main()
