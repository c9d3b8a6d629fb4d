"""A private headless KDE Plasma desktop for tests: kwin_wayland --virtual with two outputs, the
real xdg-desktop-portal and xdg-desktop-portal-kde started by D-Bus activation on a session bus
of the desktop's user, and the Wayland harness's system bus with its logind mock.

Built on tools/wayland-desktop/wdesk.py (the user, the folders, the process bookkeeping, the
system bus and mocks); only the compositor and the session bus are KDE's own here.
"""

import os
import shutil
import sys
from pathlib import Path
from typing import Optional

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / 'wayland-desktop'))
import wdesk  # noqa: E402  pylint: disable=wrong-import-position

KWIN = '/usr/bin/kwin_wayland'
OUTPUTS = ('Virtual-0', 'Virtual-1')
# What activated services (the portals) must see of the session, as startplasma hands it over.
ACTIVATION_VARIABLES = ('WAYLAND_DISPLAY', 'XDG_CURRENT_DESKTOP', 'KDE_FULL_SESSION', 'KDE_SESSION_VERSION',
                        'XDG_RUNTIME_DIR', 'XDG_DATA_DIRS', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'HOME')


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
                   KWIN_WAYLAND_NO_PERMISSION_CHECKS='1')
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
        self.sway = self.kwin
        done = self.run(['dbus-update-activation-environment', *ACTIVATION_VARIABLES])
        if done.returncode != 0:
            raise wdesk.HarnessError(f'dbus-update-activation-environment failed: {done.stderr.decode()}')

    def _create_outputs(self) -> None:
        pass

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

    def invoke_shortcut(self, component: str, name: str) -> None:
        """Runs a global shortcut as KWin does for its key: the portal sends Activated."""
        self.qdbus('org.kde.kglobalaccel', component, 'org.kde.kglobalaccel.Component.invokeShortcut', name)
