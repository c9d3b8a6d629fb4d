#!/usr/bin/python3
"""A private headless GNOME Shell desktop for end-to-end tests and demos.

One `GnomeDesktop` is `gnome-shell --headless --wayland` with virtual monitors (Xwayland on the
first free display), `gnome-session --builtin` for org.gnome.SessionManager, a private system bus
with the mock logind (and, for the screen shield, a stand-in for org.gnome.DisplayManager) and a
private session bus. The shell and every client run as an unprivileged user through setpriv, with
HOME and XDG_* folders in a temporary directory, exactly as the sway desktop of
tools/wayland-desktop (whose bookkeeping this reuses); settings go through GSettings' keyfile
backend, so no dconf service is needed. Lumerest's shell extension, built by data/gnome-shell-
extension/build.py, is installed for the user and enabled before the shell starts (unless
`extension=False`).

Input comes from org.gnome.Mutter.RemoteDesktop (a session of the harness's own), screenshots
from org.gnome.Shell.Screenshot, which the shell allows to the owner of org.gnome.Screenshot.

As a command:
    gdesk.py run [--no-extension] -- CMD ARGS
    gdesk.py shell [--no-extension]     start, print the environment, wait for Ctrl+C
"""

from __future__ import annotations

import argparse
import os
import shlex
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Optional, Sequence

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path.insert(0, str(REPO / 'tools' / 'wayland-desktop'))
sys.path.insert(0, str(REPO / 'tools' / 'virtual-desktop'))
import vdesk  # noqa: E402  pylint: disable=wrong-import-position
import wdesk  # noqa: E402  pylint: disable=wrong-import-position
from vdesk import HarnessError, wait_until  # noqa: E402,F401  pylint: disable=wrong-import-position
from wdesk import Image, evdev_code  # noqa: E402,F401  pylint: disable=wrong-import-position
from testdesk import ScreenArea  # noqa: E402  pylint: disable=wrong-import-position

UUID = 'lumerest@lumerest.org'
SHELL = 'org.gnome.Shell'
SHELL_PATH = '/org/gnome/Shell'
EXTENSIONS_IFACE = 'org.gnome.Shell.Extensions'
OUR_NAME = 'org.lumerest.Shell'
REMOTE = 'org.gnome.Mutter.RemoteDesktop'
REMOTE_PATH = '/org/gnome/Mutter/RemoteDesktop'
MOCK_IFACE = 'org.freedesktop.DBus.Mock'
# The shell's lock screen, with the org.gnome.ScreenSaver interface.
SCREEN_SHIELD = 'org.gnome.Shell.ScreenShield'
# Extension states as org.gnome.Shell.Extensions reports them.
ENABLED, ERROR, OUT_OF_DATE, DISABLED = 1, 3, 4, 2


@dataclass(frozen=True)
class Monitor(ScreenArea):
    name: str
    x: int
    y: int
    width: int
    height: int


def extension_form(shell_version: str) -> str:
    """'legacy' for GNOME Shell 43 and 44, 'module' for 45 and later."""
    major = int(shell_version.split('.')[0])
    return 'legacy' if major < 45 else 'module'


def build_extension(out: Path) -> Path:
    """Both forms of the extension written into `out`; returns `out`."""
    subprocess.run(['/usr/bin/python3', str(REPO / 'data' / 'gnome-shell-extension' / 'build.py'), str(out)],
                   check=True)
    return out


def shell_version() -> str:
    text = subprocess.run(['gnome-shell', '--version'], capture_output=True, text=True, check=True).stdout
    return text.split()[-1]


_SESSION_FILE = '[GNOME Session]\nName=Lumerest test session\nRequiredComponents=\n'

_DISPLAY_MANAGER_MOCK = '''
import dbus
BUS_NAME = 'org.gnome.DisplayManager'
MAIN_OBJ = '/org/gnome/DisplayManager/Manager'
MAIN_IFACE = 'org.gnome.DisplayManager.Manager'
SYSTEM_BUS = True

def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {'Version': dbus.String('43.0')})
'''


class GnomeDesktop(wdesk.WaylandDesktop):
    """A private headless GNOME Shell with two virtual monitors. Use as a context manager."""

    def __init__(self, monitors: Sequence[tuple[int, int]] = ((1280, 720), (1280, 720)), *,
                 extension: bool = True, extension_dir: Optional[Path] = None, screen_shield: bool = True,
                 extra_extensions: Sequence[Path] = (),
                 workdir: Optional[str] = None, keep_workdir: bool = False, user: str = wdesk.USER):
        super().__init__(workdir=workdir, keep_workdir=keep_workdir, user=user, screensaver=False)
        self.monitor_sizes = list(monitors)
        self.options.update(extension=extension, screen_shield=screen_shield)
        self.extension_dir = extension_dir
        # Folders of other extensions (named by their uuid) installed and enabled beside ours.
        self.extra_extensions = [Path(p) for p in extra_extensions]
        self.shell: Optional[subprocess.Popen] = None
        self.monitors: list[Monitor] = []
        self._remote = None

    # -- what the sway desktop did differently ---------------------------------------------------

    def _start_sway(self) -> None:
        assert self.root is not None
        if self.options['screen_shield']:
            self._start_display_manager()
        self._write_settings()
        if self.options['extension']:
            self.install_extension()
        for folder in self.extra_extensions:
            self._copy_extension(folder, folder.name)
        self.env.update({'XDG_CURRENT_DESKTOP': 'GNOME', 'XDG_SESSION_DESKTOP': 'gnome',
                         'GSETTINGS_BACKEND': 'keyfile', 'GNOME_SHELL_SESSION_MODE': 'user',
                         'LIBGL_ALWAYS_SOFTWARE': '1', 'XDG_DATA_DIRS': f'{self.root / "shared"}:/usr/share'})
        sessions = self.root / 'shared' / 'gnome-session' / 'sessions'
        sessions.mkdir(parents=True, exist_ok=True)
        (sessions / 'lumerest-test.session').write_text(_SESSION_FILE)
        os.chown(self.root / 'shared' / 'gnome-session', self.uid, self.gid)
        with open(self.log_path('gnome-session.log'), 'wb') as log:
            session = self.spawn(['gnome-session', '--builtin', '--session=lumerest-test',
                                  '--disable-acceleration-check'], name='gnome-session', stdout=log, stderr=log)
        self._wait_for_name('session', 'org.gnome.SessionManager', session)
        runtime = self.root / 'runtime'
        display = f'wayland-gdesk-{os.getpid()}'
        argv = ['gnome-shell', '--headless', '--wayland', '--wayland-display', display, '--sm-disable']
        for width, height in self.monitor_sizes:
            argv += ['--virtual-monitor', f'{width}x{height}']
        with open(self.log_path('gnome-shell.log'), 'wb') as log:
            self.shell = self.spawn(argv, name='gnome-shell', stdout=log, stderr=log)
        self._wait_for_name('session', SHELL, self.shell, timeout=60,
                            probe=lambda: self.shell_object().Get(SHELL, 'ShellVersion',
                                                                  dbus_interface='org.freedesktop.DBus.Properties'))
        self.env['WAYLAND_DISPLAY'] = display
        authority = wait_until(lambda: next(iter(runtime.glob('.mutter-Xwaylandauth.*')), None), 20, 0.05,
                               'Xwayland\'s authority file')
        self.env['XAUTHORITY'] = str(authority)
        self.env['DISPLAY'] = wait_until(self._xwayland_display, 20, 0.05, 'Xwayland\'s display')
        if self.options['extension']:
            wait_until(lambda: self.extension_state() == ENABLED or self._extension_failed(), 30, 0.05,
                       'the extension to be enabled')
            self._wait_for_name('session', OUR_NAME, self.shell)
        # GNOME shows the Overview when its start-up is complete, which it logs.
        wait_until(lambda: 'GNOME Shell started at' in self.log_path('gnome-shell.log').read_text(errors='replace'),
                   30, 0.05, 'the shell to finish starting')
        self.close_overview()

    def _create_outputs(self) -> None:
        x = 0
        self.monitors = []
        for i, (width, height) in enumerate(self.monitor_sizes):
            self.monitors.append(Monitor(f'Meta-{i}', x, 0, width, height))
            x += width
        self.outputs = []

    def stop(self) -> None:
        self._remote = None
        self.shell = None
        super().stop()

    # -- setting up ----------------------------------------------------------------------------

    def _start_display_manager(self) -> None:
        # The shell makes its screen shield only where systemd's seats folder exists and a
        # display manager of a recent version answers.
        seats = Path('/run/systemd/seats')
        if not seats.exists() and os.geteuid() == 0:
            seats.mkdir(parents=True, exist_ok=True)
        template = self.root / 'etc' / 'display_manager_mock.py'
        template.write_text(_DISPLAY_MANAGER_MOCK)
        self._as_root = True
        try:
            with open(self.log_path('display-manager.log'), 'wb') as log:
                proc = self.spawn(['/usr/bin/python3', '-m', 'dbusmock', '--system', '--template', str(template)],
                                  name='display-manager', stdout=log, stderr=log)
            self._wait_for_name('system', 'org.gnome.DisplayManager', proc)
        finally:
            self._as_root = False

    def _write_settings(self) -> None:
        folder = self.root / 'config' / 'glib-2.0' / 'settings'
        folder.mkdir(parents=True, exist_ok=True)
        uuids = ([UUID] if self.options['extension'] else []) + [p.name for p in self.extra_extensions]
        enabled = '[' + ', '.join(f"'{u}'" for u in uuids) + ']' if uuids else '@as []'
        (folder / 'keyfile').write_text('\n'.join([
            '[org/gnome/shell]',
            f'enabled-extensions={enabled}',
            "welcome-dialog-last-shown-version='999'",
            '[org/gnome/desktop/session]',
            'idle-delay=uint32 0',
            '[org/gnome/desktop/screensaver]',
            'lock-enabled=false',
            '[org/gnome/desktop/interface]',
            'enable-animations=false',
            '',
        ]))
        for path in (self.root / 'config' / 'glib-2.0', folder, folder / 'keyfile'):
            os.chown(path, self.uid, self.gid)

    def install_extension(self) -> Path:
        """The form of the extension this shell loads, copied to the user's extension folder."""
        assert self.root is not None
        source = self.extension_dir or build_extension(self.root / 'etc' / 'extension')
        return self._copy_extension(Path(source) / extension_form(shell_version()) / UUID, UUID)

    def _copy_extension(self, form: Path, uuid: str) -> Path:
        assert self.root is not None
        target = self.root / 'data' / 'gnome-shell' / 'extensions' / uuid
        target.mkdir(parents=True, exist_ok=True)
        for item in form.iterdir():
            (target / item.name).write_bytes(item.read_bytes())
        for path in (self.root / 'data' / 'gnome-shell', target.parent, target, *target.iterdir()):
            os.chown(path, self.uid, self.gid)
        return target

    def _xwayland_display(self) -> Optional[str]:
        """The display whose lock file mutter wrote with its own process id."""
        assert self.shell is not None
        for lock in Path('/tmp').glob('.X*-lock'):
            try:
                if int(lock.read_text().strip()) == self.shell.pid:
                    return ':' + lock.name[2:-5]
            except (OSError, ValueError):
                continue
        return None

    def _extension_failed(self) -> bool:
        state = self.extension_state()
        if state in (ERROR, OUT_OF_DATE):
            raise HarnessError(f'the extension did not load: {self.extension_info().get("error", "")}')
        return False

    # -- the shell -------------------------------------------------------------------------------

    def shell_object(self):
        return self.bus('session').get_object(SHELL, SHELL_PATH)

    def shell_property(self, name: str):
        import dbus
        try:
            return self.shell_object().Get(SHELL, name, dbus_interface='org.freedesktop.DBus.Properties')
        except dbus.exceptions.DBusException:
            return None

    def overview_active(self) -> bool:
        return bool(self.shell_property('OverviewActive'))

    def close_overview(self) -> None:
        def closed():
            if self.overview_active():
                self.shell_object().Set(SHELL, 'OverviewActive', False,
                                        dbus_interface='org.freedesktop.DBus.Properties')
                return False
            return True
        wait_until(closed, 20, 0.2, 'the Overview to close')

    def extensions(self):
        return self.bus('session').get_object(SHELL, SHELL_PATH)

    def extension_info(self) -> dict:
        return dict(self.extensions().GetExtensionInfo(UUID, dbus_interface=EXTENSIONS_IFACE))

    def extension_state(self) -> int:
        return int(self.extension_info().get('state', 0))

    def disable_extension(self) -> None:
        self.extensions().DisableExtension(UUID, dbus_interface=EXTENSIONS_IFACE)

    def enable_extension(self) -> None:
        self.extensions().EnableExtension(UUID, dbus_interface=EXTENSIONS_IFACE)

    def lock(self) -> None:
        """Locks through the shell's screen saver, as the user's lock key does."""
        self.bus('session').get_object(SCREEN_SHIELD, '/org/gnome/ScreenSaver').Lock(
            dbus_interface='org.gnome.ScreenSaver')
        wait_until(self.locked, 10, 0.05, 'the shell to lock')

    def locked(self) -> bool:
        return bool(self.bus('session').get_object(SCREEN_SHIELD, '/org/gnome/ScreenSaver').GetActive(
            dbus_interface='org.gnome.ScreenSaver'))

    def unlock(self) -> None:
        self.bus('session').get_object(SCREEN_SHIELD, '/org/gnome/ScreenSaver').SetActive(
            False, dbus_interface='org.gnome.ScreenSaver')
        wait_until(lambda: not self.locked(), 10, 0.05, 'the shell to unlock')

    # -- input -----------------------------------------------------------------------------------

    def _session(self):
        import dbus
        if self._remote is None:
            bus = self.bus('session')
            path = bus.get_object(REMOTE, REMOTE_PATH).CreateSession(dbus_interface=REMOTE)
            session = bus.get_object(REMOTE, path)
            session.Start(dbus_interface=REMOTE + '.Session')
            self._remote = dbus.Interface(session, REMOTE + '.Session')
        return self._remote

    def key(self, combo: str, hold: float = 0.0) -> int:
        """Presses and releases a combination such as 'ctrl+alt+super+n' (modifiers first)."""
        codes = [evdev_code(name) for name in combo.split('+')]
        session = self._session()
        for code in codes:
            session.NotifyKeyboardKeycode(code, True)
        if hold:
            time.sleep(hold)
        for code in reversed(codes):
            session.NotifyKeyboardKeycode(code, False)
        return len(codes)

    def type_text(self, text: str) -> None:
        for ch in text:
            self.key(ch)

    def move_pointer(self, x: int, y: int) -> None:
        """To (x, y) of the layout: into the top-left corner first, then by that much."""
        session = self._session()
        session.NotifyPointerMotionRelative(-100000.0, -100000.0)
        session.NotifyPointerMotionRelative(float(x), float(y))

    def click(self, x: int, y: int, button: int | str = 'left') -> None:
        codes = {'left': 0x110, 'right': 0x111, 'middle': 0x112}
        code = codes[button] if isinstance(button, str) else button
        self.move_pointer(x, y)
        session = self._session()
        session.NotifyPointerButton(code, True)
        session.NotifyPointerButton(code, False)

    # -- screenshots -----------------------------------------------------------------------------

    def screenshot(self, path: str | os.PathLike, output: Optional[str] = None) -> Path:
        import dbus
        bus = self.bus('session')
        if bus.request_name('org.gnome.Screenshot', dbus.bus.NAME_FLAG_DO_NOT_QUEUE) not in (1, 4):
            raise HarnessError('org.gnome.Screenshot is owned by someone else')
        target = self.root / 'shared' / f'shot-{time.monotonic_ns()}.png'
        os.chown(self.root / 'shared', self.uid, self.gid)
        shell = bus.get_object(SHELL, '/org/gnome/Shell/Screenshot')
        ok, written = shell.Screenshot(False, False, str(target), dbus_interface='org.gnome.Shell.Screenshot')
        if not ok:
            raise HarnessError('the shell took no screenshot')
        Path(path).write_bytes(Path(written).read_bytes())
        Path(written).unlink()
        return Path(path)

    def capture(self, output: Optional[str] = None) -> Image:
        with tempfile.TemporaryDirectory() as folder:
            image = Image.load(self.screenshot(Path(folder) / 'shot.png'))
        if output is None:
            return image
        monitor = self.monitor(output)
        return image.crop(monitor.rect) if hasattr(image, 'crop') else image

    def monitor(self, name: str) -> Monitor:
        for monitor in self.monitors:
            if monitor.name == name:
                return monitor
        raise HarnessError(f'no monitor {name}')

    def monitor_is_black(self, name: str, tolerance: int = 0) -> bool:
        image = self.capture()
        return image.is_black(self.monitor(name).rect, tolerance=tolerance)

    def all_black(self, tolerance: int = 0) -> bool:
        image = self.capture()
        return all(image.is_black(m.rect, tolerance=tolerance) for m in self.monitors)

    def describe(self) -> str:
        return '\n'.join(f'export {k}={shlex.quote(v)}' for k, v in sorted(self.env.items()))


def _parse(argv: Sequence[str]):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('mode', choices=('run', 'shell'))
    parser.add_argument('--no-extension', action='store_true')
    parser.add_argument('--keep', action='store_true', help='keep the work folder')
    parser.add_argument('command', nargs=argparse.REMAINDER)
    return parser.parse_args(argv)


def main(argv: Sequence[str]) -> int:
    options = _parse(argv)
    with GnomeDesktop(extension=not options.no_extension, keep_workdir=options.keep) as desktop:
        print(desktop.describe(), flush=True)
        if options.mode == 'shell':
            try:
                while desktop.shell is not None and desktop.shell.poll() is None:
                    time.sleep(1)
            except KeyboardInterrupt:
                pass
            return 0
        command = options.command[1:] if options.command[:1] == ['--'] else options.command
        return subprocess.run(desktop.user_argv(command), check=False).returncode


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
