'''A strict reader for udev rules files, for systems whose udevadm cannot verify them.

Accepts the syntax udev(7) describes: comma-separated KEY[{attr}]OP"value" pairs, one rule a
line (with backslash continuations), match operators == and != only on match keys, assignment
operators =, +=, -=, := only on assignment keys, and every GOTO naming a LABEL that follows.
'''
import re

MATCH_KEYS = {'ACTION', 'DEVPATH', 'KERNEL', 'KERNELS', 'NAME', 'SYMLINK', 'SUBSYSTEM', 'SUBSYSTEMS',
              'DRIVER', 'DRIVERS', 'ATTR', 'ATTRS', 'SYSCTL', 'TAG', 'TAGS', 'ENV', 'CONST', 'TEST',
              'PROGRAM', 'RESULT'}
ASSIGN_KEYS = {'NAME', 'SYMLINK', 'OWNER', 'GROUP', 'MODE', 'SECLABEL', 'ATTR', 'SYSCTL', 'ENV', 'TAG',
               'RUN', 'LABEL', 'GOTO', 'IMPORT', 'OPTIONS'}
PAIR = re.compile(r'\s*([A-Z]+)(\{[^}]+\})?\s*(==|!=|\+=|-=|:=|=)\s*"((?:[^"\\]|\\.)*)"\s*(,|$)')


class RuleError(ValueError):
    pass


def parse(text):
    '''The rules as lists of (key, attribute, operator, value); raises RuleError on a fault.'''
    rules = []
    labels_seen = []
    gotos = []
    joined = text.replace('\\\n', '')
    for number, line in enumerate(joined.splitlines(), start=1):
        stripped = line.strip()
        if not stripped or stripped.startswith('#'):
            continue
        position = 0
        rule = []
        while position < len(stripped):
            found = PAIR.match(stripped, position)
            if not found:
                raise RuleError(f'line {number}: cannot read "{stripped[position:]}"')
            key, attribute, operator, value, separator = found.groups()
            if operator in ('==', '!='):
                if key not in MATCH_KEYS:
                    raise RuleError(f'line {number}: {key} cannot be matched')
            elif key not in ASSIGN_KEYS:
                raise RuleError(f'line {number}: {key} cannot be assigned')
            if attribute and key not in ('ATTR', 'ATTRS', 'ENV', 'SYSCTL', 'IMPORT', 'TEST', 'RUN', 'CONST'):
                raise RuleError(f'line {number}: {key} takes no attribute')
            rule.append((key, (attribute or '')[1:-1], operator, value))
            position = found.end()
            if separator == '' and position < len(stripped):
                raise RuleError(f'line {number}: missing comma')
        if rule and rule[-1][0] == 'LABEL' and len(rule) != 1:
            raise RuleError(f'line {number}: LABEL stands alone')
        for key, _, _, value in rule:
            if key == 'LABEL':
                labels_seen.append(value)
            if key == 'GOTO':
                gotos.append((number, value, len(labels_seen)))
        rules.append(rule)
    for number, label, seen_before in gotos:
        if label not in labels_seen[seen_before:]:
            raise RuleError(f'line {number}: GOTO "{label}" has no LABEL after it')
    return rules
