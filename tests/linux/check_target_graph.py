"""The direction of the desktop layer's dependencies, over the build's link graph and the
sources' includes: display-server backends and the freedesktop services know no toolkit widget,
no backend knows another or the services, and the toolkit layer knows no display-server call."""

import os
import re
import sys
import unittest

SOURCE = os.environ['LUMEREST_SOURCE_DIR']
GRAPH = os.environ['LUMEREST_TARGET_GRAPH']

OUR_PREFIXES = ('lumerest_', 'LumerestCore', 'ddc')
BACKENDS = ('lumerest_platform_x11', 'lumerest_platform_wayland')
X11_HEADERS = re.compile(r'^(xcb/|X11/|xkbcommon/xkbcommon-x11\.h)')
WAYLAND_HEADERS = re.compile(r'^(wayland-|.*-client-protocol\.h$)')
QT_HEADERS = re.compile(r'^Q[A-Z]\w*$|^Qt\w*/')
DBUS_HEADERS = re.compile(r'^QDBus\w*$|^dbus/')
WIDGET_HEADERS = re.compile(r'^Q(Widget|Application|AbstractButton|Label|Layout|Menu|ToolButton|CheckBox|'
                            r'ScrollArea|ScrollBar|MessageBox|SystemTrayIcon|Accessible\w*|BoxLayout|'
                            r'VBoxLayout|HBoxLayout|Style\w*|DesktopServices)$')


def read_graph(path):
    graph = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            name, _, libraries = line.rstrip('\n').partition(': ')
            graph[name] = [lib for lib in libraries.split(';') if lib]
    return graph


def closure(graph, target):
    """Every library `target` links, through our own targets."""
    seen, stack = set(), [target]
    while stack:
        for lib in graph.get(stack.pop(), []):
            if lib not in seen:
                seen.add(lib)
                if lib in graph:
                    stack.append(lib)
    return seen


def includes(folder):
    """(file, included name) of every #include under platform/FOLDER."""
    root = os.path.join(SOURCE, 'platform', folder)
    found = []
    if not os.path.isdir(root):
        return found
    for dirpath, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith(('.h', '.cpp', '.c')):
                continue
            path = os.path.join(dirpath, name)
            with open(path, encoding='utf-8') as f:
                for line in f:
                    match = re.match(r'\s*#\s*include\s*[<"]([^>"]+)[>"]', line)
                    if match:
                        found.append((os.path.relpath(path, SOURCE), match.group(1)))
    return found


class TargetGraph(unittest.TestCase):
    graph = read_graph(GRAPH)

    def links(self, target):
        if target not in self.graph:
            self.skipTest(f'{target} is not built here')
        return closure(self.graph, target)

    def test_the_backends_and_the_services_link_no_toolkit_widgets(self):
        for target in BACKENDS + ('lumerest_platform_freedesktop',):
            if target in self.graph:
                with self.subTest(target=target):
                    links = self.links(target)
                    self.assertNotIn('Qt6::Widgets', links)
                    self.assertNotIn('lumerest_platform_qt', links)

    def test_the_backends_link_no_qt_and_no_other_backend_or_service(self):
        for target in BACKENDS:
            if target in self.graph:
                with self.subTest(target=target):
                    links = self.links(target)
                    self.assertFalse({lib for lib in links if lib.startswith('Qt6::')}, target)
                    others = set(BACKENDS) - {target}
                    self.assertFalse(links & (others | {'lumerest_platform_freedesktop', 'lumerest_platform_linux'}))

    def test_the_gnome_backend_links_no_widgets_and_no_other_backend(self):
        links = self.links('lumerest_platform_gnome')
        self.assertNotIn('Qt6::Widgets', links)
        self.assertFalse(links & (set(BACKENDS) | {'lumerest_platform_qt', 'lumerest_platform_freedesktop',
                                                   'lumerest_platform_linux'}))
        self.assertNotIn('PkgConfig::XCB', links)
        self.assertNotIn('PkgConfig::WAYLAND', links)

    def test_the_services_and_the_toolkit_link_no_display_server(self):
        for target in ('lumerest_platform_freedesktop', 'lumerest_platform_qt'):
            with self.subTest(target=target):
                links = self.links(target)
                self.assertFalse(links & set(BACKENDS))
                self.assertNotIn('PkgConfig::XCB', links)
                self.assertNotIn('PkgConfig::WAYLAND', links)

    def test_the_application_links_no_desktop_layer(self):
        links = self.links('lumerest_app')
        self.assertFalse({lib for lib in links if not lib.startswith(OUR_PREFIXES) and not lib.startswith(
            ('ICU::', 'nlohmann_json::'))})

    def test_only_the_composition_puts_the_layers_together(self):
        links = self.links('lumerest_platform_linux')
        for part in ('lumerest_platform_freedesktop', 'lumerest_platform_qt', 'lumerest_platform_x11'):
            self.assertIn(part, links)

    def test_the_toolkit_layer_includes_no_display_server_header(self):
        bad = [(f, h) for f, h in includes('qt') if X11_HEADERS.match(h) or WAYLAND_HEADERS.match(h)]
        self.assertEqual(bad, [])

    def test_the_services_include_no_display_server_or_widget_header(self):
        bad = [(f, h) for f, h in includes('freedesktop')
               if X11_HEADERS.match(h) or WAYLAND_HEADERS.match(h) or WIDGET_HEADERS.match(h)]
        self.assertEqual(bad, [])

    def test_the_backends_include_no_qt_dbus_or_other_backend_header(self):
        for folder, other in (('x11', WAYLAND_HEADERS), ('wayland', X11_HEADERS)):
            with self.subTest(folder=folder):
                bad = [(f, h) for f, h in includes(folder)
                       if QT_HEADERS.match(h) or DBUS_HEADERS.match(h) or other.match(h)
                       or h.startswith(('platform/qt/', 'platform/freedesktop/', 'platform/linux/'))]
                self.assertEqual(bad, [])

    def test_the_checks_see_the_rules_break(self):
        # The include patterns catch what they are for.
        self.assertTrue(X11_HEADERS.match('xcb/xcb.h'))
        self.assertTrue(X11_HEADERS.match('xkbcommon/xkbcommon-x11.h'))
        self.assertFalse(X11_HEADERS.match('xkbcommon/xkbcommon.h'))
        self.assertTrue(WAYLAND_HEADERS.match('wayland-client.h'))
        self.assertTrue(WAYLAND_HEADERS.match('wlr-layer-shell-unstable-v1-client-protocol.h'))
        self.assertTrue(WIDGET_HEADERS.match('QWidget'))
        self.assertFalse(WIDGET_HEADERS.match('QDBusConnection'))
        self.assertTrue(QT_HEADERS.match('QSocketNotifier'))
        self.assertTrue(closure({'a': ['b'], 'b': ['Qt6::Widgets']}, 'a') >= {'Qt6::Widgets'})


if __name__ == '__main__':
    sys.exit(unittest.main())
