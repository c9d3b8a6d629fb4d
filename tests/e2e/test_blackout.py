"""Blacking out and restoring through the hot keys, on a desktop with two monitors."""

import time
import unittest

from lumerest_e2e import (BACKUP_RESTORE_KEY, BLACKOUT_KEY, RESTORE_KEY, LumerestTestCase, vdesk)

BACKUP_SHORTCUT_TAKEN = ('The backup restore shortcut (Ctrl+Alt+Super+N) couldn’t be registered. Another app may '
                         'be using it. Blackout is disabled until you relaunch Lumerest with that shortcut available.')


class BlackoutTest(LumerestTestCase):
    def test_blackout_key_covers_every_monitor_and_each_restore_key_brings_them_back(self):
        app = self.start()
        d = self.desktop
        for restore_key in (RESTORE_KEY, BACKUP_RESTORE_KEY):
            with self.subTest(restore=restore_key):
                # At rest the restore key is free for other applications.
                other = d.grab_key(RESTORE_KEY)
                d.stop_process(other)
                d.forget(other)

                self.black_out(app)
                self.assert_covers_on_top()
                for monitor in d.monitors:
                    d.move_pointer(*monitor.centre)
                    self.wait_for(d.cursor_is_invisible, f'an invisible pointer over {monitor.name}')
                self.assert_keeps_awake(app)
                with self.assertRaises(vdesk.HarnessError, msg='the restore key is held during a blackout'):
                    d.forget(d.grab_key(RESTORE_KEY))

                self.restore(restore_key)
                self.wait_for(lambda: not self.idle_inhibitors(app) and not self.screensaver_inhibitions(app),
                              'the keep-awake inhibitors to be released')
                self.wait_for(lambda: not d.cursor_is_invisible(), 'the pointer visible again')

    def test_keep_awake_stays_on_after_restore_until_switched_off(self):
        d = self.desktop
        app = self.start()
        self.control('keep-awake', 'on')
        self.wait_for(lambda: self.keeps_awake(app), 'keep-awake to take the inhibitors')
        self.black_out(app)
        self.restore()
        self.assertTrue(self.keeps_awake(app), f'keep-awake was dropped by the restore: {d.logind_inhibitors()}')
        self.control('keep-awake', 'off')
        self.wait_for(lambda: not self.idle_inhibitors(app) and not self.screensaver_inhibitions(app),
                      'keep-awake off to release the inhibitors')

    def test_click_on_a_cover_reaches_no_window_beneath(self):
        d = self.desktop
        app = self.start()
        x, y = d.monitor('DP-1').centre
        probe = d.probe_window((x - 200, y - 150, 400, 300))
        self.wait_for(lambda: [w.client for w in d.windows_at(x, y)][:1] == [probe.id], 'the probe window under the point')
        d.click(x, y)
        self.wait_for(probe.presses, 'the probe to see a click without covers')

        self.black_out(app)
        before = len(probe.presses())
        for button in (1, 2, 3, 4, 5):  # left, middle, right and both scroll directions
            d.click(x, y, button)
        time.sleep(0.5)
        # Keys are not the covers' business: the focused window keeps them.
        self.assertEqual([p for p in probe.presses()[before:] if p[0] == 'ButtonPress'], [])

    def test_window_mapped_above_a_cover_is_covered_again(self):
        d = self.desktop
        app = self.start()
        self.black_out(app)
        for override_redirect in (True, False):
            with self.subTest(override_redirect=override_redirect):
                x, y = d.monitor('eDP-1').centre
                intruder = d.probe_window((x - 100, y - 100, 200, 200), override_redirect=override_redirect,
                                          colour=0xFF0000)
                intruder.raise_window()
                self.wait_for(lambda: d.windows_at(x, y)[0].name.startswith(vdesk.COVER_NAME_PREFIX) and d.all_black(),
                              'the covers back on top of the new window')
                self.assert_covers_on_top()
                intruder.close()

    def test_monitor_added_during_blackout_is_covered_and_a_removed_one_loses_its_cover(self):
        d = self.desktop
        app = self.start()
        self.black_out(app)
        d.add_monitor(vdesk.Monitor('HDMI-1', 1280, 1024, 3840, 0))
        self.wait_for(self.fully_covered, 'a cover on the new monitor')

        gone = d.monitor('DP-1')
        d.remove_monitor('DP-1')
        self.wait_for(self.fully_covered, 'the covers of the remaining monitors only')
        self.assertFalse(d.region_stats(gone.rect).is_black(tolerance=8), 'the removed monitor stays black')
        self.assert_covers_on_top()

        self.restore()


class BackupShortcutTakenTest(LumerestTestCase):
    def test_blackout_stays_off_while_another_client_holds_the_backup_restore_key(self):
        d = self.desktop
        holder = d.grab_key(BACKUP_RESTORE_KEY)
        app = self.start()
        self.wait_for_message(app, BACKUP_SHORTCUT_TAKEN)
        for _attempt in range(3):
            d.key(BLACKOUT_KEY)
            time.sleep(0.5)
        self.assertEqual(self.covers(), [])
        self.assertFalse(any(d.monitor_stats(m.name).is_black(tolerance=8) for m in d.monitors))
        self.assertEqual(self.idle_inhibitors(app), [])
        self.assertEqual(self.screensaver_inhibitions(app), [])
        self.assertTrue(app.running())
        d.stop_process(holder)


class SingleInstanceTest(LumerestTestCase):
    def test_second_instance_exits_0_and_leaves_the_first_ones_blackout_alone(self):
        first = self.start()
        self.black_out(first)
        inhibitors = sorted(map(str, self.desktop.logind_inhibitors()))

        second = self.start()
        self.assertEqual(second.wait(), 0, self.context())
        # It asked the first one for its popup over the session bus (test_second_launch.py
        # checks the popup); the line is only for when that call fails.
        self.assertNotRegex(second.output().lower(), 'already running')
        self.assertTrue(self.fully_covered())
        self.assertEqual(sorted(map(str, self.desktop.logind_inhibitors())), inhibitors)
        self.assertTrue(first.running())
        self.restore()


if __name__ == '__main__':
    unittest.main()
