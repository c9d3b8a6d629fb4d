/*
 * Forks and runs a program with its standard output on a pipe, reads that output by line, waits
 * for the exit and ends the process. waitForExit() and stop() share status_: once the child is
 * reaped its result is kept there, and later calls answer from it. The private bus builds on this:
 * it writes a config into a new folder, starts dbus-daemon and takes the first line of output as
 * the address.
 */
#include "tests/support/ChildProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumerest::testing {

namespace {

int decode(int status)
{
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // A child ended by SIGKILL (9) gives 128 + 9 = 137.
    return 128 + WTERMSIG(status);
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment)
{
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the test process died before prctl took effect, no death signal would come, so a
        // changed parent PID ends the child here.
        if (getppid() != parent) {
            _exit(127);
        }
        // The copy made by dup2 lacks close-on-exec, so standard output survives the exec while
        // both original pipe ends close.
        dup2(pipeEnds[1], STDOUT_FILENO);
        for (const auto& [name, value] : environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // If the parent kept this end open, read() could not report end of file after the child ends.
    close(pipeEnds[1]);
    output_ = pipeEnds[0];
}

ChildProcess::~ChildProcess()
{
    stop();
    if (output_ >= 0) {
        close(output_);
    }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Buffered text is searched before the clock is checked, so a complete line is returned
        // even with a zero timeout. With "a", a newline and "b" buffered, this returns "a" and
        // keeps "b" until its own newline arrives.
        const auto newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd watched{output_, POLLIN, 0};
        if (poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char chunk[512];
        const ssize_t count = read(output_, chunk, sizeof chunk);
        if (count <= 0) {
            return std::nullopt;
        }
        buffered_.append(chunk, static_cast<std::size_t>(count));
    }
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    // A child can be reaped just once, so a second waitpid would not deliver the status again.
    if (status_) {
        return status_;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The check comes before the clock, so a zero timeout still looks once.
    do {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = decode(status);
            return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

int ChildProcess::stop()
{
    if (status_ || pid_ <= 0) {
        return status_.value_or(-1);
    }
    kill(pid_, SIGTERM);
    if (const auto status = waitForExit(std::chrono::seconds(2))) {
        return *status;
    }
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = decode(status);
    return *status_;
}

PrivateSessionBus::PrivateSessionBus()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "lumerest-bus-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    folder_ = pattern;
    const std::string config = folder_ + "/bus.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << folder_
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                                             "--print-address=1"});
    address_ = daemon_->readLine(std::chrono::seconds(10)).value_or("");
    if (address_.empty()) {
        throw std::runtime_error("the private dbus-daemon did not start");
    }
}

PrivateSessionBus::~PrivateSessionBus()
{
    // The daemon listens in this folder, so it is stopped before the folder goes.
    daemon_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

} // namespace lumerest::testing
