// The smallest Qt tray program: one icon, one tooltip, a left click that does nothing. The
// tray benchmark sets Lumerest's idle cost beside this one's. With --grab KEYSYM (a keysym
// value such as 0x74) it first holds Ctrl+Alt+Super+KEY as a global hot key, with every Caps
// Lock / Num Lock variant, on Qt's own X connection: the start-up benchmark's reference. With
// --window it also shows a small ordinary window (what Lumerest shows where there is no tray).

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QLabel>
#include <QSystemTrayIcon>

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <iostream>

namespace {

xcb_keycode_t keycodeOf(xcb_connection_t* c, xcb_keysym_t sym)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto* map =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
    xcb_keycode_t found = 0;
    if (map != nullptr) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        const int length = xcb_get_keyboard_mapping_keysyms_length(map);
        for (int i = 0; i < length && found == 0; ++i) {
            if (syms[i] == sym) {
                found = static_cast<xcb_keycode_t>(setup->min_keycode + i / map->keysyms_per_keycode);
            }
        }
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): xcb replies come from malloc.
        std::free(map);
    }
    return found;
}

// All variants in one batch, then every answer at once: one round trip.
bool grabHotKey(xcb_connection_t* c, xcb_window_t root, xcb_keysym_t sym)
{
    const xcb_keycode_t key = keycodeOf(c, sym);
    if (key == 0) {
        return false;
    }
    constexpr std::uint16_t mods = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
    constexpr std::array<std::uint16_t, 4> locks{0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                 XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
    std::array<xcb_void_cookie_t, locks.size()> cookies{};
    for (std::size_t i = 0; i < locks.size(); ++i) {
        cookies.at(i) = xcb_grab_key_checked(c, 0, root, mods | locks.at(i), key, XCB_GRAB_MODE_ASYNC,
                                             XCB_GRAB_MODE_ASYNC);
    }
    bool grabbed = true;
    for (const auto cookie : cookies) {
        if (auto* error = xcb_request_check(c, cookie)) {
            grabbed = false;
            // NOLINTNEXTLINE(cppcoreguidelines-no-malloc)
            std::free(error);
        }
    }
    return grabbed;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--grab")) {
        auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
        bool ok = false;
        const auto sym = static_cast<xcb_keysym_t>(arguments[2].toUInt(&ok, 0));
        if (x11 == nullptr || !ok ||
            !grabHotKey(x11->connection(),
                        xcb_setup_roots_iterator(xcb_get_setup(x11->connection())).data->root, sym)) {
            std::cerr << "bench_minimal_tray: cannot grab the key" << std::endl;
            return 1;
        }
    } else if (arguments.size() != 1 && !(arguments.size() == 2 && arguments[1] == QLatin1String("--window"))) {
        std::cerr << "usage: bench_minimal_tray [--grab KEYSYM | --window]" << std::endl;
        return 2;
    }
    QLabel window(QStringLiteral("A minimal Qt window"));
    if (arguments.size() == 2) {
        window.setWindowTitle(QStringLiteral("minimal tray"));
        window.resize(352, 400);
        window.show();
    }
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 2));
        painter.drawRoundedRect(QRectF(3, 4, 18, 12.5), 3, 3);
    }
    QSystemTrayIcon tray(QIcon(QPixmap::fromImage(image)));
    tray.setToolTip("minimal tray");
    tray.show();
    return QApplication::exec();
}
