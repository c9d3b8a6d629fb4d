/*
 * Drives a test X server from two sides: the connection under test, attached to a main loop, and a
 * second client that plays the user, the hardware or another program. The helpers change monitors,
 * output and root properties or inject input through that second client or the xrandr tool, then
 * sync, so the server has handled the change when they return. Whether the tested connection has
 * reacted is a separate matter, since its events still have to be read.
 */
#pragma once

#include "platform/qt/LinuxMainLoop.h"
#include "platform/x11/XcbConnection.h"
#include "tests/support/PrivateXServer.h"

#include <xcb/randr.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace lumerest::testing {

// The first key code that produces `keysym` in the server's keymap.
inline std::uint8_t keycodeOf(xcb_connection_t* c, std::uint32_t keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    auto* reply = xcb_get_keyboard_mapping_reply(
        c,
        xcb_get_keyboard_mapping(c, setup->min_keycode,
                                 static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
        nullptr);
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int count = xcb_get_keyboard_mapping_keysyms_length(reply);
    std::uint8_t found = 0;
    // Zero doubles as "not found yet", which is unambiguous because X key codes start at 8.
    for (int i = 0; i < count && found == 0; ++i) {
        if (syms[i] == keysym) {
            // The keymap is one flat array with a fixed number of keysyms per key code: with a
            // minimum of 8 and 7 keysyms each, index 30 gives 8 + 30 / 7 = 12.
            found = static_cast<std::uint8_t>(setup->min_keycode + i / reply->keysyms_per_keycode);
        }
    }
    // `syms` points into the reply, so it is freed only after the search.
    std::free(reply);
    EXPECT_NE(found, 0) << "no key produces keysym " << keysym;
    return found;
}

// A private X server, our own connection to it with a main loop, and another client.
class X11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        server_ = std::make_unique<PrivateXServer>();
        other_ = std::make_unique<XClient>(server_->display());
        loop_ = std::make_unique<qt::LinuxMainLoop>();
        auto opened = x11::XcbConnection::open(server_->display().c_str(), *loop_);
        // A failure here leaves `x_` null; gtest then skips the test body but still runs TearDown.
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<x11::XcbConnection>>(opened));
        x_ = std::get<std::unique_ptr<x11::XcbConnection>>(std::move(opened));
    }

    void TearDown() override
    {
        // The connection goes before the loop it was opened with, and the server goes last, after
        // both of its clients.
        x_.reset();
        loop_.reset();
        other_.reset();
        server_.reset();
    }

    [[nodiscard]] xcb_connection_t* other() const { return other_->get(); }

    // Waits until the server has handled everything our connection sent, then the other's.
    void settle() const
    {
        // The server handles one connection's requests in order, so a reply to this one means all
        // earlier ones were handled.
        std::free(xcb_get_input_focus_reply(x_->get(), xcb_get_input_focus(x_->get()), nullptr));
        other_->sync();
    }

    // The one output the dummy driver has.
    [[nodiscard]] xcb_randr_output_t dummyOutput() const
    {
        auto* reply = xcb_randr_get_screen_resources_current_reply(
            other(), xcb_randr_get_screen_resources_current(other(), other_->root()), nullptr);
        EXPECT_NE(reply, nullptr);
        const xcb_randr_output_t output =
            reply && reply->num_outputs > 0 ? xcb_randr_get_screen_resources_current_outputs(reply)[0] : 0;
        std::free(reply);
        return output;
    }

    // Adds a monitor without outputs, as a user does with xrandr (the request's binding in
    // this xcb version cannot send it).
    void setMonitor(const std::string& name, int x, int y, int width, int height, bool primary = false) const
    {
        // 1920 by 1080 at 0,0 as primary `left` becomes `'*left' 1920/480x1080/270+0+0 none`:
        // pixels, then millimetres at a quarter of them. The quotes keep the shell from expanding
        // the star.
        xrandr("--setmonitor " + std::string(primary ? "'*" : "'") + name + "' " + std::to_string(width) + "/" +
               std::to_string(width / 4) + "x" + std::to_string(height) + "/" + std::to_string(height / 4) + "+" +
               std::to_string(x) + "+" + std::to_string(y) + " none");
    }

    void deleteMonitor(const std::string& name) const { xrandr("--delmonitor '" + name + "'"); }

    void xrandr(const std::string& arguments) const
    {
        const std::string command = "DISPLAY=" + server_->display() + " xrandr " + arguments;
        // A failed assertion returns from this helper only; the calling test runs on.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        other_->sync();
    }

    void setOutputProperty(const std::string& name, xcb_atom_t type, std::uint8_t format, const void* data,
                           std::uint32_t count) const
    {
        // `count` is in units of `format` bits, not in bytes.
        xcb_randr_change_output_property(other(), dummyOutput(), other_->atom(name), type, format,
                                         XCB_PROP_MODE_REPLACE, count, data);
        other_->sync();
    }

    void setRootCardinals(const std::string& name, const std::vector<std::uint32_t>& values) const
    {
        xcb_change_property(other(), XCB_PROP_MODE_REPLACE, other_->root(), other_->atom(name), XCB_ATOM_CARDINAL,
                            32, static_cast<std::uint32_t>(values.size()), values.data());
        other_->sync();
    }

    // XTest input, as if from a real device.
    void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0) const
    {
        // Only motion names a root window; with `detail` 0 its coordinates are absolute. A press
        // and its release take two calls.
        xcb_test_fake_input(other(), type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? other_->root() : 0,
                            x, y, 0);
        other_->sync();
    }

    std::unique_ptr<PrivateXServer> server_;
    std::unique_ptr<XClient> other_;
    std::unique_ptr<x11::XcbConnection> x_;
    std::unique_ptr<qt::LinuxMainLoop> loop_;
};

} // namespace lumerest::testing
