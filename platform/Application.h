#pragma once

namespace lumerest::platform {

// The running application as the desktop sees it.
class Application {
public:
    Application() = default;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    virtual ~Application() = default;

    // Shows the standard About window (name, version, a short description).
    virtual void showAbout() = 0;
    // Brings the application to the front, taking the focus from other applications.
    virtual void activate() = 0;
    // Ends the application through its normal termination, so everything is undone first.
    virtual void terminate() = 0;
};

} // namespace lumerest::platform
