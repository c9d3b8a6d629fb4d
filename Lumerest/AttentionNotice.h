#pragma once

#include "platform/Notice.h"
#include "platform/PlatformWords.h"
#include "platform/ViewTree.h"

#include <functional>
#include <string>
#include <string_view>

namespace lumerest {

// The popover's notice for the model's one failure text: a title and a one-sentence
// explanation chosen by what the text is about (or, for a text of no kind, by a few words in
// it), "Retry restoration" for restore failures, a close button and a disclosure with the full
// text. A value, rebuilt with the popover; the disclosure's state is the popover's, handed in.
class AttentionNotice {
public:
    // How a message is shown.
    struct Reading {
        std::string title;
        std::string summary;
        // The message is about a restoration (and not about a shortcut): retrying may help.
        bool isRestoreProblem = false;

        friend bool operator==(const Reading&, const Reading&) = default;
    };

    // `toggleDetails` flips the popover's `detailsExpanded`.
    AttentionNotice(std::string message, std::function<void()> retryRestore, std::function<void()> dismiss,
                    bool detailsExpanded, std::function<void()> toggleDetails,
                    const platform::PlatformWords& words,
                    platform::NoticeKind kind = platform::NoticeKind::unsorted);

    // Case-insensitive, locale-aware word tests on `message`, tried in a fixed order.
    [[nodiscard]] static Reading read(std::string_view message, const platform::PlatformWords& words);
    // The card of `kind`; for unsorted, the word tests.
    [[nodiscard]] static Reading read(platform::NoticeKind kind, std::string_view message,
                                      const platform::PlatformWords& words);

    [[nodiscard]] const Reading& reading() const { return reading_; }
    [[nodiscard]] view::Element body() const;

private:
    std::string message_;
    std::function<void()> retryRestore_;
    std::function<void()> dismiss_;
    bool detailsExpanded_;
    std::function<void()> toggleDetails_;
    Reading reading_;
};

} // namespace lumerest
