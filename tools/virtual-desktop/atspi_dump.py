#!/usr/bin/python3
'''Prints the accessibility tree of every application on the AT-SPI bus as JSON.

Run with the virtual desktop's environment (`VirtualDesktop.accessible_tree()` does). Each node:
{"name", "role", "states": [...], "actions": [...], "children": [...]}; MAX_DEPTH limits it.
'''

import json
import sys

import pyatspi

MAX_DEPTH = int(sys.argv[1]) if len(sys.argv) > 1 else 12


def node(accessible, depth):
    entry = {'name': accessible.name, 'role': accessible.getRoleName(),
             'states': sorted(pyatspi.stateToString(s) for s in accessible.getState().getStates())}
    try:
        action = accessible.queryAction()
        entry['actions'] = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        entry['actions'] = []
    entry['children'] = [node(child, depth + 1) for child in accessible if child is not None] \
        if depth < MAX_DEPTH else []
    return entry


def main():
    desktop = pyatspi.Registry.getDesktop(0)
    if desktop is None or desktop.name != 'main':  # what the AT-SPI registry calls its desktop
        print('atspi_dump: the AT-SPI registry does not answer', file=sys.stderr)
        return 1
    json.dump([node(app, 0) for app in desktop if app is not None], sys.stdout)
    return 0


if __name__ == '__main__':
    sys.exit(main())
