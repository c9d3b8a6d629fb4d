#pragma once

#include "platform/HotKeyEventManager.h"
#include "platform/HotKeyHandlerChain.h"

#include <cstdint>
#include <map>
#include <span>
#include <utility>

namespace lumerest::platform {

// A hot-key event that carries the identifier of the registration that fired.
class FiredHotKeyEvent final : public HotKeyEvent {
public:
    explicit FiredHotKeyEvent(HotKeyID id) : id_(id) {}
    [[nodiscard]] OSStatus readHotKeyID(HotKeyID& id) const override
    {
        id = id_;
        return eventStatus::noErr;
    }

private:
    HotKeyID id_;
};

// What every hot-key manager keeps the same way, whatever desktop it talks to: the handler
// chain, the registrations with their references (growing, never reused, so the table's order is
// the order they were made), the refusal of a combination this process holds already, the
// release of a reference, and the delivery of a press to the handlers. A backend derives from
// it with `Binding`, what it holds for one registration (its grab, binding or shortcut), and
// says how a combination becomes one (translate), how it takes and gives it back (bind,
// release), and, through fire(), when one was pressed.
//
// Handlers may unregister any hot key while they run, the one being delivered too: a delivery
// carries a copy of the identifier and reads nothing of the table afterwards. Main thread only.
template <class Binding> class HotKeyRegistry : public HotKeyEventManager {
public:
    // One live registration: the caller's combination and identifier, and the backend's own.
    struct Registration : Binding {
        HotKeyRef ref{};
        std::uint32_t keyCode = 0;
        std::uint32_t modifiers = 0;
        HotKeyID id{};
        HotKeyOptions options = HotKeyOptions::none;
    };

    [[nodiscard]] OSStatus installEventHandler(HotKeyEventHandler handler,
                                               std::span<const EventTypeSpec> types, void* userData,
                                               EventHandlerRef& ref) override
    {
        return handlers_.install(handler, types, userData, ref);
    }

    [[nodiscard]] OSStatus removeEventHandler(EventHandlerRef ref) override { return handlers_.remove(ref); }

    // A combination the backend cannot express fails before the table is looked at; one this
    // process holds (by clashes()) is eventHotKeyExistsErr without asking the desktop; otherwise
    // the backend's bind() decides. `ref` is set on success only.
    [[nodiscard]] OSStatus registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotKeyID id,
                                               HotKeyOptions options, HotKeyRef& ref) override
    {
        Registration wanted{};
        wanted.keyCode = keyCode;
        wanted.modifiers = modifiers;
        wanted.id = id;
        wanted.options = options;
        if (const OSStatus status = translate(wanted); status != eventStatus::noErr) {
            return status;
        }
        for (const auto& [value, held] : registrations_) {
            if (clashes(held, wanted)) {
                heldAlready(wanted);
                return eventStatus::eventHotKeyExistsErr;
            }
        }
        if (const OSStatus status = bind(wanted); status != eventStatus::noErr) {
            return status;
        }
        wanted.ref = HotKeyRef{nextRef_++};
        ref = wanted.ref;
        registrations_.emplace(ref.value, std::move(wanted));
        return eventStatus::noErr;
    }

    // The registration leaves the table before the backend releases it, so a backend that hands
    // the desktop its whole remaining set sees it gone.
    [[nodiscard]] OSStatus unregisterEventHotKey(HotKeyRef ref) override
    {
        const auto found = registrations_.find(ref.value);
        if (found == registrations_.end()) {
            return eventStatus::eventHotKeyInvalidErr;
        }
        Registration gone = std::move(found->second);
        registrations_.erase(found);
        return release(gone);
    }

protected:
    HotKeyRegistry() = default;

    // Fills in the backend's side of `wanted` from its combination; paramErr (or another failure)
    // when this desktop cannot express it. Takes nothing from the desktop yet.
    [[nodiscard]] virtual OSStatus translate(Registration& wanted)
    {
        static_cast<void>(wanted);
        return eventStatus::noErr;
    }
    // Whether `wanted` is a combination this process holds already as `held`. By default the
    // same key code and modifiers.
    [[nodiscard]] virtual bool clashes(const Registration& held, const Registration& wanted) const
    {
        return held.keyCode == wanted.keyCode && held.modifiers == wanted.modifiers;
    }
    // Told when `wanted` was refused as held already, for a backend that explains its refusals.
    virtual void heldAlready(const Registration& wanted) { static_cast<void>(wanted); }
    // Takes the combination from the desktop; on failure nothing of it stays taken.
    [[nodiscard]] virtual OSStatus bind(Registration& wanted) = 0;
    // Gives back what bind() took; `gone` has left the table already. What it returns is what
    // unregistering returns.
    [[nodiscard]] virtual OSStatus release(Registration& gone)
    {
        static_cast<void>(gone);
        return eventStatus::noErr;
    }

    // Live registrations in the order they were made; the backend may change its own side.
    [[nodiscard]] auto registrations() { return Values<Table&>{registrations_}; }
    [[nodiscard]] auto registrations() const { return Values<const Table&>{registrations_}; }
    [[nodiscard]] Registration* find(HotKeyRef ref)
    {
        const auto found = registrations_.find(ref.value);
        return found == registrations_.end() ? nullptr : &found->second;
    }
    [[nodiscard]] const Registration* find(HotKeyRef ref) const
    {
        const auto found = registrations_.find(ref.value);
        return found == registrations_.end() ? nullptr : &found->second;
    }
    // The first registration, in the order they were made, that `matches` accepts.
    template <class Match> [[nodiscard]] const Registration* findWhere(Match matches) const
    {
        for (const auto& [value, registration] : registrations_) {
            if (matches(registration)) {
                return &registration;
            }
        }
        return nullptr;
    }
    [[nodiscard]] bool holds(HotKeyRef ref) const { return registrations_.contains(ref.value); }
    [[nodiscard]] bool hasRegistrations() const { return !registrations_.empty(); }

    // A registration with identifier `id` fired: the handlers asking for `eventKind` get it,
    // newest first. The status of the handler that took it; eventNotHandledErr when none did.
    OSStatus fire(HotKeyID id, std::uint32_t eventKind)
    {
        const FiredHotKeyEvent event(id);
        return deliver(event, eventKind);
    }
    // Delivers an event as it stands (one another manager produced, or a malformed one).
    OSStatus deliver(const HotKeyEvent& event, std::uint32_t eventKind)
    {
        return handlers_.deliver(event, eventKind);
    }

    [[nodiscard]] const HotKeyHandlerChain& handlers() const { return handlers_; }

private:
    // Keyed by reference value.
    using Table = std::map<std::uint64_t, Registration>;

    // The table's registrations without their keys. Written out because clang 14 cannot use
    // libstdc++ 12's views, and the fuzz build is clang's.
    template <class TableRef> struct Values {
        TableRef table;
        template <class Inner> struct Iterator {
            Inner at;
            auto& operator*() const { return at->second; }
            Iterator& operator++()
            {
                ++at;
                return *this;
            }
            bool operator==(const Iterator&) const = default;
        };
        auto begin() const { return Iterator<decltype(table.begin())>{table.begin()}; }
        auto end() const { return Iterator<decltype(table.end())>{table.end()}; }
    };

    HotKeyHandlerChain handlers_;
    Table registrations_;
    std::uint64_t nextRef_ = 1;
};

} // namespace lumerest::platform
