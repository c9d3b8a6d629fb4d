"""A private headless KDE Plasma desktop for tests: kwin_wayland --virtual with two outputs, the
real xdg-desktop-portal and xdg-desktop-portal-kde started by D-Bus activation on a session bus
of the desktop's user, and the Wayland harness's system bus with its logind mock.

Built on tools/wayland-desktop/wdesk.py (the user, the folders, the process bookkeeping, the
system bus and mocks); only the compositor and the session bus are KDE's own here.
"""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path
from dataclasses import dataclass
from typing import Optional

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / 'wayland-desktop'))
import wdesk  # noqa: E402  pylint: disable=wrong-import-position

KWIN = '/usr/bin/kwin_wayland'
OUTPUTS = ('Virtual-0', 'Virtual-1')
# What activated services (the portals) must see of the session, as startplasma hands it over.
ACTIVATION_VARIABLES = ('WAYLAND_DISPLAY', 'XDG_CURRENT_DESKTOP', 'KDE_FULL_SESSION', 'KDE_SESSION_VERSION',
                        'XDG_RUNTIME_DIR', 'XDG_DATA_DIRS', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'HOME')


# Run as the desktop's user: writes the raw capture of one output to a file, and its size and
# format as JSON to stdout.
_SCREENSHOT_SCRIPT = '''
import json, os, sys
import dbus
kwin = dbus.SessionBus().get_object('org.kde.KWin', '/org/kde/KWin/ScreenShot2')
r, w = os.pipe()
info = kwin.CaptureScreen(sys.argv[1], dbus.Dictionary({'native-resolution': True}, signature='sv'),
                          dbus.types.UnixFd(w), dbus_interface='org.kde.KWin.ScreenShot2')
os.close(w)
with open(sys.argv[2], 'wb') as out:
    while True:
        chunk = os.read(r, 1 << 20)
        if not chunk:
            break
        out.write(chunk)
print(json.dumps({str(k): int(v) if isinstance(v, (dbus.UInt32, dbus.Int32)) else str(v) for k, v in info.items()}))
'''


BUTTONS = {'left': 272, 'right': 273, 'middle': 274}
# The test windows' backgrounds, told apart from black and from each other in screenshots.
WINDOW_COLOURS = ('2e5a88', '884422', '2e8844')


@dataclass
class Window:
    """A test window: its output, its process, and the file that collects the keys it received."""

    output: str
    proc: subprocess.Popen
    typed: Path

    def keys(self) -> list[str]:
        return self.typed.read_text().split()


def missing() -> Optional[str]:
    """Why KWin cannot run here at all, or None."""
    for tool in (KWIN, '/usr/bin/dbus-daemon', '/usr/bin/dbus-update-activation-environment', '/usr/bin/qdbus'):
        if not os.access(tool, os.X_OK):
            return f'{tool} is not installed (see tools/deps.sh)'
    for service in ('org.freedesktop.portal.Desktop', 'org.freedesktop.impl.portal.desktop.kde'):
        if not Path(f'/usr/share/dbus-1/services/{service}.service').exists():
            return f'the D-Bus service {service} is not installed (xdg-desktop-portal, xdg-desktop-portal-kde)'
    return None


class KdeDesktop(wdesk.WaylandDesktop):
    """Use as wdesk.WaylandDesktop; sway's IPC, outputs and input helpers are not there."""

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.kwin = None
        self.test_windows: list[Window] = []
        self.outputs = [wdesk.Output(name=n, width=1280, height=720, x=1280 * i, y=0) for i, n in enumerate(OUTPUTS)]

    def _start_sway(self) -> None:
        assert self.root is not None
        # The installed binary carries a file capability a container's bounding set may lack; a
        # copy has none.
        kwin = self.root / 'etc' / 'kwin_wayland'
        shutil.copy(KWIN, kwin)
        os.chmod(kwin, 0o755)
        # The user's own session bus with the standard service folders, so the portals start by
        # activation as the user, as in a real session.
        socket = self.root / 'runtime' / 'kde-session-bus'
        # xdg-desktop-portal starts the document portal, which mounts a FUSE file system in the
        # runtime folder that outlives a killed session; nothing here needs it.
        services = self.root / 'data' / 'dbus-1' / 'services'
        services.mkdir(parents=True, exist_ok=True)
        (services / 'org.freedesktop.portal.Documents.service').write_text(
            '[D-BUS Service]\nName=org.freedesktop.portal.Documents\nExec=/bin/false\n')
        for folder in (services.parent, services):
            os.chown(folder, self.uid, self.gid)
        self.env.update(XDG_DATA_DIRS='/usr/local/share:/usr/share', XDG_CURRENT_DESKTOP='KDE',
                        KDE_FULL_SESSION='true', KDE_SESSION_VERSION='5')
        self.env.pop('SWAYSOCK', None)
        with open(self.log_path('kde-session-bus.log'), 'wb') as log:
            self.spawn(['dbus-daemon', '--session', f'--address=unix:path={socket}', '--nofork', '--nopidfile'],
                       name='kde-session-bus', stdout=log, stderr=log)
        wdesk.wait_until(socket.exists, 10, 0.01, 'the session bus to listen')
        self.env['DBUS_SESSION_BUS_ADDRESS'] = f'unix:path={socket}'
        name = f'kwin-{os.getpid()}-{id(self) & 0xffff:x}'
        env = dict(self.env, QT_QPA_PLATFORM='offscreen', KWIN_COMPOSE='O2', LIBGL_ALWAYS_SOFTWARE='1',
                   # Fake input and screenshots for the harness's own clients, on this private KWin.
                   KWIN_WAYLAND_NO_PERMISSION_CHECKS='1', KWIN_SCREENSHOT_NO_PERMISSION_CHECKS='1')
        with open(self.log_path('kwin.log'), 'wb') as log:
            self.kwin = self.spawn([str(kwin), '--virtual', '--width', '1280', '--height', '720', '--output-count',
                                    str(len(OUTPUTS)), '--socket', name, '--no-lockscreen'],
                                   name='kwin', env=env, stdout=log, stderr=log)
        kwin_proc = self.kwin

        def listening():
            if kwin_proc.poll() is not None:
                raise wdesk.HarnessError(f'kwin_wayland exited with {kwin_proc.returncode}; see '
                                         f'{self.log_path("kwin.log")}')
            return (self.root / 'runtime' / name).exists()
        wdesk.wait_until(listening, 30, 0.02, 'kwin_wayland to open its socket')
        self.env['WAYLAND_DISPLAY'] = name
        # Its D-Bus services (shortcuts, screenshots) come after the socket.
        wdesk.wait_until(lambda: listening() and self.has_name('org.kde.KWin'), 30, 0.02,
                         'kwin_wayland to own org.kde.KWin')
        self.sway = self.kwin
        done = self.run(['dbus-update-activation-environment', *ACTIVATION_VARIABLES])
        if done.returncode != 0:
            raise wdesk.HarnessError(f'dbus-update-activation-environment failed: {done.stderr.decode()}')
        self._screenshot_helper()

    def _screenshot_helper(self) -> None:
        assert self.root is not None
        script = self.root / 'shared' / 'kwin-screenshot.py'
        script.write_text(_SCREENSHOT_SCRIPT)
        os.chmod(script, 0o644)
        self._screenshot_script = script

    def _create_outputs(self) -> None:
        pass

    def has_name(self, name: str) -> bool:
        """Whether `name` has an owner on the session bus (never starting it)."""
        done = self.run(['dbus-send', '--session', '--print-reply', '--dest=org.freedesktop.DBus', '/',
                         'org.freedesktop.DBus.NameHasOwner', f'string:{name}'], timeout=20)
        return done.returncode == 0 and b'boolean true' in done.stdout

    def qdbus(self, *argv: str) -> str:
        """qdbus as the desktop's user on its session bus; its output."""
        done = self.run(['qdbus', *argv], timeout=20)
        if done.returncode != 0:
            raise wdesk.HarnessError(f'qdbus {" ".join(argv)}: {done.stderr.decode()}')
        return done.stdout.decode()

    def shortcut_component(self, word: str) -> Optional[str]:
        """The kglobalaccel component path whose name contains `word`, once there is one."""
        for path in self.qdbus('org.kde.kglobalaccel').split():
            if path.startswith('/component/') and word in path:
                return path
        return None

    def capture(self, output: str) -> wdesk.Image:
        """`output` as KWin composites it, through org.kde.KWin.ScreenShot2."""
        assert self.root is not None
        self._counter += 1
        raw = self.root / 'shared' / f'capture-{self._counter}.raw'
        done = self.run(['/usr/bin/python3', str(self._screenshot_script), output, str(raw)], timeout=30)
        if done.returncode != 0:
            raise wdesk.HarnessError(f'screenshot of {output}: {done.stderr.decode()[-2000:]}')
        info = json.loads(done.stdout)
        width, height, stride = info['width'], info['height'], info['stride']
        data = raw.read_bytes()
        raw.unlink()
        # QImage::Format_ARGB32 and its kin: 32-bit pixels, blue first in memory.
        packed = b''.join(data[y * stride:y * stride + width * 4] for y in range(height))
        pixels = bytearray(width * height * 3)
        pixels[0::3], pixels[1::3], pixels[2::3] = packed[2::4], packed[1::4], packed[0::4]
        return wdesk.Image(width, height, bytes(pixels))

    # -- input ---------------------------------------------------------------------------------

    def _input(self, line: str) -> str:
        if self._vinput is None or self._vinput.poll() is not None:
            with open(self.log_path('kinput.log'), 'ab') as log:
                self._vinput = self.spawn([str(self.helper('kinput'))], name='kinput', stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, stderr=log)
            self._vinput_out = wdesk.LineReader(self._vinput.stdout, 'kinput')
            answer = self._vinput_out.read_line()
            if answer != 'ready':
                raise wdesk.HarnessError(f'kinput: {answer}; see {self.log_path("kinput.log")}')
        self._vinput.stdin.write(line.encode() + b'\n')
        self._vinput.stdin.flush()
        answer = self._vinput_out.read_line()
        if not answer.startswith('ok'):
            raise wdesk.HarnessError(f'kinput "{line}": {answer}')
        return answer

    def click(self, x: int, y: int, button: int | str = 'left') -> None:
        self.move_pointer(x, y)
        self._input(f'click {BUTTONS.get(button, button)}')

    def type_text(self, text: str) -> None:
        """Types lower-case letters, digits, spaces and '\\n' (Return)."""
        for ch in text:
            self.key({'\n': 'enter', ' ': 'space'}.get(ch, ch))

    # -- windows -------------------------------------------------------------------------------

    def open_window(self, output_name: str, fullscreen: bool = False) -> Window:
        """A test window (kwindow.py) with a background of its own on `output_name` (KWin places a
        new window on the output under the pointer), normal or fullscreen; returns once the
        output shows it. foot cannot run here: it divides by the virtual outputs' physical size."""
        assert self.root is not None
        self._counter += 1
        output = self.output(output_name)
        self.move_pointer(*output.centre)
        colour = WINDOW_COLOURS[self._counter % len(WINDOW_COLOURS)]
        typed = self.root / 'shared' / f'typed-{self._counter}'
        typed.touch()
        os.chown(typed, self.uid, self.gid)
        argv = ['/usr/bin/python3', str(self.reachable(Path(__file__).resolve().parent / 'kwindow.py')), colour,
                str(typed)]
        if fullscreen:
            argv.append('--fullscreen')
        name = f'window-{self._counter}'
        with open(self.log_path(f'{name}.log'), 'wb') as log:
            proc = self.spawn(argv, name=name, env={'GDK_BACKEND': 'wayland'}, stdout=log, stderr=log)
        wanted_rgb = wdesk.parse_colour('#' + colour)

        def shown():
            if proc.poll() is not None:
                raise wdesk.HarnessError(f'{name} exited with {proc.returncode}; see {self.log_path(name + ".log")}')
            return self.capture(output.name).pixel(output.width // 2, output.height // 2) == wanted_rgb
        wdesk.wait_until(shown, 20, 0.05, f'the test window {name} on {output.name}')
        window = Window(output.name, proc, typed)
        self.test_windows.append(window)
        return window

    def invoke_shortcut(self, component: str, name: str) -> None:
        """Runs a global shortcut as KWin does for its key: the portal sends Activated."""
        self.qdbus('org.kde.kglobalaccel', component, 'org.kde.kglobalaccel.Component.invokeShortcut', name)
