#!/usr/bin/python3
"""What every private test desktop shares, whatever its display server: process groups and
stopping them, the two private buses with the mock logind and ScreenSaver, waiting for
readiness, HOME and XDG_* folders of its own, the user its clients run as, and the command
line's `run` and `shell`.

A desktop (tools/virtual-desktop/vdesk.py for X11, tools/wayland-desktop/wdesk.py for sway,
and the others beside them) subclasses `TestDesktop` and adds its server in `_start_parts`.

Everything a desktop starts it stops again, by process group: on `stop()`, on leaving a `with`
block, at interpreter exit, on SIGTERM/SIGHUP, and (through PR_SET_PDEATHSIG) when the process
that started it dies.
"""

from __future__ import annotations

import argparse
import atexit
import ctypes
import json
import os
import pwd
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Optional, Sequence

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
# The mock services, shared by every desktop.
MOCKS = REPO / 'tools' / 'virtual-desktop'
COVER_NAME_PREFIX = 'Blacked-out display'
# Run as root, the clients of a desktop that cannot run as root (sway refuses) run as this user.
TEST_USER = 'lumerest-test'


class HarnessError(RuntimeError):
    pass


@dataclass(frozen=True)
class ColourStats:
    """Mean and maximum of each channel (r, g, b) over a region of the screen."""

    mean: tuple[float, float, float]
    max: tuple[int, int, int]

    def is_black(self, tolerance: int = 0) -> bool:
        return max(self.max) <= tolerance


class ScreenArea:
    """What a monitor or an output (a dataclass with x, y, width and height) offers alike."""

    @property
    def rect(self) -> tuple[int, int, int, int]:
        return (self.x, self.y, self.width, self.height)

    @property
    def centre(self) -> tuple[int, int]:
        return (self.x + self.width // 2, self.y + self.height // 2)


# ---------------------------------------------------------------------------------------------
# Waiting


def wait_until(predicate: Callable[[], object], timeout: float = 10.0, interval: float = 0.05,
               message: str = 'condition') -> object:
    """Polls `predicate` until it returns something truthy, and returns that; raises on timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise TimeoutError(f'timed out after {timeout:.1f}s waiting for {message}')
        time.sleep(interval)


class LineReader:
    """Lines from a helper's stdout pipe, each within a timeout; what arrives beyond a line is
    kept for the next (a helper that says "ready" and "covered" at once loses neither)."""

    def __init__(self, stream_or_fd, what: str):
        self.fd = stream_or_fd if isinstance(stream_or_fd, int) else stream_or_fd.fileno()
        self.what, self.pending = what, b''

    def read_line(self, timeout: float = 10.0) -> str:
        deadline = time.monotonic() + timeout
        while b'\n' not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise HarnessError(f'{self.what} did not report in {timeout:.0f}s')
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                chunk = os.read(self.fd, 4096)
                if not chunk:
                    raise HarnessError(f'{self.what} exited before reporting')
                self.pending += chunk
        line, self.pending = self.pending.split(b'\n', 1)
        return line.decode().strip()


def read_line(fd: int, timeout: float, what: str) -> str:
    """One line from a pipe fd, without blocking past `timeout`."""
    return LineReader(fd, what).read_line(timeout)


# ---------------------------------------------------------------------------------------------
# Process bookkeeping

_PR_SET_PDEATHSIG = 1
live_desktops: list['TestDesktop'] = []


def child_setup() -> None:
    # The child dies with the harness, even when the harness is killed with SIGKILL.
    try:
        ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)
    except OSError:
        pass


def stop_all() -> None:
    for desktop in list(live_desktops):
        desktop.stop()


def on_signal(signum, _frame):
    stop_all()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


_handlers_installed = False


def install_handlers() -> None:
    global _handlers_installed
    if _handlers_installed:
        return
    _handlers_installed = True
    atexit.register(stop_all)
    for signum in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(signum) in (signal.SIG_DFL, None):
            signal.signal(signum, on_signal)


def stop_process(proc: subprocess.Popen, timeout: float = 5.0) -> Optional[int]:
    """SIGTERM to the process group of `proc`, then SIGKILL; returns its exit status."""
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            pass
    # Whatever is left of the group (the process itself, or its children) goes now.
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        return None


# ---------------------------------------------------------------------------------------------
# The user a desktop's clients run as


@dataclass(frozen=True)
class DesktopUser:
    """Who a desktop's clients run as: the current user, or (run as root, for a server that
    refuses root) the test user, reached through setpriv."""

    name: str
    uid: int
    gid: int
    home: str

    @property
    def switches(self) -> bool:
        return self.uid != os.geteuid()

    def argv(self, argv: Sequence[str], env: dict[str, str]) -> list[str]:
        """`argv` run as this user with exactly `env`. The parent-death signal is set again after
        a change of user, which clears it."""
        prefix = ['setpriv', f'--reuid={self.uid}', f'--regid={self.gid}', '--init-groups', '--pdeathsig',
                  'TERM'] if self.switches else []
        return [*prefix, 'env', '-i', *(f'{k}={v}' for k, v in env.items()), *argv]

    def can_reach(self, path: Path, execute: bool = False) -> bool:
        """Whether this user can read `path` (and run it, with `execute`): every folder above it
        searchable, by the owner, group or other bits that apply to the user."""
        if not self.switches:
            return os.access(path, os.R_OK | (os.X_OK if execute else 0))
        try:
            groups = set(os.getgrouplist(self.name, self.gid))
        except OSError:
            groups = {self.gid}

        def allowed(info: os.stat_result, bits: int) -> bool:
            if info.st_uid == self.uid:
                return (info.st_mode >> 6) & bits == bits
            if info.st_gid in groups:
                return (info.st_mode >> 3) & bits == bits
            return info.st_mode & bits == bits
        path = Path(os.path.abspath(path))
        try:
            for folder in reversed(path.parents):
                if not allowed(os.stat(folder), 1):
                    return False
            return allowed(os.stat(path), 4 | (1 if execute else 0))
        except OSError:
            return False


def ensure_user(name: str = TEST_USER) -> pwd.struct_passwd:
    """A user account, created (a system user with a home) when missing, which needs root."""
    try:
        return pwd.getpwnam(name)
    except KeyError:
        pass
    if os.geteuid() != 0:
        raise HarnessError(f'user {name} does not exist and only root can create it: run  sudo useradd -r -m {name}')
    result = subprocess.run(['useradd', '-r', '-m', name], capture_output=True, text=True)
    try:
        return pwd.getpwnam(name)  # also when a suite running beside this one created it first
    except KeyError:
        raise HarnessError(f'useradd -r -m {name} failed: {result.stderr.strip()}') from None


def desktop_user(name: str = TEST_USER, root_allowed: bool = True) -> DesktopUser:
    """Who a desktop's clients run as: the current user unless that is root and the server
    refuses root (`root_allowed` false), and then the user `name`, created when missing."""
    if os.geteuid() != 0 or root_allowed:
        account = pwd.getpwuid(os.geteuid())
    else:
        account = ensure_user(name)
    return DesktopUser(account.pw_name, account.pw_uid, account.pw_gid, account.pw_dir)


_staged: dict[tuple[str, int], Path] = {}
_staging: Optional[Path] = None


def reachable(path: str | os.PathLike, user: DesktopUser) -> Path:
    """`path` if `user` can read and run it there, else a copy of it in a folder of this run that
    every user can enter (a clone in a private folder is out of the test user's reach). The copy
    is made once per file and version, and goes at interpreter exit."""
    global _staging
    path = Path(os.path.abspath(path))
    if user.can_reach(path, execute=os.access(path, os.X_OK)):
        return path
    key = (str(path), path.stat().st_mtime_ns)
    if key not in _staged:
        if _staging is None:
            _staging = Path(tempfile.mkdtemp(prefix='lumerest-reach-'))
            os.chmod(_staging, 0o755)
            atexit.register(shutil.rmtree, _staging, True)
        folder = Path(tempfile.mkdtemp(dir=_staging))
        os.chmod(folder, 0o755)
        copy = folder / path.name
        shutil.copy2(path, copy)
        os.chmod(copy, stat.S_IMODE(copy.stat().st_mode) | 0o444)
        _staged[key] = copy
    return _staged[key]


def reachable_sanitizer_options(value: str, user: DesktopUser) -> str:
    """A sanitizer options value (`a=1:suppressions=PATH`) whose suppressions file `user` can
    read: a sanitizer that cannot read it stops the program at once."""
    parts = []
    for part in value.split(':'):
        key, sep, path = part.partition('=')
        if key == 'suppressions' and sep and os.path.isfile(path):
            part = f'{key}={reachable(path, user)}'
        parts.append(part)
    return ':'.join(parts)


# ---------------------------------------------------------------------------------------------
# Folders and environment

# Passed through from the caller's environment; everything else is built from scratch.
PASS_THROUGH = ('PATH', 'LANG', 'LC_ALL', 'TERM', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS',
                'TSAN_OPTIONS', 'QT_LOGGING_RULES')
SANITIZER_OPTIONS = ('ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS', 'TSAN_OPTIONS')
USER_FOLDERS = ('home', 'config', 'data', 'cache', 'state', 'runtime')


def private_session_env(root: Path, session: str, desktop: str, qt_platform: str) -> dict[str, str]:
    """A test desktop's home and XDG folders under `root`, and the names of its session, for
    every process it starts."""
    return {
        'HOME': str(root / 'home'),
        'XDG_CONFIG_HOME': str(root / 'config'),
        'XDG_DATA_HOME': str(root / 'data'),
        'XDG_CACHE_HOME': str(root / 'cache'),
        'XDG_STATE_HOME': str(root / 'state'),
        'XDG_RUNTIME_DIR': str(root / 'runtime'),
        'XDG_SESSION_TYPE': session,
        'XDG_SESSION_ID': 'c1',
        'XDG_CURRENT_DESKTOP': desktop,
        'QT_QPA_PLATFORM': qt_platform,
        'NO_AT_BRIDGE': '1',
    }


DBUS_CONFIG = '''<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{kind}</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
'''


# ---------------------------------------------------------------------------------------------
# The desktop


class TestDesktop:
    """A private desktop's shared part: folders, buses, mocks and tracked processes. A subclass
    starts its display server and the rest in `_start_parts()`. Use as a context manager."""

    # The prefix of the temporary folder, and what the session's variables name.
    folder_prefix = 'lumerest-desktop-'
    session_type, desktop_name, qt_platform = 'x11', 'test', 'xcb'

    def __init__(self, *, logind: bool = True, screensaver: bool = True, workdir: Optional[str] = None,
                 keep_workdir: bool = False, background: str = '#2e5a88'):
        self.options: dict[str, object] = dict(logind=logind, screensaver=screensaver)
        # A wallpaper that is not black, so a black screen region means something covers it.
        self.background = background
        self._given_workdir = workdir
        self.keep_workdir = keep_workdir
        self.root: Optional[Path] = None
        self.env: dict[str, str] = {}
        self.processes: list[tuple[str, subprocess.Popen]] = []
        self._system_bus = None
        self._session_bus = None
        self.started = False
        # Who the clients run as: the harness's own user unless a subclass says otherwise.
        self.user = desktop_user()

    # -- lifecycle -----------------------------------------------------------------------------

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *_exc) -> None:
        self.stop()

    def start(self):
        if self.started:
            return self
        install_handlers()
        live_desktops.append(self)
        self.started = True
        try:
            self._start_parts()
        except BaseException:
            self.stop()
            raise
        return self

    def _start_parts(self) -> None:
        """Folders, buses and mocks; a subclass adds its server around them."""
        self._make_folders()
        self._start_buses()
        self._start_mocks()

    def _start_mocks(self) -> None:
        if self.options['logind']:
            self._start_logind()
        if self.options['screensaver']:
            self._start_screensaver()

    def stop(self) -> None:
        """Stops everything started, newest first; safe to call more than once."""
        for bus in (self._system_bus, self._session_bus):
            if bus is not None:
                try:
                    bus.close()
                except Exception:  # pylint: disable=broad-except
                    pass
        self._system_bus = self._session_bus = None
        while self.processes:
            _name, proc = self.processes.pop()
            self.stop_process(proc)
            for stream in (proc.stdin, proc.stdout, proc.stderr):
                if stream is not None:
                    stream.close()
        if self in live_desktops:
            live_desktops.remove(self)
        if self.root is not None and not self.keep_workdir and self._given_workdir is None:
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None
        self.started = False

    @staticmethod
    def stop_process(proc: subprocess.Popen, timeout: float = 5.0) -> Optional[int]:
        """SIGTERM to the process group of `proc`, then SIGKILL; returns its exit status."""
        return stop_process(proc, timeout)

    def spawn(self, argv: Sequence[str], *, name: Optional[str] = None, env: Optional[dict] = None,
              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
              pass_fds: Sequence[int] = (), cwd: Optional[str] = None) -> subprocess.Popen:
        """Starts a process on this desktop (in its own process group) and tracks it for `stop()`."""
        full_env = dict(self.env)
        if env:
            full_env.update(env)
        argv = list(argv)
        if '/' in argv[0] and not os.path.isabs(argv[0]):
            argv[0] = os.path.abspath(argv[0])  # the process starts in the desktop's folder, not ours
        proc = subprocess.Popen(argv, env=full_env, stdout=stdout, stderr=stderr, stdin=stdin,
                                pass_fds=tuple(pass_fds), cwd=cwd or str(self.root),
                                start_new_session=True, preexec_fn=child_setup)
        self.processes.append((name or Path(argv[0]).name, proc))
        return proc

    def forget(self, proc: subprocess.Popen) -> None:
        """Stops tracking a process that the caller has ended itself."""
        self.processes = [(n, p) for n, p in self.processes if p is not proc]

    def log_path(self, name: str) -> Path:
        assert self.root is not None
        return self.root / 'logs' / name

    def reachable(self, path: str | os.PathLike) -> Path:
        """`path`, or a copy of it the desktop's user can read and run (see `reachable`)."""
        return reachable(path, self.user)

    # -- folders -------------------------------------------------------------------------------

    def _make_folders(self) -> None:
        """The desktop's folder: HOME and XDG_* (the runtime folder 0700), owned by the desktop's
        user, and `logs/` and `etc/`, the harness's. Sets `env` from scratch."""
        if self._given_workdir:
            self.root = Path(self._given_workdir)
            self.root.mkdir(parents=True, exist_ok=True)
        else:
            self.root = Path(tempfile.mkdtemp(prefix=self.folder_prefix))
        if self.user.switches:
            # The user reaches the bus sockets and configuration in here; its own folders are its.
            os.chmod(self.root, 0o755)
        for sub in ('logs', 'etc'):
            (self.root / sub).mkdir(exist_ok=True)
        for sub in (*USER_FOLDERS, *self._extra_user_folders()):
            path = self.root / sub
            path.mkdir(exist_ok=True)
            if self.user.switches:
                os.chown(path, self.user.uid, self.user.gid)
        os.chmod(self.root / 'runtime', 0o700)
        self.env = self._base_env()
        self.env.update(private_session_env(self.root, self.session_type, self.desktop_name, self.qt_platform))

    def _extra_user_folders(self) -> Sequence[str]:
        return ()

    def _base_env(self) -> dict[str, str]:
        env = {k: os.environ[k] for k in PASS_THROUGH if k in os.environ}
        env.setdefault('PATH', '/usr/local/bin:/usr/bin:/bin')
        env.setdefault('LANG', 'C.UTF-8')
        return env

    # -- buses and mocks -----------------------------------------------------------------------

    def _start_buses(self) -> None:
        assert self.root is not None
        for kind in ('system', 'session'):
            socket = self.root / f'{kind}_bus_socket'
            conf = self.root / 'etc' / f'{kind}-bus.conf'
            conf.write_text(DBUS_CONFIG.format(kind='session', socket=socket))
            with open(self.log_path(f'{kind}-bus.log'), 'wb') as log:
                proc = self.spawn(['dbus-daemon', f'--config-file={conf}', '--nofork', '--nopidfile',
                                   '--print-address=1'], name=f'{kind}-bus', stdout=subprocess.PIPE, stderr=log)
            address = read_line(proc.stdout.fileno(), 15, f'the {kind} bus')
            proc.stdout.close()
            key = 'DBUS_SYSTEM_BUS_ADDRESS' if kind == 'system' else 'DBUS_SESSION_BUS_ADDRESS'
            self.env[key] = address

    def bus(self, which: str):
        """A dbus-python connection ('system' or 'session') of the harness, without a main loop."""
        import dbus
        attr = '_system_bus' if which == 'system' else '_session_bus'
        if getattr(self, attr) is None:
            key = 'DBUS_SYSTEM_BUS_ADDRESS' if which == 'system' else 'DBUS_SESSION_BUS_ADDRESS'
            setattr(self, attr, dbus.bus.BusConnection(self.env[key]))
        return getattr(self, attr)

    def bus_pid(self, which: str, unique_name: str) -> Optional[int]:
        """The PID behind a bus connection, or None once it has gone."""
        import dbus
        try:
            return int(self.bus(which).call_blocking('org.freedesktop.DBus', '/org/freedesktop/DBus',
                                                     'org.freedesktop.DBus', 'GetConnectionUnixProcessID',
                                                     's', (unique_name,)))
        except dbus.exceptions.DBusException:
            return None

    def _wait_for_name(self, bus: str, name: str, proc: subprocess.Popen, timeout: float = 20,
                       probe: Optional[Callable[[], object]] = None) -> None:
        import dbus

        def ready():
            if proc.poll() is not None:
                raise HarnessError(f'{name} exited with {proc.returncode}; see {self.log_path("")}')
            if not self.bus(bus).name_has_owner(name):
                return False
            if probe is None:
                return True
            try:
                probe()  # the name may be owned before the service is set up
                return True
            except dbus.exceptions.DBusException:
                return False
        wait_until(ready, timeout, message=f'{name} on the {bus} bus')

    def _start_logind(self) -> None:
        params = json.dumps({'cover_name_prefix': COVER_NAME_PREFIX})
        with open(self.log_path('logind.log'), 'wb') as log:
            proc = self.spawn(['/usr/bin/python3', '-m', 'dbusmock', '--system', '--template',
                               str(MOCKS / 'mock_logind.py'), '--parameters', params,
                               '-l', str(self.log_path('logind-calls.log'))],
                              name='logind', stdout=log, stderr=log)
        self._wait_for_name('system', 'org.freedesktop.login1', proc, probe=self.logind_events)

    def _start_screensaver(self) -> None:
        with open(self.log_path('screensaver.log'), 'wb') as log:
            proc = self.spawn(['/usr/bin/python3', str(MOCKS / 'mock_screensaver.py')], name='screensaver',
                              stdout=log, stderr=log)
        self._wait_for_name('session', 'org.freedesktop.ScreenSaver', proc, probe=self.screensaver_inhibitions)

    def restart_screensaver(self) -> None:
        """Stops the mock ScreenSaver, waits until its name is gone, and starts a fresh one (with no
        inhibitions), as when the desktop's screen saver crashes and comes back."""
        for name, proc in list(self.processes):
            if name == 'screensaver':
                self.stop_process(proc)
                self.forget(proc)
        wait_until(lambda: not self.bus('session').name_has_owner('org.freedesktop.ScreenSaver'), 10,
                   message='the old ScreenSaver to leave the bus')
        self._start_screensaver()

    def _logind(self):
        return self.bus('system').get_object('org.freedesktop.login1', '/org/freedesktop/login1')

    def _logind_session(self):
        return self.bus('system').get_object('org.freedesktop.login1', '/org/freedesktop/login1/session/c1')

    def logind_inhibitors(self) -> list[dict]:
        """What the mock logind holds now: what, who, why, mode, uid, pid."""
        reply = self._logind().ListInhibitors(dbus_interface='org.freedesktop.login1.Manager')
        return [dict(what=str(w), who=str(o), why=str(y), mode=str(m), uid=int(u), pid=int(p))
                for w, o, y, m, u, p in reply]

    def logind_events(self) -> list[dict]:
        """Every inhibitor taken and released, in order; releases carry 'covers' (see the mock)."""
        return json.loads(str(self._logind().EventsJson(dbus_interface='org.freedesktop.DBus.Mock')))

    def emit_prepare_for_sleep(self, start: bool) -> None:
        self._logind().EmitPrepareForSleep(start, dbus_interface='org.freedesktop.DBus.Mock')

    def lock_session(self) -> None:
        """The session's Lock signal, as `loginctl lock-session` makes logind send."""
        self._logind().EmitLock(dbus_interface='org.freedesktop.DBus.Mock')

    def set_locked_hint(self, locked: bool) -> None:
        self._logind().SetLockedHint(locked, dbus_interface='org.freedesktop.DBus.Mock')

    def set_session_active(self, active: bool) -> None:
        """The session's Active property (with PropertiesChanged): false as when another user switches in."""
        self._logind().SetSessionActive(active, dbus_interface='org.freedesktop.DBus.Mock')

    def _screensaver(self):
        return self.bus('session').get_object('org.freedesktop.ScreenSaver', '/org/freedesktop/ScreenSaver')

    def screensaver_inhibitions(self) -> list[dict]:
        reply = self._screensaver().ListInhibitions(dbus_interface='org.lumerest.test.ScreenSaverMock')
        return [dict(cookie=int(c), application=str(a), reason=str(r), sender=str(s), pid=self.bus_pid('session', s))
                for c, a, r, s in reply]

    def screensaver_events(self) -> list[dict]:
        return json.loads(str(self._screensaver().EventsJson(dbus_interface='org.lumerest.test.ScreenSaverMock')))

    def emit_screensaver_active(self, active: bool) -> None:
        self._screensaver().EmitActiveChanged(active, dbus_interface='org.lumerest.test.ScreenSaverMock')

    # -- description ---------------------------------------------------------------------------

    describe_keys: tuple[str, ...] = ('DBUS_SESSION_BUS_ADDRESS', 'DBUS_SYSTEM_BUS_ADDRESS', 'HOME',
                                      'XDG_CONFIG_HOME', 'XDG_RUNTIME_DIR')

    def describe(self) -> str:
        return '\n'.join(f"export {k}='{self.env[k]}'" for k in self.describe_keys if k in self.env)


# ---------------------------------------------------------------------------------------------
# Command line


def parse_command_line(argv: Sequence[str], prog: str, description: str, flags: dict[str, str],
                       add_options: Callable[[argparse.ArgumentParser], None], cmd_help: str = '-- CMD ARGS'):
    """`run [options] -- CMD ARGS` and `shell [options]`: a desktop's own on/off `flags` (each
    with its help) and other options, and the `--workdir` every desktop has."""
    parser = argparse.ArgumentParser(prog=prog, description=description)
    sub = parser.add_subparsers(dest='command', required=True)
    for name in ('run', 'shell'):
        p = sub.add_parser(name)
        add_options(p)
        for flag, text in flags.items():
            p.add_argument(flag, action='store_true', help=text)
        p.add_argument('--workdir', help='keep HOME, XDG folders and logs here')
        if name == 'run':
            p.add_argument('cmd', nargs=argparse.REMAINDER, help=cmd_help)
    return parser.parse_args(argv)


def serve(desktop, args: argparse.Namespace, prog: str, what: str) -> int:
    """The command line's `shell` or `run` on `desktop`, which is stopped whatever happens."""
    signal.signal(signal.SIGINT, on_signal)
    with desktop:
        if args.command == 'shell':
            print(desktop.describe(), flush=True)
            print(f'# {what} running; Ctrl+C stops it', flush=True)
            signal.pause()
            return 0
        cmd = args.cmd[1:] if args.cmd and args.cmd[0] == '--' else args.cmd
        if not cmd:
            print(f'{prog} run: no command given', file=sys.stderr)
            return 2
        proc = desktop.spawn(cmd, name='command', stdout=None, stderr=None, stdin=None, cwd=os.getcwd())
        code = proc.wait()
        desktop.forget(proc)
        return code

