#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lumerest::sim {

// One ordered record of what the simulated shell was asked to do, which tests may add their
// own entries to, so that orders across objects can be checked ("application.activate",
// "popover.show minY", ...).
class SimShellLog {
public:
    void note(std::string entry) { entries_.push_back(std::move(entry)); }
    [[nodiscard]] const std::vector<std::string>& entries() const { return entries_; }
    std::vector<std::string> take() { return std::exchange(entries_, {}); }

private:
    std::vector<std::string> entries_;
};

} // namespace lumerest::sim
