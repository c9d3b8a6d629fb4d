#pragma once

#include "platform/HotKeyEventManager.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace lumerest::platform {

// The event handlers every hot-key manager keeps: installed and removed by reference, and
// called newest first until one takes the event. Handlers may install or remove handlers
// while they run; a delivery walks a snapshot and skips any that has gone meanwhile.
class HotKeyHandlerChain {
public:
    [[nodiscard]] OSStatus install(HotKeyEventHandler handler, std::span<const EventTypeSpec> types, void* userData,
                                   EventHandlerRef& ref)
    {
        if (handler == nullptr) {
            return eventStatus::paramErr;
        }
        const std::uint64_t value = nextRef_++;
        handlers_.emplace(value, Handler{handler, {types.begin(), types.end()}, userData});
        ref = EventHandlerRef{value};
        return eventStatus::noErr;
    }

    [[nodiscard]] OSStatus remove(EventHandlerRef ref)
    {
        return handlers_.erase(ref.value) == 1 ? eventStatus::noErr : eventStatus::paramErr;
    }

    // What the handler that took the event returned; eventNotHandledErr when none did.
    OSStatus deliver(const HotKeyEvent& event, std::uint32_t eventKind)
    {
        const EventTypeSpec type{eventClassKeyboard, eventKind};
        std::vector<std::uint64_t> chain;
        for (const auto& entry : handlers_) {
            chain.push_back(entry.first);
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const auto found = handlers_.find(*it);
            if (found == handlers_.end()) {
                continue;
            }
            const Handler handler = found->second;
            if (std::find(handler.types.begin(), handler.types.end(), type) == handler.types.end()) {
                continue;
            }
            const OSStatus status = handler.function(EventHandlerCallRef{nextCall_++}, &event, handler.userData);
            if (status != eventStatus::eventNotHandledErr) {
                return status;
            }
        }
        return eventStatus::eventNotHandledErr;
    }

    [[nodiscard]] bool empty() const { return handlers_.empty(); }
    [[nodiscard]] bool contains(EventHandlerRef ref) const { return handlers_.contains(ref.value); }
    // In the order they were installed.
    [[nodiscard]] std::vector<EventHandlerRef> installed() const
    {
        std::vector<EventHandlerRef> result;
        for (const auto& entry : handlers_) {
            result.push_back(EventHandlerRef{entry.first});
        }
        return result;
    }

private:
    struct Handler {
        HotKeyEventHandler function;
        std::vector<EventTypeSpec> types;
        void* userData;
    };

    // Keyed by reference value; references grow, so map order is creation order.
    std::map<std::uint64_t, Handler> handlers_;
    std::uint64_t nextRef_ = 1;
    std::uint64_t nextCall_ = 1;
};

} // namespace lumerest::platform
