#pragma once

#include "platform/ControlTarget.h"

#include <QDBusConnection>

#include <string>

namespace lumerest::freedesktop {

// How a request to the running instance ended.
struct ControlReply {
    enum class Outcome {
        done,
        // No session bus, or nobody owns the name: Lumerest is not running.
        notRunning,
        // The instance (or the bus) answered with an error.
        error,
    };
    Outcome outcome = Outcome::done;
    // The D-Bus error name and its text, for errors.
    std::string errorName;
    std::string text;
};

// Talks to the running instance over its control interface. Needs a QCoreApplication but no
// event loop: every call waits for its answer.
class ControlClient {
public:
    explicit ControlClient(QDBusConnection connection);
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;
    ~ControlClient() = default;

    [[nodiscard]] ControlReply blackoutAll();
    [[nodiscard]] ControlReply restoreAll();
    [[nodiscard]] ControlReply toggleDisplay(const std::string& display);
    [[nodiscard]] ControlReply setKeepAwake(bool keepAwake);
    [[nodiscard]] ControlReply dismissMessage();
    // Asks the running instance to show its popup.
    [[nodiscard]] ControlReply openPopup();
    // Reads every property into `state`; `state` is untouched unless the outcome is done.
    // A reply that does not have the documented types is an error, not a guess.
    [[nodiscard]] ControlReply fetchState(platform::ControlState& state);

private:
    [[nodiscard]] ControlReply call(const QString& method, const QVariantList& arguments);

    QDBusConnection connection_;
};

} // namespace lumerest::freedesktop
