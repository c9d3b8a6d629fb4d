/*
 * Keeps and logs each notification while a server is available, and otherwise drops it without a
 * trace.
 */
#include "platform/sim/SimDesktopNotifications.h"

namespace lumerest::sim {

void SimDesktopNotifications::show(const std::string& title, const std::string& body)
{
    if (!available_) {
        return;
    }
    shown_.push_back({title, body});
    log_.note("notification " + title + ": " + body);
}

} // namespace lumerest::sim
