'''The shipped shell completions, asked as the shells ask them, against a running instance: the
stand-in instance on the simulated desktop, served on a private session bus, and the real
lumerest program as the command the completions call. bash through its completion function as
bash-completion calls it, fish through `complete --do-complete`, zsh in its line editor.'''
import json
import os
import select
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ['LUMEREST_SOURCE_DIR']
PROGRAM = os.environ['LUMEREST_PROGRAM']
HOST = os.environ['LUMEREST_CONTROL_TEST_HOST']
COMPLETIONS = os.path.join(SOURCE, 'data', 'completions')
BASH_COMPLETION = '/usr/share/bash-completion/bash_completion'

BUS_CONFIG = '''<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir={folder}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
</policy></busconfig>
'''


def read_line(process, seconds):
    '''The next line the process prints, or '' when none comes in time.'''
    ready, _, _ = select.select([process.stdout], [], [], seconds)
    return process.stdout.readline().strip() if ready else ''


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class RunningInstance(unittest.TestCase):
    '''A private bus, the stand-in instance on it, and `lumerest` on PATH.'''

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix='lumerest-completions-')
        cls.processes = []
        try:
            config = os.path.join(cls.folder, 'bus.conf')
            with open(config, 'w', encoding='utf-8') as file:
                file.write(BUS_CONFIG.format(folder=cls.folder))
            bus = subprocess.Popen(['dbus-daemon', f'--config-file={config}', '--nofork', '--nopidfile',
                                    '--print-address=1'], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   text=True)
            cls.processes.append(bus)
            address = read_line(bus, 10)
            if not address:
                raise RuntimeError('the private dbus-daemon did not start')
            bin_folder = os.path.join(cls.folder, 'bin')
            os.mkdir(bin_folder)
            os.symlink(PROGRAM, os.path.join(bin_folder, 'lumerest'))
            cls.environment = {
                'PATH': bin_folder + os.pathsep + os.environ.get('PATH', '/usr/bin:/bin'),
                'HOME': cls.folder, 'XDG_RUNTIME_DIR': cls.folder, 'LANG': 'C.UTF-8',
                'DBUS_SESSION_BUS_ADDRESS': address,
            }
            host = subprocess.Popen([HOST], stdout=subprocess.PIPE, text=True,
                                    env=dict(cls.environment, QT_QPA_PLATFORM='offscreen'))
            cls.processes.append(host)
            if read_line(host, 20) != 'ready':
                raise RuntimeError('the stand-in instance did not come up')
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for process in reversed(cls.processes):
            stop(process)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def listed_displays(self):
        '''What `lumerest status --json` lists that `toggle` takes, each once: identifiers, each of
        the connectors, names and the names the popup shows.'''
        shown = subprocess.run(['lumerest', 'status', '--json'], capture_output=True, text=True, timeout=20,
                               env=self.environment, check=True)
        words = []
        for display in json.loads(shown.stdout)['displays']:
            words += [str(display['id'])] + display.get('connector', '').split('+')
            words += [display['name'], display.get('shownName', '')]
        return list(dict.fromkeys(word for word in words if word))


@unittest.skipUnless(os.path.isfile(BASH_COMPLETION), 'bash-completion is not installed (tools/deps.sh lists it)')
class BashCompletion(RunningInstance):
    def complete(self, line, environment=None):
        '''What bash offers at the end of `line`, as the shell asks the completion function.'''
        script = f'''
source {BASH_COMPLETION}
source {os.path.join(COMPLETIONS, 'lumerest.bash')}
COMP_LINE=$1
COMP_POINT=${{#COMP_LINE}}
read -ra COMP_WORDS <<<"$COMP_LINE"
[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')
COMP_CWORD=$(( ${{#COMP_WORDS[@]}} - 1 ))
_lumerest lumerest "${{COMP_WORDS[COMP_CWORD]}}" "${{COMP_WORDS[COMP_CWORD-1]}}"
printf '%s\\n' "${{COMPREPLY[@]}}"
'''
        result = subprocess.run(['bash', '--norc', '--noprofile', '-c', script, 'bash', line], capture_output=True,
                                text=True, timeout=30, env=environment or self.environment)
        self.assertEqual(result.returncode, 0, result.stderr)
        return [word for word in result.stdout.split('\n') if word]

    def test_commands_options_and_arguments(self):
        cases = [
            ('lumerest t', ['toggle']),
            ('lumerest ', ['blackout', 'restore', 'toggle', 'keep-awake', 'status']),
            ('lumerest re', ['restore']),
            ('lumerest --h', ['--help', '--hardware-root']),
            ('lumerest --i', ['--install-gnome-extension']),
            ('lumerest keep-awake ', ['on', 'off']),
            ('lumerest status ', ['--json']),
            ('lumerest blackout ', []),
            ('lumerest toggle 1 ', []),
        ]
        for line, offered in cases:
            with self.subTest(line):
                self.assertEqual(sorted(self.complete(line)), sorted(offered))

    def test_toggle_offers_the_running_instances_displays_quoted_for_the_shell(self):
        listed = self.listed_displays()
        self.assertIn('DELL U2720Q', listed)
        quoted = [word.replace(' ', '\\ ') for word in listed]
        self.assertEqual(sorted(self.complete('lumerest toggle ')), sorted(quoted))
        self.assertEqual(self.complete('lumerest toggle DE'), ['DELL\\ U2720Q'])

    def test_toggle_offers_nothing_when_no_instance_runs(self):
        elsewhere = dict(self.environment, DBUS_SESSION_BUS_ADDRESS=f'unix:path={self.folder}/no-bus')
        self.assertEqual(self.complete('lumerest toggle ', elsewhere), [])


@unittest.skipUnless(shutil.which('fish'), 'fish is not installed (tools/deps.sh lists it)')
class FishCompletion(RunningInstance):
    def complete(self, line):
        script = f'source {os.path.join(COMPLETIONS, "lumerest.fish")}; complete --do-complete="{line}"'
        result = subprocess.run(['fish', '--no-config', '-c', script], capture_output=True, text=True, timeout=30,
                                env=self.environment)
        self.assertEqual(result.returncode, 0, result.stderr)
        return [entry.split('\t')[0] for entry in result.stdout.splitlines() if entry]

    def test_commands_and_the_running_instances_displays(self):
        self.assertEqual(self.complete('lumerest t'), ['toggle'])
        self.assertEqual(sorted(self.complete('lumerest keep-awake ')), ['off', 'on'])
        self.assertEqual(sorted(self.complete('lumerest toggle ')), sorted(self.listed_displays()))


# zsh completes only in its line editor: an interactive zsh on a pseudo-terminal of its own
# (zpty), the keys typed into it, and a key bound to a widget that prints the line as completed.
ZSH_DRIVER = r'''
zmodload zsh/zpty
zpty z 'zsh -f -i'
zpty -w z "fpath=($1 \\$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z 'show() { print -r -- "<<$BUFFER>>"; zle send-break }; zle -N show; bindkey "^X" show'
zpty -w -n z "$2"$'\t\x18'
zpty -r -m z line '*<<lumerest*>>*' && print -r -- "${${line##*<<}%%>>*}"
zpty -d z
'''


@unittest.skipUnless(shutil.which('zsh'), 'zsh is not installed (tools/deps.sh lists it)')
class ZshCompletion(RunningInstance):
    def complete(self, typed):
        result = subprocess.run(['zsh', '-f', '-c', ZSH_DRIVER, 'zsh', COMPLETIONS, typed], capture_output=True,
                                text=True, timeout=30, env=dict(self.environment, TERM='dumb'))
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.replace('\r', '').strip('\n')

    def test_the_line_editor_completes_commands_words_and_displays(self):
        cases = [
            ('lumerest t', 'lumerest toggle '),
            ('lumerest keep-awake of', 'lumerest keep-awake off '),
            ('lumerest status ', 'lumerest status --json '),
            ('lumerest toggle DE', 'lumerest toggle DELL\\ U2720Q '),
            ('lumerest toggle Built-in\\ D', 'lumerest toggle Built-in\\ Display '),
        ]
        for typed, completed in cases:
            with self.subTest(typed):
                self.assertEqual(self.complete(typed), completed)

    def test_zsh_reads_it(self):
        result = subprocess.run(['zsh', '-n', os.path.join(COMPLETIONS, '_lumerest')], capture_output=True,
                                text=True, timeout=30)
        self.assertEqual((result.returncode, result.stderr), (0, ''))


if __name__ == '__main__':
    unittest.main()
