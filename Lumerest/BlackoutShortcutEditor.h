#pragma once

#include "LumerestCore/BlackoutShortcut.h"
#include "platform/KeyEvent.h"
#include "platform/MainLoop.h"
#include "platform/PlatformWords.h"
#include "platform/Subscription.h"
#include "platform/ViewTree.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumerest {

class AppModel;

// The callbacks the key-capture element of a recording is built with: every key press, every
// change of the held modifiers, and giving up (a plain Tab).
struct ShortcutKeyCapture {
    std::function<void(const platform::KeyEvent&)> onKey;
    std::function<void(std::uint32_t modifierFlags)> onModifiers;
    std::function<void()> onCancel;

    // The element: invisible, 1 point tall, takes the keyboard focus while it is in the tree.
    [[nodiscard]] view::Element body() const;
};

// The popover's shortcut section: shows the blackout and restore shortcuts and records a new
// blackout shortcut by the keys the user presses. Decides nothing about hot keys: turns a key
// press into a shortcut and asks the model to start, store, cancel or reset. Whether a
// recording runs is the model's flag. Holds the section's view state (message, held modifiers,
// the "Saved" confirmation), which survives rebuilds. Main thread only.
class BlackoutShortcutEditor {
public:
    // How long "Saved" shows after the last successful store.
    static constexpr std::chrono::milliseconds savedDuration{2000};

    // `changed` is called after each change of the view state (the view must be rebuilt).
    BlackoutShortcutEditor(std::shared_ptr<AppModel> model, platform::MainLoop& mainLoop,
                           const platform::PlatformWords& words, std::function<void()> changed);
    BlackoutShortcutEditor(const BlackoutShortcutEditor&) = delete;
    BlackoutShortcutEditor& operator=(const BlackoutShortcutEditor&) = delete;
    ~BlackoutShortcutEditor() = default;

    // The shortcut a key press stands for: the key's name from the special-key table, else the
    // characters the key types without modifiers, upper-cased; none for keys that type nothing
    // or a control character. Whether it is acceptable is the model's decision.
    [[nodiscard]] static std::optional<BlackoutShortcut> shortcutFromEvent(const platform::KeyEvent& event);
    // ⌃ ⌥ ⇧ ⌘ for the flags present, in that order; other flags add nothing.
    [[nodiscard]] static std::string modifierSymbols(std::uint32_t modifierFlags);
    // The Carbon mask of the flags present (Command 0x100, Shift 0x200, Option 0x800,
    // Control 0x1000).
    [[nodiscard]] static std::uint32_t carbonModifiers(std::uint32_t modifierFlags);

    // A fresh tree from the model and the view state; its actions act on this editor, which
    // must outlive the tree.
    [[nodiscard]] view::Element body();

    // --- actions ---

    // The shortcut button: starts a recording, or cancels the one running.
    void toggleRecording();
    // Ends a recording without a change.
    void cancel();
    // Goes back to the standard shortcut.
    void reset();
    // A key pressed during a recording (after the capture element's own routine).
    void handleKey(const platform::KeyEvent& event);
    // The held modifiers changed during a recording.
    void modifiersChanged(std::uint32_t modifierFlags);
    // The section left the view tree (the popover closed): cancel, and no "Saved".
    void didDisappear();

    // --- view state ---

    [[nodiscard]] const std::optional<std::string>& message() const { return message_; }
    [[nodiscard]] const std::string& heldModifiers() const { return heldModifiers_; }
    [[nodiscard]] bool saved() const { return saved_; }

private:
    // Restarts the confirmation timeout on every change.
    void setSaved(bool saved);
    [[nodiscard]] std::string written(const BlackoutShortcut& shortcut) const;

    std::shared_ptr<AppModel> model_;
    platform::MainLoop& mainLoop_;
    const platform::PlatformWords& words_;
    std::function<void()> changed_;

    std::optional<std::string> message_;
    std::string heldModifiers_;
    bool saved_ = false;
    platform::Subscription savedTimeout_;
};

} // namespace lumerest
