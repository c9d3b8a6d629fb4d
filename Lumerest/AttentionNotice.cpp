/*
 * Turns an error message into a card with a title, a short summary and optional details. The
 * constructor settles the wording once through read, which trusts an explicit kind and searches
 * the message for words only when the kind is unsorted. body then lays the card out from that
 * reading, offering a retry for restoration failures alone. Whether the details are open is passed
 * in, and the toggle is handed back to the owner as a callback.
 */
#include "Lumerest/AttentionNotice.h"

#include "Lumerest/PopoverStyle.h"
#include "LumerestCore/Unicode.h"

#include <utility>

namespace lumerest {

using namespace view;

// reading_ is built from message_, because the parameter has been moved from by then. Members are
// initialized in declaration order, so message_ must stay declared ahead of reading_.
AttentionNotice::AttentionNotice(std::string message, std::function<void()> retryRestore,
                                 std::function<void()> dismiss, bool detailsExpanded,
                                 std::function<void()> toggleDetails, const platform::PlatformWords& words,
                                 platform::NoticeKind kind)
    : message_(std::move(message)), retryRestore_(std::move(retryRestore)), dismiss_(std::move(dismiss)),
      detailsExpanded_(detailsExpanded), toggleDetails_(std::move(toggleDetails)),
      reading_(read(kind, message_, words))
{
}

namespace {

using platform::NoticeKind;

// The last field of the result makes body show the retry button. Kinds with a fixed summary drop
// the message here; it can still be read under the details. The others copy it into a string, so
// the reading does not depend on the view passed in.
AttentionNotice::Reading card(NoticeKind kind, std::string_view message, const platform::PlatformWords& words)
{
    switch (kind) {
    case NoticeKind::restoreShortcut:
        return {"Blackout needs a restore shortcut",
                "Another app may be using " + words.backupKeys() +
                    ". Free up that shortcut and relaunch Lumerest to enable blackout.",
                false};
    case NoticeKind::blackoutShortcut:
        return {"Shortcut needs attention",
                "Another app may be using these keys. Choose a different blackout shortcut below.", false};
    case NoticeKind::restoreFailed:
        return {"Brightness needs restoring", "Retry restoration, or use your display’s brightness controls.",
                true};
    case NoticeKind::brightness:
        return {"Backlight dimming unavailable",
                "The black screen cover still works. Your display’s hardware brightness couldn’t be changed.",
                false};
    // The message says what is missing and why; nothing to retry.
    case NoticeKind::desktopLimitation:
        return {"Limited on this desktop", std::string(message), false};
    case NoticeKind::settings:
        return {"Settings need attention", std::string(message), false};
    case NoticeKind::power:
    case NoticeKind::loginItem:
    case NoticeKind::unsorted:
        break;
    }
    // Outside the switch, so it serves the three kinds above and also any value without a case.
    return {"Lumerest needs attention", std::string(message), false};
}

} // namespace

AttentionNotice::Reading AttentionNotice::read(std::string_view message, const platform::PlatformWords& words)
{
    const auto has = [message](std::string_view word) {
        return unicode::localizedCaseInsensitiveContains(message, word);
    };
    // The tests run from the narrowest phrase to the widest, and their order decides. "Backup
    // restore shortcut" also contains "shortcut" and "restore", so it must come first. A text such
    // as "Couldn’t restore brightness" matches both of the last two tests and gets the restoration
    // card with its retry button, not the one about dimming.
    if (has("backup restore shortcut")) {
        return card(NoticeKind::restoreShortcut, message, words);
    }
    if (has("shortcut")) {
        return card(NoticeKind::blackoutShortcut, message, words);
    }
    if (has("restore")) {
        return card(NoticeKind::restoreFailed, message, words);
    }
    if (has("brightness") || has("backlight")) {
        return card(NoticeKind::brightness, message, words);
    }
    return card(NoticeKind::unsorted, message, words);
}

AttentionNotice::Reading AttentionNotice::read(platform::NoticeKind kind, std::string_view message,
                                               const platform::PlatformWords& words)
{
    // A known kind is not second-guessed by the words: a desktop limitation that mentions a
    // shortcut keeps its own card.
    return kind == NoticeKind::unsorted ? read(message, words) : card(kind, message, words);
}

Element AttentionNotice::body() const
{
    using S = PopoverStyle;
    std::vector<Element> lines;

    // The button shows only a symbol, so the accessibility label below is what gives it a name.
    Button close{ButtonStyle::borderless, ControlSize::regular, std::nullopt, dismiss_};
    lines.push_back(hstack(VerticalAlignment::center, 6,
                           {symbol("exclamationmark.circle").foreground(S::warningTint),
                            text(reading_.title).font(S::captionStrongFont), spacer(0),
                            button(close, {symbol("xmark")
                                               .font(S::captionFont)
                                               .frame(Frame().withWidth(22).withHeight(22))
                                               .contentShape()})
                                .accessibilityLabel("Dismiss notice")}));

    lines.push_back(text(reading_.summary).font(S::captionFont).foreground(S::secondaryText));

    // True for NoticeKind::restoreFailed alone, whether the kind was given or found from the
    // words.
    if (reading_.isRestoreProblem) {
        lines.push_back(
            button(Button{ButtonStyle::automatic, ControlSize::small, std::nullopt, retryRestore_},
                   {text("Retry restoration")}));
    }

    // The view does not change this itself: toggleDetails_ tells the owner, and a new notice has
    // to be built with the other value.
    const bool expanded = detailsExpanded_;
    lines.push_back(
        button(Button{ButtonStyle::borderless, ControlSize::regular, std::nullopt, toggleDetails_},
               {hstack(VerticalAlignment::center, 6,
                       {symbol(expanded ? "chevron.down" : "chevron.right"),
                        text(expanded ? "Hide details" : "Details"), spacer(0)})
                    .frame(Frame().withMaxWidth(infinity).withMinHeight(24).aligned(
                        HorizontalAlignment::leading))
                    .contentShape()})
            .font(S::captionFont)
            .accessibilityLabel(expanded ? "Hide error details" : "Show error details")
            .accessibilityValue(expanded ? "Expanded" : "Collapsed"));

    if (expanded) {
        // Shows the original message, which matters when the summary is a fixed sentence that
        // leaves out the actual cause.
        lines.push_back(text(Text{message_, std::nullopt, Truncation::tail, true})
                            .font(S::captionFont)
                            .foreground(S::secondaryText));
    }

    // This card takes a style and its content; it is a different overload from the function above
    // that builds a Reading.
    return card(S::borderedCard(), vstack(HorizontalAlignment::leading, 8, std::move(lines)));
}

} // namespace lumerest
