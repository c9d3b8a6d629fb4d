/*
 * Turns the compositor's outputs into the list of screens and supplies the cover panels with their
 * places. Listener events fill an Output, and the done that ends a burst leads to outputChanged(),
 * which gives the output its identifier, moves the usable-area probe if needed and compares what
 * the screen shows with what was last announced. Differences go through changed(), which gathers
 * them into one observer call in a later turn of the main loop. The first ready output is the main
 * screen, and the probe follows it. The CoverContext is shared with the panels, so the destructor
 * detaches it before the outputs go.
 */
#include "platform/wayland/WaylandWindowServer.h"

#include "platform/wayland/OutputIdentity.h"

#include "platform/wayland/LayerShell.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <algorithm>
#include <set>

namespace lumerest::wayland {

using platform::Rect;

namespace {

using Output = WaylandWindowServer::Output;

// The listeners' user data is the Output itself. Each is held by a unique_ptr, so its address
// stays the same while outputs_ grows or shrinks.
Output& outputOf(void* data)
{
    return *static_cast<Output*>(data);
}

WaylandWindowServer& serverOf(void* data)
{
    return *static_cast<Output*>(data)->server;
}

const wl_output_listener outputListener{
    [](void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t,
       const char*, const char*, std::int32_t) {
        outputOf(data).x = x;
        outputOf(data).y = y;
    },
    [](void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
        // An output may announce several modes; only the one in use gives the size.
        if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) {
            outputOf(data).modeWidth = width;
            outputOf(data).modeHeight = height;
        }
    },
    [](void* data, wl_output*) {
        // Never cleared again, so it says that a first burst has ended. Later bursts still come
        // through here to have their changes noticed.
        outputOf(data).done = true;
        serverOf(data).outputChanged(outputOf(data));
    },
    [](void* data, wl_output*, std::int32_t factor) { outputOf(data).scale = std::max(factor, 1); },
    [](void* data, wl_output*, const char* name) { outputOf(data).name = name; },
    [](void* data, wl_output*, const char* description) { outputOf(data).description = description; },
};

const zxdg_output_v1_listener xdgOutputListener{
    [](void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
        Output& output = outputOf(data);
        // Position and size come as separate events, so each handler keeps the half the other one
        // set.
        Rect logical = output.logical.value_or(Rect{});
        logical.x = x;
        logical.y = y;
        output.logical = logical;
    },
    [](void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
        Output& output = outputOf(data);
        Rect logical = output.logical.value_or(Rect{});
        logical.width = width;
        logical.height = height;
        output.logical = logical;
    },
    // Version 3 and later end each burst with wl_output.done alone.
    [](void* data, zxdg_output_v1* xdg) {
        if (zxdg_output_v1_get_version(xdg) < 3) {
            outputOf(data).done = true;
            serverOf(data).outputChanged(outputOf(data));
        }
    },
    [](void* data, zxdg_output_v1*, const char* name) {
        // wl_output's own name (version 4) wins; this is for older compositors.
        if (outputOf(data).name.empty()) {
            outputOf(data).name = name;
        }
    },
    [](void* data, zxdg_output_v1*, const char* description) {
        if (outputOf(data).description.empty()) {
            outputOf(data).description = description;
        }
    },
};

const zwlr_layer_surface_v1_listener probeListener{
    [](void* data, zwlr_layer_surface_v1*, std::uint32_t serial, std::uint32_t width, std::uint32_t height) {
        static_cast<WaylandWindowServer*>(data)->probeConfigured(serial, width, height);
    },
    [](void*, zwlr_layer_surface_v1*) {},
};

} // namespace

WaylandWindowServer::WaylandWindowServer(WaylandConnection& wayland)
    : wayland_(wayland), covers_(std::make_shared<CoverContext>(wayland))
{
    // The panels ask for the places through this function each time, so they see the outputs as
    // they are at that moment. It captures this, which is why the destructor replaces it.
    covers_->outputs = [this] {
        std::vector<OutputPlace> places;
        for (const Output* output : readyOutputs()) {
            places.push_back({output->globalName, output->output, frameOf(*output), output->scale});
        }
        return places;
    };
    // Outputs known already are bound here; the handlers set next take care of those that come or
    // go later.
    for (const auto& global : wayland_.outputGlobals()) {
        addOutput(global);
    }
    wayland_.setOutputHandlers([this](const WaylandConnection::OutputGlobal& global) { addOutput(global); },
                               [this](std::uint32_t name) { removeOutput(name); });
    // The outputs' first state, so screens() has them from the start.
    wayland_.roundtrip();
}

WaylandWindowServer::~WaylandWindowServer()
{
    // These handlers and the covers' functions may refer to this server or its owner, so they are
    // detached before anything is torn down.
    wayland_.setOutputHandlers(nullptr, nullptr);
    covers_->coversChanged = nullptr;
    covers_->outputs = [] { return std::vector<OutputPlace>{}; };
    // Panels still alive stop touching the connection from here on.
    covers_.reset();
    destroyProbe();
    for (auto& output : outputs_) {
        if (output->xdgOutput != nullptr) {
            zxdg_output_v1_destroy(output->xdgOutput);
        }
        // The release request exists from version 3 on and tells the compositor that the output is
        // no longer used. For an older one, such as version 2, only the client's proxy can be
        // destroyed.
        if (wl_output_get_version(output->output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
            wl_output_release(output->output);
        } else {
            wl_output_destroy(output->output);
        }
    }
    wayland_.flush();
}

void WaylandWindowServer::addOutput(const WaylandConnection::OutputGlobal& global)
{
    auto output = std::make_unique<Output>();
    output->globalName = global.name;
    // Binds at most version 4, the newest whose events the listener handles, and never above what
    // is offered: 5 is bound as 4, 2 stays 2.
    output->output = static_cast<wl_output*>(wl_registry_bind(
        wayland_.registry(), global.name, &wl_output_interface, std::min(global.version, 4u)));
    output->server = this;
    // The pointer stays valid after the move into outputs_, as only the unique_ptr moves.
    wl_output_add_listener(output->output, &outputListener, output.get());
    attachXdgOutput(*output);
    outputs_.push_back(std::move(output));
}

void WaylandWindowServer::attachXdgOutput(Output& output)
{
    if (wayland_.xdgOutputManager() == nullptr) {
        return;
    }
    output.xdgOutput = zxdg_output_manager_v1_get_xdg_output(wayland_.xdgOutputManager(), output.output);
    zxdg_output_v1_add_listener(output.xdgOutput, &xdgOutputListener, &output);
}

void WaylandWindowServer::removeOutput(std::uint32_t globalName)
{
    const auto found = std::find_if(outputs_.begin(), outputs_.end(), [globalName](const auto& output) {
        return output->globalName == globalName;
    });
    if (found == outputs_.end()) {
        return;
    }
    Output& output = **found;
    // The probe's layer surface was made for this output, so it goes before the wl_output does.
    if (probeOutput_ == globalName) {
        destroyProbe();
    }
    if (output.xdgOutput != nullptr) {
        zxdg_output_v1_destroy(output.xdgOutput);
    }
    if (wl_output_get_version(output.output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
        wl_output_release(output.output);
    } else {
        wl_output_destroy(output.output);
    }
    // Frees the Output, so the reference to it must not be used past this point.
    outputs_.erase(found);
    // Only after the erase, so that the probe goes to the first output that remains, or nowhere
    // when none is ready.
    updateProbe();
    covers_->updateKeyboard();
    changed();
}

void WaylandWindowServer::outputChanged(Output& output)
{
    // The identifier is given once, when a name is known, and kept from then on. Until then it is
    // 0, which isReady() rejects.
    if (output.id == 0 && !output.name.empty()) {
        assignIdentifier(output);
    }
    updateProbe();
    // A burst may end with more than one done (wl_output's, then again after xdg-output's);
    // only what a screen shows counts as a change.
    std::optional<platform::Screen> shown;
    // An output that is not ready leaves this empty, so one that stops being ready counts as a
    // change as well.
    if (isReady(output)) {
        // Joining both texts makes a change of either one show up in the comparison; this title is
        // not the one screens() returns.
        shown = platform::Screen{output.id, output.name + "\n" + output.description, frameOf(output)};
    }
    if (shown != output.announced) {
        output.announced = shown;
        // A new output is uncovered: the covers let the keyboard go until it is covered too.
        covers_->updateKeyboard();
        changed();
    }
}

void WaylandWindowServer::assignIdentifier(Output& output)
{
    // The identifiers held by the other outputs, for outputIdentifier() to take into account. 0 is
    // left out because it means none has been given yet.
    std::set<std::uint32_t> taken;
    for (const auto& other : outputs_) {
        if (other.get() != &output && other->id != 0) {
            taken.insert(other->id);
        }
    }
    output.id = outputIdentifier(output.name, taken);
}

bool WaylandWindowServer::isReady(const Output& output) const
{
    // With xdg-output, the logical geometry is what places a screen; it may come after the
    // first done.
    const bool placed = output.xdgOutput == nullptr || output.logical.has_value();
    return output.done && placed && output.id != 0 && !frameOf(output).isEmpty();
}

Rect WaylandWindowServer::frameOf(const Output& output) const
{
    // The logical rectangle wins once it has an area. Otherwise a mode of 3840 by 2160 at scale 2
    // gives 1920 by 1080; the listener keeps the scale at 1 or more, so the division is never by
    // zero.
    if (output.logical && !output.logical->isEmpty()) {
        return *output.logical;
    }
    // Without xdg-output: the mode in logical pixels at the output's position.
    return {static_cast<double>(output.x), static_cast<double>(output.y),
            static_cast<double>(output.modeWidth) / output.scale,
            static_cast<double>(output.modeHeight) / output.scale};
}

// Keeps the order of outputs_, so the first entry is the main screen. The pointers hold only until
// an output is removed.
std::vector<const Output*> WaylandWindowServer::readyOutputs() const
{
    std::vector<const Output*> ready;
    for (const auto& output : outputs_) {
        if (isReady(*output)) {
            ready.push_back(output.get());
        }
    }
    return ready;
}

std::vector<platform::Screen> WaylandWindowServer::screens() const
{
    std::vector<platform::Screen> result;
    for (const Output* output : readyOutputs()) {
        // Looked up on every call, so a lookup set later takes effect without the outputs
        // changing.
        const auto edid = edidLookup_ ? edidLookup_(output->name) : std::nullopt;
        result.push_back(
            {output->id, outputDisplayName(edid, output->description, output->name), frameOf(*output)});
    }
    return result;
}

bool WaylandWindowServer::isBuiltIn(DisplayID display) const
{
    const auto ready = readyOutputs();
    return std::any_of(ready.begin(), ready.end(), [display](const Output* output) {
        return output->id == display && isBuiltInConnector(output->name);
    });
}

std::optional<Rect> WaylandWindowServer::mainScreenVisibleFrame() const
{
    const auto ready = readyOutputs();
    if (ready.empty()) {
        return std::nullopt;
    }
    const Rect whole = frameOf(*ready.front());
    // The probe's size counts only if it was measured on the present main screen and has an area;
    // in any other case the whole frame is the answer.
    if (!usableSize_ || probeOutput_ != ready.front()->globalName || usableSize_->width <= 0 ||
        usableSize_->height <= 0) {
        return whole;
    }
    // A 1920 by 1080 screen whose probe was configured with 1920 by 1050 gives 1920 by 1050 from
    // the screen's own corner. The minimum keeps a size that no longer fits from reaching past the
    // frame.
    return Rect{whole.x, whole.y, std::min(usableSize_->width, whole.width),
                std::min(usableSize_->height, whole.height)};
}

std::unique_ptr<platform::Panel> WaylandWindowServer::createPanel(const platform::PanelSettings& settings,
                                                                  std::unique_ptr<platform::View> contentView)
{
    // The panel shares covers_ and may outlive this server, which is why the destructor empties
    // its functions.
    return std::make_unique<WaylandCoverPanel>(covers_, settings, std::move(contentView));
}

void WaylandWindowServer::setEdidLookup(EdidLookup lookup)
{
    edidLookup_ = std::move(lookup);
}

void WaylandWindowServer::setChangeObserver(std::function<void()> observer)
{
    changeObserver_ = std::move(observer);
}

void WaylandWindowServer::setCoversChanged(std::function<void()> observer)
{
    covers_->coversChanged = std::move(observer);
}

std::vector<wl_surface*> WaylandWindowServer::coverSurfaces() const
{
    return covers_->shownSurfaces();
}

std::vector<platform::DisplayServer::Connector> WaylandWindowServer::connectorsOf(DisplayID display) const
{
    for (const Output* output : readyOutputs()) {
        if (output->id == display) {
            platform::DisplayServer::Connector connector{output->name, {}};
            if (edidLookup_) {
                // Without an EDID the connector is still returned, with no bytes.
                connector.edid = edidLookup_(output->name).value_or(std::vector<std::uint8_t>{});
            }
            return {connector};
        }
    }
    return {};
}

void WaylandWindowServer::updateProbe()
{
    const auto ready = readyOutputs();
    if (wayland_.layerShell() == nullptr || wayland_.compositor() == nullptr) {
        return;
    }
    if (ready.empty()) {
        destroyProbe();
        return;
    }
    // The probe stays while the main output is the same, so calling this after every burst costs
    // nothing and keeps the measured size.
    if (probeLayer_ != nullptr && probeOutput_ == ready.front()->globalName) {
        return;
    }
    destroyProbe();
    // Never given a buffer, so never shown: it only learns the area panels leave free.
    probeOutput_ = ready.front()->globalName;
    probeSurface_ = wl_compositor_create_surface(wayland_.compositor());
    probeLayer_ =
        zwlr_layer_shell_v1_get_layer_surface(wayland_.layerShell(), probeSurface_, ready.front()->output,
                                              ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND, "lumerest-usable-area");
    zwlr_layer_surface_v1_add_listener(probeLayer_, &probeListener, this);
    // No size is set, which layer shell allows only with opposite edges anchored; the compositor
    // then chooses the size and sends it in the configure event.
    zwlr_layer_surface_v1_set_anchor(
        probeLayer_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                         ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    // With 0 the surface is moved aside for the zones that panels reserve, so the configured size
    // is what they leave free.
    zwlr_layer_surface_v1_set_exclusive_zone(probeLayer_, 0);
    // The first commit, without a buffer, is what asks for the configure event that
    // probeConfigured() receives.
    wl_surface_commit(probeSurface_);
    wayland_.flush();
}

void WaylandWindowServer::destroyProbe()
{
    if (probeLayer_ != nullptr) {
        zwlr_layer_surface_v1_destroy(probeLayer_);
        probeLayer_ = nullptr;
    }
    if (probeSurface_ != nullptr) {
        wl_surface_destroy(probeSurface_);
        probeSurface_ = nullptr;
    }
    // Forgetting the output and the size together keeps a measurement from being applied to
    // another screen; mainScreenVisibleFrame() falls back to the whole frame until the next
    // configure.
    probeOutput_ = 0;
    usableSize_.reset();
}

void WaylandWindowServer::probeConfigured(std::uint32_t serial, std::uint32_t width, std::uint32_t height)
{
    zwlr_layer_surface_v1_ack_configure(probeLayer_, serial);
    const platform::Size size{static_cast<double>(width), static_cast<double>(height)};
    // The optional is empty after each new probe, so its first configure always counts as a
    // change, while a repeated size does not.
    if (usableSize_ != size) {
        usableSize_ = size;
        changed();
    }
}

void WaylandWindowServer::changed()
{
    // One posted task covers all changes until it runs: three outputs changing in one turn make
    // one observer call.
    if (changePending_) {
        return;
    }
    changePending_ = true;
    // The task holds only a weak pointer to self_, which dies with the server, so a task still
    // queued by then does nothing.
    wayland_.mainLoop().post([weak = std::weak_ptr<WaylandWindowServer*>(self_)] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        WaylandWindowServer* server = *self;
        // Cleared before the observer runs, so a change made during the call posts a new task
        // instead of being lost.
        server->changePending_ = false;
        // Runs a copy, so the observer may replace or remove itself through setChangeObserver()
        // while it is running.
        if (auto observer = server->changeObserver_) {
            observer();
        }
    });
}

} // namespace lumerest::wayland
