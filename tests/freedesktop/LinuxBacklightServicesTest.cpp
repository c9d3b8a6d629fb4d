#include "tests/support/SysfsTree.h"
#include "platform/freedesktop/LinuxBacklightServices.h"
#include "tests/support/ChildProcess.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusArgument>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <thread>

namespace lumerest::freedesktop::testing {
using lumerest::testing::SysfsTree;
namespace {

using lumerest::testing::ChildProcess;
using lumerest::testing::PrivateSessionBus;

// Backlight devices laid out as sysfs does: class entries linking to devices elsewhere.
class BacklightTree : public SysfsTree {
public:
    // A device below `parent` (a path under sys/devices), linked from the class folder.
    void device(const std::string& name, const std::string& type, std::uint64_t brightness,
                std::uint64_t maximum, const std::string& parent = "sys/devices/platform") const
    {
        // The files go into the real folder and the class folder gets only a link. For raw_a below
        // sys/devices/platform, cutting the 4 characters of "sys/" gives the target
        // ../../devices/platform/raw_a, which resolves from sys/class/backlight back up to sys.
        // The real path matters because the connector's name, such as card0-eDP-1, appears only
        // there.
        const std::string device = parent + "/" + name;
        file(device + "/type", type + "\n");
        file(device + "/brightness", std::to_string(brightness) + "\n");
        file(device + "/max_brightness", std::to_string(maximum) + "\n");
        // Relative, as sysfs links are, so the tree can live anywhere.
        link("sys/class/backlight/" + name, "../../" + device.substr(std::string("sys/").size()));
    }
    // Reads through the class link and keeps the line break, so expected values end in "\n".
    [[nodiscard]] std::string brightnessOf(const std::string& name) const
    {
        return read("sys/class/backlight/" + name + "/brightness");
    }
};

// Records what would be sent to logind and answers with `failure`, where nullopt means success.
// The setter captures `this`, so the struct must outlive the services that hold it. `failure` is
// read at each call, which lets a test change the answer midway.
struct Logind {
    std::vector<std::pair<std::string, std::uint32_t>> calls;
    std::optional<std::string> failure;

    LinuxBacklightServices::LogindSetter setter()
    {
        return [this](const std::string& device, std::uint32_t value) {
            calls.emplace_back(device, value);
            return failure;
        };
    }
};

// Builds new services for each question, so the answer depends on the tree as it is now and not on
// an earlier choice. No logind setter is needed, as nothing is written.
std::optional<std::string> chosen(const BacklightTree& tree)
{
    const auto device = LinuxBacklightServices(tree.root(), nullptr).chooseDevice();
    return device ? std::optional(device->name) : std::nullopt;
}

// Devices are only added, never removed, so each expectation is a contest between the new device
// and all those before it.
TEST(LinuxBacklightServicesTest, PrefersTheBuiltInConnectorsDeviceThenFirmwarePlatformAndRaw)
{
    BacklightTree tree;
    EXPECT_EQ(chosen(tree), std::nullopt);
    // Made in reverse order of name, so that picking raw_a cannot come from the order of creation.
    tree.device("raw_b", "raw", 1, 10);
    tree.device("raw_a", "raw", 1, 10);
    EXPECT_EQ(chosen(tree), "raw_a") << "by name within a kind";
    tree.device("platform_x", "platform", 1, 10);
    EXPECT_EQ(chosen(tree), "platform_x");
    tree.device("acpi_video0", "firmware", 1, 10);
    EXPECT_EQ(chosen(tree), "acpi_video0");
    // A backlight of an external connector is no reason to prefer it.
    tree.device("dp_backlight", "raw", 1, 10, "sys/devices/pci0000:00/0000:00:02.0/drm/card0/card0-DP-1");
    EXPECT_EQ(chosen(tree), "acpi_video0");
    // Its type is raw, which ranks below firmware, so only the eDP connector in its path can put
    // it ahead of acpi_video0.
    tree.device("intel_backlight", "raw", 1, 10, "sys/devices/pci0000:00/0000:00:02.0/drm/card0/card0-eDP-1");
    EXPECT_EQ(chosen(tree), "intel_backlight");
    // A device whose maximum is 0 cannot be set to any level.
    tree.device("amdgpu_bl0", "raw", 0, 0, "sys/devices/pci0000:00/0000:00:08.1/drm/card1/card1-eDP-2");
    // amdgpu_bl0 is on an eDP connector too and comes first by name, so it would win here if its
    // maximum were not looked at.
    EXPECT_EQ(chosen(tree), "intel_backlight");
}

// Covers both directions: raw integer to fraction on reading, and fraction to raw integer on
// writing. rawLevel is also called directly for values no single device would show.
TEST(LinuxBacklightServicesTest, LevelsAreFractionsOfTheMaximumAndGoBackRoundedAndClamped)
{
    BacklightTree tree;
    tree.device("intel_backlight", "raw", 11636, 19393);
    LinuxBacklightServices services(tree.root(), nullptr);
    // Starts outside 0 to 1, so a getter that returned 0 without storing a level would be noticed.
    float level = -1;
    ASSERT_EQ(services.findGetBrightness()(1, level), 0) << services.lastError();
    EXPECT_FLOAT_EQ(level, 11636.0F / 19393.0F);

    // Writes back the fraction just read. 11636 / 19393 is not exact as a float, so the product
    // can fall slightly below 11636, and cutting off the decimals could then lose a step with each
    // read and write.
    ASSERT_EQ(services.findSetBrightness()(1, level), 0) << services.lastError();
    EXPECT_EQ(tree.brightnessOf("intel_backlight"), "11636\n") << "a level read comes back as the same integer";

    struct Case {
        float level;
        std::uint64_t maximum;
        std::uint64_t raw;
    };
    // Halves round up: 0.5 of 255 is 127.5 and gives 128. Levels outside 0 to 1 end at 0 or the
    // maximum. The large maxima guard the arithmetic: 2147483647 has no exact float and becomes
    // 2147483648, one above the maximum, so the product needs a wider type. 1 << 40 shows that the
    // result is not cut to 32 bits.
    const Case cases[] = {
        {0.0F, 19393, 0},          {1.0F, 19393, 19393},      {0.6F, 100, 60},
        {1.5F, 100, 100},          {-0.2F, 100, 0},           {0.5F, 255, 128},
        {1.0F, 2147483647, 2147483647}, {0.5F, 2147483647, 1073741824}, {0.5F, 1ULL << 40, 1ULL << 39},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(LinuxBacklightServices::rawLevel(test.level, test.maximum), test.raw)
            << test.level << " of " << test.maximum;
    }
    // NaN compares false with everything, so it can slip through a clamp made of comparisons, and
    // converting it to an integer is undefined. It has to come out as 0.
    EXPECT_EQ(LinuxBacklightServices::rawLevel(std::numeric_limits<float>::quiet_NaN(), 100), 0U);
}

// The get and set functions are fetched once and kept while the tree changes under them, so their
// results must follow the tree as it is at each call.
TEST(LinuxBacklightServicesTest, ADeviceThatDisappearsIsAFailureWithTheSystemsText)
{
    BacklightTree tree;
    tree.device("intel_backlight", "raw", 50, 100);
    LinuxBacklightServices services(tree.root(), nullptr);
    const auto get = services.findGetBrightness();
    const auto set = services.findSetBrightness();
    float level = 0;
    ASSERT_EQ(get(1, level), 0);

    // Only the brightness file goes. Type and maximum remain, so the device is still chosen and
    // the read itself fails with ENOENT. The message names the path through the class folder, not
    // the real one.
    std::filesystem::remove(tree.root() / "sys/devices/platform/intel_backlight/brightness");
    EXPECT_EQ(get(1, level), -ENOENT);
    EXPECT_EQ(services.lastError(),
              (tree.root() / "sys/class/backlight/intel_backlight/brightness").string() + ": No such file or directory");

    // Now the class link points to nothing. No device can be chosen, so both functions answer
    // ENODEV and the message names the class folder instead of a file.
    std::filesystem::remove_all(tree.root() / "sys/devices/platform/intel_backlight");
    EXPECT_EQ(get(1, level), -ENODEV);
    EXPECT_EQ(set(1, 0.5F), -ENODEV);
    EXPECT_EQ(services.lastError(), (tree.root() / "sys/class/backlight").string() + ": no backlight device");
}

TEST(LinuxBacklightServicesTest, APipeOrAnEndlessDeviceInAHardwareRootIsAFailureNotAHang)
{
    BacklightTree tree;
    tree.device("intel_backlight", "raw", 50, 100);
    LinuxBacklightServices services(tree.root(), nullptr);
    const auto get = services.findGetBrightness();
    float level = 0;
    const auto brightness = tree.root() / "sys/devices/platform/intel_backlight/brightness";
    // mkfifo fails with EEXIST if the path is taken, so the plain file has to go first.
    std::filesystem::remove(brightness);
    ASSERT_EQ(::mkfifo(brightness.c_str(), 0600), 0);
    EXPECT_EQ(get(1, level), -EINVAL) << "a blocking open would wait here for a writer";

    const auto maximum = tree.root() / "sys/devices/platform/intel_backlight/max_brightness";
    // The pipe is removed before a plain file is written in its place, because opening a pipe for
    // writing waits for a reader. With a good brightness back, the maximum is the only thing wrong
    // in the second half.
    std::filesystem::remove(brightness);
    std::filesystem::remove(maximum);
    tree.file("sys/devices/platform/intel_backlight/brightness", "50\n");
    std::filesystem::create_symlink("/dev/zero", maximum);
    EXPECT_EQ(get(1, level), -ENODEV)
        << "reading a line of /dev/zero never ends; no usable maximum, no device";
}

// The third constructor argument replaces the write to the brightness file and returns an errno.
// This makes the refusal independent of file permissions, which would not stop a test run as root.
TEST(LinuxBacklightServicesTest, AFileWeMayNotWriteGoesThroughLogindInstead)
{
    BacklightTree tree;
    tree.device("intel_backlight", "raw", 19393, 19393);
    Logind logind;
    // Captured by reference below, so assigning to it changes what later writes return.
    int refusal = EACCES;
    LinuxBacklightServices services(tree.root(), logind.setter(),
                                    [&](const std::filesystem::path&, std::string_view) { return refusal; });
    const auto set = services.findSetBrightness();

    EXPECT_EQ(set(1, 0.6F), 0) << services.lastError();
    // 0.6 of 19393 is 11635.8, so logind gets the rounded raw value 11636 and the device's name,
    // not its path.
    EXPECT_EQ(logind.calls, (std::vector<std::pair<std::string, std::uint32_t>>{{"intel_backlight", 11636}}));

    logind.failure = "logind could not set the backlight: Access denied (org.freedesktop.DBus.Error.AccessDenied)";
    // When both ways fail, the errno of the direct write is returned and the message joins the two
    // reasons, the file's first.
    EXPECT_EQ(set(1, 0.0F), -EACCES);
    EXPECT_EQ(services.lastError(), (tree.root() / "sys/class/backlight/intel_backlight/brightness").string() +
                                        ": Permission denied; " + *logind.failure);

    // Other write errors are the device's own answer: logind would not do better.
    refusal = EINVAL;
    // Both earlier calls were recorded, the failed one included, so the list is emptied to show
    // that EINVAL adds none.
    logind.calls.clear();
    EXPECT_EQ(set(1, 0.5F), -EINVAL);
    EXPECT_TRUE(logind.calls.empty());
}

// logind's SetBrightness on a private system bus, served by a mock whose behaviour the test
// adds through the mock's own interface.
class LogindBusTest : public ::testing::Test {
protected:
    static constexpr const char* kPath = "/org/freedesktop/login1/session/auto";
    static constexpr const char* kSession = "org.freedesktop.login1.Session";

    // Qt D-Bus needs a QCoreApplication, and a process may have only one, hence the check. The
    // application keeps references to argc and argv, so these are static as well.
    static void SetUpTestSuite()
    {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "linux_backlight_tests";
            static char* argv[] = {name, nullptr};
            static QCoreApplication application(argc, argv);
        }
    }

    // The private bus plays the system bus: --system makes the mock look for
    // DBUS_SYSTEM_BUS_ADDRESS, which is set to the address of `bus` for that process alone.
    LogindBusTest()
        : mock({"/usr/bin/python3", "-m", "dbusmock", "--system", "org.freedesktop.login1", kPath, kSession},
               {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}})
    {
    }

    void SetUp() override
    {
        connection.emplace(QDBusConnection::connectToBus(QString::fromStdString(bus.address()),
                                                         QStringLiteral("logind-test")));
        ASSERT_TRUE(connection->isConnected());
        // The mock takes its name some time after its process starts. 200 tries of 25 ms wait
        // about 5 seconds at most, and the assertion after the loop stops the test if the name
        // never appears.
        for (int tries = 0; tries < 200 && !connection->interface()->isServiceRegistered("org.freedesktop.login1");
             ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_TRUE(connection->interface()->isServiceRegistered("org.freedesktop.login1"));
    }
    void TearDown() override
    {
        // Both steps are needed before the next test. connectToBus returns an existing connection
        // of the same name, so one left open would still lead to this test's bus and not to the
        // next one's.
        connection.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("logind-test"));
    }

    // Gives the mock a SetBrightness that takes two strings and an unsigned 32-bit integer
    // ("ssu"), returns nothing and runs `code` as Python. Adding it again replaces the earlier
    // behaviour. A failed assertion leaves only this function, not the calling test.
    void addSetBrightness(const QString& code) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), kPath,
                                                           QStringLiteral("org.freedesktop.DBus.Mock"),
                                                           QStringLiteral("AddMethod"));
        call << QString::fromLatin1(kSession) << QStringLiteral("SetBrightness") << QStringLiteral("ssu")
             << QString() << code;
        const QDBusMessage reply = connection->call(call, QDBus::Block, 5000);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }
    // Each SetBrightness call the mock received, its arguments as text.
    [[nodiscard]] std::vector<std::string> calls() const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), kPath,
                                                           QStringLiteral("org.freedesktop.DBus.Mock"),
                                                           QStringLiteral("GetMethodCalls"));
        call << QStringLiteral("SetBrightness");
        const QDBusMessage reply = connection->call(call, QDBus::Block, 5000);
        std::vector<std::string> result;
        if (reply.arguments().isEmpty()) {
            return result;
        }
        // The reply is one array of structures, each a time and a list of arguments. The time must
        // be read although it is unused, as reading it moves on to the arguments. A call becomes
        // text such as "backlight intel_backlight 11636".
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            list.beginStructure();
            qulonglong time = 0;
            QVariantList arguments;
            list >> time >> arguments;
            list.endStructure();
            std::string text;
            for (const QVariant& argument : arguments) {
                text += (text.empty() ? "" : " ") + argument.toString().toStdString();
            }
            result.push_back(text);
        }
        list.endArray();
        return result;
    }

    // The order of these members matters: the mock is started with the address of `bus`, and
    // destruction in reverse ends the mock before its bus.
    PrivateSessionBus bus;
    ChildProcess mock;
    // Empty until SetUp connects it, as a QDBusConnection cannot be made without a name.
    std::optional<QDBusConnection> connection;
};

// The two clients of the same call: Qt D-Bus for the running program, libdbus for its end.
struct LogindClient {
    const char* name;
    // A plain function pointer, so the lambdas that fill it cannot capture. The bus exists only
    // once a test runs, which is why they receive the test as an argument.
    LinuxBacklightServices::LogindSetter (*make)(LogindBusTest& test, std::chrono::milliseconds timeout);

    // GoogleTest finds this by its name and prints the client's name for a failed case instead of
    // the bytes of the struct.
    friend void PrintTo(const LogindClient& client, std::ostream* out) { *out << client.name; }
};

// Opens the protected bus and connection of the base class to the lambdas below. qtConnection()
// dereferences the optional, so it may be called only after SetUp.
class LogindClients : public LogindBusTest, public ::testing::WithParamInterface<LogindClient> {
public:
    QDBusConnection& qtConnection() { return *connection; }
    [[nodiscard]] std::string busAddress() const { return bus.address(); }
};

TEST_P(LogindClients, SetTheSessionsBacklightAndReportARefusalInLogindsWords)
{
    addSetBrightness(QString());
    const auto setter = GetParam().make(*this, LinuxBacklightServices::defaultTimeout);
    EXPECT_EQ(setter("intel_backlight", 11636), std::nullopt);
    EXPECT_EQ(calls(), (std::vector<std::string>{"backlight intel_backlight 11636"}));

    // The method is replaced while the setter stays the same, so the refusal reaches a client that
    // has already made a successful call.
    addSetBrightness(QStringLiteral(
        "raise dbus.exceptions.DBusException('Not allowed', name='org.freedesktop.DBus.Error.AccessDenied')"));
    EXPECT_EQ(setter("intel_backlight", 0),
              "logind could not set the backlight: Not allowed (org.freedesktop.DBus.Error.AccessDenied)");
}

TEST_P(LogindClients, AMissingServiceIsAnErrorNotAHang)
{
    // No SetBrightness has been added, so the mock owns the service name but answers
    // UnknownMethod. The shorter limit bounds the wait if no answer comes.
    const auto setter = GetParam().make(*this, std::chrono::milliseconds(2000));
    const auto error = setter("intel_backlight", 1);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("org.freedesktop.DBus.Error.UnknownMethod"), std::string::npos) << *error;
}

INSTANTIATE_TEST_SUITE_P(
    LogindBusTest, LogindClients,
    ::testing::Values(LogindClient{"QtDBus",
                                   [](LogindBusTest& test, std::chrono::milliseconds timeout) {
                                       // The downcast is valid because each test that receives
                                       // this parameter is a LogindClients.
                                       return LinuxBacklightServices::logindOn(
                                           static_cast<LogindClients&>(test).qtConnection(), timeout);
                                   }},
                      LogindClient{"Libdbus",
                                   [](LogindBusTest& test, std::chrono::milliseconds timeout) {
                                       return LinuxBacklightServices::logindWithoutQt(
                                           static_cast<LogindClients&>(test).busAddress(), timeout);
                                   }}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Needs no fixture, since the address leads nowhere. Only the start of the message is compared, as
// the rest is the library's own text.
TEST(LogindWithoutQt, ABusThatIsNotThereIsAnErrorNotAHang)
{
    const auto setter = LinuxBacklightServices::logindWithoutQt("unix:path=/nonexistent/bus");
    const auto error = setter("intel_backlight", 1);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("logind could not set the backlight: "), std::string::npos) << *error;
}

} // namespace
} // namespace lumerest::freedesktop::testing
