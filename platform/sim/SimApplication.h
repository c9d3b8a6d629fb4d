#pragma once

#include "platform/Application.h"

#include <string>
#include <vector>

namespace lumerest::sim {

// An application shell that records each request, in order: "showAbout", "activate",
// "terminate".
class SimApplication final : public platform::Application {
public:
    void showAbout() override { calls_.emplace_back("showAbout"); }
    void activate() override { calls_.emplace_back("activate"); }
    void terminate() override { calls_.emplace_back("terminate"); }

    [[nodiscard]] const std::vector<std::string>& calls() const { return calls_; }

private:
    std::vector<std::string> calls_;
};

} // namespace lumerest::sim
