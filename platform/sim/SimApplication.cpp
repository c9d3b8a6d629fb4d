/*
 * Counts and logs each call first; terminate then runs a copy of its handler, which may therefore
 * safely replace itself while running.
 */
#include "platform/sim/SimApplication.h"

namespace lumerest::sim {

void SimApplication::showAbout()
{
    ++aboutShown_;
    log_.note("application.showAbout");
}

void SimApplication::activate()
{
    ++activations_;
    log_.note("application.activate");
}

void SimApplication::terminate()
{
    ++terminations_;
    log_.note("application.terminate");
    if (const auto handler = terminationHandler_) {
        handler();
    }
}

} // namespace lumerest::sim
