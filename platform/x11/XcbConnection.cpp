/*
 * Opens one xcb connection, keeps the atoms it learns and turns incoming events into listener
 * calls. Events arrive by two routes: the watch on the socket drains what it delivers, and the
 * hook before the loop waits drains what a reply wait left in xcb's queue. Both take events
 * through nextEvent(), which empties readAhead_ first so that events hasArrived() pulled forward
 * keep their order, and pass them to dispatch(). Each drain ends in checkLost(), which posts the
 * lost handler once. Work posted to the loop holds alive_ weakly, so it does nothing after
 * destruction.
 */
#include "platform/x11/XcbConnection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace lumerest::x11 {

namespace {

template <class Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// xcb allocates replies and events with malloc and leaves them to the caller, hence free instead
// of delete. A failed request gives a null reply, which the pointer carries for the caller to
// test.
template <class Reply> ReplyPtr<Reply> owned(Reply* reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

std::string connectionErrorText(int error)
{
    switch (error) {
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "the X server lacks an extension the connection needs";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_PARSE_ERR: return "the display name is not valid";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "the display has no such screen";
    default: return "no X server answered (is DISPLAY set?)";
    }
}

} // namespace

std::optional<std::string> XcbConnection::checkDisplay(const char* display)
{
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    // xcb_connect returns an object even on failure, and that object must be disconnected too. The
    // error is read first because the pointer is invalid afterwards.
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error == 0) {
        return std::nullopt;
    }
    const char* name = display ? display : std::getenv("DISPLAY");
    return "Lumerest can’t connect to the X display " + std::string(name ? name : "(none)") + ": " +
           connectionErrorText(error) + ".";
}

std::variant<std::unique_ptr<XcbConnection>, std::string> XcbConnection::open(const char* display,
                                                                              platform::MainLoop& mainLoop)
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display, &screenNumber);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        // Connects a second time to get the message. The fallback text covers a server that
        // answers on this second try.
        return checkDisplay(display).value_or("Lumerest can’t connect to the X display.");
    }
    const xcb_screen_t* screen = nullptr;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // xcb_connect took the screen number from the display name: ":0.1" gives 1, so the second root
    // is picked.
    for (int i = 0; it.rem > 0; ++i, xcb_screen_next(&it)) {
        if (i == screenNumber) {
            screen = it.data;
            break;
        }
    }
    if (screen == nullptr) {
        xcb_disconnect(connection);
        return std::string("Lumerest can’t connect to the X display: the display has no such screen.");
    }
    // The screen points into setup data that the connection owns, so it is valid only until
    // xcb_disconnect.
    return std::unique_ptr<XcbConnection>(new XcbConnection(connection, screen, mainLoop));
}

XcbConnection::XcbConnection(xcb_connection_t* connection, const xcb_screen_t* screen, platform::MainLoop& mainLoop)
    : connection_(connection), screen_(screen), mainLoop_(mainLoop)
{
    readable_ = mainLoop_.watchReadable(xcb_get_file_descriptor(connection_), [this] { dispatchEvents(); });
    // A reply wait may have queued events without the socket becoming readable again.
    beforeWaiting_ = mainLoop_.beforeWaiting([this] { dispatchQueued(); });
}

XcbConnection::~XcbConnection()
{
    // Both callbacks use connection_, so they have to be gone before it is closed.
    readable_.release();
    beforeWaiting_.release();
    xcb_disconnect(connection_);
}

xcb_atom_t XcbConnection::atom(std::string_view name)
{
    const std::string key(name);
    if (const auto found = atoms_.find(key); found != atoms_.end()) {
        return found->second;
    }
    // The 0 is only_if_exists: the server creates an atom it does not have yet.
    const auto reply = owned(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(key.size()), key.data()),
        nullptr));
    // A failure is not cached, so the next call asks the server again.
    if (!reply) {
        return XCB_ATOM_NONE;
    }
    atoms_.emplace(key, reply->atom);
    atomNames_.emplace(reply->atom, key);
    return reply->atom;
}

void XcbConnection::internAtoms(std::initializer_list<std::string_view> names)
{
    // Sends every request before waiting for the first reply. Three unknown names then cost one
    // wait; asking and waiting in turn would cost three.
    std::vector<std::pair<std::string, xcb_intern_atom_cookie_t>> pending;
    for (const std::string_view name : names) {
        if (!atoms_.contains(std::string(name))) {
            pending.emplace_back(
                std::string(name),
                xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()));
        }
    }
    for (const auto& [name, cookie] : pending) {
        if (const auto reply = owned(xcb_intern_atom_reply(connection_, cookie, nullptr))) {
            atoms_.emplace(name, reply->atom);
            atomNames_.emplace(reply->atom, name);
        }
    }
}

std::string XcbConnection::atomName(xcb_atom_t atom)
{
    if (atom == XCB_ATOM_NONE) {
        return {};
    }
    if (const auto found = atomNames_.find(atom); found != atomNames_.end()) {
        return found->second;
    }
    const auto reply = owned(xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr));
    if (!reply) {
        return {};
    }
    std::string name(xcb_get_atom_name_name(reply.get()),
                      static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
    // An atom's name never changes while the server runs.
    atomNames_.emplace(atom, name);
    // Filled in both directions, so a later atom() call for this name needs no request.
    atoms_.emplace(name, atom);
    return name;
}

std::string XcbConnection::readProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    // The request counts in 32-bit units: 65536 of them are 262144 bytes, and a longer value is
    // cut there.
    constexpr std::uint32_t longs = 1u << 16;
    const auto reply = owned(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, type, 0, longs), nullptr));
    // On a type mismatch the server reports the actual type and sends no data, so such a property
    // reads as empty, like an unset one.
    if (!reply || reply->type != type) {
        return {};
    }
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return {data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
}

std::string XcbConnection::windowManagerName()
{
    const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
    const std::string onRoot = readProperty(root(), check, XCB_ATOM_WINDOW);
    // Too short to hold a window id, which includes the empty string of an unset property.
    if (onRoot.size() < sizeof(xcb_window_t)) {
        return {};
    }
    xcb_window_t window = XCB_WINDOW_NONE;
    std::memcpy(&window, onRoot.data(), sizeof window);
    // A stale property from a window manager that went away names a window that is gone or no
    // longer points at itself.
    const std::string onWindow = readProperty(window, check, XCB_ATOM_WINDOW);
    if (onWindow != onRoot) {
        return {};
    }
    return readProperty(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
}

ModifierMasks XcbConnection::readModifierMasks()
{
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const auto first = setup->min_keycode;
    // Key codes lie between 8 and 255, so the count is at most 248 and fits the byte the request
    // takes.
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    // Both requests go out before either reply is awaited, which saves a round trip.
    const auto modCookie = xcb_get_modifier_mapping(connection_);
    const auto keyCookie = xcb_get_keyboard_mapping(connection_, first, count);
    const auto modReply = owned(xcb_get_modifier_mapping_reply(connection_, modCookie, nullptr));
    const auto keyReply = owned(xcb_get_keyboard_mapping_reply(connection_, keyCookie, nullptr));
    if (!modReply || !keyReply) {
        return {};
    }
    ModifierMap map;
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(modReply.get());
    const std::size_t perRow = modReply->keycodes_per_modifier;
    for (std::size_t row = 0; row < map.size(); ++row) {
        // The reply is one flat array with perRow entries for each modifier: with 4 per row, row 2
        // takes entries 8 to 11.
        map[row].assign(keycodes + row * perRow, keycodes + (row + 1) * perRow);
    }
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(keyReply.get());
    const auto total = static_cast<std::size_t>(xcb_get_keyboard_mapping_keysyms_length(keyReply.get()));
    const std::size_t perKey = keyReply->keysyms_per_keycode;
    // Refers to the reply and to locals of this call, so it must not be used after the call
    // returns.
    const KeysymLookup lookup = [&](std::uint8_t keycode) {
        std::vector<std::uint32_t> result;
        // Unused slots in the modifier map hold key code 0, which lies below the first key code;
        // without this test the subtraction would wrap.
        if (keycode < first || perKey == 0) {
            return result;
        }
        // With first 8 and 7 keysyms per key, key code 38 starts at (38 - 8) * 7 = 210 and takes
        // entries 210 to 216.
        const std::size_t start = std::size_t{static_cast<std::uint8_t>(keycode - first)} * perKey;
        for (std::size_t i = start; i < start + perKey && i < total; ++i) {
            result.push_back(keysyms[i]);
        }
        return result;
    };
    return ModifierMasks::fromModifierMap(map, lookup);
}

platform::Subscription XcbConnection::listen(Listener listener)
{
    // Ids only grow and the map is sorted by them, so listeners run in the order they subscribed.
    const std::uint64_t id = registry_->nextID++;
    registry_->listeners.emplace(id, std::make_shared<const Listener>(std::move(listener)));
    Registry* registry = registry_.get();
    return platform::Subscription(registry_, [registry, id] { registry->listeners.erase(id); });
}

void XcbConnection::setConnectionLostHandler(std::function<void()> handler)
{
    // checkLost() copies the handler when it finds the loss, so one set after that does not run.
    lostHandler_ = std::move(handler);
}

void XcbConnection::dispatchEvents()
{
    while (xcb_generic_event_t* event = nextEvent(true)) {
        dispatch(event);
    }
    // nextEvent() returns null both when nothing is left and when the connection broke, so the
    // difference is looked up here.
    checkLost();
}

void XcbConnection::dispatchQueued()
{
    // Takes only what is already in memory and leaves the socket unread.
    while (xcb_generic_event_t* event = nextEvent(false)) {
        dispatch(event);
    }
    checkLost();
}

xcb_generic_event_t* XcbConnection::nextEvent(bool readSocket)
{
    // Asked for each event anew: a listener may read ahead while it is handed one.
    if (!readAhead_.empty()) {
        // Ownership passes to the caller, and dispatch() frees the event.
        xcb_generic_event_t* event = readAhead_.front().release();
        readAhead_.pop_front();
        return event;
    }
    return readSocket ? xcb_poll_for_event(connection_) : xcb_poll_for_queued_event(connection_);
}

bool XcbConnection::hasArrived(const std::function<bool(const xcb_generic_event_t&)>& match)
{
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        readAhead_.emplace_back(event, &std::free);
    }
    // The socket no longer tells of them, and a loop turned without waiting never comes to
    // the point before waiting: handed out in the next turn.
    if (!readAhead_.empty() && !readAheadPosted_) {
        // One posted turn hands out everything read ahead, so further calls before it runs post
        // nothing.
        readAheadPosted_ = true;
        mainLoop_.post([this, alive = std::weak_ptr<int>(alive_)] {
            if (alive.expired()) {
                return;
            }
            // Cleared before handing out, so a listener that calls hasArrived() can post a new
            // turn.
            readAheadPosted_ = false;
            dispatchQueued();
        });
    }
    // Also looks at events that earlier calls read and that still wait.
    return std::any_of(readAhead_.begin(), readAhead_.end(),
                       [&](const auto& event) { return match(*event); });
}

void XcbConnection::dispatch(xcb_generic_event_t* event)
{
    const auto owner = owned(event);
    // Kept alive by this call, so a listener may end the connection's owner's subscriptions.
    const auto registry = registry_;
    // Works from a copy of the ids because listeners may change the map. If 1, 2 and 3 are
    // subscribed and 1 releases 2 and adds 4, this event goes to 1 and 3.
    std::vector<std::uint64_t> ids;
    ids.reserve(registry->listeners.size());
    for (const auto& entry : registry->listeners) {
        ids.push_back(entry.first);
    }
    for (const std::uint64_t id : ids) {
        const auto it = registry->listeners.find(id);
        if (it == registry->listeners.end()) {
            continue;
        }
        // A second owner keeps the function alive while it runs, even if it releases its own
        // subscription.
        const auto listener = it->second;
        (*listener)(*event);
    }
}

void XcbConnection::checkLost()
{
    if (lost_ || !hasError()) {
        return;
    }
    lost_ = true;
    // The socket stays readable forever once closed: stop watching it.
    readable_.release();
    beforeWaiting_.release();
    if (lostHandler_) {
        // Posted so that it runs outside the current event handling. It works on a copy of the
        // handler, not on this object.
        mainLoop_.post([alive = std::weak_ptr<int>(alive_), handler = lostHandler_] {
            if (!alive.expired()) {
                handler();
            }
        });
    }
}

} // namespace lumerest::x11
