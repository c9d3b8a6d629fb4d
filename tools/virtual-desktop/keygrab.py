#!/usr/bin/python3
'''Holds a key combination on $DISPLAY, as another application would, until it is killed.

Usage: keygrab.py COMBO (e.g. ctrl+alt+super+n). Prints "grabbed" once the X server has
accepted the passive grab (with every Caps Lock / Num Lock variant), or "failed" and exits 1.
Every press it receives is printed as "pressed".
'''

import sys

from Xlib import X, XK, display, error

MODIFIERS = {'ctrl': X.ControlMask, 'control': X.ControlMask, 'shift': X.ShiftMask,
             'alt': X.Mod1Mask, 'super': X.Mod4Mask}


def main():
    d = display.Display()
    parts = sys.argv[1].lower().split('+')
    mask = 0
    for part in parts[:-1]:
        mask |= MODIFIERS[part]
    keysym = XK.string_to_keysym(parts[-1]) or XK.string_to_keysym(parts[-1].capitalize())
    keycode = d.keysym_to_keycode(keysym)
    root = d.screen().root
    catcher = error.CatchError(error.BadAccess)
    for extra in (0, X.LockMask, X.Mod2Mask, X.LockMask | X.Mod2Mask):
        root.grab_key(keycode, mask | extra, False, X.GrabModeAsync, X.GrabModeAsync, onerror=catcher)
    d.sync()
    if catcher.get_error():
        print('failed', flush=True)
        return 1
    print('grabbed', flush=True)
    while True:
        event = d.next_event()
        if event.type == X.KeyPress:
            print('pressed', flush=True)


if __name__ == '__main__':
    sys.exit(main())
