/*
 * Makes popovers that share the shell's log.
 */
#include "platform/sim/SimShell.h"

namespace lumerest::sim {

std::unique_ptr<platform::Popover> SimShell::makePopover()
{
    auto popover = std::make_unique<SimPopover>(log_);
    // A plain pointer for tests, because ownership moves to the caller.
    lastPopover_ = popover.get();
    ++popoversMade_;
    log_.note("shell.makePopover");
    return popover;
}

} // namespace lumerest::sim
