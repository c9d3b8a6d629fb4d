"""The settings file survives kills at any moment, and a corrupt one is kept aside."""

import base64
import json
import random
import signal
import time
import unittest

from lumerest_e2e import RESTORE_KEY, LumerestTestCase

STANDARD_SHORTCUT = b'{"keyCode":11,"modifiers":6400,"keyLabel":"B"}'
# A file as the program writes it, with a member of a later version that must survive too.
SEED = {
    'format': 'Lumerest user defaults',
    'version': 1,
    'values': {'blackoutShortcut': {'type': 'data', 'value': base64.b64encode(STANDARD_SHORTCUT).decode()}},
    'laterVersionMember': {'kept': True},
}


class SettingsFileTest(LumerestTestCase):
    def test_kill_9_at_random_moments_never_leaves_it_corrupt_or_missing(self):
        path = self.settings_path()
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(json.dumps(SEED, indent=2) + '\n')
        rng = random.Random(20261220)
        for round_ in range(8):
            moment = rng.choice(['start', 'blackout', 'restore'])
            with self.subTest(round=round_, moment=moment):
                app = self.start()
                if moment != 'start':
                    self.black_out(app)
                if moment == 'restore':
                    self.desktop.key(RESTORE_KEY)
                time.sleep(rng.uniform(0, 0.3))
                app.signal(signal.SIGKILL)
                app.wait()
                self.assertTrue(path.exists(), f'defaults.json is missing after a kill during {moment}')
                content = path.read_text()
                try:
                    document = json.loads(content)
                except ValueError:
                    self.fail(f'defaults.json is corrupt after a kill during {moment}: {content!r}')
                self.assertEqual(document.get('format'), SEED['format'])
                self.assertEqual(document.get('values', {}).get('blackoutShortcut'), SEED['values']['blackoutShortcut'])
                self.assertEqual(document.get('laterVersionMember'), SEED['laterVersionMember'])
                self.assertEqual([p.name for p in path.parent.iterdir() if p != path and 'broken' in p.name], [],
                                 'the file was taken for broken')
                self.wait_for(self.uncovered, 'the covers of the killed program to go')

    def test_corrupt_file_is_kept_aside_and_start_up_goes_on(self):
        path = self.settings_path()
        path.parent.mkdir(parents=True, exist_ok=True)
        for name, garbage in (('not JSON', b'{"format": \x00\xff'),
                              ('another program\'s JSON', b'{"theme": "dark"}\n')):
            with self.subTest(file=name):
                for old in path.parent.iterdir():
                    old.unlink()
                path.write_bytes(garbage)
                app = self.start()
                self.black_out(app)  # start-up went on
                kept = [p for p in path.parent.iterdir() if p.is_file() and p.read_bytes() == garbage]
                self.assertEqual(len(kept), 1, f'the content is not kept aside: {list(path.parent.iterdir())}')
                self.assertNotEqual(kept[0], path)
                self.assertTrue(any(str(kept[0]) in line for line in app.messages()),
                                f'no message names where the file went ({kept[0]}):\n{app.output()}')
                self.restore()
                app.signal(signal.SIGTERM)
                self.assertEqual(app.wait(), 0, self.context())


if __name__ == '__main__':
    unittest.main()
