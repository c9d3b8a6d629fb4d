/*
 * Draws the popover section for the blackout and restore shortcuts and turns key presses into a
 * new blackout shortcut. body() builds the element tree from the model's flags plus the editor's
 * own message, held modifiers and "Saved" mark. While a recording runs, the tree also carries a
 * key-capture element whose callbacks lead into handleKey(), modifiersChanged() and cancel().
 * These update the state first and call changed_ last, so a rebuild started from there sees the
 * finished result. The helpers at the top translate key codes, modifier flags and typed characters
 * into the parts of a BlackoutShortcut.
 */
#include "Lumerest/BlackoutShortcutEditor.h"

#include "Lumerest/AppModel.h"
#include "Lumerest/PopoverStyle.h"
#include "LumerestCore/Unicode.h"

#include <array>
#include <utility>

namespace lumerest {

using namespace view;

namespace {

// Matched by key code before the typed characters are looked at, so an entry here decides the
// label whatever the key types.
struct SpecialKey {
    std::uint16_t keyCode;
    const char* label;
};

// Keys whose characters are unprintable or private, named instead.
constexpr std::array specialKeyNames{
    SpecialKey{49, "Space"},      SpecialKey{36, "Return"}, SpecialKey{48, "Tab"},
    SpecialKey{51, "Delete"},     SpecialKey{117, "⌦"},     SpecialKey{123, "←"},
    SpecialKey{124, "→"},         SpecialKey{126, "↑"},     SpecialKey{125, "↓"},
    SpecialKey{115, "Home"},      SpecialKey{119, "End"},   SpecialKey{116, "Page Up"},
    SpecialKey{121, "Page Down"},
};

// Ties one modifier's bit in a key event (flag) to its bit in a stored shortcut (carbonMask). The
// two sets of bits must not be mixed: event flags go through carbonModifiers() before they reach a
// shortcut or words_.
struct ModifierKey {
    std::uint32_t flag;
    std::uint32_t carbonMask;
    const char* symbol;
};

// In the order held symbols are written.
constexpr std::array modifierKeys{
    ModifierKey{platform::keyflag::control, modifier::controlKey, "⌃"},
    ModifierKey{platform::keyflag::option, modifier::optionKey, "⌥"},
    ModifierKey{platform::keyflag::shift, modifier::shiftKey, "⇧"},
    ModifierKey{platform::keyflag::command, modifier::cmdKey, "⌘"},
};

constexpr std::uint16_t escapeKeyCode = 53;

// Decodes one UTF-8 sequence at `at`; ill-formed bytes read as U+FFFD, one byte each.
char32_t decodeAt(const std::string& text, std::size_t& at)
{
    // Plain char may be signed, in which case bytes from 0x80 up would be negative and fail the
    // range tests below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Reads without a bounds check, so the caller must pass `at` below text.size().
    const unsigned char lead = byte(at);
    std::size_t length = 1;
    // An ASCII byte matches none of the branches and is returned as its own value with length 1.
    // For the others the mask strips the length marker and keeps the payload bits.
    char32_t value = lead;
    if (lead >= 0xF0 && lead < 0xF8) {
        length = 4;
        value = lead & 0x07u;
    } else if (lead >= 0xE0) {
        length = 3;
        value = lead & 0x0Fu;
    } else if (lead >= 0xC0) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0x80) {
        ++at;
        return 0xFFFD;
    }
    // A sequence cut off by the end of the text must be caught before the loop reads its
    // continuation bytes.
    if (at + length > text.size()) {
        ++at;
        return 0xFFFD;
    }
    // Each continuation byte adds six bits. For "é" (C3 A9) the lead leaves 3, and (3 << 6) | 0x29
    // gives 0xE9. A byte not of the form 10xxxxxx ends the attempt, and only the lead is skipped,
    // so that byte is decoded afresh next time.
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u) {
            ++at;
            return 0xFFFD;
        }
        value = (value << 6) | (byte(at + i) & 0x3Fu);
    }
    at += length;
    return value;
}

// The loop has no increment of its own: it ends because decodeAt() moves `at` forward by at least
// one byte on each path. Empty text gives false, which is why shortcutFromEvent() tests for
// emptiness separately.
bool hasControlCharacter(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();) {
        if (unicode::isControlOrFormat(decodeAt(text, at))) {
            return true;
        }
    }
    return false;
}

} // namespace

// BlackoutShortcutEditor::body() adds this element only while the model is recording, so its place
// in the tree, and with it the keyboard focus, follows the recording flag.
Element ShortcutKeyCapture::body() const
{
    return keyCapture(KeyCapture{onKey, onModifiers, onCancel, true})
        .frame(Frame().withHeight(1))
        .accessibilityLabel("Record blackout keyboard shortcut")
        .identity("keyCapture");
}

// The main loop and the words are held by reference and must outlive the editor. `changed` may be
// empty; it is tested before each call.
BlackoutShortcutEditor::BlackoutShortcutEditor(std::shared_ptr<AppModel> model, platform::MainLoop& mainLoop,
                                               const platform::PlatformWords& words,
                                               std::function<void()> changed)
    : model_(std::move(model)), mainLoop_(mainLoop), words_(words), changed_(std::move(changed))
{
}

std::optional<BlackoutShortcut> BlackoutShortcutEditor::shortcutFromEvent(const platform::KeyEvent& event)
{
    std::optional<std::string> label;
    for (const SpecialKey& key : specialKeyNames) {
        if (key.keyCode == event.keyCode) {
            label = key.label;
            break;
        }
    }
    // Reached only by keys outside the table. Space is already named by now, while a key typing
    // "a" gets the label "A" here.
    if (!label) {
        const auto& characters = event.charactersIgnoringModifiers;
        if (!characters || characters->empty() || hasControlCharacter(*characters)) {
            return std::nullopt;
        }
        label = unicode::uppercased(*characters);
    }
    // The modifiers may well be 0 here; nothing at this point demands one.
    return BlackoutShortcut(event.keyCode, carbonModifiers(event.modifierFlags), std::move(*label));
}

// The table's order decides the output, not the order of pressing or of the bits: Command and
// Shift held together give "⇧⌘".
std::string BlackoutShortcutEditor::modifierSymbols(std::uint32_t modifierFlags)
{
    std::string symbols;
    for (const ModifierKey& key : modifierKeys) {
        if ((modifierFlags & key.flag) != 0) {
            symbols += key.symbol;
        }
    }
    return symbols;
}

// Command with Shift gives 0x100 | 0x200 = 0x300. Flags without a table entry are dropped, so they
// cannot make two otherwise equal shortcuts differ.
std::uint32_t BlackoutShortcutEditor::carbonModifiers(std::uint32_t modifierFlags)
{
    std::uint32_t mask = 0;
    for (const ModifierKey& key : modifierKeys) {
        if ((modifierFlags & key.flag) != 0) {
            mask |= key.carbonMask;
        }
    }
    return mask;
}

std::string BlackoutShortcutEditor::written(const BlackoutShortcut& shortcut) const
{
    return words_.keys(shortcut.modifiers(), shortcut.keyLabel());
}

// Does not call changed_ at once; a caller that needs a rebuild does so itself. The old timeout is
// released first, as it would otherwise end a newer confirmation early: with stores at 0 and 1500
// ms, "Saved" has to last until 3500 ms, not 2000.
void BlackoutShortcutEditor::setSaved(bool saved)
{
    saved_ = saved;
    savedTimeout_.release();
    if (saved) {
        // The token is ours, so the timer never outlives the editor.
        savedTimeout_ = mainLoop_.postAfter(savedDuration, [this] {
            // This runs from the main loop with no caller to follow up, so it has to ask for the
            // rebuild itself.
            saved_ = false;
            if (changed_) {
                changed_();
            }
        });
    }
}

void BlackoutShortcutEditor::toggleRecording()
{
    if (model_->isRecordingBlackoutShortcut().get()) {
        cancel();
        return;
    }
    message_.reset();
    setSaved(false);
    // A successful store in handleKey() leaves the held modifiers as they were. Without this the
    // button would open the next recording with old symbols instead of "Press keys…".
    heldModifiers_.clear();
    model_->beginRecordingBlackoutShortcut();
    if (changed_) {
        changed_();
    }
}

// Also runs when no recording is active, since didDisappear() calls it unconditionally. It drops
// any message too, so an earlier failure text does not survive closing the popover.
void BlackoutShortcutEditor::cancel()
{
    message_.reset();
    heldModifiers_.clear();
    model_->cancelRecordingBlackoutShortcut();
    if (changed_) {
        changed_();
    }
}

void BlackoutShortcutEditor::reset()
{
    message_.reset();
    // The model's result is a failure text, and an empty optional means success. On failure the
    // "Saved" state is left untouched.
    if (auto failure = model_->resetBlackoutShortcut()) {
        message_ = std::move(failure);
    } else {
        setSaved(true);
    }
    if (changed_) {
        changed_();
    }
}

void BlackoutShortcutEditor::handleKey(const platform::KeyEvent& event)
{
    // Escape cancels whatever is held, so the restore key itself can never be recorded.
    if (event.keyCode == escapeKeyCode) {
        cancel();
        return;
    }
    const auto shortcut = shortcutFromEvent(event);
    // An unusable key never reaches the model, so the stored shortcut and the recording flag stay
    // as they are and another key can be tried.
    if (!shortcut) {
        message_ = "Choose a letter, number, punctuation, or navigation key with " + words_.command.name +
                   " or " + words_.control.name + ".";
    } else if (auto failure = model_->setBlackoutShortcut(*shortcut)) {
        message_ = std::move(failure);
    } else {
        message_.reset();
        setSaved(true);
    }
    if (changed_) {
        changed_();
    }
}

void BlackoutShortcutEditor::modifiersChanged(std::uint32_t modifierFlags)
{
    // Replaces the text instead of adding to it, because the flags describe the whole set held
    // now, including after a release.
    heldModifiers_ = words_.modifierPrefix(carbonModifiers(modifierFlags));
    if (changed_) {
        changed_();
    }
}

void BlackoutShortcutEditor::didDisappear()
{
    cancel();
    setSaved(false);
}

Element BlackoutShortcutEditor::body()
{
    using S = PopoverStyle;
    const AppModel& model = *model_;
    const bool recording = model.isRecordingBlackoutShortcut().get();
    const bool available = model.shortcutAvailable().get();
    const BlackoutShortcut& shortcut = model.blackoutShortcut().get();
    const std::string label = written(shortcut);
    // Shared by the "Blackout" and "Restore" labels, so that what follows them starts at the same
    // position in both rows.
    const Frame column = Frame().withWidth(S::editorColumnWidth).aligned(HorizontalAlignment::leading);

    // First row: the blackout shortcut, its button and the accessory.
    std::string buttonText = label;
    // Only the visible text switches to the held modifiers; `label` keeps the stored shortcut for
    // the accessibility value.
    if (recording) {
        buttonText = heldModifiers_.empty() ? "Press keys…" : heldModifiers_;
    }
    Element buttonFace = text(Text{buttonText, 1, Truncation::tail, false}).font(S::shortcutFont);
    Element shortcutButton =
        button(Button{ButtonStyle::bordered, ControlSize::small, std::nullopt, [this] { toggleRecording(); }},
               {hstack(VerticalAlignment::center, 5,
                       {std::move(buttonFace),
                        symbol(recording ? "keyboard" : "pencil").font(S::smallSymbolFont)})
                    .frame(Frame().withMinHeight(20))})
            .enabled(available)
            .accessibilityLabel(recording ? "Cancel shortcut recording" : "Change blackout shortcut")
            .accessibilityValue(recording ? "Listening for keys" : label)
            .help(recording ? "Press your shortcut, or click to cancel"
                            : "Record a different blackout shortcut");

    std::vector<Element> first{text("Blackout").foreground(S::secondaryText).frame(column),
                               std::move(shortcutButton), spacer(0)};
    // At most one accessory is shown. Cancel comes first and, unlike Reset, is not disabled when
    // the shortcut is unavailable, so a running recording can still be ended. "Saved" hides Reset
    // until its timeout has passed.
    if (recording) {
        first.push_back(
            button(Button{ButtonStyle::borderless, ControlSize::regular, std::nullopt, [this] { cancel(); }},
                   {text("Cancel")}));
    } else if (saved_) {
        first.push_back(hstack(VerticalAlignment::center, std::nullopt, {symbol("checkmark"), text("Saved")})
                            .font(S::captionFont));
    } else if (!(shortcut == BlackoutShortcut::standard())) {
        first.push_back(
            button(Button{ButtonStyle::borderless, ControlSize::regular, std::nullopt, [this] { reset(); }},
                   {text("Reset")})
                .enabled(available)
                .help("Restore " + written(BlackoutShortcut::standard())));
    }

    std::vector<Element> sections;
    sections.push_back(hstack(VerticalAlignment::center, 8, std::move(first)).font(S::captionFont));

    // Second row: the fixed restore key.
    sections.push_back(hstack(VerticalAlignment::center, 8,
                              {text("Restore").foreground(S::secondaryText).frame(column),
                               text(words_.restoreKeys())
                                   .font(S::shortcutFont)
                                   .padding(EdgeInsets{0, 8, 0, 8})
                                   .frame(Frame().withMinHeight(26))
                                   .background(Background{S::cardBackground,
                                                          BackgroundShape::roundedRectangle, 5, true, false})
                                   .accessibilityLabel(words_.restoreKeysSpoken() + " restores every screen"),
                               spacer(0)})
                           .font(S::captionFont));

    // Status line.
    std::optional<std::string> warning;
    std::string status;
    // The first match wins. A message outranks the recording hint, so the reason a key was turned
    // down stays readable while the recording goes on.
    if (message_) {
        warning = *message_;
    } else if (recording) {
        status = "Hold " + words_.command.alone + " or " + words_.control.alone + " and press a key. " +
                 words_.escapeWritten + " cancels.";
    } else if (available && model.blackoutShortcutAvailable().get()) {
        status = "Change blackout keys with a click. Restore always reveals all screens.";
    } else if (available) {
        warning = "Shortcut unavailable. Choose another combination.";
    } else {
        status = "Blackout is paused until its restore shortcut is available.";
    }
    Element statusLine = warning ? hstack(VerticalAlignment::center, std::nullopt,
                                          {symbol("exclamationmark.circle"), text(*warning)})
                                 : text(status);
    sections.push_back(std::move(statusLine).font(S::captionFont).foreground(S::secondaryText));

    // Without this element no key press or modifier change reaches the editor, so it has to be in
    // the tree for the whole recording.
    if (recording) {
        auto* self = this;
        sections.push_back(ShortcutKeyCapture{
            [self](const platform::KeyEvent& event) { self->handleKey(event); },
            [self](std::uint32_t flags) { self->modifiersChanged(flags); },
            [self] {
                self->cancel();
            }}.body());
    }
    return vstack(HorizontalAlignment::leading, 8, std::move(sections)).identity("shortcutEditor");
}

} // namespace lumerest
