#pragma once

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumerest::wayland::testing {

// sway refuses to run as root, so run as root, it and the clients that need a user run as this one.
inline constexpr const char* testUser = "lumerest-test";

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    // Whether reaching the account takes a change of user (the tests run as root).
    bool switches = false;

    // What runs a program as this account: setpriv when it is another user, nothing otherwise.
    [[nodiscard]] std::vector<std::string> prefix() const
    {
        if (!switches) {
            return {};
        }
        return {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--init-groups"};
    }
};

// Who sway and its clients run as: the current user, or, run as root, the test user (created
// when missing); empty when that fails.
inline std::optional<Account> testAccount()
{
    if (::geteuid() != 0) {
        return Account{::geteuid(), ::getegid(), false};
    }
    if (const passwd* found = ::getpwnam(testUser)) {
        return Account{found->pw_uid, found->pw_gid, true};
    }
    // Its status is not the answer: a suite running beside this one may have created the user
    // first, and then this useradd fails while the user is there.
    const std::string command = std::string("useradd -r -m ") + testUser + " >/dev/null 2>&1";
    static_cast<void>(std::system(command.c_str()));
    if (const passwd* found = ::getpwnam(testUser)) {
        return Account{found->pw_uid, found->pw_gid, true};
    }
    return std::nullopt;
}

// Runs `argv` in the child of a fork: in `folder` (a build folder in a private home is out of
// the test user's reach, and some clients fail in a working folder they cannot enter).
[[noreturn]] inline void execIn(const std::filesystem::path& folder, std::vector<std::string>& argv)
{
    if (::chdir(folder.c_str()) != 0) {
        ::_exit(126);
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (auto& word : argv) {
        args.push_back(word.data());
    }
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

// A finished child's exit status and what it wrote to standard output.
struct RunResult {
    int status = -1;
    std::string output;
};

// Runs `argv` to its end in `scratch`; as `user` when given, with exactly `environment`.
inline RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                     const Account* user, const std::filesystem::path& scratch)
{
    std::vector<std::string> full = user != nullptr ? user->prefix() : std::vector<std::string>{};
    full.emplace_back("env");
    full.emplace_back("-i");
    full.insert(full.end(), environment.begin(), environment.end());
    full.insert(full.end(), argv.begin(), argv.end());
    const std::filesystem::path out = scratch / ("run-" + std::to_string(::getpid()) + ".out");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, 1);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 2);
        execIn(scratch, full);
    }
    RunResult result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = lumerest::testing::TempFolder::read(out);
    std::filesystem::remove(out);
    return result;
}

// One screenshot in 8-bit RGB.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    [[nodiscard]] std::uint32_t at(int x, int y) const
    {
        const std::size_t i =
            (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
        return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
    }
    // Pixels that are not `color`.
    [[nodiscard]] std::size_t countOther(std::uint32_t color) const
    {
        std::size_t count = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (at(x, y) != color) {
                    ++count;
                }
            }
        }
        return count;
    }
};

// A headless sway of its own, as the current user (as the test user when that is root), in a
// temporary folder: its runtime folder (0700, the user's), its configuration, its log. Stopped with its whole process group when
// the object goes, also when a test fails.
class HeadlessSway {
public:
    static constexpr std::uint32_t background = 0x2e5a88;

    // headless: outputs of the headless backend, which sway 1.7 can add but not remove.
    // nested: a sway on the Wayland backend inside a headless one, whose outputs are windows
    // of the outer sway, so closing one removes the output (removeOutput).
    enum class Backend { headless, nested };

    // `extraConfig` is added to a configuration that paints every output `background` and
    // runs no Xwayland. Throws when sway does not come up.
    explicit HeadlessSway(const std::string& extraConfig = "", Backend backend = Backend::headless)
    {
        const auto account = testAccount();
        if (!account) {
            throw std::runtime_error("no test user " + std::string(testUser));
        }
        account_ = *account;
        const auto& root = folder_.path();
        std::filesystem::permissions(
            root, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                      std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                      std::filesystem::perms::others_exec);
        for (const char* name : {"runtime", "outer", "home", "shots"}) {
            std::filesystem::create_directory(root / name);
            if (account_.switches && ::chown((root / name).c_str(), account_.uid, account_.gid) != 0) {
                throw std::runtime_error("chown of " + (root / name).string() + " to " + testUser + " failed");
            }
        }
        ::chmod((root / "runtime").c_str(), 0700);
        ::chmod((root / "outer").c_str(), 0700);
        lumerest::testing::TempFolder::write(
            root / "config", "output * bg #2e5a88 solid_color\nxwayland disable\n" + extraConfig);
        ::chmod((root / "config").c_str(), 0644);
        if (backend == Backend::nested) {
            lumerest::testing::TempFolder::write(root / "outer.config", "xwayland disable\n");
            ::chmod((root / "outer.config").c_str(), 0644);
            outer_ = start(root / "outer", root / "outer.config", {"WLR_BACKENDS=headless"}, "outer.log");
            inner_ =
                start(runtimeFolder(), root / "config",
                      {"WLR_BACKENDS=wayland", "WAYLAND_DISPLAY=" + (root / "outer" / "wayland-1").string()},
                      "sway.log");
        } else {
            inner_ = start(runtimeFolder(), root / "config", {"WLR_BACKENDS=headless"}, "sway.log");
        }
    }

    HeadlessSway(const HeadlessSway&) = delete;
    HeadlessSway& operator=(const HeadlessSway&) = delete;
    ~HeadlessSway()
    {
        stop();
        keepLogsOfAFailure();
    }

    [[nodiscard]] const std::filesystem::path& folder() const { return folder_.path(); }
    [[nodiscard]] std::filesystem::path runtimeFolder() const { return folder_.path() / "runtime"; }
    // An absolute WAYLAND_DISPLAY, so no XDG_RUNTIME_DIR of ours is involved.
    [[nodiscard]] std::string display() const { return (runtimeFolder() / "wayland-1").string(); }
    [[nodiscard]] const std::string& ipcSocket() const { return inner_.ipc; }

    // The environment a client of this sway runs with.
    [[nodiscard]] std::vector<std::string> clientEnvironment() const
    {
        return {"PATH=/usr/bin:/bin", "HOME=" + (folder() / "home").string(),
                "XDG_RUNTIME_DIR=" + runtimeFolder().string(), "WAYLAND_DISPLAY=wayland-1",
                "SWAYSOCK=" + inner_.ipc};
    }

    // swaymsg's output for one command (or message type and payload).
    RunResult swaymsg(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> argv{"swaymsg", "-s", inner_.ipc};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run(argv, {"PATH=/usr/bin:/bin"}, nullptr, folder());
    }

    // The output's pixels, as grim photographs them for the test user.
    [[nodiscard]] std::optional<Picture> screenshot(const std::string& output) const
    {
        const std::filesystem::path file = folder() / "shots" / (output + ".ppm");
        std::filesystem::remove(file);
        const auto result =
            run({"grim", "-t", "ppm", "-o", output, file.string()}, clientEnvironment(), &account_, folder());
        if (result.status != 0) {
            return std::nullopt;
        }
        return readPpm(lumerest::testing::TempFolder::read(file));
    }

    // `argv` as sway's user with the clients' environment (clientEnvironment), to exec in the
    // folder `home()`.
    [[nodiscard]] std::vector<std::string> asUser(const std::vector<std::string>& argv) const
    {
        std::vector<std::string> full = account_.prefix();
        full.emplace_back("env");
        full.emplace_back("-i");
        const auto environment = clientEnvironment();
        full.insert(full.end(), environment.begin(), environment.end());
        full.insert(full.end(), argv.begin(), argv.end());
        return full;
    }
    [[nodiscard]] std::filesystem::path home() const { return folder() / "home"; }

    // Starts a client as sway's user in a session of its own, ended with sway.
    void startClient(const std::vector<std::string>& argv)
    {
        std::vector<std::string> full = asUser(argv);
        const std::string log = (folder() / "clients.log").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setsid();
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            execIn(home(), full);
        }
        clients_.push_back(Process{pid, {}});
    }

    // Waits until a window with `appId` is in sway's tree, as its own announcement that it is
    // mapped; false after ten seconds.
    bool waitForWindow(const std::string& appId) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (swaymsg({"-t", "get_tree"}).output.find("\"app_id\": \"" + appId + "\"") !=
                std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Closes the outer window of a nested sway's output, which removes that output.
    bool removeOutput(const std::string& output) const
    {
        if (outer_.pid <= 0) {
            return false;
        }
        const auto result = run({"swaymsg", "-s", outer_.ipc, "[title=\"wlroots - " + output + "\"] kill"},
                                {"PATH=/usr/bin:/bin"}, nullptr, folder());
        return result.status == 0;
    }

    // Ends sway now (as a crash or logout would), waiting until it is gone.
    void stop()
    {
        for (Process& client : clients_) {
            stop(client);
        }
        stop(inner_);
        stop(outer_);
    }

private:
    // A failed test's sway and client logs outlive the folder, in one made for them and named
    // on stderr.
    void keepLogsOfAFailure() const
    {
        if (!::testing::Test::HasFailure()) {
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "lumerest-sway-failure-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        std::error_code ignored;
        for (const char* name : {"sway.log", "outer.log", "clients.log", "config"}) {
            std::filesystem::copy_file(folder() / name, std::filesystem::path(pattern) / name, ignored);
        }
        std::fprintf(stderr, "--- sway's logs of this failure kept in %s\n", pattern.c_str());
    }

    struct Process {
        pid_t pid = -1;
        std::string ipc;
        // Ends the group should this test process die without its destructors (a crash).
        pid_t watchdog = -1;
    };

    // A child of ours, not of the user: the kernel signals it when we die, and it ends the
    // group. (sway's own parent-death signal would not survive the change of user.)
    static pid_t watch(pid_t group)
    {
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            sigset_t wanted;
            sigemptyset(&wanted);
            sigaddset(&wanted, SIGTERM);
            ::sigprocmask(SIG_BLOCK, &wanted, nullptr);
            if (::getppid() == parent) {
                int signal = 0;
                ::sigwait(&wanted, &signal);
            }
            ::kill(-group, SIGTERM);
            ::_exit(0);
        }
        return pid;
    }

    static void stop(Process& process)
    {
        if (process.watchdog > 0) {
            ::kill(process.watchdog, SIGKILL);
            ::waitpid(process.watchdog, nullptr, 0);
            process.watchdog = -1;
        }
        if (process.pid <= 0) {
            return;
        }
        ::kill(-process.pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (::waitpid(process.pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(-process.pid, SIGKILL);
                ::waitpid(process.pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Whatever the group still holds (a client it started).
        ::kill(-process.pid, SIGKILL);
        process.pid = -1;
    }

    Process start(const std::filesystem::path& runtime, const std::filesystem::path& config,
                  const std::vector<std::string>& backendEnvironment, const std::string& logName)
    {
        const auto& root = folder_.path();
        std::vector<std::string> argv = account_.prefix();
        argv.insert(argv.end(), {"env", "-i", "PATH=/usr/bin:/bin",
                                      "HOME=" + (root / "home").string(),
                                      "XDG_RUNTIME_DIR=" + runtime.string(),
                                      "WLR_RENDERER=pixman",
                                 "WLR_LIBINPUT_NO_DEVICES=1"});
        argv.insert(argv.end(), backendEnvironment.begin(), backendEnvironment.end());
        argv.insert(argv.end(), {"sway", "-c", config.string()});
        const std::string log = (root / logName).string();
        Process process;
        process.pid = ::fork();
        if (process.pid == 0) {
            // Its own session and process group, so the group ends it and every child.
            ::setsid();
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            execIn(root / "home", argv);
        }
        // sway announces itself by its two sockets.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(process.pid, &status, WNOHANG) == process.pid) {
                process.pid = -1;
                stop();
                throw std::runtime_error("sway ended at once: " + lumerest::testing::TempFolder::read(log));
            }
            std::error_code ignored;
            const bool display = std::filesystem::exists(runtime / "wayland-1", ignored);
            for (const auto& entry : std::filesystem::directory_iterator(runtime, ignored)) {
                const std::string name = entry.path().filename().string();
                if (name.starts_with("sway-ipc.") && name.ends_with(".sock")) {
                    process.ipc = entry.path().string();
                }
            }
            if (display && !process.ipc.empty()) {
                process.watchdog = watch(process.pid);
                return process;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop(process);
        stop();
        throw std::runtime_error("sway did not come up: " + lumerest::testing::TempFolder::read(log));
    }

    static std::optional<Picture> readPpm(const std::string& bytes)
    {
        // "P6\nWIDTH HEIGHT\n255\n" then the pixels.
        std::size_t at = 0;
        const auto word = [&]() {
            while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at])) != 0) {
                ++at;
            }
            const std::size_t start = at;
            while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at])) == 0) {
                ++at;
            }
            return bytes.substr(start, at - start);
        };
        if (word() != "P6") {
            return std::nullopt;
        }
        Picture picture;
        picture.width = std::stoi(word());
        picture.height = std::stoi(word());
        if (word() != "255") {
            return std::nullopt;
        }
        ++at;
        const auto size =
            static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3;
        if (bytes.size() < at + size) {
            return std::nullopt;
        }
        picture.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        return picture;
    }

    lumerest::testing::TempFolder folder_;
    Account account_;
    Process outer_;
    Process inner_;
    std::vector<Process> clients_;
};

} // namespace lumerest::wayland::testing
