#!/usr/bin/python3
"""A private virtual X desktop for end-to-end tests and demos.

One `VirtualDesktop` is an Xorg server (dummy video driver) with several RandR monitors, a
window manager (openbox), a private system bus with a mock logind and a private session bus
with a mock org.freedesktop.ScreenSaver, optionally a tray host (tint2) and the AT-SPI bus,
and HOME / XDG_* folders in a temporary directory. Nothing it starts can reach the desktop of
the person running it: the X server gets its display number from -displayfd and its own auth
cookie, the buses listen on sockets in the temporary directory.

Everything it starts it stops again, by process group: on `stop()`, on leaving a `with`
block, at interpreter exit, on SIGTERM/SIGHUP, and (through PR_SET_PDEATHSIG) when the process
that started it dies.

As a command:
    vdesk.py run [--monitor NAME:WxH+X+Y ...] [--tray] [--accessibility] [--xvfb] -- CMD ARGS
    vdesk.py shell [options]     start, print the environment, wait for Ctrl+C
"""

from __future__ import annotations

import argparse
import json
import os
import re
import secrets
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Optional, Sequence

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / 'test-desktop'))
import testdesk  # noqa: E402  pylint: disable=wrong-import-position
# What every test desktop shares, under the names its callers have used from here.
from testdesk import (  # noqa: E402,F401  pylint: disable=wrong-import-position,unused-import
    COVER_NAME_PREFIX, ColourStats, HarnessError, ScreenArea, TestDesktop, private_session_env, serve, wait_until)

_child_setup = testdesk.child_setup
_install_handlers = testdesk.install_handlers
_live_desktops = testdesk.live_desktops
_stop_all = testdesk.stop_all
_on_signal = testdesk.on_signal
_read_line = testdesk.read_line
_DBUS_CONFIG = testdesk.DBUS_CONFIG
_PASS_THROUGH = testdesk.PASS_THROUGH


# ---------------------------------------------------------------------------------------------
# Monitors


@dataclass(frozen=True)
class Monitor(ScreenArea):
    """One RandR monitor of the virtual desktop (a rectangle of the X screen)."""

    name: str
    width: int
    height: int
    x: int
    y: int
    primary: bool = False
    # Physical size; about 24" for externals and 15.6" for the built-in panel by default.
    mm_width: int = 0
    mm_height: int = 0

    def geometry(self) -> str:
        mm_w = self.mm_width or (self.width * 254 // 960 if self.name.startswith('eDP') else self.width * 527 // 1920)
        mm_h = self.mm_height or (self.height * 254 // 960 if self.name.startswith('eDP') else self.height * 296 // 1080)
        return f'{self.width}/{mm_w}x{self.height}/{mm_h}+{self.x}+{self.y}'

    @staticmethod
    def parse(text: str) -> 'Monitor':
        """'NAME:WxH+X+Y[:primary]', e.g. 'DP-2:2560x1440+3840+0'."""
        match = re.fullmatch(r'([^:]+):(\d+)x(\d+)\+(\d+)\+(\d+)(:primary)?', text)
        if not match:
            raise ValueError(f'monitor "{text}" is not NAME:WxH+X+Y[:primary]')
        name, w, h, x, y, primary = match.groups()
        return Monitor(name, int(w), int(h), int(x), int(y), primary=bool(primary))


# The built-in panel (primary) on the left and one external monitor on its right.
# The window managers a desktop can run, with their command and extra environment. IceWM runs
# with its stock configuration (the private HOME has none of its own) and its own taskbar and
# tray; mutter as an X11 window and compositing manager on the desktop's private session bus,
# with settings in memory so nothing reads or writes a dconf database.
WINDOW_MANAGERS: dict[str, tuple[list[str], dict[str, str]]] = {
    'openbox': (['openbox', '--sm-disable'], {}),
    # openbox with the focus following the pointer at once, as i3 and many tiling setups do.
    'openbox-ffm': (['openbox', '--sm-disable', '--config-file', '{root}/etc/openbox-ffm.xml'], {}),
    'icewm': (['icewm'], {}),
    'mutter': (['mutter', '--x11', '--replace', '--sm-disable'], {'GSETTINGS_BACKEND': 'memory'}),
}

DEFAULT_MONITORS = (
    Monitor('eDP-1', 1920, 1080, 0, 0, primary=True),
    Monitor('DP-1', 1920, 1080, 1920, 0),
)


@dataclass(frozen=True)
class WindowInfo:
    """A top-level window as the X server stacks it; `client` is the window the WM framed."""

    id: int
    client: int
    name: str
    override_redirect: bool
    rect: tuple[int, int, int, int]
    pid: Optional[int]

    @property
    def framed(self) -> bool:
        """Whether the window manager has taken the window into its frame. A managed window seen
        on the root by itself is still being taken in (openbox shows it there for an instant,
        at the frame's origin, before reparenting it): its place on screen is not known yet."""
        return self.id != self.client


class ProbeWindow:
    """A window of the test's own on its own X connection, recording the input it receives.

    Normal windows are managed (framed) by the window manager; override-redirect ones are not,
    and go on top of the stack when mapped.
    """

    def __init__(self, desktop: 'VirtualDesktop', rect: tuple[int, int, int, int], *,
                 override_redirect: bool = False, name: str = 'lumerest-test-probe', colour: int = 0xFFFFFF):
        from Xlib import X
        self.display = desktop._open_display()  # pylint: disable=protected-access
        screen = self.display.screen()
        x, y, w, h = rect
        self.window = screen.root.create_window(
            x, y, w, h, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
            background_pixel=colour, override_redirect=override_redirect,
            event_mask=X.ButtonPressMask | X.ButtonReleaseMask | X.KeyPressMask | X.StructureNotifyMask)
        self.window.set_wm_name(name)
        self.window.set_wm_normal_hints(flags=1 | 2 | 4 | 8, x=x, y=y, width=w, height=h,
                                        min_width=w, min_height=h)  # USPosition|USSize|PPosition|PSize
        self.events: list[tuple[str, int]] = []
        self.window.map()
        self.display.sync()

    @property
    def id(self) -> int:
        return self.window.id

    def _drain(self) -> None:
        from Xlib import X
        names = {X.ButtonPress: 'ButtonPress', X.ButtonRelease: 'ButtonRelease', X.KeyPress: 'KeyPress'}
        self.display.sync()
        while self.display.pending_events():
            event = self.display.next_event()
            if event.type in names:
                self.events.append((names[event.type], getattr(event, 'detail', 0)))

    def presses(self) -> list[tuple[str, int]]:
        """Button and key presses received so far."""
        self._drain()
        return [e for e in self.events if e[0] != 'ButtonRelease']

    def raise_window(self) -> None:
        self.window.raise_window()
        self.display.sync()

    def close(self) -> None:
        try:
            self.window.destroy()
            self.display.close()
        except Exception:  # pylint: disable=broad-except
            pass


# ---------------------------------------------------------------------------------------------
# The desktop


_XORG_CONFIG = '''Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
  Option "BlankTime" "0"
  Option "StandbyTime" "0"
  Option "SuspendTime" "0"
  Option "OffTime" "0"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam {video_ram}
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual {max_width} {max_height}
  EndSubSection
EndSection
'''

_TINT2RC = '''# Background 1: a light grey panel, so dark and light icons both show in screenshots.
rounded = 0
border_width = 0
background_color = #c8c8c8 100
border_color = #000000 0
panel_background_id = 1
panel_items = S
panel_position = bottom right horizontal
panel_size = 30% 32
panel_monitor = 1
systray_padding = 2 2 4
systray_icon_size = 24
systray_sort = ascending
'''

class VirtualDesktop(TestDesktop):
    """A private X desktop with monitors, WM, buses and mocks. Use as a context manager."""

    MAX_WIDTH = 7680
    MAX_HEIGHT = 4320
    folder_prefix = 'lumerest-vdesk-'
    session_type, desktop_name, qt_platform = 'x11', 'openbox', 'xcb'
    describe_keys = ('DISPLAY', 'XAUTHORITY', *TestDesktop.describe_keys)

    def __init__(self, monitors: Sequence[Monitor] = DEFAULT_MONITORS, *, window_manager: bool = True,
                 wm: str = 'openbox', tray: bool = False, accessibility: bool = False, logind: bool = True,
                 screensaver: bool = True, server: str = 'xorg', workdir: Optional[str] = None,
                 keep_workdir: bool = False, background: str = '#2e5a88', tray_monitor: Optional[str] = None):
        if server not in ('xorg', 'xvfb'):
            raise ValueError('server is "xorg" or "xvfb"')
        if wm not in WINDOW_MANAGERS:
            raise ValueError(f'wm is one of {", ".join(WINDOW_MANAGERS)}')
        super().__init__(logind=logind, screensaver=screensaver, workdir=workdir, keep_workdir=keep_workdir,
                         background=background)
        self.wm = wm
        self.monitors: list[Monitor] = list(monitors)
        if tray_monitor is not None and tray_monitor not in {m.name for m in self.monitors}:
            raise ValueError(f'tray_monitor {tray_monitor!r} is none of the monitors')
        self.options.update(window_manager=window_manager, tray=tray, accessibility=accessibility,
                            tray_monitor=tray_monitor)
        self.server = server
        self.display = ''
        self._x = None
        self._probes: list[ProbeWindow] = []

    # -- lifecycle -----------------------------------------------------------------------------

    def _start_parts(self) -> None:
        self._make_folders()
        self._start_x()
        self._start_buses()
        self._start_mocks()
        if self.options['window_manager']:
            self._start_window_manager()
        if self.options['accessibility']:
            self._start_accessibility()
        if self.options['tray']:
            self._start_tray()

    def stop(self) -> None:
        """Stops everything started, newest first; safe to call more than once."""
        while self._probes:
            self._probes.pop().close()
        if self._x is not None:
            try:
                self._x.close()
            except Exception:  # pylint: disable=broad-except
                pass
            self._x = None
        super().stop()

    def _start_x(self) -> None:
        assert self.root is not None
        cookie = secrets.token_hex(16)
        auth = self.root / 'Xauthority'
        auth.touch(mode=0o600)
        # The server reads every cookie in its -auth file whatever display it names.
        subprocess.run(['xauth', '-q', '-f', str(auth), 'add', ':0', 'MIT-MAGIC-COOKIE-1', cookie], check=True)
        read_fd, write_fd = os.pipe()
        if self.server == 'xorg':
            video_ram = self.MAX_WIDTH * self.MAX_HEIGHT * 4 // 1024 + 16384
            conf = self.root / 'etc' / 'xorg.conf'
            conf.write_text(_XORG_CONFIG.format(video_ram=video_ram, max_width=self.MAX_WIDTH,
                                                max_height=self.MAX_HEIGHT))
            (self.root / 'etc' / 'xorg.conf.d').mkdir(exist_ok=True)
            argv = ['Xorg', '-noreset', '-nolisten', 'tcp', '-auth', str(auth), '-config', str(conf),
                    '-configdir', str(self.root / 'etc' / 'xorg.conf.d'),
                    '-logfile', str(self.log_path('xorg.log')), '-displayfd', str(write_fd),
                    '-novtswitch', '-sharevts', '-s', '0', '-dpms']
        else:
            w, h = self._framebuffer_size()
            argv = ['Xvfb', '-noreset', '-nolisten', 'tcp', '-auth', str(auth), '-displayfd', str(write_fd),
                    '-screen', '0', f'{w}x{h}x24', '-s', '0', '-dpms']
        with open(self.log_path('xserver.log'), 'wb') as log:
            self.spawn(argv, name='xserver', stdout=log, stderr=log, pass_fds=(write_fd,))
        os.close(write_fd)
        try:
            number = _read_line(read_fd, 30, 'the X server')
        finally:
            os.close(read_fd)
        self.display = f':{number}'
        subprocess.run(['xauth', '-q', '-f', str(auth), 'add', self.display, 'MIT-MAGIC-COOKIE-1', cookie],
                       check=True)
        self.env['DISPLAY'] = self.display
        self.env['XAUTHORITY'] = str(auth)
        self._configure_monitors(initial=True)
        if self.background:
            subprocess.run(['xsetroot', '-solid', self.background], env=self.env, check=True)

    def _framebuffer_size(self) -> tuple[int, int]:
        if not self.monitors:
            return (640, 480)
        return (max(m.x + m.width for m in self.monitors), max(m.y + m.height for m in self.monitors))

    def xrandr(self, *args: str) -> str:
        return subprocess.run(['xrandr', *args], env=self.env, check=True, capture_output=True, text=True).stdout

    def _xrandr_tolerant(self, *args: str) -> None:
        # Xvfb keeps its one output's monitor and a fixed screen size; the fallback lives with that.
        try:
            self.xrandr(*args)
        except subprocess.CalledProcessError:
            if self.server == 'xorg':
                raise

    def _configure_monitors(self, initial: bool = False) -> None:
        if initial and self.server == 'xorg':
            for line in self.xrandr('--query').splitlines():
                match = re.match(r'(\S+) connected', line)
                if match:
                    self.xrandr('--output', match.group(1), '--off')
        current = {m['name'] for m in self.randr_monitors()}
        for name in current - {m.name for m in self.monitors}:
            self._xrandr_tolerant('--delmonitor', name)
        w, h = self._framebuffer_size()
        self._xrandr_tolerant('--fb', f'{w}x{h}')
        for monitor in self.monitors:
            if monitor.name in current:
                self.xrandr('--delmonitor', monitor.name)
            name = ('*' if monitor.primary else '') + monitor.name
            self.xrandr('--setmonitor', name, monitor.geometry(), 'none')
        self.x_sync()

    def _start_window_manager(self) -> None:
        argv, extra_env = WINDOW_MANAGERS[self.wm]
        if self.wm == 'openbox-ffm':
            rc = Path('/etc/xdg/openbox/rc.xml').read_text()
            rc = rc.replace('<followMouse>no</followMouse>', '<followMouse>yes</followMouse>')
            rc = rc.replace('<focusDelay>200</focusDelay>', '<focusDelay>0</focusDelay>')
            (self.root / 'etc' / 'openbox-ffm.xml').write_text(rc)
        argv = [arg.format(root=self.root) for arg in argv]
        with open(self.log_path(f'{self.wm}.log'), 'wb') as log:
            proc = self.spawn(argv, name=self.wm, stdout=log, stderr=log, env=extra_env)

        def running():
            if proc.poll() is not None:
                raise HarnessError(f'{self.wm} exited with {proc.returncode}')
            return self._root_property('_NET_SUPPORTING_WM_CHECK') is not None
        wait_until(running, 30, message=f'the window manager ({self.wm})')
        # The property comes before openbox handles map requests, and a window mapped in between
        # is never managed: ready is when a window of ours gets framed.
        wait_until(self._window_gets_managed, 20, interval=0, message='the window manager to manage windows')
        if self.wm == 'mutter':
            # mutter switches the dummy output on at its own resolution when it starts; the
            # layout of the desktop is put back, which it then leaves alone.
            self._configure_monitors(initial=True)

    def _window_gets_managed(self) -> bool:
        from Xlib import X
        screen = self.x.screen()
        window = screen.root.create_window(0, 0, 10, 10, 0, screen.root_depth, X.InputOutput, X.CopyFromParent)
        window.map()
        try:
            deadline = time.monotonic() + 1.0
            while time.monotonic() < deadline:
                if window.query_tree().parent.id != screen.root.id:
                    return True
                time.sleep(0.02)
            return False
        finally:
            window.destroy()
            self.x.sync()

    def _start_accessibility(self) -> None:
        with open(self.log_path('at-spi.log'), 'wb') as log:
            proc = self.spawn(['/usr/libexec/at-spi-bus-launcher', '--launch-immediately'], name='at-spi',
                              stdout=log, stderr=log)
        self._wait_for_name('session', 'org.a11y.Bus', proc)
        self.env.pop('NO_AT_BRIDGE', None)
        self.env['QT_LINUX_ACCESSIBILITY_ALWAYS_ON'] = '1'
        self.env['QT_ACCESSIBILITY'] = '1'

    def _start_tray(self) -> None:
        assert self.root is not None
        if self.wm == 'icewm' and self.options['window_manager']:
            # IceWM's own taskbar holds the tray.
            wait_until(lambda: self.selection_owner('_NET_SYSTEM_TRAY_S0'), 20, message="IceWM's tray")
            return
        rc = self.root / 'etc' / 'tint2rc'
        rc.write_text(self._tint2rc())
        with open(self.log_path('tint2.log'), 'wb') as log:
            proc = self.spawn(['tint2', '-c', str(rc)], name='tint2', stdout=log, stderr=log)

        def owned():
            if proc.poll() is not None:
                raise HarnessError(f'tint2 exited with {proc.returncode}')
            return self.selection_owner('_NET_SYSTEM_TRAY_S0')
        wait_until(owned, 20, message='the tray host (tint2)')
        name = self.options.get('tray_monitor')
        if name:
            # Ready when its panel is shown on that monitor, so an icon docked in it is there.
            monitor = next(m for m in self.monitors if m.name == name)

            def placed():
                for window in self.windows():
                    if window.pid == proc.pid:
                        x, y, w, h = window.rect
                        return (monitor.x <= x and monitor.y <= y and x + w <= monitor.x + monitor.width
                                and y + h <= monitor.y + monitor.height)
                return False
            wait_until(placed, 20, message=f"tint2's panel on {name}")

    def _tint2rc(self) -> str:
        """tint2's configuration: its panel at the bottom right of the X screen, or, with
        tray_monitor, of that monitor. The monitors here are RandR monitors without CRTCs, which
        tint2 does not see: it takes the whole X screen for one monitor, so a panel on a named
        monitor is the screen's panel held off the screen's edges by that monitor's distance
        from them, 30% of the monitor wide."""
        name = self.options.get('tray_monitor')
        if not name:
            return _TINT2RC
        monitor = next(m for m in self.monitors if m.name == name)
        width, height = self._framebuffer_size()
        right = width - (monitor.x + monitor.width)
        bottom = height - (monitor.y + monitor.height)
        return _TINT2RC.replace('panel_size = 30% 32', f'panel_size = {monitor.width * 3 // 10} 32\n'
                                                      f'panel_margin = {right} {bottom}')

    # -- the harness's own connections ---------------------------------------------------------

    def open_display(self):
        """A python-xlib connection of the caller's own (to select events on); the caller closes it."""
        return self._open_display()

    def _open_display(self):
        from Xlib import display
        saved = os.environ.get('XAUTHORITY')
        os.environ['XAUTHORITY'] = self.env['XAUTHORITY']  # python-xlib reads the cookie from there
        try:
            return display.Display(self.display)
        finally:
            if saved is None:
                os.environ.pop('XAUTHORITY', None)
            else:
                os.environ['XAUTHORITY'] = saved

    @property
    def x(self):
        """The harness's own python-xlib connection to this desktop."""
        if self._x is None:
            self._x = self._open_display()
        return self._x

    def probe_window(self, rect: tuple[int, int, int, int], **options) -> ProbeWindow:
        """A window of the test's own (see ProbeWindow); closed by the caller or at stop()."""
        probe = ProbeWindow(self, rect, **options)
        self._probes.append(probe)
        return probe

    def x_sync(self) -> None:
        self.x.sync()

    def _root_property(self, name: str):
        atom = self.x.intern_atom(name)
        prop = self.x.screen().root.get_full_property(atom, 0)
        return None if prop is None else prop.value

    def active_window(self) -> int:
        """The window manager's _NET_ACTIVE_WINDOW (a client window); 0 when none is active."""
        value = self._root_property('_NET_ACTIVE_WINDOW')
        return int(value[0]) if value is not None and len(value) else 0

    def input_focus(self) -> int:
        """The window that has the keyboard focus (GetInputFocus); 0 for None or PointerRoot."""
        focus = self.x.get_input_focus().focus
        return focus.id if hasattr(focus, 'id') else 0

    def selection_owner(self, name: str) -> int:
        owner = self.x.get_selection_owner(self.x.intern_atom(name))
        return 0 if owner in (0, None) else owner.id

    # -- input -------------------------------------------------------------------------------

    _MODIFIER_KEYSYMS = {'ctrl': 'Control_L', 'control': 'Control_L', 'alt': 'Alt_L', 'shift': 'Shift_L',
                         'super': 'Super_L', 'meta': 'Super_L'}

    def _keycode(self, name: str) -> int:
        from Xlib import XK
        keysym = XK.string_to_keysym(self._MODIFIER_KEYSYMS.get(name.lower(), name))
        if not keysym and len(name) == 1:
            keysym = XK.string_to_keysym(name.lower())
        if not keysym:
            keysym = XK.string_to_keysym(name.capitalize())
        code = self.x.keysym_to_keycode(keysym) if keysym else 0
        if not code:
            raise HarnessError(f'no key for "{name}"')
        return code

    def key(self, combo: str, hold: float = 0.0) -> None:
        """Presses a combination through XTest, e.g. 'ctrl+alt+super+b' or 'super+Escape'."""
        from Xlib import X
        from Xlib.ext import xtest
        codes = [self._keycode(part) for part in combo.split('+')]
        for code in codes:
            xtest.fake_input(self.x, X.KeyPress, code)
        self.x.sync()
        if hold:
            time.sleep(hold)
        for code in reversed(codes):
            xtest.fake_input(self.x, X.KeyRelease, code)
        self.x.sync()

    def move_pointer(self, x: int, y: int) -> None:
        from Xlib import X
        from Xlib.ext import xtest
        xtest.fake_input(self.x, X.MotionNotify, x=x, y=y)
        self.x.sync()

    def click(self, x: int, y: int, button: int = 1) -> None:
        from Xlib import X
        from Xlib.ext import xtest
        self.move_pointer(x, y)
        xtest.fake_input(self.x, X.ButtonPress, button)
        xtest.fake_input(self.x, X.ButtonRelease, button)
        self.x.sync()

    def grab_key(self, combo: str) -> subprocess.Popen:
        """Another client that holds `combo` as a passive grab; ready when this returns."""
        proc = self.spawn(['/usr/bin/python3', str(HERE / 'keygrab.py'), combo], name='keygrab',
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        answer = _read_line(proc.stdout.fileno(), 10, 'the key grabber')
        if answer != 'grabbed':
            raise HarnessError(f'could not grab {combo}: {answer}')
        return proc

    # -- looking at the screen ---------------------------------------------------------------

    def screenshot(self, path: str | os.PathLike) -> Path:
        """Saves the whole X screen (every monitor) to an image file (PNG by its name)."""
        subprocess.run(['import', '-window', 'root', str(path)], env=self.env, check=True,
                       capture_output=True)
        return Path(path)

    def region_stats(self, rect: tuple[int, int, int, int]) -> ColourStats:
        """Mean and max colour of a screen rectangle (x, y, width, height), read with GetImage."""
        from Xlib import X
        x, y, w, h = rect
        image = self.x.screen().root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF)
        data = image.data
        if isinstance(data, str):
            data = data.encode('latin-1')
        # 32 bits per pixel, blue first (the server's native order on this machine).
        blue, green, red = data[0::4], data[1::4], data[2::4]
        count = max(1, len(blue))
        return ColourStats(mean=(sum(red) / count, sum(green) / count, sum(blue) / count),
                           max=(max(red, default=0), max(green, default=0), max(blue, default=0)))

    def monitor(self, name: str) -> Monitor:
        for monitor in self.monitors:
            if monitor.name == name:
                return monitor
        raise KeyError(name)

    def monitor_stats(self, name: str) -> ColourStats:
        return self.region_stats(self.monitor(name).rect)

    def all_black(self, tolerance: int = 0) -> bool:
        return all(self.monitor_stats(m.name).is_black(tolerance) for m in self.monitors)

    def randr_monitors(self) -> list[dict]:
        """The monitors as the X server reports them (RandR 1.5)."""
        from Xlib.ext import randr
        reply = randr.get_monitors(self.x.screen().root, is_active=True)
        result = []
        for info in reply.monitors:
            result.append({'name': self.x.get_atom_name(info.name), 'primary': bool(info.primary),
                           'rect': (info.x, info.y, info.width_in_pixels, info.height_in_pixels)})
        return result

    def set_monitors(self, monitors: Sequence[Monitor]) -> None:
        """Replaces the monitor layout at run time (the framebuffer follows)."""
        self.monitors = list(monitors)
        self._configure_monitors()

    def add_monitor(self, monitor: Monitor) -> None:
        self.set_monitors([m for m in self.monitors if m.name != monitor.name] + [monitor])

    def remove_monitor(self, name: str) -> None:
        self.set_monitors([m for m in self.monitors if m.name != name])

    def _window_name(self, window) -> str:
        from Xlib import Xatom
        try:
            utf8 = window.get_full_property(self.x.intern_atom('_NET_WM_NAME'), self.x.intern_atom('UTF8_STRING'))
            if utf8 is not None and utf8.value:
                value = utf8.value
                return value.decode('utf-8', 'replace') if isinstance(value, bytes) else str(value)
            prop = window.get_full_property(Xatom.WM_NAME, 0)
            if prop is not None and prop.value:
                value = prop.value
                return value.decode('latin-1') if isinstance(value, bytes) else str(value)
        except Exception:  # pylint: disable=broad-except
            pass
        return ''

    def _client_of(self, frame):
        """The managed client inside a WM frame: the first descendant with WM_STATE."""
        wm_state = self.x.intern_atom('WM_STATE')
        pending = [frame]
        while pending:
            window = pending.pop(0)
            try:
                if window.get_full_property(wm_state, 0) is not None:
                    return window
                pending.extend(window.query_tree().children)
            except Exception:  # pylint: disable=broad-except
                continue
        return frame

    def windows(self) -> list[WindowInfo]:
        """Viewable top-level windows, topmost first."""
        from Xlib import X, error
        result = []
        root = self.x.screen().root
        for window in reversed(root.query_tree().children):
            try:
                attrs = window.get_attributes()
                if attrs.map_state != X.IsViewable:
                    continue
                geo = window.get_geometry()
                # IceWM makes its frames override-redirect too, so every window is looked into.
                client = self._client_of(window)
                pid_prop = client.get_full_property(self.x.intern_atom('_NET_WM_PID'), 0)
                pid = int(pid_prop.value[0]) if pid_prop is not None and len(pid_prop.value) else None
                result.append(WindowInfo(id=window.id, client=client.id, name=self._window_name(client),
                                         override_redirect=bool(attrs.override_redirect),
                                         rect=(geo.x, geo.y, geo.width, geo.height), pid=pid))
            except error.XError:
                continue  # gone while we looked
        return result

    def windows_at(self, x: int, y: int) -> list[WindowInfo]:
        """Viewable top-level windows that contain the point, topmost first."""
        return [w for w in self.windows()
                if w.rect[0] <= x < w.rect[0] + w.rect[2] and w.rect[1] <= y < w.rect[1] + w.rect[3]]

    def covers(self) -> list[WindowInfo]:
        """Viewable windows named as Lumerest's covers, topmost first."""
        return [w for w in self.windows() if w.name.startswith(COVER_NAME_PREFIX)]

    def cursor_image(self) -> tuple[int, int, list[int]]:
        """The pointer's current image (XFixes): width, height and ARGB pixels."""
        from Xlib.ext import xfixes  # noqa: F401 (registers the extension)
        self.x.xfixes_query_version()
        reply = self.x.xfixes_get_cursor_image(self.x.screen().root)
        return reply.width, reply.height, list(reply.cursor_image)

    def cursor_is_invisible(self) -> bool:
        _w, _h, pixels = self.cursor_image()
        return all((p >> 24) & 0xFF == 0 for p in pixels)

    # -- accessibility -----------------------------------------------------------------------

    def accessible_tree(self, max_depth: int = 12) -> list[dict]:
        """Every application's AT-SPI tree (needs accessibility=True); see atspi_dump.py."""
        result = subprocess.run(['/usr/bin/python3', str(HERE / 'atspi_dump.py'), str(max_depth)], env=self.env,
                                capture_output=True, text=True, timeout=60, check=True)
        return json.loads(result.stdout)

# ---------------------------------------------------------------------------------------------
# Command line


_FLAGS = {'--tray': 'start tint2 as tray host', '--accessibility': 'start the AT-SPI bus',
          '--no-wm': 'no window manager', '--xvfb': 'Xvfb instead of Xorg (fallback)'}


def _options(p: argparse.ArgumentParser) -> None:
    p.add_argument('--monitor', action='append', type=Monitor.parse, metavar='NAME:WxH+X+Y[:primary]',
                   help='a monitor (repeat); default eDP-1:1920x1080+0+0:primary and DP-1:1920x1080+1920+0')
    p.add_argument('--wm', choices=sorted(WINDOW_MANAGERS), default='openbox',
                   help='the window manager (default openbox)')


def main(argv: Sequence[str]) -> int:
    args = testdesk.parse_command_line(argv, 'vdesk.py', 'Private virtual X desktop for Lumerest.', _FLAGS,
                                       _options)
    desktop = VirtualDesktop(args.monitor or DEFAULT_MONITORS, window_manager=not args.no_wm, wm=args.wm,
                             tray=args.tray,
                             accessibility=args.accessibility, server='xvfb' if args.xvfb else 'xorg',
                             workdir=args.workdir)
    return serve(desktop, args, 'vdesk.py', 'virtual desktop')


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
