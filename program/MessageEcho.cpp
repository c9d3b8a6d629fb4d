/*
 * Copies the model's error messages to a stream: a change only posts a check to the main loop, and
 * check prints the stored message if it differs from the last one seen.
 */
#include "program/MessageEcho.h"

#include "Lumerest/AppModel.h"

#include <algorithm>
#include <ostream>

namespace lumerest::program {

MessageEcho::MessageEcho(const AppModel& model, platform::MainLoop& mainLoop, std::ostream& out)
    : model_(model), mainLoop_(mainLoop), out_(out), self_(std::make_shared<MessageEcho*>(this))
{
    changes_ = model_.subscribeToChanges([this] {
        // One posted check covers a burst of changes.
        if (checkPending_) {
            return;
        }
        checkPending_ = true;
        // The weak pointer turns a check still queued after destruction into a no-op.
        mainLoop_.post([weak = std::weak_ptr<MessageEcho*>(self_)] {
            if (const auto self = weak.lock()) {
                (*self)->checkPending_ = false;
                (*self)->check();
            }
        });
    });
}

void MessageEcho::check()
{
    const std::optional<std::string>& message = model_.errorMessage().get();
    if (message == printed_) {
        return;
    }
    // A cleared message is remembered too, so the same text prints again if it comes back.
    printed_ = message;
    if (message) {
        std::string line = *message;
        // One line per message, whatever the text holds.
        std::replace(line.begin(), line.end(), '\n', ' ');
        out_ << line << std::endl;
    }
}

} // namespace lumerest::program
