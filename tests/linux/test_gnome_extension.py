'''Both forms of the GNOME Shell extension as the build writes them: each loadable by the shells
it names, never on the lock screen, and speaking the interface the Lumerest process expects.'''

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

SOURCE = os.environ['LUMEREST_SOURCE_DIR']
FOLDER = os.path.join(SOURCE, 'data', 'gnome-shell-extension')
UUID = 'lumerest@lumerest.org'


class ExtensionForms(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix='lumerest-extension-')
        subprocess.run(['/usr/bin/python3', os.path.join(FOLDER, 'build.py'), cls.out], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def read(self, form, name):
        with open(os.path.join(self.out, form, UUID, name), encoding='utf-8') as f:
            return f.read()

    def test_each_form_names_its_own_shell_versions_and_no_lock_screen(self):
        versions = {}
        for form in ('legacy', 'module'):
            with self.subTest(form=form):
                metadata = json.loads(self.read(form, 'metadata.json'))
                self.assertEqual(metadata['uuid'], UUID)
                self.assertEqual(metadata['session-modes'], ['user'])
                versions[form] = {int(v) for v in metadata['shell-version']}
        self.assertEqual(versions['legacy'], {43, 44})
        self.assertTrue(all(v >= 45 for v in versions['module']))

    def test_the_legacy_form_has_no_module_syntax_and_the_module_form_has_no_imports_object(self):
        legacy, module = self.read('legacy', 'extension.js'), self.read('module', 'extension.js')
        self.assertIsNone(re.search(r'^\s*(import|export)\s', legacy, re.M))
        self.assertIn('function init()', legacy)
        self.assertNotIn('imports.', module)
        self.assertIn('export default class', module)
        for form, text in (('legacy', legacy), ('module', module)):
            with self.subTest(form=form):
                self.assertFalse('@INTERFACE@' in text or '//@CORE@' in text, 'a marker is left')
                # Meta.Cursor.NONE aborts GNOME Shell 43.
                self.assertFalse('Cursor.NONE' in text, 'the NONE cursor is used')

    @unittest.skipUnless(shutil.which('node'), 'node is not installed')
    def test_both_forms_parse(self):
        for form, suffix in (('legacy', '.js'), ('module', '.mjs')):
            with self.subTest(form=form):
                path = os.path.join(self.out, f'check-{form}{suffix}')
                shutil.copy(os.path.join(self.out, form, UUID, 'extension.js'), path)
                result = subprocess.run(['node', '--check', path], capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stderr)

    def test_the_interface_the_extension_exports_is_the_shipped_description(self):
        text = self.read('legacy', 'extension.js')
        embedded = re.search(r'`(<!DOCTYPE node.*?</node>)`', text, re.S).group(1)
        with open(os.path.join(FOLDER, 'org.lumerest.Shell1.xml'), encoding='utf-8') as f:
            self.assertEqual(embedded, f.read().rstrip('\n'))
        interface = ElementTree.fromstring(embedded).find('interface')
        self.assertEqual(interface.get('name'), 'org.lumerest.Shell1')
        members = {m.get('name') for m in interface}
        self.assertEqual(members, {'Cover', 'Uncover', 'GrabKey', 'UngrabKey', 'KeyPressed', 'CoversEnded',
                                   'Leaving', 'Version'})
        # Every method and signal name the core handles or emits is in the description.
        with open(os.path.join(FOLDER, 'core.js'), encoding='utf-8') as f:
            core = f.read()
        handled = set(re.findall(r'^\s+(\w+)Async\(', core, re.M))
        emitted = set(re.findall(r"emit_signal\('(\w+)'", core))
        self.assertEqual(handled | emitted, members - {'Version'})

    def test_a_broken_wrapper_is_refused(self):
        broken = tempfile.mkdtemp(prefix='lumerest-extension-src-')
        try:
            for name in os.listdir(FOLDER):
                shutil.copy(os.path.join(FOLDER, name), broken)
            with open(os.path.join(broken, 'legacy.js'), 'w', encoding='utf-8') as f:
                f.write('function init() {}\n')
            result = subprocess.run(['/usr/bin/python3', os.path.join(broken, 'build.py'), os.path.join(broken, 'out')],
                                    capture_output=True, text=True)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn('//@CORE@', result.stderr)
        finally:
            shutil.rmtree(broken, ignore_errors=True)


@unittest.skipUnless(os.environ.get('LUMEREST_PROGRAM') and shutil.which('gsettings'),
                     'needs the lumerest program and gsettings')
class InstallForTheUser(unittest.TestCase):
    '''`lumerest --install-gnome-extension` against a fake gnome-shell, in folders of its own.'''

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix='lumerest-install-')
        self.source = os.path.join(self.home, 'source')
        subprocess.run(['/usr/bin/python3', os.path.join(FOLDER, 'build.py'), self.source], check=True)
        self.bin = os.path.join(self.home, 'bin')
        os.mkdir(self.bin)

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def install(self, version):
        shell = os.path.join(self.bin, 'gnome-shell')
        with open(shell, 'w', encoding='utf-8') as f:
            f.write(f'#!/bin/sh\necho "GNOME Shell {version}"\n' if version else '#!/bin/sh\nexit 1\n')
        os.chmod(shell, 0o755)
        env = {'PATH': f'{self.bin}:/usr/bin:/bin', 'HOME': self.home, 'XDG_DATA_HOME': os.path.join(self.home, 'data'),
               'XDG_CONFIG_HOME': os.path.join(self.home, 'config'), 'GSETTINGS_BACKEND': 'keyfile',
               'LUMEREST_GNOME_EXTENSION_DIR': self.source}
        return subprocess.run([os.environ['LUMEREST_PROGRAM'], '--install-gnome-extension'], env=env,
                              capture_output=True, text=True, timeout=30)

    def installed(self, name):
        with open(os.path.join(self.home, 'data', 'gnome-shell', 'extensions', UUID, name), encoding='utf-8') as f:
            return f.read()

    def enabled(self):
        path = os.path.join(self.home, 'config', 'glib-2.0', 'settings', 'keyfile')
        with open(path, encoding='utf-8') as f:
            return f.read()

    def test_the_form_the_shell_loads_is_installed_and_enabled(self):
        for version, form in (('43.9', 'legacy'), ('44.2', 'legacy'), ('45.0', 'module'), ('47.1', 'module')):
            with self.subTest(version=version):
                result = self.install(version)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn('Log out and back in', result.stdout)
                with open(os.path.join(self.source, form, UUID, 'extension.js'), encoding='utf-8') as f:
                    self.assertEqual(self.installed('extension.js'), f.read())
                self.assertIn(UUID, self.enabled())
        # Enabled once, however often it is installed.
        self.assertEqual(self.enabled().count(UUID), 1)

    def test_no_shell_or_an_old_one_installs_nothing_and_says_why(self):
        for version, words in (('', 'GNOME Shell isn’t installed'), ('42.5', 'needs GNOME Shell 43')):
            with self.subTest(version=version):
                result = self.install(version)
                self.assertEqual(result.returncode, 1)
                self.assertIn(words, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.home, 'data', 'gnome-shell')))


if __name__ == '__main__':
    unittest.main()
