/*
 * Runs a private system bus and a private session bus in a temporary folder, plus the mocks and
 * processes a test puts on them. The constructor starts both daemons through startBus(), then
 * opens a connection to each. Children come from spawn(), which gives them a filtered environment
 * with the private addresses and records their PIDs in processes_, in start order; the destructor
 * stops them in reverse. call() blocks for a reply, while waitUntil() keeps Qt's events running
 * until a condition holds.
 */
#include "tests/support/PrivateBuses.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QEventLoop>
#include <QTimer>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace lumerest::testing {

namespace {

// QtDBus keeps connections by name for the whole process, so each PrivateBuses needs a number of
// its own in its connection names.
int instanceCounter = 0;

// A bus that anyone on this machine's test may use, with no service activation, so nothing but
// the mocks a test starts can answer on it.
const char* busConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@FOLDER@</listen>
  <auth>EXTERNAL</auth>
  <servicedir>@FOLDER@/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty: it would match without end.
std::string replaced(std::string text, const std::string& what, const std::string& with)
{
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

} // namespace

void PrivateBuses::ensureApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        // QCoreApplication keeps references to argc and argv, so they have to live as long as it
        // does; ordinary locals would dangle.
        static std::array<char, 16> name{"lumerest-tests"};
        static std::array<char*, 2> argv{name.data(), nullptr};
        // Deliberately kept to the end of the process: QtDBus may still refer to it at exit.
        new QCoreApplication(argc, argv.data());
    }
}

std::filesystem::path PrivateBuses::sourceFolder()
{
    return std::filesystem::path(__FILE__).parent_path();
}

PrivateBuses::PrivateBuses()
{
    ensureApplication();
    std::string pattern = (std::filesystem::temp_directory_path() / "lumerest-bus-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer that ends in a null
    // character.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    folder_ = name.data();
    std::filesystem::create_directories(folder_ / "home");
    // No destructor runs for an object whose constructor throws, so a daemon already started and
    // the folder are cleaned up here before the error goes on.
    try {
        systemAddress_ = startBus("system");
        sessionAddress_ = startBus("session");
    } catch (...) {
        for (const pid_t pid : processes_) {
            stopProcess(pid);
        }
        std::filesystem::remove_all(folder_);
        throw;
    }
    // Set before connect(), which builds its names on it. In process 4711 the first instance gets
    // lumerest-test-4711-1- and the second lumerest-test-4711-2-.
    connectionPrefix_ = QStringLiteral("lumerest-test-%1-%2-").arg(::getpid()).arg(++instanceCounter);
    system_ = connect(true);
    session_ = connect(false);
}

PrivateBuses::~PrivateBuses()
{
    for (const QString& connection : connectionNames_) {
        QDBusConnection::disconnectFromBus(connection);
    }
    // Mocks first, then the buses they are on.
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
        stopProcess(*it);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

QDBusConnection PrivateBuses::connect(bool systemBus)
{
    const QString name = connectionPrefix_ + QString::number(++connections_);
    connectionNames_.push_back(name);
    return QDBusConnection::connectToBus(QString::fromStdString(systemBus ? systemAddress_ : sessionAddress_),
                                         name);
}

std::string PrivateBuses::startBus(const char* name)
{
    const std::filesystem::path socketFolder = folder_ / name;
    std::filesystem::create_directories(socketFolder / "services");
    const std::filesystem::path config = folder_ / (std::string(name) + ".conf");
    std::ofstream(config) << replaced(busConfig, "@FOLDER@", socketFolder.string());

    std::array<int, 2> pipeFds{};
    if (::pipe2(pipeFds.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The address comes on descriptor 3; what the daemon says later goes to a log, since a closed
    // pipe there would kill it with SIGPIPE.
    const std::filesystem::path log = folder_ / (std::string(name) + "-bus.log");
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    spawn({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=3"},
          logFd, pipeFds[1]);
    ::close(logFd);
    ::close(pipeFds[1]);
    // With the parent's write end closed, a daemon that dies early brings end of file and an empty
    // address at once, instead of a wait for the full ten seconds.
    std::string address = readLine(pipeFds[0]);
    ::close(pipeFds[0]);
    if (address.empty()) {
        throw std::runtime_error(std::string("the private ") + name + " bus did not start");
    }
    return address;
}

// Reads until a newline, end of file, an error or ten quiet seconds; the limit counts anew for
// each poll. Anything short of a full line gives an empty string, and text behind the first
// newline is dropped.
std::string PrivateBuses::readLine(int fd)
{
    std::string text;
    pollfd waiting{fd, POLLIN, 0};
    while (text.find('\n') == std::string::npos && ::poll(&waiting, 1, 10000) > 0) {
        std::array<char, 256> buffer{};
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0) {
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    const auto end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

pid_t PrivateBuses::startProcess(const std::vector<std::string>& argv, int descriptor3)
{
    const std::filesystem::path log = folder_ / ("process-" + std::to_string(processes_.size()) + ".log");
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = spawn(argv, logFd, descriptor3);
    ::close(logFd);
    return pid;
}

// argv[0] must be a path, since execve does not search PATH. A failed exec shows up as exit status
// 127 of the child, not as an error here.
pid_t PrivateBuses::spawn(const std::vector<std::string>& argv, int outputFd, int addressFd)
{
    // Everything the child needs is prepared before fork: the child only calls exec-safe functions.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable(*entry);
        // rfind with position 0 tests for a prefix. The equals sign matters: HOME=/root is
        // dropped, HOMEPAGE=x is kept. Without this filter a child could find the desktop's own
        // buses and folders.
        if (variable.rfind("DBUS_", 0) != 0 && variable.rfind("HOME=", 0) != 0 &&
            variable.rfind("XDG_", 0) != 0 && variable.rfind("DISPLAY=", 0) != 0) {
            environment.push_back(variable);
        }
    }
    environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + systemAddress_);
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + sessionAddress_);
    environment.push_back("HOME=" + (folder_ / "home").string());
    environment.push_back("XDG_RUNTIME_DIR=" + folder_.string());
    environment.push_back("PYTHONDONTWRITEBYTECODE=1");
    std::vector<char*> argvPointers;
    argvPointers.reserve(argv.size() + 1);
    for (const auto& argument : argv) {
        argvPointers.push_back(const_cast<char*>(argument.c_str()));
    }
    argvPointers.push_back(nullptr);
    std::vector<char*> environmentPointers;
    environmentPointers.reserve(environment.size() + 1);
    for (const auto& variable : environment) {
        environmentPointers.push_back(const_cast<char*>(variable.c_str()));
    }
    environmentPointers.push_back(nullptr);
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // Dies with the test process, even when that one is killed or crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl would send no signal, so the child checks for a new
        // parent and leaves.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        ::dup2(outputFd, STDOUT_FILENO);
        ::dup2(outputFd, STDERR_FILENO);
        // Output was copied before this, as outputFd may itself be descriptor 3, which is
        // overwritten here. When the pipe already is 3, dup2 would change nothing and leave
        // close-on-exec set, so the flag is cleared by hand.
        if (addressFd == 3) {
            ::fcntl(3, F_SETFD, 0);
        } else if (addressFd >= 0) {
            ::dup2(addressFd, 3);
        }
        ::execve(argvPointers[0], argvPointers.data(), environmentPointers.data());
        ::_exit(127);
    }
    processes_.push_back(pid);
    return pid;
}

pid_t PrivateBuses::startMock(bool systemBus, const std::vector<std::string>& arguments,
                              const QString& busName)
{
    std::vector<std::string> argv{"/usr/bin/python3", "-m", "dbusmock", systemBus ? "--system" : "--session"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::filesystem::path log = folder_ / ("mock-" + std::to_string(processes_.size()) + ".log");
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = spawn(argv, logFd);
    ::close(logFd);
    QDBusConnectionInterface* bus = control(systemBus).interface();
    if (!waitUntil([&] { return bus->isServiceRegistered(busName).value(); })) {
        std::ifstream in(log);
        std::ostringstream output;
        output << in.rdbuf();
        std::string states;
        for (const pid_t process : processes_) {
            int status = 0;
            const pid_t done = ::waitpid(process, &status, WNOHANG);
            // This is the raw wait status, not the exit code: exit code 1 reads ended(256), a
            // death by signal 9 reads ended(9).
            states += " " + std::to_string(process) +
                      (done == process ? ":ended(" + std::to_string(status) + ")" : ":running");
        }
        throw std::runtime_error("mock " + busName.toStdString() + " did not start:" + states + "\n" +
                                 output.str());
    }
    return pid;
}

void PrivateBuses::stop(pid_t pid, bool systemBus, const QString& busName)
{
    stopProcess(pid);
    // The PID is reaped by now and may be reused, so the destructor must not signal it.
    std::erase(processes_, pid);
    QDBusConnectionInterface* bus = control(systemBus).interface();
    // The bus may drop the name a little after the process ends; waiting lets a test start another
    // mock under it.
    waitUntil([&] { return !bus->isServiceRegistered(busName).value(); });
}

// Asks with SIGTERM and polls 300 times at 10 ms, about three seconds, before SIGKILL. The last
// wait may block, as that signal cannot be caught.
void PrivateBuses::stopProcess(pid_t pid)
{
    ::kill(pid, SIGTERM);
    for (int attempt = 0; attempt < 300; ++attempt) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

QDBusMessage PrivateBuses::call(bool systemBus, const QString& service, const QString& path,
                                const QString& interface, const QString& method,
                                const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    QDBusMessage reply = control(systemBus).call(message, QDBus::Block, 10000);
    // ADD_FAILURE marks the test as failed but does not end it; the error reply still goes to the
    // caller.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        ADD_FAILURE() << method.toStdString() << " on " << service.toStdString()
                      << " failed: " << reply.errorName().toStdString() << " "
                      << reply.errorMessage().toStdString();
    }
    return reply;
}

bool PrivateBuses::waitUntil(const std::function<bool()>& done, const std::function<void()>& alsoEachTurn,
                             std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // processEvents returns at once when nothing is queued, so the sleep below keeps the loop
        // from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (alsoEachTurn) {
            alsoEachTurn();
        }
        // Tested before the clock, so done() runs at least once even with a limit of zero, and
        // after the events, so it sees what they changed.
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace lumerest::testing
