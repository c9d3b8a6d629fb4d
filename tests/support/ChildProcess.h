#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumerest::testing {

// A program started by a test and stopped by it, by its PID: on destruction it gets SIGTERM,
// then SIGKILL if it has not ended within two seconds. The child also dies with the test
// process (PR_SET_PDEATHSIG), so a crashed test leaves nothing behind.
class ChildProcess {
public:
    // Starts `argv` with `environment` added to (or replacing in) the test's environment; its
    // standard output can be read line by line, its standard error goes to the test's.
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const { return pid_; }
    // The next line of its standard output, without the newline; empty when it ends first or
    // nothing comes within `timeout`.
    [[nodiscard]] std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Stops it now (as the destructor does) and returns its exit status, or 128 + signal.
    int stop();
    // Its exit status once it has ended by itself within `timeout`.
    [[nodiscard]] std::optional<int> waitForExit(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string buffered_;
    std::optional<int> status_;
};

// A dbus-daemon of the test's own, listening in a temporary folder, that starts no services.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    ~PrivateSessionBus();

    [[nodiscard]] const std::string& address() const { return address_; }

private:
    std::string folder_;
    std::optional<ChildProcess> daemon_;
    std::string address_;
};

} // namespace lumerest::testing
