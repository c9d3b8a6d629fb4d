#include "platform/linux/LinuxShell.h"

#include <utility>

namespace lumerest::linuxdesktop {

LinuxShell::LinuxShell(Options options)
    : options_(std::move(options)), application_(options_.version, options_.description)
{
}

std::unique_ptr<platform::Popover> LinuxShell::makePopover()
{
    return std::make_unique<qt::TrayPopover>(options_.makeContentView, options_.applicationBecameActive);
}

} // namespace lumerest::linuxdesktop
