"""Finds and presses Lumerest's controls through the accessibility bus (AT-SPI).

Run with /usr/bin/python3 in the virtual desktop's environment (its session bus leads to its
own accessibility bus):
    atspi_tool.py press NAME       press the control whose accessible name is NAME
    atspi_tool.py press-prefix P   press the first control whose name starts with P
    atspi_tool.py where NAME       print "x y width height" of that control on the screen
    atspi_tool.py names            print the accessible names of the application's controls
    atspi_tool.py active           print the name of the application's active window, if any
Exits 0 when done, 2 when no such control is found within the time allowed.
"""

import sys
import time

import pyatspi

APPLICATION = 'lumerest'


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and (app.name or '').lower() == APPLICATION:
            return app
    return None


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    for index in range(node.childCount):
        try:
            child = node.getChildAtIndex(index)
        except Exception:  # gone while we looked
            continue
        yield from walk(child, depth + 1)


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def find(match, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        app = application()
        if app is not None:
            for node in walk(app):
                if match(node.name or '') and showing(node):
                    return node
        time.sleep(0.2)
    return None


def press(node):
    action = node.queryAction()
    names = [action.getName(i).lower() for i in range(action.nActions)]
    # Qt names them Press, Toggle, ShowMenu; SetFocus would only focus.
    for wanted in ('press', 'toggle', 'click', 'activate', 'showmenu'):
        if wanted in names:
            action.doAction(names.index(wanted))
            return True
    return False


def main(argv):
    if len(argv) >= 2 and argv[1] == 'names':
        app = application()
        for node in walk(app):
            if node.name:
                print(f'{node.getRoleName()}\t{node.name}\t{"showing" if showing(node) else ""}')
        return 0
    if len(argv) == 2 and argv[1] == 'active':
        # The toolkit's own word that a window has the activation (it reports the state from
        # the window it made active), not the window manager's.
        app = application()
        for index in range(app.childCount if app is not None else 0):
            window = app.getChildAtIndex(index)
            try:
                if window is not None and window.getState().contains(pyatspi.STATE_ACTIVE):
                    print(window.name)
            except Exception:  # gone while we looked
                continue
        return 0
    if len(argv) == 3 and argv[1] == 'where':
        node = find(lambda name: name == argv[2])
        if node is None:
            print(f'no control named {argv[2]!r}', file=sys.stderr)
            return 2
        extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print(extents.x, extents.y, extents.width, extents.height)
        return 0
    if len(argv) != 3 or argv[1] not in ('press', 'press-prefix'):
        print(__doc__, file=sys.stderr)
        return 64
    wanted = argv[2]
    if argv[1] == 'press':
        node = find(lambda name: name == wanted)
    else:
        node = find(lambda name: name.startswith(wanted))
    if node is None:
        print(f'no control named {wanted!r}', file=sys.stderr)
        return 2
    print(node.name)
    return 0 if press(node) else 3


if __name__ == '__main__':
    sys.exit(main(sys.argv))
