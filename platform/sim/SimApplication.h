#pragma once

#include "platform/Application.h"
#include "platform/sim/SimShellLog.h"

#include <cstddef>
#include <functional>
#include <utility>

namespace lumerest::sim {

// An application that counts its About windows and activations, and terminates through a
// handler that a test installs (as the desktop would call the application's termination).
class SimApplication final : public platform::Application {
public:
    // Notes its calls in `log` ("application.activate", ...), shared with the rest of a shell.
    explicit SimApplication(SimShellLog& log) : log_(log) {}
    // Standalone: notes its calls in a log of its own (see log()).
    SimApplication() : log_(ownLog_) {}

    void showAbout() override;
    void activate() override;
    void terminate() override;

    // --- control surface for tests ---

    // Runs on terminate(), like the desktop's termination of the process would.
    void setTerminationHandler(std::function<void()> handler) { terminationHandler_ = std::move(handler); }
    [[nodiscard]] std::size_t aboutShown() const { return aboutShown_; }
    [[nodiscard]] std::size_t activations() const { return activations_; }
    [[nodiscard]] std::size_t terminations() const { return terminations_; }
    [[nodiscard]] const SimShellLog& log() const { return log_; }

private:
    SimShellLog ownLog_;
    SimShellLog& log_;
    std::function<void()> terminationHandler_;
    std::size_t aboutShown_ = 0;
    std::size_t activations_ = 0;
    std::size_t terminations_ = 0;
};

} // namespace lumerest::sim
