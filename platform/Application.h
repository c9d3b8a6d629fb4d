#pragma once

namespace lumerest::platform {

// The application shell: the few whole-application requests the popover's menu makes.
// Main thread only.
class Application {
public:
    Application() = default;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    virtual ~Application() = default;

    // Shows the standard About window (name, version, credits); does not bring it forward.
    virtual void showAbout() = 0;
    // Brings the application's windows in front of every other application's.
    virtual void activate() = 0;
    // Ends the application through its normal termination handling (which restores every
    // screen), in a later turn of the main loop.
    virtual void terminate() = 0;
};

} // namespace lumerest::platform
