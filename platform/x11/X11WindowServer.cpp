/*
 * Answers questions about screens, built-in displays and the work area, and turns root-window
 * events into change notices. Monitor data comes from RandR 1.5, or from the X screen as a whole
 * without it, and stays in monitors_ until an event outdates it. handleEvent runs in the
 * connection's event dispatch: it drops that cache, hands expose and button events to the cover
 * panel they belong to, and tells the covers when another window moved or appeared. Notices to the
 * observer go through changed(), which defers them to the main loop and merges bursts.
 */
#include "platform/x11/X11WindowServer.h"

#include "ddc/linux/Edid.h"

#include <xcb/randr.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

namespace lumerest::x11 {

using platform::Rect;

namespace {

template <class Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// Takes ownership of a malloc'ed xcb reply, so early returns free it. A null reply stays a null
// pointer that callers test.
template <class Reply> ReplyPtr<Reply> owned(Reply* reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Matches from the first character and by case: "eDP-1" counts as built in, "DP-1" does not.
bool isBuiltInConnector(std::string_view connector)
{
    return startsWith(connector, "eDP") || startsWith(connector, "LVDS") || startsWith(connector, "DSI");
}

// Empty when the EDID does not parse or carries no name; callers then try their next source.
std::string edidName(const std::vector<std::uint8_t>& edid)
{
    const auto parsed = ddc::linuxlayer::parseEdid(edid);
    return parsed ? parsed->monitorName : std::string();
}

// Rectangles that merely touch do not overlap: one spanning 0 to 1920 and another starting at 1920
// give left and right both 1920, hence nullopt.
std::optional<Rect> intersection(const Rect& a, const Rect& b)
{
    const double left = std::max(a.x, b.x);
    const double top = std::max(a.y, b.y);
    const double right = std::min(a.x + a.width, b.x + b.width);
    const double bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= left || bottom <= top) {
        return std::nullopt;
    }
    return Rect{left, top, right - left, bottom - top};
}

} // namespace

// self_ is a shared cell holding this pointer. Posted work keeps only a weak reference to it, so
// work that runs after destruction finds the cell gone.
X11WindowServer::X11WindowServer(XcbConnection& x, platform::MainLoop& mainLoop)
    : x_(x), mainLoop_(mainLoop), covers_(std::make_shared<CoverContext>(x, mainLoop)),
      self_(std::make_shared<X11WindowServer*>(this))
{
    xcb_connection_t* c = x_.get();
    if (const auto* randr = xcb_get_extension_data(c, &xcb_randr_id); randr && randr->present) {
        const auto version = owned(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
        // Monitor requests need RandR 1.5: 1.4 fails the test, 1.5 and 1.6 pass. Every later RandR
        // call depends on this flag.
        hasRandr_ = version && (version->major_version > 1 || version->minor_version >= 5);
        // The server assigns extension event codes at run time, so RandR events are recognised as
        // this base plus an offset.
        randrFirstEvent_ = randr->first_event;
    }
    if (hasRandr_) {
        xcb_randr_select_input(c, x_.root(),
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_PROPERTY);
    }
    // Structure: the root resized, which is also all that added or removed monitors send.
    // Substructure: other windows mapped or restacked above a cover. Properties: the work area.
    const std::uint32_t rootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY |
                                     XCB_EVENT_MASK_PROPERTY_CHANGE;
    // This replaces the client's whole event mask on the root window, so any event type needed
    // there must be part of this one value.
    xcb_change_window_attributes(c, x_.root(), XCB_CW_EVENT_MASK, &rootEvents);
    // Interned now, in one round trip, so that events can be matched and covers made without
    // waiting for a reply.
    x_.internAtoms({"_NET_WORKAREA", "_NET_CURRENT_DESKTOP", "EDID", "ConnectorType", "_NET_WM_NAME", "WM_NAME",
                    "UTF8_STRING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NOTIFICATION"});
    events_ = x_.listen([this](const xcb_generic_event_t& event) { handleEvent(event); });
    x_.flush();
}

X11WindowServer::~X11WindowServer()
{
    // Must come before the reset below, because handleEvent dereferences covers_ without a null
    // check.
    events_.release();
    // Panels still alive stop touching the server from here on.
    covers_.reset();
}

// Returns a copy of the cached list, so callers such as outputsOf can alter their result without
// touching the cache.
std::vector<X11WindowServer::Monitor> X11WindowServer::readMonitors() const
{
    // Every change of monitors, outputs and their properties sends us an event before the
    // client that made it hears back, so what has arrived tells whether the list still holds:
    // no round trip, also when the events are not handed out yet.
    if (!hasRandr_ || !monitors_ ||
        x_.hasArrived([this](const xcb_generic_event_t& event) { return isMonitorChange(event); })) {
        monitors_ = readMonitorsFromServer();
    }
    return *monitors_;
}

bool X11WindowServer::isMonitorChange(const xcb_generic_event_t& event) const
{
    // The top bit only marks events sent by another client through SendEvent; masking it leaves
    // the event code.
    const std::uint8_t type = event.response_type & 0x7f;
    // Two codes cover all the RandR selections made in the constructor, since CRTC, output and
    // output property changes share XCB_RANDR_NOTIFY.
    if (hasRandr_ && (type == randrFirstEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                      type == randrFirstEvent_ + XCB_RANDR_NOTIFY)) {
        return true;
    }
    return type == XCB_CONFIGURE_NOTIFY &&
           reinterpret_cast<const xcb_configure_notify_event_t&>(event).window == x_.root();
}

// Works in three passes: send the requests for every output, collect the replies and settle the
// names, then move the primary monitor to the front. The list is empty when the server does not
// answer the monitor request.
std::vector<X11WindowServer::Monitor> X11WindowServer::readMonitorsFromServer() const
{
    std::vector<Monitor> monitors;
    xcb_connection_t* c = x_.get();
    if (!hasRandr_) {
        // Without monitors, the whole X screen is the one screen.
        const xcb_screen_t& screen = x_.screen();
        Monitor whole;
        whole.monitorName = "X screen";
        // RandR monitors are identified by the atom of their name, so the fallback screen gets an
        // ID of the same kind.
        whole.id = x_.atom(whole.monitorName);
        whole.name = whole.monitorName;
        whole.frame = {0, 0, static_cast<double>(screen.width_in_pixels), static_cast<double>(screen.height_in_pixels)};
        monitors.push_back(std::move(whole));
        return monitors;
    }
    // The last argument asks for active monitors only.
    const auto reply = owned(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, x_.root(), 1), nullptr));
    if (!reply) {
        return monitors;
    }
    // Cookies of requests already sent for one output; the second pass collects each reply once.
    struct Pending {
        xcb_randr_get_output_info_cookie_t info;
        xcb_randr_get_output_property_cookie_t edid;
        xcb_randr_get_output_property_cookie_t connectorType;
    };
    struct Raw {
        Monitor monitor;
        bool primary = false;
        std::vector<Pending> outputs;
    };
    const xcb_atom_t edidAtom = x_.atom("EDID");
    const xcb_atom_t connectorTypeAtom = x_.atom("ConnectorType");
    std::vector<Raw> raws;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        Raw raw;
        raw.primary = info->primary != 0;
        raw.monitor.id = info->name;
        raw.monitor.frame = {static_cast<double>(info->x), static_cast<double>(info->y), static_cast<double>(info->width), static_cast<double>(info->height)};
        const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(info);
        const int count = xcb_randr_monitor_info_outputs_length(info);
        for (int i = 0; i < count; ++i) {
            // Nothing waits for a reply inside this loop. Two monitors with one output each send
            // six requests that travel together, where waiting on each would cost six round trips.
            // The EDID limit of 1024 counts 32-bit units, so up to 4096 bytes are returned.
            raw.outputs.push_back({xcb_randr_get_output_info(c, outputs[i], XCB_CURRENT_TIME),
                                   xcb_randr_get_output_property(c, outputs[i], edidAtom, XCB_ATOM_ANY, 0, 1024, 0, 0),
                                   xcb_randr_get_output_property(c, outputs[i], connectorTypeAtom, XCB_ATOM_ATOM,
                                                                 0, 1, 0, 0)});
        }
        raws.push_back(std::move(raw));
    }
    for (Raw& raw : raws) {
        Monitor& monitor = raw.monitor;
        monitor.monitorName = x_.atomName(monitor.id);
        bool panelType = false;
        for (const Pending& pending : raw.outputs) {
            MonitorOutput output;
            if (const auto info = owned(xcb_randr_get_output_info_reply(c, pending.info, nullptr))) {
                output.name.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                                   static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
            }
            // A property the output lacks comes back with format 0, which leaves the EDID empty.
            if (const auto edid = owned(xcb_randr_get_output_property_reply(c, pending.edid, nullptr));
                edid && edid->format == 8) {
                const std::uint8_t* data = xcb_randr_get_output_property_data(edid.get());
                output.edid.assign(data, data + xcb_randr_get_output_property_data_length(edid.get()));
            }
            if (const auto type = owned(xcb_randr_get_output_property_reply(c, pending.connectorType, nullptr));
                type && type->format == 32 && type->num_items == 1) {
                xcb_atom_t value = XCB_ATOM_NONE;
                // The reply exposes its data as bytes, so the atom is copied out instead of read
                // through a cast pointer.
                std::copy_n(xcb_randr_get_output_property_data(type.get()), sizeof value,
                            reinterpret_cast<std::uint8_t*>(&value));
                // One output of type Panel is enough to make the whole monitor built in.
                panelType = panelType || x_.atomName(value) == "Panel";
            }
            monitor.outputs.push_back(std::move(output));
        }
        // A monitor without outputs is judged, and looked up, by its own name.
        const std::string connector = monitor.outputs.empty() ? monitor.monitorName : monitor.outputs.front().name;
        monitor.builtIn = panelType || isBuiltInConnector(connector);
        // Only the first output that has an EDID is asked for a name. If that yields none, the
        // lookup is tried next and the RandR monitor name comes last, as in "eDP-1".
        for (const MonitorOutput& output : monitor.outputs) {
            if (!output.edid.empty()) {
                monitor.name = edidName(output.edid);
                break;
            }
        }
        if (monitor.name.empty() && edidLookup_) {
            if (const auto found = edidLookup_(connector)) {
                monitor.name = edidName(*found);
            }
        }
        if (monitor.name.empty()) {
            monitor.name = monitor.monitorName;
        }
    }
    // The server's order, with the primary monitor moved to the front. A user-defined monitor
    // may be flagged primary beside the primary output's: the first one flagged counts.
    if (const auto primary = std::find_if(raws.begin(), raws.end(), [](const Raw& raw) { return raw.primary; });
        primary != raws.end()) {
        // Rotating keeps the order of the others: with C primary, A B C becomes C A B, where a
        // swap would give C B A.
        std::rotate(raws.begin(), primary, primary + 1);
    }
    for (Raw& raw : raws) {
        monitors.push_back(std::move(raw.monitor));
    }
    return monitors;
}

// The first entry is the main screen, following the order readMonitorsFromServer sets.
std::vector<platform::Screen> X11WindowServer::screens() const
{
    std::vector<platform::Screen> result;
    for (const Monitor& monitor : readMonitors()) {
        result.push_back({monitor.id, monitor.name, monitor.frame});
    }
    return result;
}

// An ID that matches no current monitor gives false.
bool X11WindowServer::isBuiltIn(DisplayID display) const
{
    const auto monitors = readMonitors();
    return std::any_of(monitors.begin(), monitors.end(),
                       [display](const Monitor& monitor) { return monitor.id == display && monitor.builtIn; });
}

// Takes the work area of the current desktop and clips it to the first monitor. Any missing or
// malformed property falls back to that monitor's full frame; nullopt means there are no monitors
// at all.
std::optional<Rect> X11WindowServer::mainScreenVisibleFrame() const
{
    const auto monitors = readMonitors();
    if (monitors.empty()) {
        return std::nullopt;
    }
    const Rect whole = monitors.front().frame;
    xcb_connection_t* c = x_.get();
    const auto desktopCookie =
        xcb_get_property(c, 0, x_.root(), x_.atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL, 0, 1);
    // Sent before either reply is awaited, so both properties cost a single wait.
    const auto areaCookie = xcb_get_property(c, 0, x_.root(), x_.atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 0, 4096);
    const auto desktop = owned(xcb_get_property_reply(c, desktopCookie, nullptr));
    const auto area = owned(xcb_get_property_reply(c, areaCookie, nullptr));
    if (!area || area->format != 32) {
        return whole;
    }
    std::size_t index = 0;
    if (desktop && desktop->format == 32 && xcb_get_property_value_length(desktop.get()) >= 4) {
        index = *static_cast<const std::uint32_t*>(xcb_get_property_value(desktop.get()));
    }
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(area.get()));
    // The length is in bytes, and each desktop takes four 32-bit values: x, y, width and height.
    const std::size_t count = static_cast<std::size_t>(xcb_get_property_value_length(area.get())) / 4;
    if (count < 4) {
        return whole;
    }
    // A desktop without an entry of its own uses the first one. With 4 values and desktop 2, 2 * 4
    // + 4 = 12 exceeds 4, so the index becomes 0; with 8 values and desktop 1, 8 does not exceed 8
    // and the index stands.
    if (index * 4 + 4 > count) {
        index = 0;
    }
    const std::uint32_t* entry = values + index * 4;
    // Signed: a work area may start left of or above the root's origin.
    const Rect workArea{static_cast<double>(static_cast<std::int32_t>(entry[0])), static_cast<double>(static_cast<std::int32_t>(entry[1])),
                        static_cast<double>(entry[2]), static_cast<double>(entry[3])};
    // The work area can span several monitors. An area at (0, 40) of 3840 by 1040 over a 1920 by
    // 1080 main screen at the origin gives (0, 40) with 1920 by 1040. Without any overlap the full
    // frame is returned.
    return intersection(workArea, whole).value_or(whole);
}

std::unique_ptr<platform::Panel> X11WindowServer::createPanel(const platform::PanelSettings& settings,
                                                                std::unique_ptr<platform::View> contentView)
{
    // The panel gets the same context whose panels map handleEvent searches by window.
    return std::make_unique<X11CoverPanel>(covers_, settings, std::move(contentView));
}

void X11WindowServer::setEdidLookup(EdidLookup lookup)
{
    edidLookup_ = std::move(lookup);
    // Cached names may come from the previous lookup, so the next query rebuilds the list. The
    // observer is not told.
    monitors_.reset();
}

void X11WindowServer::setChangeObserver(std::function<void()> observer)
{
    changeObserver_ = std::move(observer);
}

// Fills gaps in a copy: a monitor without outputs gets one under its own name, and a missing EDID
// is looked up by output name, staying empty when nothing is found. None of this enters the cache.
// An unknown display gives an empty list.
std::vector<X11WindowServer::MonitorOutput> X11WindowServer::outputsOf(DisplayID display) const
{
    for (Monitor& monitor : readMonitors()) {
        if (monitor.id != display) {
            continue;
        }
        if (monitor.outputs.empty()) {
            monitor.outputs.push_back({monitor.monitorName, {}});
        }
        for (MonitorOutput& output : monitor.outputs) {
            if (output.edid.empty() && edidLookup_) {
                output.edid = edidLookup_(output.name).value_or(std::vector<std::uint8_t>{});
            }
        }
        return monitor.outputs;
    }
    return {};
}

void X11WindowServer::handleEvent(const xcb_generic_event_t& event)
{
    if (isMonitorChange(event)) {
        // Dropped before any notice goes out, so an observer that asks for the screens gets fresh
        // data.
        monitors_.reset();
    }
    const std::uint8_t type = event.response_type & 0x7f;
    if (hasRandr_ && (type == randrFirstEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                      type == randrFirstEvent_ + XCB_RANDR_NOTIFY)) {
        changed();
        return;
    }
    const auto forEachPanel = [this](auto&& work) {
        // Copied: a panel's work may create or destroy panels.
        std::vector<xcb_window_t> windows;
        for (const auto& entry : covers_->panels) {
            windows.push_back(entry.first);
        }
        for (const xcb_window_t window : windows) {
            // Searched again on every turn, since the work done for an earlier panel may have
            // destroyed this one.
            if (const auto found = covers_->panels.find(window); found != covers_->panels.end()) {
                work(*found->second);
            }
        }
    };
    const auto toPanel = [this, &event](xcb_window_t window) {
        if (const auto found = covers_->panels.find(window); found != covers_->panels.end()) {
            found->second->handleEvent(event);
        }
    };
    switch (type) {
    case XCB_CONFIGURE_NOTIFY: {
        const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        if (configure.window == x_.root()) {
            changed();
        } else if (configure.event == x_.root() && !covers_->panels.contains(configure.window)) {
            forEachPanel([](X11CoverPanel& panel) { panel.otherWindowRestacked(); });
        }
        break;
    }
    case XCB_MAP_NOTIFY: {
        const auto& map = reinterpret_cast<const xcb_map_notify_event_t&>(event);
        // A window that has just been mapped may lie above the covers, so it counts like a
        // restack.
        if (map.event == x_.root() && !covers_->panels.contains(map.window)) {
            forEachPanel([](X11CoverPanel& panel) { panel.otherWindowRestacked(); });
        }
        break;
    }
    case XCB_CIRCULATE_NOTIFY: {
        const auto& circulate = reinterpret_cast<const xcb_circulate_notify_event_t&>(event);
        if (circulate.event == x_.root() && !covers_->panels.contains(circulate.window)) {
            forEachPanel([](X11CoverPanel& panel) { panel.otherWindowRestacked(); });
        }
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        // The current desktop matters as well because mainScreenVisibleFrame uses it to choose the
        // work area entry.
        if (property.window == x_.root() &&
            (property.atom == x_.atom("_NET_WORKAREA") || property.atom == x_.atom("_NET_CURRENT_DESKTOP"))) {
            changed();
        }
        break;
    }
    case XCB_EXPOSE: toPanel(reinterpret_cast<const xcb_expose_event_t&>(event).window); break;
    case XCB_BUTTON_PRESS:
    // Press and release events share one layout, so a single cast serves both; the event field is
    // the window the event was reported to.
    case XCB_BUTTON_RELEASE: toPanel(reinterpret_cast<const xcb_button_press_event_t&>(event).event); break;
    default: break;
    }
}

// Merges a burst into one notice: while a post is pending, further calls return at once. The
// observer therefore runs from the main loop and not in the middle of event dispatch.
void X11WindowServer::changed()
{
    if (changePending_) {
        return;
    }
    changePending_ = true;
    mainLoop_.post([weak = std::weak_ptr<X11WindowServer*>(self_)] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        X11WindowServer* server = *self;
        // Cleared before the observer runs, so a change that occurs during the call posts a new
        // notice instead of being lost.
        server->changePending_ = false;
        // Called through a copy, so the observer may replace or clear itself with
        // setChangeObserver while it runs.
        if (auto observer = server->changeObserver_) {
            observer();
        }
    });
}

} // namespace lumerest::x11
