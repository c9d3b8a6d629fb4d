'''The files an installation ships, checked with the tools the desktop uses to read them.'''
import configparser
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from xml.etree import ElementTree

sys.path.insert(0, os.path.dirname(__file__))
import udev_rules  # noqa: E402

SOURCE = os.environ['LUMEREST_SOURCE_DIR']
BUILD = os.environ['LUMEREST_BINARY_DIR']
DATA = os.path.join(SOURCE, 'data')


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=60, **options)


# The component ID has capitals, as the menu entry's file name, the icon and the D-Bus name do
# (docs/packaging.md): the one pedantic note appstreamcli is expected to make.
EXPECTED_APPSTREAM_NOTES = ['P: org.lumerest.Lumerest:3: cid-contains-uppercase-letter org.lumerest.Lumerest']


class DesktopEntryAndMetainfo(unittest.TestCase):
    def test_the_menu_entry_is_valid_and_goes_when_the_program_does(self):
        path = os.path.join(DATA, 'org.lumerest.Lumerest.desktop')
        result = run('desktop-file-validate', path)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ''))
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(path, encoding='utf-8')
        self.assertEqual(entry['Desktop Entry']['TryExec'], 'lumerest')

    def test_the_metainfo_is_valid_at_pedantic_and_has_what_software_centres_list(self):
        path = os.path.join(DATA, 'org.lumerest.Lumerest.metainfo.xml')
        result = run('appstreamcli', 'validate', '--pedantic', '--no-net', '--no-color', path)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        notes = [line for line in result.stdout.splitlines() if re.match(r'^[EWIP]: ', line)]
        self.assertEqual(notes, EXPECTED_APPSTREAM_NOTES)
        component = ElementTree.parse(path).getroot()
        self.assertEqual(component.findtext('launchable[@type="desktop-id"]'), 'org.lumerest.Lumerest.desktop')
        self.assertTrue(component.findtext('url[@type="homepage"]').startswith('https://'))
        self.assertIsNotNone(component.find('content_rating[@type="oars-1.1"]'))
        self.assertTrue(component.findall('releases/release'))
        # Every screenshot is one of docs/screenshots/, with its real size.
        images = component.findall('screenshots/screenshot/image')
        self.assertTrue(images)
        for image in images:
            name = image.text.rsplit('/', 1)[1]
            with open(os.path.join(SOURCE, 'docs', 'screenshots', name), 'rb') as file:
                header = file.read(24)
            self.assertEqual((int(image.get('width')), int(image.get('height'))),
                             (int.from_bytes(header[16:20], 'big'), int.from_bytes(header[20:24], 'big')), name)

    def test_every_icon_size_is_a_png_of_that_size(self):
        for size in (16, 22, 24, 32, 48, 64, 128, 256):
            with open(os.path.join(DATA, 'icons', f'org.lumerest.Lumerest-{size}.png'), 'rb') as file:
                header = file.read(24)
            self.assertEqual(header[:8], b'\x89PNG\r\n\x1a\n')
            self.assertEqual((int.from_bytes(header[16:20], 'big'), int.from_bytes(header[20:24], 'big')),
                             (size, size))


class ManualPage(unittest.TestCase):
    def text(self):
        with open(os.path.join(DATA, 'lumerest.1'), encoding='utf-8') as file:
            return file.read()

    def test_groff_reads_it_without_warnings(self):
        result = run('groff', '-man', '-Tutf8', '-ww', '-z', os.path.join(DATA, 'lumerest.1'))
        self.assertEqual((result.returncode, result.stderr), (0, ''))

    def test_mandoc_finds_nothing_to_say_down_to_style(self):
        if not shutil.which('mandoc'):
            self.skipTest('mandoc is not installed (tools/deps.sh lists it)')
        result = run('mandoc', '-Tlint', '-Wstyle', os.path.join(DATA, 'lumerest.1'))
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ''))

    def test_the_date_is_one_mandoc_reads(self):
        header = self.text().splitlines()[0]
        self.assertRegex(header, r'^\.TH LUMEREST 1 \d{4}-\d{2}-\d{2} ')

    def test_it_has_every_option_command_and_section(self):
        text = self.text()
        for piece in ('blackout', 'restore', 'toggle', r'keep\-awake', 'status', r'\-\-json',
                      r'.BR \-h ", " \-\-help', r'\-\-version', r'\-\-hardware\-root',
                      r'\-\-install\-gnome\-extension', r'\-reverse', r'\-platform',
                      '.SH ENVIRONMENT', '.SH FILES', '.SH EXIT STATUS', 'XDG_RUNTIME_DIR', 'WAYLAND_DISPLAY'):
            self.assertIn(piece, text)

    def test_it_names_the_version_the_build_makes(self):
        with open(os.path.join(SOURCE, 'CMakeLists.txt'), encoding='utf-8') as file:
            version = re.search(r'project\(Lumerest VERSION ([0-9.]+)', file.read()).group(1)
        self.assertIn(f'"Lumerest {version}"', self.text().splitlines()[0])


class UserUnit(unittest.TestCase):
    def unit(self):
        parser = configparser.ConfigParser(strict=True, interpolation=None)
        parser.optionxform = str
        parser.read(os.path.join(BUILD, 'data', 'lumerest.service'))
        return parser

    def test_it_restarts_after_a_crash_but_not_after_a_clean_exit(self):
        service = self.unit()['Service']
        self.assertEqual(service['Restart'], 'on-failure')
        self.assertRegex(service['RestartSec'], r'^(1|2)(s)?$')
        self.assertIn(service.get('Type', 'simple'), ('simple', 'dbus', 'exec'))
        self.assertTrue(os.path.isabs(service['ExecStart']))
        self.assertTrue(service['ExecStart'].endswith('/lumerest'))

    def test_it_belongs_to_the_graphical_session(self):
        unit = self.unit()
        self.assertEqual(unit['Unit']['PartOf'], 'graphical-session.target')
        self.assertEqual(unit['Unit']['After'], 'graphical-session.target')
        self.assertEqual(unit['Install']['WantedBy'], 'graphical-session.target')

    def test_systemd_accepts_it(self):
        if not shutil.which('systemd-analyze'):
            self.skipTest('systemd-analyze is not installed')
        with tempfile.TemporaryDirectory() as runtime:
            # The same unit with a program that exists here, since the real one is not installed.
            with open(os.path.join(BUILD, 'data', 'lumerest.service'), encoding='utf-8') as file:
                text = re.sub(r'^ExecStart=.*$', 'ExecStart=/bin/true', file.read(), flags=re.M)
            unit = os.path.join(runtime, 'lumerest.service')
            with open(unit, 'w', encoding='utf-8') as file:
                file.write(text)
            environment = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=runtime)
            result = run('systemd-analyze', '--user', '--man=no', 'verify', unit, env=environment)
            self.assertEqual((result.returncode, result.stderr.strip()), (0, ''))


class DeviceAccess(unittest.TestCase):
    def rules(self):
        with open(os.path.join(DATA, '70-lumerest-i2c.rules'), encoding='utf-8') as file:
            return udev_rules.parse(file.read())

    def test_the_rule_gives_display_i2c_buses_to_the_seat_user(self):
        rules = self.rules()
        granting = [rule for rule in rules if ('TAG', '', '+=', 'uaccess') in rule]
        self.assertTrue(granting)
        for rule in rules:
            if ('SUBSYSTEM', '', '!=', 'i2c-dev') in rule:
                self.assertIn(('GOTO', '', '=', 'lumerest_i2c_end'), rule)
        # Nothing is opened up by mode or group: access follows the active session only.
        for rule in rules:
            for key, _, _, _ in rule:
                self.assertNotIn(key, ('MODE', 'GROUP', 'OWNER', 'RUN'))

    def test_udevadm_accepts_it_where_it_can_check(self):
        help_text = run('udevadm', '--help').stdout if shutil.which('udevadm') else ''
        if 'verify' not in help_text:
            self.skipTest('this udevadm has no "verify"; the reader above checked the syntax')
        result = run('udevadm', 'verify', os.path.join(DATA, '70-lumerest-i2c.rules'))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_the_reader_rejects_broken_rules(self):
        broken = {
            'unknown key': 'FROBNICATE=="x", TAG+="uaccess"\n',
            'match on an assignment key': 'MODE=="0666"\n',
            'assignment to a match key': 'KERNEL="i2c-1"\n',
            'missing comma': 'SUBSYSTEM=="i2c-dev" TAG+="uaccess"\n',
            'unquoted value': 'SUBSYSTEM==i2c-dev\n',
            'goto without label': 'SUBSYSTEM!="i2c-dev", GOTO="nowhere"\n',
            'label before its goto': 'LABEL="end"\nSUBSYSTEM!="i2c-dev", GOTO="end"\n',
        }
        for name, text in broken.items():
            with self.subTest(name):
                with self.assertRaises(udev_rules.RuleError):
                    udev_rules.parse(text)

    def test_the_i2c_dev_module_is_loaded_at_boot(self):
        with open(os.path.join(DATA, 'lumerest-modules.conf'), encoding='utf-8') as file:
            lines = [line.strip() for line in file if line.strip() and not line.startswith('#')]
        self.assertEqual(lines, ['i2c-dev'])


if __name__ == '__main__':
    unittest.main()
