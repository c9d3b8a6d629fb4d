"""A test window for the KDE Plasma desktop: GTK 3 on Wayland, one background colour, normal or
fullscreen, and every key it receives appended to a file (one keysym name a line).

kwindow.py COLOUR FILE [--fullscreen]   (COLOUR as rrggbb)
"""

import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, Gtk  # noqa: E402  pylint: disable=wrong-import-position


def main(argv):
    colour, path = argv[1], argv[2]
    window = Gtk.Window(title=f'lumerest-test-{colour}')
    window.set_default_size(640, 480)
    css = Gtk.CssProvider()
    css.load_from_data(f'window {{ background-color: #{colour}; }}'.encode())
    Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css,
                                             Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)

    def pressed(_widget, event):
        with open(path, 'a', encoding='utf-8') as out:
            out.write(Gdk.keyval_name(event.keyval) + '\n')
        return True
    window.connect('key-press-event', pressed)
    window.connect('destroy', Gtk.main_quit)
    if '--fullscreen' in argv:
        window.fullscreen()
    window.show_all()
    Gtk.main()


if __name__ == '__main__':
    main(sys.argv)
