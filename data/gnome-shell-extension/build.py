#!/usr/bin/python3
"""Writes both forms of Lumerest's GNOME Shell extension from the one core: the script form GNOME
Shell 43 and 44 load (OUT/legacy/UUID/) and the ES-module form of 45 and later (OUT/module/UUID/),
each with the shell versions it is for in its metadata."""

import argparse
import json
import os
import sys

UUID = 'lumerest@lumerest.org'
FORMS = {
    'legacy': ('legacy.js', ['43', '44']),
    'module': ('module.js', ['45', '46', '47', '48']),
}
MARKER = '//@CORE@'
INTERFACE_MARKER = "'@INTERFACE@'"


def metadata(versions):
    return {
        'uuid': UUID,
        'name': 'Lumerest',
        'description': 'Lets Lumerest black out your monitors above the whole shell and hear its '
                       'restore keys during a blackout. It does nothing unless Lumerest asks it.',
        'shell-version': versions,
        'url': 'https://github.com/lumerest/lumerest',
        # Never above the lock screen: the shell disables it at every lock.
        'session-modes': ['user'],
    }


def write(out, form):
    here = os.path.dirname(os.path.abspath(__file__))
    wrapper, versions = FORMS[form]
    with open(os.path.join(here, 'core.js'), encoding='utf-8') as f:
        core = f.read()
    with open(os.path.join(here, wrapper), encoding='utf-8') as f:
        text = f.read()
    with open(os.path.join(here, 'org.lumerest.Shell1.xml'), encoding='utf-8') as f:
        interface = f.read()
    if core.count(INTERFACE_MARKER) != 1 or '`' in interface or '${' in interface:
        sys.exit('core.js and org.lumerest.Shell1.xml do not fit together')
    core = core.replace(INTERFACE_MARKER, '`' + interface.rstrip('\n') + '`')
    if text.count(MARKER) != 1:
        sys.exit(f'{wrapper}: expected one {MARKER}')
    folder = os.path.join(out, form, UUID)
    os.makedirs(folder, exist_ok=True)
    for name, content in (('extension.js', text.replace(MARKER, core.rstrip('\n'))),
                          ('metadata.json', json.dumps(metadata(versions), indent=2) + '\n')):
        path = os.path.join(folder, name)
        # Rewritten only when changed, so the build does not redo what depends on it.
        try:
            with open(path, encoding='utf-8') as f:
                if f.read() == content:
                    continue
        except FileNotFoundError:
            pass
        with open(path, 'w', encoding='utf-8') as f:
            f.write(content)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('out', help='folder that receives legacy/ and module/')
    arguments = parser.parse_args()
    for form in FORMS:
        write(arguments.out, form)


if __name__ == '__main__':
    main()
