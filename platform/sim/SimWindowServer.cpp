/*
 * Simulates screens and panels in memory and records what is done to them. Creating a panel adds a
 * record and a plain view pointer, then returns a panel object that owns the view and forwards its
 * calls to the server by serial. The server updates the record and the stacking order, and has the
 * view draw or register cursor areas into recorders whose results end up in the record. Records
 * stay after a panel is gone, but its view pointer must be cleared before the view is destroyed.
 * Changes to the screens end by calling the observer.
 */
#include "platform/sim/SimWindowServer.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace lumerest::sim {

using platform::Rect;
using platform::View;

namespace {

// Records fills. The fill colour starts as something other than black, so a view that fills
// without choosing its colour shows up as such.
class RecordingGraphics final : public platform::Graphics {
public:
    explicit RecordingGraphics(std::optional<platform::CompositingOperation> contextOperation)
        : contextOperation_(contextOperation)
    {
    }

    void setFill(platform::Color color) override { fill_ = color; }
    void fillRect(const Rect& rect, platform::CompositingOperation operation) override
    {
        // Stores the colour with the fill, so a later setFill does not alter fills already
        // recorded.
        fills_.push_back({rect, fill_, operation});
    }
    [[nodiscard]] std::optional<platform::CompositingOperation> currentCompositingOperation() const override
    {
        return contextOperation_;
    }

    // Moves the list out, so it is meant to be called once, when drawing is done.
    [[nodiscard]] std::vector<SimWindowServer::Fill> takeFills() { return std::move(fills_); }

private:
    std::optional<platform::CompositingOperation> contextOperation_;
    platform::Color fill_ = platform::Color::windowBackground;
    std::vector<SimWindowServer::Fill> fills_;
};

class RecordingCursorRects final : public platform::CursorRects {
public:
    explicit RecordingCursorRects(std::vector<SimWindowServer::CursorArea>& areas) : areas_(areas)
    {
        // Clearing here makes each reset replace the earlier areas instead of adding to them.
        areas_.clear();
    }
    void addCursorRect(const Rect& rect, const platform::Cursor& cursor) override
    {
        areas_.push_back({rect, cursor});
    }

private:
    std::vector<SimWindowServer::CursorArea>& areas_;
};

// The content view has its own origin at 0, 0, so only the size of the frame carries over: {50,
// 40, 300, 200} becomes {0, 0, 300, 200}.
Rect contentBounds(const Rect& frame)
{
    return {0, 0, frame.width, frame.height};
}

} // namespace

// The window handed to the application. It owns the content view, as a real window does.
class SimWindowServer::SimPanel final : public platform::Panel {
public:
    SimPanel(std::weak_ptr<SimWindowServer*> server, PanelSerial serial, std::unique_ptr<View> content)
        : server_(std::move(server)), serial_(serial), content_(std::move(content))
    {
    }

    ~SimPanel() override
    {
        // A panel already released by its close is not reported twice. Otherwise the server drops
        // its view pointer here, before the content_ member is destroyed.
        if (SimWindowServer* server = live(); server && !released_) {
            server->panelReleased(serial_);
        }
    }

    SimPanel(const SimPanel&) = delete;
    SimPanel& operator=(const SimPanel&) = delete;

    void setFrame(const Rect& frame, bool display) override
    {
        if (SimWindowServer* server = usable()) {
            server->panelSetFrame(serial_, frame, display);
        }
    }

    void orderFrontRegardless() override
    {
        if (SimWindowServer* server = usable()) {
            server->panelOrderFront(serial_);
        }
    }

    void close() override
    {
        SimWindowServer* server = usable();
        if (!server) {
            return;
        }
        // Without releasedWhenClosed this is all a close does: the view stays alive and the panel
        // can be ordered front again.
        server->panelClose(serial_);
        if (server->record(serial_).settings.releasedWhenClosed) {
            // The server must forget the view before content_.reset() destroys it, or its view
            // pointer would dangle.
            server->panelReleased(serial_);
            released_ = true;
            content_.reset();
        }
    }

private:
    [[nodiscard]] SimWindowServer* live() const
    {
        // The lock fails once the server is gone, since the server holds the only lasting shared
        // owner of this pointer.
        const auto server = server_.lock();
        return server ? *server : nullptr;
    }

    // The server, unless it is gone or this window was already destroyed by its close.
    [[nodiscard]] SimWindowServer* usable()
    {
        SimWindowServer* server = live();
        if (server && released_) {
            ++server->record(serial_).callsAfterRelease;
            return nullptr;
        }
        return server;
    }

    std::weak_ptr<SimWindowServer*> server_;
    PanelSerial serial_;
    std::unique_ptr<View> content_;
    bool released_ = false;
};

SimWindowServer::SimWindowServer() : self_(std::make_shared<SimWindowServer*>(this))
{
}

// self_ is the last member declared and so the first destroyed, which makes the panels' weak
// pointers expire before the records and views go.
SimWindowServer::~SimWindowServer() = default;

// ---- platform::WindowServer ----

std::vector<platform::Screen> SimWindowServer::screens() const
{
    std::vector<platform::Screen> result;
    result.reserve(screens_.size());
    for (const auto& [key, screen] : screens_) {
        result.push_back({screen.identifier, screen.localizedName, screen.frame});
    }
    return result;
}

bool SimWindowServer::isBuiltIn(DisplayID display) const
{
    // A screen without an identifier matches no display, because an empty optional never equals a
    // value.
    return std::any_of(screens_.begin(), screens_.end(), [display](const auto& entry) {
        return entry.second.identifier == display && entry.second.builtIn;
    });
}

std::optional<Rect> SimWindowServer::mainScreenVisibleFrame() const
{
    if (screens_.empty()) {
        return std::nullopt;
    }
    const SimScreen* main = &screens_.front().second;
    if (mainScreen_) {
        // This lookup throws for an unknown key, but setMainScreen checks the key and
        // disconnectScreen clears it, so a chosen main screen is still connected here.
        main = &screen(*mainScreen_);
    }
    return main->visibleFrame.value_or(main->frame);
}

std::unique_ptr<platform::Panel> SimWindowServer::createPanel(const platform::PanelSettings& settings,
                                                              std::unique_ptr<View> contentView)
{
    // Records are never erased, so serials are not reused, and the record and view of a panel sit
    // at serial - 1: the first panel has serial 1 and index 0.
    const PanelSerial serial = records_.size() + 1;
    PanelRecord& rec = records_.emplace_back();
    rec.serial = serial;
    rec.settings = settings;
    rec.frame = settings.contentRect;
    rec.content = contentView.get();
    // Pushed even when null, so that views_ keeps the same indexes as records_.
    views_.push_back(contentView.get());
    if (contentView) {
        // A window sizes its content view to its content area.
        contentView->setFrame(contentBounds(rec.frame));
        // Comes after the resize, so the view registers its cursor areas for its final size.
        resetCursorRects(rec, *contentView);
    }
    // Ownership moves only now, after the plain pointers were taken. The panel starts off screen
    // with a redraw due, so its first showing draws it.
    return std::make_unique<SimPanel>(self_, serial, std::move(contentView));
}

// ---- screens ----

SimWindowServer::ScreenKey SimWindowServer::connectScreen(SimScreen screen)
{
    const ScreenKey key = nextKey_++;
    screens_.emplace_back(key, std::move(screen));
    changed();
    return key;
}

void SimWindowServer::disconnectScreen(ScreenKey key)
{
    // indexOf throws for an unknown key before anything is changed or the observer is called.
    screens_.erase(screens_.begin() + static_cast<std::ptrdiff_t>(indexOf(key)));
    if (mainScreen_ == key) {
        mainScreen_.reset();
    }
    changed();
}

void SimWindowServer::arrangeScreens(const std::vector<ScreenKey>& order)
{
    // The new order is built aside, so an order that is refused leaves the screens as they were.
    std::vector<std::pair<ScreenKey, SimScreen>> arranged;
    arranged.reserve(order.size());
    for (ScreenKey key : order) {
        const bool repeated = std::any_of(arranged.begin(), arranged.end(),
                                          [key](const auto& entry) { return entry.first == key; });
        if (repeated) {
            throw std::invalid_argument("screen " + std::to_string(key) + " is named twice");
        }
        arranged.push_back(screens_[indexOf(key)]);
    }
    // Repeated and unknown keys have already thrown, so equal sizes prove that every screen is
    // named. With screens 1, 2 and 3, the order {3, 1} fails here, while {3, 1, 3} fails in the
    // loop above.
    if (arranged.size() != screens_.size()) {
        throw std::invalid_argument("the arrangement must name every connected screen");
    }
    screens_ = std::move(arranged);
    changed();
}

void SimWindowServer::setScreenFrame(ScreenKey key, const Rect& frame)
{
    screens_[indexOf(key)].second.frame = frame;
    changed();
}

void SimWindowServer::setVisibleFrame(ScreenKey key, std::optional<Rect> visibleFrame)
{
    screens_[indexOf(key)].second.visibleFrame = visibleFrame;
    changed();
}

void SimWindowServer::setMainScreen(std::optional<ScreenKey> key)
{
    // Called only for its check, so an unknown key throws before the main screen changes.
    if (key) {
        (void)indexOf(*key);
    }
    mainScreen_ = key;
    changed();
}

// The reference points into the screen list, so it should not be kept across connecting,
// disconnecting or arranging screens.
const SimScreen& SimWindowServer::screen(ScreenKey key) const
{
    return screens_[indexOf(key)].second;
}

std::vector<SimWindowServer::ScreenKey> SimWindowServer::screenOrder() const
{
    std::vector<ScreenKey> order;
    order.reserve(screens_.size());
    for (const auto& entry : screens_) {
        order.push_back(entry.first);
    }
    return order;
}

void SimWindowServer::setChangeObserver(std::function<void()> observer)
{
    changeObserver_ = std::move(observer);
}

std::size_t SimWindowServer::indexOf(ScreenKey key) const
{
    const auto it = std::find_if(screens_.begin(), screens_.end(),
                                 [key](const auto& entry) { return entry.first == key; });
    if (it == screens_.end()) {
        throw std::invalid_argument("no connected screen has key " + std::to_string(key));
    }
    return static_cast<std::size_t>(it - screens_.begin());
}

void SimWindowServer::changed()
{
    // A copy, so that an observer may replace itself while it runs.
    if (auto observer = changeObserver_) {
        observer();
    }
}

// ---- panels: inspection ----

const SimWindowServer::PanelRecord& SimWindowServer::panel(PanelSerial serial) const
{
    if (serial == 0 || serial > records_.size()) {
        throw std::invalid_argument("no panel has serial " + std::to_string(serial));
    }
    return records_[serial - 1];
}

SimWindowServer::PanelRecord& SimWindowServer::record(PanelSerial serial)
{
    // Reuses the range check of panel(). Casting const away is valid because this method is itself
    // non-const, and so are the records.
    return const_cast<PanelRecord&>(std::as_const(*this).panel(serial));
}

SimWindowServer::PanelRecord& SimWindowServer::onScreenRecord(PanelSerial serial)
{
    PanelRecord& rec = record(serial);
    if (!rec.onScreen) {
        throw std::invalid_argument("panel " + std::to_string(serial) + " is not on screen");
    }
    return rec;
}

std::size_t SimWindowServer::panelsClosed() const
{
    // Counts panels, not calls: a panel closed twice adds one.
    return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(),
                                                  [](const PanelRecord& r) { return r.closeCalls > 0; }));
}

std::size_t SimWindowServer::panelsReleased() const
{
    return static_cast<std::size_t>(
        std::count_if(records_.begin(), records_.end(), [](const PanelRecord& r) { return r.released; }));
}

std::optional<SimWindowServer::PanelSerial> SimWindowServer::panelAt(platform::Point point) const
{
    // The stack runs back to front, so walking it in reverse meets the frontmost panel first.
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
        if (panel(*it).frame.contains(point)) {
            return *it;
        }
    }
    return std::nullopt;
}

std::optional<platform::Cursor> SimWindowServer::cursorAt(platform::Point point) const
{
    // Only the frontmost panel is asked; the areas of a panel behind it do not show through.
    const auto serial = panelAt(point);
    if (!serial) {
        return std::nullopt;
    }
    const PanelRecord& rec = panel(*serial);
    // Areas registered later lie on top of earlier ones.
    for (auto it = rec.cursorAreas.rbegin(); it != rec.cursorAreas.rend(); ++it) {
        // Moves the area from view to global coordinates by adding the panel's origin: with the
        // frame at 100, 50, the area {10, 5, 20, 20} becomes {110, 55, 20, 20}.
        const Rect global{rec.frame.x + it->rect.x, rec.frame.y + it->rect.y, it->rect.width,
                          it->rect.height};
        if (global.contains(point)) {
            return it->cursor;
        }
    }
    return std::nullopt;
}

std::vector<SimWindowServer::Fill>
SimWindowServer::drawContent(PanelSerial serial, const Rect& dirty,
                             std::optional<platform::CompositingOperation> contextOperation)
{
    // Called only to throw when the panel is unknown or off screen. The drawing itself leaves
    // lastDisplay, redraws and needsDisplay untouched, so a test can probe a view without
    // disturbing its record.
    onScreenRecord(serial);
    RecordingGraphics graphics(contextOperation);
    if (View* view = views_[serial - 1]) {
        view->drawRect(dirty, graphics);
    }
    return graphics.takeFills();
}

platform::EventDisposition SimWindowServer::deliverEvent(PanelSerial serial, platform::EventType type)
{
    PanelRecord& rec = onScreenRecord(serial);
    View* view = views_[serial - 1];
    // A panel without a content view has nothing to handle the event, so it counts as passed on
    // and is recorded as such.
    const auto disposition = view ? view->handleEvent(type) : platform::EventDisposition::passedOn;
    if (disposition == platform::EventDisposition::passedOn) {
        rec.passedOn.push_back(type);
    }
    return disposition;
}

// ---- panels: what the Panel objects call ----

void SimWindowServer::panelSetFrame(PanelSerial serial, const Rect& frame, bool display)
{
    PanelRecord& rec = record(serial);
    ++rec.setFrameCalls;
    // Compared before the frame is overwritten. A pure move leaves the view alone, since its
    // bounds and cursor areas are in its own coordinates.
    const bool resized = rec.frame.size() != frame.size();
    rec.frame = frame;
    View* view = views_[serial - 1];
    if (view && resized) {
        view->setFrame(contentBounds(frame));
        resetCursorRects(rec, *view);
        // If display is false, this flag keeps the redraw due until a later display or showing.
        rec.needsDisplay = true;
    }
    // An explicit display redraws even when the size is unchanged, and also while the panel is off
    // screen.
    if (view && display) {
        this->display(rec, *view);
    }
}

void SimWindowServer::panelOrderFront(PanelSerial serial)
{
    PanelRecord& rec = record(serial);
    ++rec.raiseCount;
    rec.onScreen = true;
    // Removes an earlier entry first, so raising a panel moves it rather than listing it twice. It
    // must precede the search below, because erasing would invalidate the iterator found there.
    takeOffScreen(serial);
    // In front of every panel of its level, behind every panel of a higher one.
    const auto level = rec.settings.level;
    const auto higher = std::find_if(stack_.begin(), stack_.end(), [this, level](PanelSerial s) {
        return panel(s).settings.level > level;
    });
    // With the stack {1, 2, 3} and only 3 at a higher level, raising 1 leaves {2, 3} and inserts
    // before 3, giving {2, 1, 3}. With no higher panel the iterator is the end, and the panel goes
    // on top.
    stack_.insert(higher, serial);
    if (View* view = views_[serial - 1]; view && rec.needsDisplay) {
        display(rec, *view);
    }
}

void SimWindowServer::panelClose(PanelSerial serial)
{
    PanelRecord& rec = record(serial);
    ++rec.closeCalls;
    // The flag and the stack entry must change together, since onScreenRecord() reads the flag
    // while panelAt() and covers() use the stack.
    rec.onScreen = false;
    takeOffScreen(serial);
}

void SimWindowServer::panelReleased(PanelSerial serial) noexcept
{
    // Reached from a panel's destructor; its serial is always one this server handed out.
    PanelRecord& rec = records_[serial - 1];
    // Indexes directly instead of through record(), which can throw, as this method is noexcept.
    rec.released = true;
    rec.onScreen = false;
    rec.content = nullptr;
    // Set to null rather than erased, so the views of later panels keep their indexes.
    views_[serial - 1] = nullptr;
    takeOffScreen(serial);
}

void SimWindowServer::display(PanelRecord& rec, View& content)
{
    RecordingGraphics graphics(platform::CompositingOperation::sourceOver);
    // Draws the whole bounds, so lastDisplay is always a complete picture and not a partial
    // update.
    content.drawRect(content.bounds(), graphics);
    rec.lastDisplay = graphics.takeFills();
    ++rec.redraws;
    rec.needsDisplay = false;
}

void SimWindowServer::resetCursorRects(PanelRecord& rec, View& content)
{
    RecordingCursorRects rects(rec.cursorAreas);
    content.resetCursorRects(rects);
}

void SimWindowServer::takeOffScreen(PanelSerial serial) noexcept
{
    // Does nothing when the panel is not in the stack, so closing a hidden panel, or releasing one
    // already closed, is harmless here. The onScreen flag is left to the callers.
    stack_.erase(std::remove(stack_.begin(), stack_.end(), serial), stack_.end());
}

} // namespace lumerest::sim
