"""The settings file survives kills at any moment, and a corrupt one is kept aside."""

import json
import random
import signal
import time
import unittest

from lumerest_e2e import LumerestTestCase


class SettingsFileTest(LumerestTestCase):
    def test_kill_9_at_random_moments_never_leaves_it_corrupt_or_missing(self):
        path = self.settings_path()
        # A first clean run writes what it writes; with nothing written, an empty store is the seed.
        app = self.start()
        self.black_out(app)
        self.restore()
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait(), 0, self.context())
        if not path.exists():
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text('{}\n')
        rng = random.Random(20261220)
        for round_ in range(8):
            with self.subTest(round=round_):
                app = self.start()
                moment = rng.choice(['start', 'blackout', 'restore'])
                if moment != 'start':
                    self.black_out(app)
                if moment == 'restore':
                    self.desktop.key('super+Escape')
                time.sleep(rng.uniform(0, 0.3))
                app.signal(signal.SIGKILL)
                app.wait()
                self.assertTrue(path.exists(), f'defaults.json is missing after a kill during {moment}')
                content = path.read_text()
                self.assertIsInstance(json.loads(content), dict, f'defaults.json is corrupt: {content!r}')
                self.wait_for(self.uncovered, 'the covers of the killed program to go')

    def test_corrupt_file_is_kept_aside_and_start_up_goes_on(self):
        path = self.settings_path()
        path.parent.mkdir(parents=True, exist_ok=True)
        garbage = b'{"blackoutShortcut": \x00\xff not json'
        path.write_bytes(garbage)
        app = self.start()
        self.black_out(app)  # start-up went on
        kept = [p for p in path.parent.rglob('*') if p.is_file() and p.read_bytes() == garbage]
        self.assertEqual(len(kept), 1, f'the corrupt content is not kept aside: {list(path.parent.rglob("*"))}')
        self.assertNotEqual(kept[0], path)
        self.assertTrue(any(str(kept[0]) in line for line in app.messages()),
                        f'no message names where the corrupt file went ({kept[0]}):\n{app.output()}')
        self.restore()


if __name__ == '__main__':
    unittest.main()
