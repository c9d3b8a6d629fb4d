"""However the program ends during a blackout, no cover and no inhibitor is left behind."""

import signal
import unittest

from lumerest_e2e import LumerestTestCase


class EndDuringBlackoutTest(LumerestTestCase):
    def test_signals_end_it_cleanly(self):
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                app = self.start()
                self.black_out(app)
                self.assert_keeps_awake(app)
                app.signal(signum)
                self.assertEqual(app.wait(), 0, f'{signum.name} did not end lumerest cleanly\n{self.context()}')
                self.wait_for(self.uncovered, 'no cover after the program ended')
                self.wait_for(self.holds_nothing, 'no inhibitor after the program ended')

    def test_kill_9_leaves_nothing_behind(self):
        app = self.start()
        self.black_out(app)
        self.assert_keeps_awake(app)
        app.signal(signal.SIGKILL)
        self.assertEqual(app.wait(), -signal.SIGKILL)
        self.wait_for(self.uncovered, 'the X server to drop the covers of a killed program')
        self.wait_for(self.holds_nothing, 'the buses to drop the inhibitors of a killed program')
        # And the next start works as if nothing had happened.
        again = self.start()
        self.black_out(again)
        self.restore()


if __name__ == '__main__':
    unittest.main()
