"""Blackout, restore and focus under the window managers users run: openbox (also with the focus
following the pointer), IceWM with its stock configuration and its own tray, and mutter as an X11
window manager, each with two monitors.

IceWM grabs both Super keys with every modifier, so the blackout key cannot arrive there: the
blackout comes from the command line (as from the tray) and the notice says why. mutter keeps
Super for its overlay key, so a combination pressed Super first never reaches another client
outside a blackout. During a blackout the restore keys arrive on all three in any order."""

import unittest

from lumerest_e2e import RESTORE_KEY, LumerestTestCase

TAKEN_BY_ANOTHER_APP = ('The blackout shortcut was registered, but another app on this computer takes every press '
                        'of Super first, so the shortcut never reaches Lumerest. Click the blackout shortcut keys at '
                        'the bottom of Lumerest to choose a combination without Super.')
KEPT_BY_WINDOW_MANAGER = ('The blackout shortcut was registered, but this desktop’s window manager keeps Super for '
                          'itself, so the shortcut may not reach Lumerest when Super is the first key you press. Click the '
                          'blackout shortcut keys at the bottom of Lumerest to choose a combination without Super.')

# What the covers say: both keys work during a blackout on all three, also where Super is taken.
COVER_TEXT = 'Blacked-out display. Press Super Escape, or Ctrl Alt Super N, to restore all displays.'

# The backup restore key with its keys in two orders: as the name reads it, and Super first.
BACKUP_ORDERS = ('ctrl+alt+super+n', 'super+alt+ctrl+n')


class WindowManagerCases:
    """The cases every window manager runs; a subclass names the manager and what it does."""

    # The notice the program prints at start, or None.
    notice = None
    # Whether Ctrl+Alt+Super+B, pressed Ctrl first, arrives.
    blackout_key_arrives = True

    def focused_window(self):
        """A normal window on the second monitor that the user clicked, so it has the focus, and
        another one on the first monitor."""
        d = self.desktop
        px, py = d.monitor('eDP-1').centre
        self.other = d.probe_window((px - 200, py - 150, 400, 300), name='other window')
        self.wait_for(lambda: [w.client for w in d.windows_at(px, py)][:1] == [self.other.id], 'the other window')
        x, y = d.monitor('DP-1').centre
        editor = d.probe_window((x - 300, y - 200, 600, 400), name='editor')
        self.wait_for(lambda: [w.client for w in d.windows_at(x, y)][:1] == [editor.id], 'the editor on screen')
        d.click(x, y)
        self.wait_for(lambda: d.active_window() == editor.id, 'the editor to be the active window')
        return editor

    def active_window_pid(self):
        active = self.desktop.active_window()
        return next((w.pid for w in self.desktop.windows() if w.client == active), None)

    def black_out_here(self, app):
        if self.blackout_key_arrives:
            self.black_out(app)
        else:
            # What the tray's "Blackout all screens" does, through the control interface.
            self.control('blackout')
            self.wait_for(self.fully_covered, 'lumerest blackout to cover every monitor')
        self.assert_covers_on_top()
        self.assertEqual({c.name for c in self.covers()}, {COVER_TEXT})

    def test_blackout_restore_keys_in_any_order_and_focus_back(self):
        d = self.desktop
        editor = self.focused_window()
        app = self.start()
        if self.notice is not None:
            self.wait_for_message(app, self.notice)
        if not self.tray:
            # With no tray Lumerest opens its window at launch, which takes the focus; the first
            # blackout closes it, so the focus goes back to where the user was before it.
            self.wait_for(lambda: self.active_window_pid() == app.pid, "Lumerest's window to take the focus")
        for restore_key in (RESTORE_KEY, *BACKUP_ORDERS):
            with self.subTest(restore=restore_key):
                self.black_out_here(app)
                # A window that opens during the blackout takes the focus, as every one of these
                # window managers gives it to a new window.
                x, y = d.monitor('DP-1').centre
                intruder = d.probe_window((x - 100, y - 100, 200, 200), name='new window')
                self.wait_for(lambda: d.active_window() == intruder.id, 'the new window to take the focus')
                self.assert_covers_on_top()
                # The mouse moved meanwhile: when the covers go it is over the other window, which a
                # window manager that follows the pointer focuses.
                d.move_pointer(*d.monitor('eDP-1').centre)
                self.restore(restore_key)
                self.wait_for(lambda: not self.covers(), f'every cover gone after {restore_key}')
                self.wait_for(lambda: d.active_window() == editor.id,
                              f'the editor to be active again after {restore_key} '
                              f'(active: {d.active_window():#x}, focus: {d.input_focus():#x})')
                intruder.close()
                d.move_pointer(*d.monitor('DP-1').centre)
        if self.notice is None:
            self.assertEqual([line for line in app.messages() if 'shortcut' in line], [])


class OpenboxTest(WindowManagerCases, LumerestTestCase):
    wm = 'openbox'


class OpenboxFocusFollowsMouseTest(WindowManagerCases, LumerestTestCase):
    wm = 'openbox-ffm'


class IceWMTest(WindowManagerCases, LumerestTestCase):
    wm = 'icewm'
    tray = True
    notice = TAKEN_BY_ANOTHER_APP
    blackout_key_arrives = False


class MutterTest(WindowManagerCases, LumerestTestCase):
    wm = 'mutter'
    notice = KEPT_BY_WINDOW_MANAGER


if __name__ == '__main__':
    unittest.main()
