#pragma once

#include "platform/HotKeyEventManager.h"
#include "platform/HotKeyRegistry.h"
#include "platform/x11/KeyChordTracker.h"
#include "platform/x11/ModifierMasks.h"
#include "platform/x11/XcbConnection.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace lumerest::x11 {

// What one hot key holds on the X server.
struct XKeyGrab {
    xcb_keycode_t xKeycode = 0;
    std::uint16_t xModifiers = 0;
    // The modifier combinations grabbed right now; empty when a regrab failed.
    std::vector<std::uint16_t> grabbed;
};

// System-wide hot keys as passive key grabs on the root window. Carbon key codes become X key
// codes through the physical-key table, Carbon modifiers the X modifiers that Super_L, Alt_L,
// Control and Shift sit on; each combination is grabbed once for every combination of the lock
// states (Caps Lock, Num Lock, level 3), so it works whatever locks are on. A grab another
// client holds is reported at once (eventHotKeyExistsErr) and every grab of that call is
// released again. Presses reach the handlers once per physical press: keyboard auto-repeat
// adds none. After a keyboard mapping change every grab is made again with the new modifiers.
// Hot keys heard past grabs are also read from XInput 2 raw key events on the root window, which
// the server sends whatever other clients grab; a press that both the grab and the raw events
// report (same key, same server time) is delivered once.
// Main thread only; handlers run inside the event dispatch of the connection.
class X11HotKeyEventManager final : public platform::HotKeyRegistry<XKeyGrab> {
public:
    // `x` must outlive the manager.
    explicit X11HotKeyEventManager(XcbConnection& x);
    X11HotKeyEventManager(const X11HotKeyEventManager&) = delete;
    X11HotKeyEventManager& operator=(const X11HotKeyEventManager&) = delete;
    // Releases every grab still held.
    ~X11HotKeyEventManager() override;

    // Registering: paramErr for a key code the table does not know, a modifier other than
    // Command, Shift, Option and Control, or a key the X server's keyboard lacks;
    // eventHotKeyExistsErr when this process already holds the X combination or another client
    // grabs any of its variants. X grabs are exclusive whatever the options say.
    // takenByAnotherGrab when a combination with Super cannot grab a Super key with any
    // modifiers (someone else grabs it); takenByWindowManager for Super under mutter or GNOME
    // Shell, which keep it for their overlay key.
    [[nodiscard]] platform::HotKeyReach reachOf(platform::HotKeyRef ref) override;
    void hearPastGrabs(std::span<const platform::HotKeyRef> refs) override;
    // XInput 2.1 or later: raw events arrive during other clients' grabs.
    [[nodiscard]] bool canHearPastGrabs() const override { return hasRawKeys_; }

    // The modifiers in use since the last mapping change.
    [[nodiscard]] const ModifierMasks& masks() const { return masks_; }
    // Whether the server reports auto-repeat without releases in between.
    [[nodiscard]] bool hasDetectableAutoRepeat() const { return detectableAutoRepeat_; }

private:
    [[nodiscard]] platform::OSStatus translate(Registration& wanted) override;
    // Two Carbon combinations may come out as one X combination.
    [[nodiscard]] bool clashes(const Registration& held, const Registration& wanted) const override;
    [[nodiscard]] platform::OSStatus bind(Registration& wanted) override;
    [[nodiscard]] platform::OSStatus release(Registration& gone) override;
    // Grabs every lock variant; on failure none stays grabbed.
    [[nodiscard]] platform::OSStatus grab(xcb_keycode_t keycode, std::uint16_t modifiers,
                                          std::vector<std::uint16_t>& grabbed);
    void ungrab(xcb_keycode_t keycode, std::vector<std::uint16_t>& grabbed);
    void handleEvent(const xcb_generic_event_t& event);
    void keyPressed(xcb_keycode_t keycode, std::uint16_t state, xcb_timestamp_t time);
    void keyReleased(xcb_keycode_t keycode, std::uint16_t state);
    void mappingChanged();
    void rawKey(const xcb_generic_event_t& event);
    void trackPress(xcb_keycode_t keycode, xcb_timestamp_t time);
    void selectRawKeys(bool on);
    // Seeds the tracker with the keys down when the raw events were selected, once.
    void readHeldKeys();
    void updateChords();
    // False when the other source already delivered this physical press.
    bool firstReport(xcb_timestamp_t time, xcb_keycode_t keycode);

    XcbConnection& x_;
    ModifierMasks masks_;
    bool detectableAutoRepeat_ = false;
    std::uint8_t xkbFirstEvent_ = 0;
    bool hasXkb_ = false;
    // Our keys that are down now: a second press without a release is auto-repeat.
    std::set<xcb_keycode_t> down_;
    platform::Subscription events_;

    bool hasRawKeys_ = false;
    std::uint8_t xinputOpcode_ = 0;
    bool rawSelected_ = false;
    // The registrations heard past grabs.
    std::vector<std::uint64_t> heard_;
    KeyChordTracker chords_;
    std::optional<xcb_query_keymap_cookie_t> heldKeys_;
    // Recent deliveries by server time and key, newest last.
    std::vector<std::pair<xcb_timestamp_t, xcb_keycode_t>> reported_;
};

} // namespace lumerest::x11
