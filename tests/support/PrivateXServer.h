#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace lumerest::testing {

// An Xorg server of the test's own with the dummy driver (several RandR monitors, XTest,
// XFixes), on a display number it picks itself (-displayfd), configured from a temporary
// folder; stopped by PID when the object goes, and with the test process if that dies first.
// It has no input devices of its own, only the XTest ones, so nobody's keyboard reaches it.
class PrivateXServer {
public:
    PrivateXServer()
    {
        const auto config = folder_.path() / "xorg.conf";
        TempFolder::write(config, "Section \"Device\"\n  Identifier \"d\"\n  Driver \"dummy\"\n  VideoRam 64000\n"
                                  "EndSection\n"
                                  "Section \"Monitor\"\n  Identifier \"m\"\n  HorizSync 5.0-1000.0\n"
                                  "  VertRefresh 5.0-200.0\nEndSection\n"
                                  "Section \"Screen\"\n  Identifier \"s\"\n  Device \"d\"\n  Monitor \"m\"\n"
                                  "  DefaultDepth 24\n  SubSection \"Display\"\n    Depth 24\n"
                                  "    Modes \"1920x1080\"\n    Virtual 3840 1080\n  EndSubSection\nEndSection\n"
                                  "Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\n"
                                  "  Option \"AutoEnableDevices\" \"false\"\nEndSection\n");
        std::filesystem::create_directories(folder_.path() / "conf.d");
        server_.emplace(std::vector<std::string>{
            "/usr/lib/xorg/Xorg", "-displayfd", "1", "-config", config.string(), "-configdir",
            (folder_.path() / "conf.d").string(), "-logfile", (folder_.path() / "xorg.log").string(), "-nolisten",
            "tcp", "-noreset", "-novtswitch", "-sharevts", "-quiet"});
        const auto number = server_->readLine(std::chrono::seconds(20));
        if (!number || number->empty()) {
            throw std::runtime_error("the private X server did not start");
        }
        display_ = ":" + *number;
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    ~PrivateXServer() { server_.reset(); }

    [[nodiscard]] const std::string& display() const { return display_; }

private:
    TempFolder folder_;
    std::optional<ChildProcess> server_;
    std::string display_;
};

// Another client of the server: what a test does as "some other program".
class XClient {
public:
    explicit XClient(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr))
    {
        if (xcb_connection_has_error(c_) != 0) {
            throw std::runtime_error("cannot connect to " + display);
        }
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;
    ~XClient() { xcb_disconnect(c_); }

    [[nodiscard]] xcb_connection_t* get() const { return c_; }
    [[nodiscard]] xcb_window_t root() const { return screen_->root; }
    [[nodiscard]] const xcb_screen_t& screen() const { return *screen_; }
    [[nodiscard]] xcb_atom_t atom(const std::string& name) const
    {
        auto* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }
    // Waits until the server has handled everything sent so far.
    void sync() const { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

private:
    xcb_connection_t* c_;
    const xcb_screen_t* screen_ = nullptr;
};

// One QCoreApplication for the test process; the loop is turned by pumpUntil.
inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "lumerest-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own statics may be gone by the time a static would go.
    // NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks)
    if (QCoreApplication::instance() == nullptr) {
        new QCoreApplication(argc, argv);
    }
}
// NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)

// Turns the Qt loop until `done` holds or `timeout` passes; returns whether it holds.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Turns the loop for `duration` whatever happens.
inline void pumpFor(std::chrono::milliseconds duration)
{
    static_cast<void>(pumpUntil([] { return false; }, duration));
}

} // namespace lumerest::testing
