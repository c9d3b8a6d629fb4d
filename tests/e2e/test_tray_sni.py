"""The tray icon as a StatusNotifierItem: on a desktop whose session bus has a watcher with a
host (and no XEmbed tray), lumerest registers an item with its tooltip and icon, and the host's
Activate opens the popup at the pointer, since such a host gives no icon geometry."""

import select
import subprocess
import unittest

import test_tray
import vdesk
from test_tray import HERE, needs_renderer, program_missing

ITEM = 'org.kde.StatusNotifierItem'


@unittest.skipIf(program_missing(), f'the lumerest program is not built ({test_tray.PROGRAM})')
class StatusNotifierItemTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = vdesk.VirtualDesktop(tray=False, accessibility=True).start()
        try:
            cls.watcher = cls.d.spawn(['/usr/bin/python3', str(HERE / 'sni_watcher.py')], name='sni-watcher',
                                      stdout=subprocess.PIPE)
            assert cls.watcher.stdout.readline().strip() == b'ready'
            cls.log = open(cls.d.log_path('lumerest.log'), 'wb')
            cls.proc = cls.d.spawn([test_tray.PROGRAM], name='lumerest', stdout=cls.log, stderr=cls.log)
            ready, _, _ = select.select([cls.watcher.stdout], [], [], 30)
            assert ready, 'no item registered with the watcher within 30 s'
            line = cls.watcher.stdout.readline().decode().split()
            assert line and line[0] == 'registered', line
            cls.service, cls.path = line[1], line[2]
        except BaseException:
            cls.d.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.d.stop()
        cls.log.close()

    def item(self):
        return self.d.bus('session').get_object(self.service, self.path)

    def props(self):
        return self.item().GetAll(ITEM, dbus_interface='org.freedesktop.DBus.Properties')

    def popup(self):
        return next((w for w in self.d.windows()
                     if w.pid == self.proc.pid and w.name == 'Lumerest' and w.framed), None)

    def atspi_names(self):
        return subprocess.run(['/usr/bin/python3', str(HERE / 'atspi_tool.py'), 'names'], env=self.d.env,
                              capture_output=True, text=True, timeout=60).stdout

    def test_the_item_carries_the_tooltip_and_an_icon(self):
        props = self.item().GetAll(ITEM, dbus_interface='org.freedesktop.DBus.Properties')
        self.assertEqual(str(props['ToolTip'][2]), 'Lumerest')
        self.assertTrue(len(props['IconPixmap']) > 0 or str(props['IconName']), props.keys())

    @needs_renderer
    def test_activate_opens_the_popup_at_the_pointer(self):
        self.d.move_pointer(600, 300)
        self.item().Activate(600, 300, dbus_interface=ITEM)

        window = vdesk.wait_until(self.popup, 15, message='the popup')
        x, y, w, _h = window.rect
        # Centred on the pointer, below it (the pointer is in the upper half of its screen).
        self.assertLessEqual(abs(x + w // 2 - 600), 4, window.rect)
        self.assertLessEqual(abs(y - 300), 40, window.rect)

    @needs_renderer
    def test_once_the_covers_are_up_the_item_and_the_popup_show_the_blackout(self):
        # The icon's redraw and the popup's rebuild come after the covers; they must still come.
        def icon(props):
            return (bytes(b for pixmap in props['IconPixmap'] for b in pixmap[2]), str(props['IconName']))
        resting = icon(self.props())
        self.d.key('ctrl+alt+super+b')
        vdesk.wait_until(lambda: len(self.d.covers()) == len(self.d.monitors), 15, message='the covers')
        vdesk.wait_until(lambda: self.d.all_black(tolerance=8), 15, message='every monitor black')
        try:
            vdesk.wait_until(lambda: str(self.props()['ToolTip'][2]) == 'Lumerest — keeping your computer awake',
                             10, message='the blackout tooltip')
            vdesk.wait_until(lambda: icon(self.props()) != resting, 10, message='the blackout icon')
            # The blackout key closed any popup; opened now, it offers the way back.
            vdesk.wait_until(lambda: self.popup() is None, 10, message='the popup to close')
            self.item().Activate(600, 300, dbus_interface=ITEM)
            vdesk.wait_until(self.popup, 15, message='the popup')
            vdesk.wait_until(lambda: 'Restore all screens' in self.atspi_names(), 15, message='the restore button')
            self.assertNotIn('Blackout all screens', self.atspi_names())
        finally:
            self.d.key('super+Escape')
            vdesk.wait_until(lambda: not self.d.covers(), 10, message='the covers to go')
        vdesk.wait_until(lambda: str(self.props()['ToolTip'][2]) == 'Lumerest', 10, message='the resting tooltip')
        vdesk.wait_until(lambda: icon(self.props()) == resting, 10, message='the resting icon')


if __name__ == '__main__':
    unittest.main()
