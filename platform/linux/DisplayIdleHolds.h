#pragma once

#include "platform/DisplayIdleInhibitor.h"

#include <string>
#include <vector>

namespace lumerest::linuxdesktop {

// Every way the display servers of this session offer to hold idle off, asked together: under
// Xwayland the X server's screen-saver suspension and the compositor's own idle inhibitor over
// a Wayland connection beside it. A hold holds every part that grants it and succeeds when one
// did. Main thread only.
class DisplayIdleHolds final : public platform::DisplayIdleInhibitor {
public:
    // `inhibitor` (not owned, outliving this) or null for a way this session lacks, with what
    // says it is missing ("the X server offers no screen-saver extension").
    void add(platform::DisplayIdleInhibitor* inhibitor, std::string missing);

    [[nodiscard]] bool hold() override;
    void release() override;
    // What every part lacks, joined: "A, and B".
    [[nodiscard]] std::string unavailableReason() const override;

    [[nodiscard]] bool empty() const { return parts_.empty(); }

private:
    struct Part {
        platform::DisplayIdleInhibitor* inhibitor = nullptr;
        std::string missing;
    };
    std::vector<Part> parts_;
    // For each live hold, which parts granted it, so its release ends exactly those.
    std::vector<std::vector<bool>> holds_;
};

} // namespace lumerest::linuxdesktop
