"""Shared pieces of the end-to-end tests: the program under test on a fresh virtual desktop."""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from typing import Optional, Sequence

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / 'tools' / 'virtual-desktop'))
import vdesk  # noqa: E402  pylint: disable=wrong-import-position

PROGRAM = Path(os.environ.get('LUMEREST_PROGRAM') or REPO / 'build' / 'dev' / 'program' / 'lumerest')

BLACKOUT_KEY = 'ctrl+alt+super+b'
RESTORE_KEY = 'super+Escape'
BACKUP_RESTORE_KEY = 'ctrl+alt+super+n'

# Program start-up under the sanitizers takes a few seconds; everything else is quick.
TIMEOUT = float(os.environ.get('LUMEREST_E2E_TIMEOUT', '20'))

# The simulated hardware root tools/make-hardware-root builds: its panel's raw level and its Dell
# monitor's brightness by default, and the settings keys the program saves them under.
MAKE_ROOT = REPO / 'tools' / 'make-hardware-root'
PANEL_LEVEL = '11636'
DELL_LEVEL = 70
BUILT_IN_KEY = 'Lumerest.originalBuiltInBrightness'
EXTERNAL_KEY = 'Lumerest.externalBrightness'


def require_program() -> None:
    if not PROGRAM.is_file() or not os.access(PROGRAM, os.X_OK):
        raise unittest.SkipTest(f'the lumerest program was not built ({PROGRAM} does not exist); '
                                'build the "lumerest" target to run this test')


def why_no_hardware_root(program: str) -> str:
    """Why `program` cannot run over a simulated hardware root, or '' when it can."""
    if not program or not os.access(program, os.X_OK):
        return 'the lumerest program has not been built'
    shown = subprocess.run([program, '--help'], capture_output=True, text=True, timeout=20, check=False)
    if '--hardware-root' not in shown.stdout:
        return 'this lumerest has no --hardware-root option'
    return ''


_failures: Optional[Path] = None


def failures_folder() -> Path:
    """Where a failure's screenshot and logs go: $LUMEREST_E2E_ARTIFACTS (ctest sets the build's
    tests/e2e/failures/), else a folder made for this run, never a fixed shared one."""
    global _failures
    if _failures is None:
        given = os.environ.get('LUMEREST_E2E_ARTIFACTS')
        _failures = Path(given) if given else Path(tempfile.mkdtemp(prefix='lumerest-e2e-failures-'))
    return _failures


class Lumerest:
    """One run of the program on a desktop, its stderr kept in the desktop's log folder."""

    _runs = 0

    def __init__(self, desktop: vdesk.VirtualDesktop, args: Sequence[str] = ()):
        Lumerest._runs += 1
        self.desktop = desktop
        self.stderr_path = desktop.log_path(f'lumerest-{Lumerest._runs}.stderr')
        with open(self.stderr_path, 'wb') as err, open(desktop.log_path(f'lumerest-{Lumerest._runs}.stdout'), 'wb') as out:
            self.proc = desktop.spawn([str(PROGRAM), *args], name='lumerest', stdout=out, stderr=err)

    @property
    def pid(self) -> int:
        return self.proc.pid

    def output(self) -> str:
        return self.stderr_path.read_text(errors='replace')

    def messages(self) -> list[str]:
        return [line for line in self.output().splitlines() if line.strip()]

    def running(self) -> bool:
        return self.proc.poll() is None

    def signal(self, signum: int) -> None:
        os.kill(self.proc.pid, signum)

    def wait(self, timeout: float = TIMEOUT) -> Optional[int]:
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None


class LumerestTestCase(unittest.TestCase):
    """A fresh virtual desktop per test; `start()` runs the program on it."""

    monitors: Sequence[vdesk.Monitor] = vdesk.DEFAULT_MONITORS
    # The desktop's window manager (see vdesk.WINDOW_MANAGERS) and whether it has a tray host.
    wm: str = 'openbox'
    tray: bool = False

    def setUp(self) -> None:
        require_program()
        self.desktop = vdesk.VirtualDesktop(self.monitors, wm=self.wm, tray=self.tray).start()
        self.addCleanup(self.desktop.stop)
        self.apps: list[Lumerest] = []

    # -- the program -----------------------------------------------------------------------

    def start(self, *args: str) -> Lumerest:
        app = Lumerest(self.desktop, args)
        self.apps.append(app)
        return app

    def control(self, *command: str) -> str:
        """Runs a command against the running instance (`lumerest keep-awake on`, ...) until it is
        accepted: the instance may still be starting. Returns what it printed."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            result = subprocess.run([str(PROGRAM), *command], env=self.desktop.env, capture_output=True,
                                    text=True, timeout=TIMEOUT)
            if result.returncode == 0:
                return result.stdout
            if result.returncode != 1 or time.monotonic() > deadline:
                self.fail(f'lumerest {" ".join(command)} exited with {result.returncode}: '
                          f'{result.stderr}\n{self.context()}\n{self.evidence()}')
            time.sleep(0.3)

    def evidence(self) -> str:
        """Keeps a screenshot and every log of the desktop for a failure; says where."""
        folder = failures_folder() / self.id()
        try:
            shutil.rmtree(folder, ignore_errors=True)
            shutil.copytree(self.desktop.log_path(''), folder / 'logs')
            self.desktop.screenshot(folder / 'screen.png')
            return f'--- screenshot and logs kept in {folder}'
        except (OSError, subprocess.CalledProcessError) as error:
            return f'--- could not keep the evidence in {folder}: {error}'

    def context(self) -> str:
        """The programs' stderr, for failure messages."""
        parts = []
        for app in self.apps:
            status = 'running' if app.running() else f'exited with {app.proc.returncode}'
            tail = '\n'.join(app.output().splitlines()[-25:])
            parts.append(f'--- lumerest pid {app.pid} ({status}), stderr:\n{tail}')
        return '\n'.join(parts)

    def wait_for(self, predicate, message: str, timeout: float = TIMEOUT):
        try:
            return vdesk.wait_until(predicate, timeout, message=message)
        except TimeoutError as error:
            self.fail(f'{error}\n{self.context()}\n{self.evidence()}')

    def wait_for_message(self, app: Lumerest, text: str, timeout: float = TIMEOUT) -> None:
        self.wait_for(lambda: text in [line.strip() for line in app.messages()], f'the message "{text}"', timeout)

    # -- what is on screen -----------------------------------------------------------------

    def covers(self) -> list[vdesk.WindowInfo]:
        return self.desktop.covers()

    def fully_covered(self) -> bool:
        d = self.desktop
        rects = sorted(c.rect for c in self.covers())
        return rects == sorted(m.rect for m in d.monitors) and d.all_black()

    def uncovered(self) -> bool:
        d = self.desktop
        return not self.covers() and not any(d.monitor_stats(m.name).is_black(tolerance=8) for m in d.monitors)

    def black_out(self, app: Lumerest) -> None:
        """Presses the blackout key until every monitor is covered (the program may still be starting)."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            self.assertTrue(app.running(), f'lumerest ended\n{self.context()}')
            self.desktop.key(BLACKOUT_KEY)
            try:
                vdesk.wait_until(self.fully_covered, 1.5, message='covers')
                return
            except TimeoutError:
                if time.monotonic() > deadline:
                    self.fail(f'{BLACKOUT_KEY} did not cover every monitor: covers {self.covers()}\n'
                              f'{self.context()}\n{self.evidence()}')

    def restore(self, key: str = RESTORE_KEY) -> None:
        self.desktop.key(key)
        self.wait_for(self.uncovered, f'{key} to bring every monitor back')

    def assert_covers_on_top(self) -> None:
        for monitor in self.desktop.monitors:
            x, y = monitor.centre
            top = self.desktop.windows_at(x, y)[0]
            self.assertTrue(top.name.startswith(vdesk.COVER_NAME_PREFIX),
                            f'{top} is above the cover of {monitor.name}')

    # -- keep-awake ------------------------------------------------------------------------

    def idle_inhibitors(self, app: Lumerest) -> list[dict]:
        return [i for i in self.desktop.logind_inhibitors()
                if i['pid'] == app.pid and 'idle' in i['what'].split(':') and i['mode'] == 'block']

    def screensaver_inhibitions(self, app: Lumerest) -> list[dict]:
        return [i for i in self.desktop.screensaver_inhibitions() if i['pid'] == app.pid]

    def keeps_awake(self, app: Lumerest) -> bool:
        return bool(self.idle_inhibitors(app)) and bool(self.screensaver_inhibitions(app))

    def holds_nothing(self) -> bool:
        """No inhibitor of Lumerest's anywhere (whatever process took it)."""
        d = self.desktop
        return (not [i for i in d.logind_inhibitors() if i['who'] == 'Lumerest'] and
                not [i for i in d.screensaver_inhibitions() if i['pid'] is None or
                     any(i['pid'] == app.pid for app in self.apps)])

    def assert_keeps_awake(self, app: Lumerest) -> None:
        inhibitors = self.idle_inhibitors(app)
        self.assertTrue(inhibitors, f'no idle block inhibitor of lumerest: {self.desktop.logind_inhibitors()}')
        self.assertEqual({i['who'] for i in inhibitors}, {'Lumerest'})
        self.assertTrue(self.screensaver_inhibitions(app),
                        f'no ScreenSaver inhibition of lumerest: {self.desktop.screensaver_inhibitions()}')

    def settings_path(self) -> Path:
        return Path(self.desktop.env['XDG_CONFIG_HOME']) / 'lumerest' / 'defaults.json'


def stop_quietly(app: Lumerest) -> None:
    if app.running():
        app.signal(signal.SIGTERM)
        app.wait(10)
