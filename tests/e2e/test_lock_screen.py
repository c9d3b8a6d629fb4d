"""The lock screen stays in front, and keep-awake survives the services that hold it."""

import json
import subprocess
import time
import unittest

from Xlib import X

from lumerest_e2e import PROGRAM, TIMEOUT, LumerestTestCase

LOCKED_TEXT = ('Your computer is locked, so the lock screen stays in front. '
               'Unlock it, then black out the displays.')


class KeepAwakeSurvivesItsServicesTest(LumerestTestCase):
    def test_a_screensaver_that_restarts_during_a_blackout_holds_an_inhibition_again(self):
        d = self.desktop
        app = self.start()
        self.black_out(app)
        self.assert_keeps_awake(app)

        d.restart_screensaver()
        self.wait_for(lambda: self.screensaver_inhibitions(app),
                      'the new ScreenSaver to hold an inhibition of lumerest')
        self.assertTrue(self.fully_covered())
        self.restore()
        self.wait_for(lambda: not self.screensaver_inhibitions(app), 'the inhibition to be given back')
        self.assertTrue(app.running())


class NoBlackoutWhileLockedTest(LumerestTestCase):
    def status(self) -> dict:
        return json.loads(self.control('status', '--json'))

    def test_every_way_of_locking_refuses_a_blackout_and_unlocking_allows_it_again(self):
        d = self.desktop
        app = self.start()
        self.wait_for(lambda: self.status()['canBlackout'], 'lumerest to be ready for a blackout')
        triggers = [
            ('logind LockedHint', lambda: d.set_locked_hint(True), lambda: d.set_locked_hint(False)),
            ('ScreenSaver ActiveChanged', lambda: d.emit_screensaver_active(True),
             lambda: d.emit_screensaver_active(False)),
            ('session switched out', lambda: d.set_session_active(False), lambda: d.set_session_active(True)),
        ]
        for name, lock, unlock in triggers:
            with self.subTest(trigger=name):
                lock()
                # The program announces the lock: CanBlackout turns false.
                self.wait_for(lambda: not self.status()['canBlackout'], f'CanBlackout to turn false on {name}')
                result = subprocess.run([str(PROGRAM), 'blackout'], env=d.env, capture_output=True, text=True,
                                        timeout=TIMEOUT)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(LOCKED_TEXT, result.stderr)
                self.assertEqual(self.covers(), [])
                self.assertEqual(self.status()['hiddenDisplays'], [])

                unlock()
                self.wait_for(lambda: self.status()['canBlackout'], f'CanBlackout to turn true after {name}')
        self.control('blackout')
        self.wait_for(self.fully_covered, 'a blackout once unlocked')
        self.restore()
        self.assertTrue(app.running())


class LockerDuringABlackoutTest(LumerestTestCase):
    def test_i3lock_started_during_a_blackout_is_on_top_at_once_and_stays_there(self):
        d = self.desktop
        app = self.start()
        self.black_out(app)
        with open(d.log_path('i3lock.log'), 'wb') as log:
            locker = d.spawn(['i3lock', '--nofork', '--color=3366cc'], name='i3lock', stdout=log,
                             stderr=subprocess.STDOUT)
        self.addCleanup(d.stop_process, locker)

        def locker_mapped() -> bool:
            return any(w.override_redirect and not w.name.startswith('Blacked-out') and w.pid != app.pid
                       for w in d.windows())

        def locker_on_top() -> bool:
            for monitor in d.monitors:
                top = d.windows_at(*monitor.centre)
                if not top or top[0].pid == app.pid or top[0].name.startswith('Blacked-out'):
                    return False
            return True

        # How long i3lock takes to map its window is its own business (and slow on a busy machine);
        # from then on it must be in front within half a second.
        self.wait_for(locker_mapped, 'i3lock to map its window')
        started = time.monotonic()
        self.wait_for(locker_on_top, 'the i3lock window on top of every monitor', timeout=0.5)
        self.assertLess(time.monotonic() - started, 0.5)

        # No raise war: a cover that rose would be pushed down again by i3lock at once, which
        # the stacking order alone hardly shows, so count the covers' restacks as well.
        covers = {c.id for c in self.covers()}
        watcher = d.open_display()
        self.addCleanup(watcher.close)
        watcher.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        watcher.sync()
        restacks = 0
        deadline = time.monotonic() + 2.0
        while time.monotonic() < deadline:
            self.assertTrue(locker_on_top(), f'a cover rose above i3lock: {d.windows()[:4]}')
            self.assertIsNone(locker.poll(), 'i3lock ended')
            while watcher.pending_events():
                event = watcher.next_event()
                if event.type == X.ConfigureNotify and event.window.id in covers:
                    restacks += 1
            time.sleep(0.05)
        self.assertEqual(restacks, 0, 'the covers kept raising themselves over the lock screen')
        self.assertTrue(app.running())


if __name__ == '__main__':
    unittest.main()
