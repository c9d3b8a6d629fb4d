#!/usr/bin/python3
"""A private headless sway desktop for end-to-end tests and demos.

One `WaylandDesktop` is a headless sway (pixman renderer, no input devices) with several
outputs, a private system bus with the mock logind and a private session bus with the mock
org.freedesktop.ScreenSaver (the same mocks as the X11 desktop, tools/virtual-desktop), and
optionally a waybar panel in the top layer with a StatusNotifier tray and foot windows on the
outputs. sway and every Wayland client run as the current user; sway refuses root, so run as
root they run as an unprivileged user instead (`lumerest-test`, created when missing) through
setpriv. Each process leads a process group of its own; HOME and XDG_* folders, the runtime
folder (0700) among them, are in a temporary directory.

Input comes from vinput (vinput.c: a virtual keyboard with the evdev keymap and a virtual
pointer), screenshots from grim, idle from swayidle.

What every test desktop shares (process groups, buses, mocks, folders, the user) is
tools/test-desktop/testdesk.py's; this file holds what is sway's own.

As a command:
    wdesk.py run [--output WxH+X+Y ...] [--panel] [--foot] [--xwayland] -- CMD ARGS
    wdesk.py shell [options]     start, print the environment, wait for Ctrl+C
"""

from __future__ import annotations

import argparse
import json
import os
import re
import shlex
import shutil
import socket
import struct
import subprocess
import sys
import zlib
from dataclasses import dataclass, replace
from pathlib import Path
from typing import Optional, Sequence

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path.insert(0, str(REPO / 'tools' / 'test-desktop'))
sys.path.insert(0, str(REPO / 'tools' / 'virtual-desktop'))
import testdesk  # noqa: E402  pylint: disable=wrong-import-position
# Kept importable from here under the names its callers use.
from testdesk import (  # noqa: E402,F401  pylint: disable=wrong-import-position,unused-import
    ColourStats, HarnessError, ScreenArea, LineReader, TestDesktop, ensure_user, wait_until)
import vdesk  # noqa: E402,F401  pylint: disable=wrong-import-position,unused-import

USER = testdesk.TEST_USER
BACKGROUND = '#2e5a88'


# ---------------------------------------------------------------------------------------------
# Outputs


@dataclass(frozen=True)
class Output(ScreenArea):
    """One headless output: its name (sway numbers them HEADLESS-1, -2, ...), mode and position."""

    name: str
    width: int
    height: int
    x: int
    y: int
    refresh: int = 240  # a fast refresh gives the timing checks a finer grain

    def sway_settings(self) -> str:
        return f'mode {self.width}x{self.height}@{self.refresh}Hz pos {self.x} {self.y}'

    @staticmethod
    def parse(text: str, name: str = '') -> 'Output':
        """'WxH+X+Y', e.g. '1280x720+1280+0'."""
        match = re.fullmatch(r'(\d+)x(\d+)\+(\d+)\+(\d+)', text)
        if not match:
            raise ValueError(f'output "{text}" is not WxH+X+Y')
        w, h, x, y = (int(g) for g in match.groups())
        return Output(name, w, h, x, y)


DEFAULT_OUTPUTS = (
    Output('HEADLESS-1', 1280, 720, 0, 0),
    Output('HEADLESS-2', 1280, 720, 1280, 0),
)


@dataclass(frozen=True)
class Foot:
    """A foot terminal window: on which output, 'tiled', 'floating' or 'fullscreen', focused or not."""

    output: str
    mode: str = 'tiled'
    focus: bool = False
    command: Optional[Sequence[str]] = None  # what runs inside; the user's shell by default


@dataclass
class Window:
    app_id: str
    proc: subprocess.Popen
    wanted: Foot


# ---------------------------------------------------------------------------------------------
# Images


@dataclass(frozen=True)
class Image:
    """An RGB image: width, height and 3 bytes per pixel, rows top to bottom."""

    width: int
    height: int
    rgb: bytes

    def pixel(self, x: int, y: int) -> tuple[int, int, int]:
        i = (y * self.width + x) * 3
        return (self.rgb[i], self.rgb[i + 1], self.rgb[i + 2])

    def stats(self, rect: Optional[tuple[int, int, int, int]] = None,
              exclude: Optional[tuple[int, int, int, int]] = None) -> ColourStats:
        """Mean and max colour of a rectangle (x, y, w, h; the whole image by default), leaving out
        the `exclude` rectangle (where the pointer is parked)."""
        x, y, w, h = rect or (0, 0, self.width, self.height)
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + w), min(self.height, y + h)
        sums, maxes, count = [0, 0, 0], [0, 0, 0], 0
        for row in range(y0, y1):
            spans = [(x0, x1)]
            if exclude and exclude[1] <= row < exclude[1] + exclude[3]:
                ex0, ex1 = exclude[0], exclude[0] + exclude[2]
                spans = [(a, b) for a, b in ((x0, min(x1, ex0)), (max(x0, ex1), x1)) if b > a]
            for a, b in spans:
                line = self.rgb[(row * self.width + a) * 3:(row * self.width + b) * 3]
                for c in range(3):
                    channel = line[c::3]
                    sums[c] += sum(channel)
                    maxes[c] = max(maxes[c], max(channel, default=0))
                count += b - a
        count = max(1, count)
        return ColourStats(mean=tuple(s / count for s in sums), max=tuple(maxes))

    def is_black(self, rect=None, exclude=None, tolerance: int = 0) -> bool:
        return self.stats(rect, exclude).is_black(tolerance)

    @staticmethod
    def from_ppm(data: bytes) -> 'Image':
        match = re.match(rb'P6\s+(\d+)\s+(\d+)\s+(\d+)\s', data)
        if not match or match.group(3) != b'255':
            raise HarnessError('not an 8-bit binary PPM image')
        w, h = int(match.group(1)), int(match.group(2))
        rgb = data[match.end():match.end() + w * h * 3]
        if len(rgb) != w * h * 3:
            raise HarnessError('truncated PPM image')
        return Image(w, h, rgb)

    @staticmethod
    def from_png(data: bytes) -> 'Image':
        """8-bit RGB or RGBA PNG (what grim writes), decoded with zlib; alpha is dropped."""
        if data[:8] != b'\x89PNG\r\n\x1a\n':
            raise HarnessError('not a PNG image')
        pos, idat, header = 8, b'', None
        while pos < len(data):
            length, kind = struct.unpack('>I4s', data[pos:pos + 8])
            body = data[pos + 8:pos + 8 + length]
            pos += 12 + length
            if kind == b'IHDR':
                header = struct.unpack('>IIBBBBB', body)
            elif kind == b'IDAT':
                idat += body
            elif kind == b'IEND':
                break
        if header is None:
            raise HarnessError('PNG without IHDR')
        w, h, depth, colour, _c, _f, interlace = header
        if depth != 8 or colour not in (2, 6) or interlace:
            raise HarnessError(f'PNG depth {depth} colour type {colour} interlace {interlace} not read here')
        bpp = 3 if colour == 2 else 4
        raw = zlib.decompress(idat)
        stride = w * bpp
        prev = bytearray(stride)
        out = bytearray()
        for row in range(h):
            kind = raw[row * (stride + 1)]
            line = bytearray(raw[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
            if kind == 1:
                for i in range(bpp, stride):
                    line[i] = (line[i] + line[i - bpp]) & 0xFF
            elif kind == 2:
                line = bytearray((a + b) & 0xFF for a, b in zip(line, prev))
            elif kind == 3:
                for i in range(stride):
                    left = line[i - bpp] if i >= bpp else 0
                    line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
            elif kind == 4:
                for i in range(stride):
                    a = line[i - bpp] if i >= bpp else 0
                    b, c = prev[i], prev[i - bpp] if i >= bpp else 0
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
            elif kind != 0:
                raise HarnessError(f'PNG filter {kind} unknown')
            out += line if bpp == 3 else bytes(v for i, v in enumerate(line) if i % 4 != 3)
            prev = line
        return Image(w, h, bytes(out))

    @staticmethod
    def load(path: str | os.PathLike) -> 'Image':
        data = Path(path).read_bytes()
        return Image.from_png(data) if data[:4] == b'\x89PNG' else Image.from_ppm(data)


def parse_colour(text: str) -> tuple[int, int, int]:
    return (int(text[1:3], 16), int(text[3:5], 16), int(text[5:7], 16))


# ---------------------------------------------------------------------------------------------
# Helpers written in C (vinput, and the benchmark's minimal layer-shell client)

_SCANNER_SYSTEM = {
    'xdg-shell': '/usr/share/wayland-protocols/stable/xdg-shell/xdg-shell.xml',
    'idle-inhibit-unstable-v1': '/usr/share/wayland-protocols/unstable/idle-inhibit/idle-inhibit-unstable-v1.xml',
}

HELPERS = {
    'vinput': (HERE / 'vinput.c', [HERE / 'protocols' / 'virtual-keyboard-unstable-v1.xml',
                                   HERE / 'protocols' / 'wlr-virtual-pointer-unstable-v1.xml']),
    'wl-blackout-min': (REPO / 'tools' / 'bench' / 'wayland' / 'wl_blackout_min.c',
                        [REPO / 'tools' / 'bench' / 'wayland' / 'protocols' / 'wlr-layer-shell-unstable-v1.xml',
                         Path(_SCANNER_SYSTEM['xdg-shell']), Path(_SCANNER_SYSTEM['idle-inhibit-unstable-v1'])]),
    'wl-blackwatch': (REPO / 'tools' / 'bench' / 'wayland' / 'wl_blackwatch.c',
                      [REPO / 'tools' / 'bench' / 'wayland' / 'protocols' / 'wlr-screencopy-unstable-v1.xml']),
}


def helper_path(name: str) -> Path:
    """A helper program: from $LUMEREST_WAYLAND_HELPERS (the CMake build) if set, else built here
    with cc into build/wayland-desktop/ (again whenever a source is newer)."""
    given = os.environ.get('LUMEREST_WAYLAND_HELPERS')
    if given:
        path = Path(given) / name
        if not path.is_file():
            raise HarnessError(f'{path} is missing: build the "{name}" target')
        return path
    source, protocols = HELPERS[name]
    out_dir = REPO / 'build' / 'wayland-desktop'
    binary = out_dir / name
    inputs = [source, *protocols]
    if binary.is_file() and all(p.stat().st_mtime <= binary.stat().st_mtime for p in inputs):
        return binary
    gen = out_dir / f'{name}-gen'
    gen.mkdir(parents=True, exist_ok=True)
    generated = []
    for xml in protocols:
        stem = xml.stem
        subprocess.run(['wayland-scanner', 'client-header', str(xml), str(gen / f'{stem}-client-protocol.h')],
                       check=True)
        subprocess.run(['wayland-scanner', 'private-code', str(xml), str(gen / f'{stem}-protocol.c')], check=True)
        generated.append(str(gen / f'{stem}-protocol.c'))
    flags = subprocess.run(['pkg-config', '--cflags', '--libs', 'wayland-client', 'xkbcommon'], check=True,
                           capture_output=True, text=True).stdout.split()
    result = subprocess.run(['cc', '-std=c11', '-O2', '-Wall', '-Wextra', '-Wpedantic', '-Wconversion', '-Werror',
                             f'-I{gen}', str(source), *generated, *flags, '-o', str(binary) + '.tmp'],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise HarnessError(f'building {name} failed:\n{result.stderr}')
    os.replace(str(binary) + '.tmp', binary)
    return binary


# ---------------------------------------------------------------------------------------------
# The desktop

_WAYBAR_CONFIG = {
    'layer': 'top', 'position': 'top', 'height': 28,
    'modules-left': ['sway/workspaces'], 'modules-right': ['tray', 'clock'],
    'tray': {'icon-size': 20, 'spacing': 4}, 'clock': {'format': '{:%H:%M}'},
}
# A light panel, so it shows clearly against both the wallpaper and a black cover.
_WAYBAR_STYLE = '* { font-family: monospace; font-size: 13px; } window#waybar { background: #c8c8c8; color: #000; }\n'
PANEL_COLOUR = (0xC8, 0xC8, 0xC8)

_IPC_MAGIC = b'i3-ipc'
IPC_COMMAND, IPC_GET_OUTPUTS, IPC_GET_TREE, IPC_GET_VERSION = 0, 3, 4, 7

# Environment passed through to clients besides what the desktop sets.
_PASS_THROUGH = testdesk.SANITIZER_OPTIONS


class SwayIdle:
    """A swayidle run: `timeout T 'echo idle >> LOG' resume 'echo resume >> LOG'`."""

    def __init__(self, proc: subprocess.Popen, log: Path, debug: Path):
        self.proc, self.log, self.debug = proc, log, debug

    def events(self) -> list[str]:
        """'idle' and 'resume' in the order swayidle ran them."""
        return self.log.read_text().split() if self.log.exists() else []

    def fired(self) -> bool:
        return 'idle' in self.events()


class WaylandDesktop(TestDesktop):
    """A private headless sway with outputs, buses and mocks. Use as a context manager.

    The process bookkeeping, buses, mocks and folders are every test desktop's (testdesk);
    everything else is Wayland's.
    """

    folder_prefix = 'lumerest-wdesk-'
    session_type, desktop_name, qt_platform = 'wayland', 'sway', 'wayland'

    def __init__(self, outputs: Sequence[Output] = DEFAULT_OUTPUTS, *, panel: bool = False,
                 windows: Sequence[Foot] = (), foot: bool = False, xwayland: bool = False,
                 logind: bool = True, screensaver: bool = True, workdir: Optional[str] = None,
                 keep_workdir: bool = False, background: str = BACKGROUND, user: str = USER,
                 extra_config: str = '', nested: bool = False):
        super().__init__(logind=logind, screensaver=screensaver, workdir=workdir, keep_workdir=keep_workdir,
                         background=background)
        # Nested, the outputs are windows of an outer headless sway, named WL-1, WL-2, ...
        self.output_prefix = 'WL-' if nested else 'HEADLESS-'
        self.outputs: list[Output] = [replace(o, name=f'{self.output_prefix}{i + 1}') if nested or not o.name else o
                                      for i, o in enumerate(outputs)]
        if [o.name for o in self.outputs] != [f'{self.output_prefix}{i + 1}' for i in range(len(self.outputs))]:
            raise ValueError('headless outputs are named HEADLESS-1, HEADLESS-2, ... in order')
        if not self.outputs:
            raise ValueError('a desktop needs at least one output')
        self.options.update(panel=panel, xwayland=xwayland, nested=nested)
        self.initial_windows = list(windows) or ([Foot(o.name) for o in self.outputs] if foot else [])
        self.extra_config = extra_config
        self.user_name = user
        self.uid = self.gid = -1
        self.sway: Optional[subprocess.Popen] = None
        self.outer: Optional[subprocess.Popen] = None
        self._outer_socket = ''
        self.windows: list[Window] = []
        self._as_root = True
        self._vinput: Optional[subprocess.Popen] = None
        self._vinput_out: Optional[LineReader] = None
        self._pointer_park: Optional[tuple[int, int]] = None
        self._counter = 0

    # -- lifecycle -----------------------------------------------------------------------------

    def _start_parts(self) -> None:
        # sway refuses root: run as root, its user is the test user, created when missing.
        self.user = testdesk.desktop_user(self.user_name, root_allowed=False)
        self.uid, self.gid = self.user.uid, self.user.gid
        self._make_folders()
        self._start_buses()
        self._start_mocks()
        if self.options['logind']:
            self._logind_session().UpdateProperties('org.freedesktop.login1.Session', {'Type': 'wayland'},
                                                    dbus_interface='org.freedesktop.DBus.Mock')
        self._as_root = False
        self._start_sway()
        self._create_outputs()
        if self.options['panel']:
            self._start_panel()
        for wanted in self.initial_windows:
            self.open_foot(wanted)
        focused = [w for w in self.windows if w.wanted.focus]
        if focused:
            self.focus(focused[-1])

    def stop(self) -> None:
        if self._vinput is not None and self._vinput.stdin is not None:
            try:
                self._vinput.stdin.close()
            except OSError:
                pass
        self._vinput = None
        self.sway = self.outer = None
        self.windows = []
        self._as_root = True
        super().stop()

    @property
    def x(self):
        raise HarnessError('the Wayland desktop has no X display (start it with xwayland=True and use DISPLAY)')

    def spawn(self, argv: Sequence[str], *, name: Optional[str] = None, env: Optional[dict] = None,
              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
              pass_fds: Sequence[int] = (), cwd: Optional[str] = None, as_root: bool = False) -> subprocess.Popen:
        """Starts a tracked process in its own process group: as the desktop's user (with only this
        desktop's environment; through setpriv when the harness is root) unless `as_root` (as the
        harness itself) or while the buses and mocks are being set up."""
        argv = list(argv)
        if '/' in argv[0] and not os.path.isabs(argv[0]):
            argv[0] = os.path.abspath(argv[0])
        if self._as_root or as_root:
            return super().spawn(argv, name=name, env=env, stdout=stdout, stderr=stderr, stdin=stdin,
                                 pass_fds=pass_fds, cwd=cwd)
        full_env = dict(self.env)
        full_env.update(env or {})
        return super().spawn(self.user_argv(argv, full_env), name=name or Path(argv[0]).name, env={},
                             stdout=stdout, stderr=stderr, stdin=stdin, pass_fds=pass_fds,
                             cwd=cwd or str(self.root / 'home'))

    def user_argv(self, argv: Sequence[str], env: Optional[dict] = None) -> list[str]:
        """`argv` run as the desktop's user with exactly `env` (this desktop's by default). A
        program the user cannot reach where it is (a build in a private folder) runs from a copy
        it can (`reachable`)."""
        env = self.env if env is None else env
        argv = list(argv)
        if argv and os.path.isabs(argv[0]) and os.path.isfile(argv[0]):
            argv[0] = str(self.reachable(argv[0]))
        return self.user.argv(argv, env)

    def run(self, argv: Sequence[str], timeout: float = 30, **kwargs) -> subprocess.CompletedProcess:
        """Runs a short command as the desktop's user and waits for it (output captured)."""
        kwargs.setdefault('capture_output', True)
        return subprocess.run(self.user_argv(argv), timeout=timeout, cwd=str(self.root / 'home'),
                              preexec_fn=testdesk.child_setup, **kwargs)

    # -- setting up ----------------------------------------------------------------------------

    def _extra_user_folders(self) -> Sequence[str]:
        return ('shared',)

    def _base_env(self) -> dict[str, str]:
        env = {k: testdesk.reachable_sanitizer_options(os.environ[k], self.user)
               for k in _PASS_THROUGH if k in os.environ}
        env.update({'PATH': '/usr/bin:/bin', 'LANG': 'C.UTF-8'})
        return env

    def _sway_config(self) -> str:
        lines = [
            f'xwayland {"enable" if self.options["xwayland"] else "disable"}',
            f'output * bg {self.background} solid_color',
            *(f'output {o.name} {o.sway_settings()}' for o in self.outputs),
            # Focus stays where a test put it when the pointer is parked or moved.
            'focus_follows_mouse no',
            'mouse_warping none',
            *(f'workspace {i + 1} output {o.name}' for i, o in enumerate(self.outputs)),
            'for_window [app_id="^lumerest-test-floating-"] floating enable',
            'for_window [app_id="^lumerest-test-fullscreen-"] fullscreen enable',
            self.extra_config,
        ]
        return '\n'.join(lines) + '\n'

    def _launch_sway(self, name: str, config_text: str, env: dict) -> tuple[subprocess.Popen, str, str]:
        """One sway; returns it once its sockets exist and its IPC answers, with the Wayland
        socket's name and the IPC socket's path."""
        assert self.root is not None
        config = self.root / 'etc' / f'{name}.conf'
        config.write_text(config_text)
        runtime = self.root / 'runtime'
        before = {p.name for p in runtime.glob('wayland-*')}
        ipc = runtime / f'{name}-ipc.sock'  # sway takes SWAYSOCK as the path of its own socket
        with open(self.log_path(f'{name}.log'), 'wb') as log:
            proc = self.spawn(['sway', '-c', str(config)], name=name, env=dict(env, SWAYSOCK=str(ipc)), stdout=log,
                              stderr=log)

        def sockets():
            if proc.poll() is not None:
                raise HarnessError(f'{name} exited with {proc.returncode}; see {self.log_path(name + ".log")}')
            wayland = [p for p in runtime.glob('wayland-*') if not p.name.endswith('.lock') and p.name not in before]
            return wayland[0].name if ipc.exists() and wayland else None
        wayland = wait_until(sockets, 20, 0.01, f'{name} to open its sockets')
        wait_until(lambda: self._try_ipc(IPC_GET_VERSION, str(ipc)), 10, 0.01, f'{name} to answer on its IPC socket')
        return proc, wayland, str(ipc)

    def _start_sway(self) -> None:
        env = dict(self.env, WLR_RENDERER='pixman', WLR_LIBINPUT_NO_DEVICES='1')
        if self.options['nested']:
            # A headless sway whose one output holds the inner sway's outputs as floating windows;
            # closing one of those windows unplugs that output, as a cable pulled would.
            width = sum(o.width for o in self.outputs) + 2048
            height = max(o.height for o in self.outputs) + 512
            outer_config = '\n'.join([
                'xwayland disable',
                f'output HEADLESS-1 mode {width}x{height} pos 0 0',
                'for_window [app_id="^wlroots$"] floating enable, border none',
                'focus_follows_mouse no',
            ]) + '\n'
            self.outer, outer_display, self._outer_socket = self._launch_sway(
                'outer-sway', outer_config, dict(env, WLR_BACKENDS='headless'))
            env = dict(env, WLR_BACKENDS='wayland', WLR_WL_OUTPUTS=str(len(self.outputs)),
                       WAYLAND_DISPLAY=outer_display)
        else:
            env = dict(env, WLR_BACKENDS='headless')
        self.sway, wayland, ipc = self._launch_sway('sway', self._sway_config(), env)
        self.env['WAYLAND_DISPLAY'] = wayland
        self.env['SWAYSOCK'] = ipc
        if self.options['xwayland']:
            # sway binds a free X display for Xwayland (started on the first X client) and gives
            # it to what it runs; the harness learns it the same way.
            answer = self.root / 'shared' / 'xwayland-display'
            self.command(f'exec echo "$DISPLAY" > {shlex.quote(str(answer))}')
            display = wait_until(lambda: answer.exists() and answer.read_text().strip(), 10, 0.01,
                                 'sway to name its Xwayland display')
            self.env['DISPLAY'] = display

    def _create_outputs(self) -> None:
        # Headless sway starts with one output; nested, WLR_WL_OUTPUTS made them all.
        for _ in self.outputs[1:] if not self.options['nested'] else ():
            self.command('create_output')
        wait_until(self._outputs_match, 10, 0.01, 'the outputs to take their modes and positions')

    def _outputs_match(self) -> bool:
        current = {o['name']: o for o in self.ipc(IPC_GET_OUTPUTS) if o.get('active')}
        for o in self.outputs:
            got = current.get(o.name)
            if not got:
                return False
            rect = got['rect']
            if (rect['x'], rect['y'], rect['width'], rect['height']) != o.rect:
                self.command(f'output {o.name} {o.sway_settings()}')
                return False
        return set(current) == {o.name for o in self.outputs}

    def _start_panel(self) -> None:
        assert self.root is not None
        folder = self.root / 'etc' / 'waybar'
        folder.mkdir(exist_ok=True)
        (folder / 'config').write_text(json.dumps(_WAYBAR_CONFIG))
        (folder / 'style.css').write_text(_WAYBAR_STYLE)
        with open(self.log_path('waybar.log'), 'wb') as log:
            proc = self.spawn(['waybar', '-c', str(folder / 'config'), '-s', str(folder / 'style.css')],
                              name='waybar', stdout=log, stderr=log)
        # The tray module hosts the StatusNotifierWatcher; the panel is drawn on every output.
        self._wait_for_name('session', 'org.kde.StatusNotifierWatcher', proc)

        def drawn():
            if proc.poll() is not None:
                raise HarnessError(f'waybar exited with {proc.returncode}; see {self.log_path("waybar.log")}')
            return all(self.capture(o.name).pixel(o.width // 2, 2) == PANEL_COLOUR for o in self.outputs)
        wait_until(drawn, 20, 0.05, 'the panel on every output')

    # -- sway's IPC ----------------------------------------------------------------------------

    def ipc(self, kind: int, payload: str = '', path: str = ''):
        """One request on sway's IPC socket (or the one at `path`); the decoded JSON reply."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.settimeout(10)
            sock.connect(path or self.env['SWAYSOCK'])
            body = payload.encode()
            sock.sendall(_IPC_MAGIC + struct.pack('=II', len(body), kind) + body)
            header = _recv_exact(sock, 14)
            length, _reply_kind = struct.unpack('=II', header[6:])
            return json.loads(_recv_exact(sock, length))

    def _try_ipc(self, kind: int, path: str = ''):
        try:
            return self.ipc(kind, path=path)
        except OSError:
            return None

    def command(self, text: str) -> list[dict]:
        """A sway command (as `swaymsg TEXT`); raises HarnessError when sway refuses it."""
        replies = self.ipc(IPC_COMMAND, text)
        failed = [r for r in replies if not r.get('success')]
        if failed:
            raise HarnessError(f'sway refused "{text}": {failed[0].get("error")}')
        return replies

    def sway_outputs(self) -> list[dict]:
        """Active outputs as sway reports them: name, rect, current_mode, ..."""
        return [o for o in self.ipc(IPC_GET_OUTPUTS) if o.get('active')]

    def tree(self) -> dict:
        return self.ipc(IPC_GET_TREE)

    def views(self) -> list[dict]:
        """Every window (tiled and floating) in sway's tree."""
        found = []

        def walk(node):
            if node.get('app_id') is not None or node.get('window') is not None:
                found.append(node)
            for child in node.get('nodes', []) + node.get('floating_nodes', []):
                walk(child)
        walk(self.tree())
        return found

    def view(self, app_id: str) -> Optional[dict]:
        return next((v for v in self.views() if v.get('app_id') == app_id), None)

    def focused_view(self) -> Optional[dict]:
        return next((v for v in self.views() if v.get('focused')), None)

    # -- outputs at run time -------------------------------------------------------------------

    def output(self, name: str) -> Output:
        for o in self.outputs:
            if o.name == name:
                return o
        raise KeyError(name)

    def add_output(self, width: int = 1280, height: int = 720, x: Optional[int] = None, y: int = 0) -> Output:
        """A new headless output (right of the others by default); returns it with its name."""
        before = {o['name'] for o in self.ipc(IPC_GET_OUTPUTS)}
        self.command('create_output')
        name = wait_until(lambda: sorted({o['name'] for o in self.ipc(IPC_GET_OUTPUTS)} - before), 10, 0.01,
                          'the new output')[0]
        if x is None:
            x = max((o.x + o.width for o in self.outputs), default=0)
        output = Output(name, width, height, x, y)
        self.outputs.append(output)
        wait_until(self._outputs_match, 10, 0.01, f'{name} to take its mode and position')
        return output

    def remove_output(self, name: str) -> None:
        """Unplugs an output: nested, by closing its window on the outer sway (the inner one then
        destroys the output and its wl_output global); headless, with `output NAME unplug` (sway
        1.8 and later). Headless sway 1.7 has no way to: it lacks the command, and disabling a
        headless output fails to commit; HarnessError says so."""
        self.output(name)
        try:
            if self.options['nested']:
                replies = self.ipc(IPC_COMMAND, f'[app_id="^wlroots$" title=" - {name}$"] kill', self._outer_socket)
                if not all(r.get('success') for r in replies):
                    raise HarnessError(f'the outer sway refused to close {name}: {replies}')
            else:
                self.command(f'output {name} unplug')
        except HarnessError as error:
            if self.options['nested']:
                raise
            version = self.ipc(IPC_GET_VERSION).get('human_readable', '?')
            raise HarnessError(f'sway {version} cannot remove the headless output {name} ({error}); '
                               'start the desktop with nested=True; see docs/wayland-desktop.md') from error
        self.outputs = [o for o in self.outputs if o.name != name]
        wait_until(lambda: name not in {o['name'] for o in self.sway_outputs()}, 10, 0.01, f'{name} to go')

    @property
    def layout_size(self) -> tuple[int, int]:
        return (max(o.x + o.width for o in self.outputs), max(o.y + o.height for o in self.outputs))

    # -- windows -------------------------------------------------------------------------------

    def open_foot(self, wanted: Foot) -> Window:
        """A foot window on `wanted.output`; returns once sway shows it there."""
        if wanted.mode not in ('tiled', 'floating', 'fullscreen'):
            raise ValueError('mode is "tiled", "floating" or "fullscreen"')
        self._counter += 1
        app_id = f'lumerest-test-{wanted.mode}-{self._counter}'
        self.command(f'focus output {wanted.output}')
        argv = ['foot', f'--app-id={app_id}', f'--title={app_id}']
        if wanted.command:
            argv += ['--', *wanted.command]
        with open(self.log_path(f'{app_id}.log'), 'wb') as log:
            proc = self.spawn(argv, name=app_id, stdout=log, stderr=log)

        def shown():
            if proc.poll() is not None:
                raise HarnessError(f'foot exited with {proc.returncode}; see {self.log_path(app_id + ".log")}')
            view = self.view(app_id)
            return view if view and view.get('visible') else None
        view = wait_until(shown, 20, 0.02, f'the foot window {app_id}')
        ox, oy, ow, oh = self.output(wanted.output).rect
        r = view['rect']
        if not (ox <= r['x'] < ox + ow and oy <= r['y'] < oy + oh):
            raise HarnessError(f'{app_id} went to {r}, not onto {wanted.output}')
        window = Window(app_id, proc, wanted)
        self.windows.append(window)
        return window

    def focus(self, window: Window) -> None:
        self.command(f'[app_id="^{window.app_id}$"] focus')
        wait_until(lambda: (self.focused_view() or {}).get('app_id') == window.app_id, 10, 0.01,
                   f'{window.app_id} to have the focus')

    def helper(self, name: str) -> Path:
        """A helper program (see `helper_path`) copied into this desktop's folder, where the user
        can run it even when the build folder is private to its owner."""
        assert self.root is not None
        copy = self.root / 'bin' / name
        if not copy.exists():
            copy.parent.mkdir(mode=0o755, exist_ok=True)
            shutil.copy2(helper_path(name), copy)
        return copy

    # -- input ---------------------------------------------------------------------------------

    def _input(self, line: str) -> str:
        if self._vinput is None or self._vinput.poll() is not None:
            with open(self.log_path('vinput.log'), 'ab') as log:
                self._vinput = self.spawn([str(self.helper('vinput'))], name='vinput', stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, stderr=log)
            self._vinput_out = LineReader(self._vinput.stdout, 'vinput')
            answer = self._vinput_out.read_line()
            if answer != 'ready':
                raise HarnessError(f'vinput: {answer}; see {self.log_path("vinput.log")}')
        self._vinput.stdin.write(line.encode() + b'\n')
        self._vinput.stdin.flush()
        answer = self._vinput_out.read_line()
        if not answer.startswith('ok'):
            raise HarnessError(f'vinput "{line}": {answer}')
        return answer

    def key(self, combo: str, hold: float = 0.0) -> int:
        """Presses a combination by evdev key names (ctrl, alt, shift, super, b, esc, f1, ...):
        modifiers in the order given, released in reverse. Returns the CLOCK_MONOTONIC time in
        nanoseconds just before the presses were sent."""
        if hold:
            raise HarnessError('holding keys is not supported on the Wayland desktop')
        codes = '+'.join(str(evdev_code(part)) for part in combo.split('+'))
        return int(self._input(f'key {codes}').split()[1])

    def type_text(self, text: str) -> None:
        """Types text on the US layout ('\\n' is Return)."""
        self._input('type ' + text.replace('\\', '\\\\').replace('\n', '\\n').replace('\t', '\\t'))

    def move_pointer(self, x: int, y: int) -> None:
        """The pointer to layout coordinates (x, y)."""
        w, h = self.layout_size
        self._input(f'move {min(max(0, x), w - 1)} {min(max(0, y), h - 1)} {w} {h}')
        self._pointer_park = None

    def click(self, x: int, y: int, button: int | str = 'left') -> None:
        self.move_pointer(x, y)
        self._input(f'click {button}')

    def scroll(self, x: int, y: int, steps: int) -> None:
        self.move_pointer(x, y)
        self._input(f'scroll {steps}')

    def park_pointer(self) -> tuple[int, int, int, int]:
        """Moves the pointer to the bottom-right corner of the last output, where `pointer_area()`
        says checks should not look (headless sway draws the cursor into screenshots)."""
        last = self.outputs[-1]
        self.move_pointer(last.x + last.width - 1, last.y + last.height - 1)
        self._pointer_park = (last.x + last.width - 1, last.y + last.height - 1)
        return self.pointer_area(last.name)

    def pointer_area(self, output: str) -> Optional[tuple[int, int, int, int]]:
        """The rectangle of `output` (in its own coordinates) the parked pointer may cover."""
        if self._pointer_park is None:
            return None
        o = self.output(output)
        px, py = self._pointer_park[0] - o.x, self._pointer_park[1] - o.y
        if not (0 <= px < o.width and 0 <= py < o.height):
            return None
        return (px - 32, py - 32, 64, 64)

    # -- looking at the screen -----------------------------------------------------------------

    def screenshot(self, path: str | os.PathLike, output: Optional[str] = None) -> Path:
        """A PNG of one output (`grim -o NAME`), or of the whole layout."""
        result = self.run(['grim', *(['-o', output] if output else []), '-'])
        if result.returncode != 0:
            raise HarnessError(f'grim failed: {result.stderr.decode(errors="replace")}')
        Path(path).write_bytes(result.stdout)
        return Path(path)

    def capture(self, output: str) -> Image:
        """The current contents of one output (grim, uncompressed)."""
        result = self.run(['grim', '-t', 'ppm', '-o', output, '-'])
        if result.returncode != 0:
            raise HarnessError(f'grim failed: {result.stderr.decode(errors="replace")}')
        return Image.from_ppm(result.stdout)

    def output_stats(self, name: str, rect: Optional[tuple[int, int, int, int]] = None) -> ColourStats:
        """Mean and max colour of an output (or a rectangle of it, in its coordinates), leaving out
        the parked pointer."""
        return self.capture(name).stats(rect, exclude=self.pointer_area(name))

    def output_is_black(self, name: str, tolerance: int = 0) -> bool:
        return self.output_stats(name).is_black(tolerance)

    def all_black(self, tolerance: int = 0) -> bool:
        return all(self.output_is_black(o.name, tolerance) for o in self.outputs)

    # -- idle ----------------------------------------------------------------------------------

    def swayidle(self, timeout: int = 1) -> SwayIdle:
        """swayidle with one timeout; returns once it has set the timer up (or found an inhibitor
        through logind and left it off)."""
        self._counter += 1
        log = self.root / 'shared' / f'swayidle-{self._counter}.events'
        debug = self.log_path(f'swayidle-{self._counter}.log')
        argv = ['swayidle', '-d', '-w', 'timeout', str(timeout), f'echo idle >> {shlex.quote(str(log))}',
                'resume', f'echo resume >> {shlex.quote(str(log))}']
        with open(debug, 'wb') as out:
            proc = self.spawn(argv, name='swayidle', stdout=out, stderr=out)

        def ready():
            if proc.poll() is not None:
                raise HarnessError(f'swayidle exited with {proc.returncode}; see {debug}')
            text = debug.read_text(errors='replace')
            return 'Register with timeout' in text or 'Not enabling timeouts' in text
        wait_until(ready, 10, 0.01, 'swayidle to set its timer up')
        return SwayIdle(proc, log, debug)

    # -- description ---------------------------------------------------------------------------

    def describe(self) -> str:
        keys = ('WAYLAND_DISPLAY', 'SWAYSOCK', 'XDG_RUNTIME_DIR', 'DBUS_SESSION_BUS_ADDRESS',
                'DBUS_SYSTEM_BUS_ADDRESS', 'HOME', 'XDG_CONFIG_HOME')
        lines = [f"export {k}='{self.env[k]}'" for k in keys if k in self.env]
        lines.append('# outputs: ' + ', '.join(f'{o.name} {o.width}x{o.height}+{o.x}+{o.y}' for o in self.outputs))
        lines.append('# Wayland clients run as the desktop\'s user: as-user foot, '
                     'as-user grim -o HEADLESS-1 - > shot.png')
        lines.append(f"alias as-user={shlex.quote(shlex.join(self.user_argv([])))}")
        return '\n'.join(lines)


def _recv_exact(sock: socket.socket, count: int) -> bytes:
    data = b''
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise HarnessError('sway closed its IPC connection')
        data += chunk
    return data


_EVDEV_ALIASES = {'ctrl': 'LEFTCTRL', 'control': 'LEFTCTRL', 'alt': 'LEFTALT', 'shift': 'LEFTSHIFT',
                  'super': 'LEFTMETA', 'meta': 'LEFTMETA', 'logo': 'LEFTMETA', 'altgr': 'RIGHTALT',
                  'escape': 'ESC', 'return': 'ENTER'}
_evdev_codes: dict[str, int] = {}


def evdev_code(name: str) -> int:
    """The evdev code of a key name: 'esc', 'KEY_ESC', 'leftctrl', 'b', 'f1', or the aliases
    ctrl, alt, shift, super (the left ones), altgr, escape, return."""
    if not _evdev_codes:
        text = Path('/usr/include/linux/input-event-codes.h').read_text()
        for key, value in re.findall(r'#define\s+KEY_(\w+)\s+(0x[0-9a-fA-F]+|\d+)\b', text):
            _evdev_codes.setdefault(key, int(value, 0))
    key = name.upper().removeprefix('KEY_')
    key = _EVDEV_ALIASES.get(name.lower(), key)
    if key not in _evdev_codes:
        raise HarnessError(f'no evdev key named "{name}"')
    return _evdev_codes[key]


# ---------------------------------------------------------------------------------------------
# Command line


_FLAGS = {'--panel': 'start waybar (top layer, with a tray)', '--foot': 'a foot window on each output',
          '--xwayland': 'let sway start Xwayland',
          '--nested': 'outputs WL-n as windows of an outer headless sway, so they can be unplugged'}


def _options(p: argparse.ArgumentParser) -> None:
    p.add_argument('--output', action='append', type=Output.parse, metavar='WxH+X+Y',
                   help='an output (repeat); default 1280x720+0+0 and 1280x720+1280+0')


def main(argv: Sequence[str]) -> int:
    args = testdesk.parse_command_line(argv, 'wdesk.py', 'Private headless sway desktop for Lumerest.', _FLAGS,
                                       _options,
                                       '-- CMD ARGS (run as the desktop\'s user)')
    desktop = WaylandDesktop(args.output or DEFAULT_OUTPUTS, panel=args.panel, foot=args.foot,
                             xwayland=args.xwayland, workdir=args.workdir, nested=args.nested)
    return testdesk.serve(desktop, args, 'wdesk.py', 'headless sway')


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
