#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantList>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumerest::testing {

// A system bus and a session bus of our own (two dbus-daemons in a temporary folder), with mock
// services started on them. Every process it starts is stopped when it goes away, also when a
// test fails; the processes also die with the test process if it crashes. Nothing here reaches
// the developer's own buses.
class PrivateBuses {
public:
    PrivateBuses();
    PrivateBuses(const PrivateBuses&) = delete;
    PrivateBuses& operator=(const PrivateBuses&) = delete;
    ~PrivateBuses();

    // A connection of the test's own to either bus (the one the mocks are driven through).
    [[nodiscard]] QDBusConnection& control(bool systemBus) { return systemBus ? system_ : session_; }
    // A fresh connection for the code under test.
    [[nodiscard]] QDBusConnection connect(bool systemBus);

    // Starts `python3 -m dbusmock` with `arguments` on the chosen bus and waits until `busName` is
    // owned; returns its process id.
    pid_t startMock(bool systemBus, const std::vector<std::string>& arguments, const QString& busName);
    // Stops one process started here and waits until its bus name is gone.
    void stop(pid_t pid, bool systemBus, const QString& busName);

    // Starts another process the test needs (an X server, say) with its output logged, and
    // `descriptor3` (if any) as its descriptor 3; it is stopped with the rest.
    pid_t startProcess(const std::vector<std::string>& argv, int descriptor3 = -1);
    // The first line the other end of `fd` writes, waiting at most 10 s; empty if none came.
    static std::string readLine(int fd);

    // Calls a method and fails the test when it answers with an error.
    QDBusMessage call(bool systemBus, const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& arguments = {});

    // Turns the Qt event loop (and `alsoEachTurn`) until `done` holds; false after `limit`.
    static bool waitUntil(const std::function<bool()>& done, const std::function<void()>& alsoEachTurn = {},
                          std::chrono::milliseconds limit = std::chrono::seconds(10));
    // A Qt application object for the whole test process, created on first use.
    static void ensureApplication();

    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
    // Where the bus looks for the .service files of names it may start (empty at first).
    [[nodiscard]] std::filesystem::path serviceFolder(bool systemBus) const
    {
        return folder_ / (systemBus ? "system" : "session") / "services";
    }
    // The bus's address, for code that connects through the environment.
    [[nodiscard]] const std::string& address(bool systemBus) const
    {
        return systemBus ? systemAddress_ : sessionAddress_;
    }
    [[nodiscard]] static std::filesystem::path sourceFolder();

private:
    // Runs `argv` with stdout and stderr on `outputFd`, and `addressFd` (if any) as descriptor 3.
    pid_t spawn(const std::vector<std::string>& argv, int outputFd, int addressFd = -1);
    std::string startBus(const char* name);
    void stopProcess(pid_t pid);

    std::filesystem::path folder_;
    std::vector<pid_t> processes_;
    std::string systemAddress_;
    std::string sessionAddress_;
    QString connectionPrefix_;
    int connections_ = 0;
    QDBusConnection system_{QString()};
    QDBusConnection session_{QString()};
    std::vector<QString> connectionNames_;
};

} // namespace lumerest::testing
