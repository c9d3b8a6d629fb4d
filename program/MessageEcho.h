#pragma once

#include "platform/MainLoop.h"
#include "platform/Subscription.h"

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

namespace lumerest {
class AppModel;
} // namespace lumerest

namespace lumerest::program {

// Prints every new error message of the model on one line of `out`, until a popup shows them.
// The model notifies before it stores a value, so the message is read in a later turn of the
// loop. The model and the loop must outlive it.
class MessageEcho {
public:
    MessageEcho(const AppModel& model, platform::MainLoop& mainLoop, std::ostream& out);
    MessageEcho(const MessageEcho&) = delete;
    MessageEcho& operator=(const MessageEcho&) = delete;

    // Prints the message now if it is new (for the last one, after the loop has stopped).
    void check();

private:
    const AppModel& model_;
    platform::MainLoop& mainLoop_;
    std::ostream& out_;
    std::optional<std::string> printed_;
    bool checkPending_ = false;
    std::shared_ptr<MessageEcho*> self_;
    platform::Subscription changes_;
};

} // namespace lumerest::program
