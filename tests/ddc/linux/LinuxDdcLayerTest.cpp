/*
 * Tests the Linux DDC code from its single helpers up to the public C calls: SHA-1, identities
 * made from EDIDs, the connector listing, errno translation, the sleeper, then whole transfers.
 * Files come from a SysfsTree, a folder laid out like sysfs and /dev whose root is handed to the
 * code under test. In the fixture's tests an LR call goes through the installed LinuxDdcLayer,
 * which picks a connector from the hints and the tree, to simulated I2C devices that keep the
 * monitor's state in monitors.json. A test sets up its case by changing the tree, the hints or
 * that JSON before the call, then checks the result, the last error text or the JSON written back.
 */
#include "tests/support/EdidBuilder.h"
#include "tests/support/SysfsTree.h"
#include "ddc/DdcLayer.h"
#include "ddc/ddc.h"
#include "ddc/linux/DrmConnectors.h"
#include "ddc/linux/Edid.h"
#include "ddc/linux/EdidIdentity.h"
#include "ddc/linux/I2CDevice.h"
#include "ddc/linux/LinuxDdcLayer.h"
#include "ddc/linux/SimulatedI2CDevices.h"

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>

namespace lumerest::testing {
namespace {

using namespace ddc::linuxlayer;
using Bytes = std::vector<std::uint8_t>;

// Gives two lower-case digits per byte with leading zeros kept, so 0x0a becomes "0a" and a digest
// is always 40 characters, the form the expected values are written in.
std::string hex(const std::array<std::uint8_t, 20>& digest)
{
    std::string text;
    // Room for two digits and the terminating null that snprintf adds.
    char pair[3];
    for (const std::uint8_t byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

TEST(Sha1Test, MatchesTheStandardsTestVectors)
{
    // Views the text's own storage as bytes without a copy. A temporary std::string passed in
    // lives until the whole expression ends, so the view stays valid during the hash.
    const auto of = [](std::string_view text) {
        return hex(sha1(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    };
    EXPECT_EQ(of(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(of("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // 56 bytes: the padding needs a second block.
    EXPECT_EQ(of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // 1000 bytes are 15 full blocks of 64 and 40 left over, so the state must carry across many
    // blocks and the padding still fits into the last one.
    EXPECT_EQ(of(std::string(1000, 'a')), "291e9a6c66994949b57ba5e650361e98fc36b1ba");
}

TEST(MonitorIdentityTest, IsAVersion5UuidThatDependsOnThePortOnlyWithoutASerial)
{
    const Edid withSerial{"DEL", 0x41A3, 0x4C4A4E32, "DELL U2720Q", "CN0ABC123"};
    const std::string identity = monitorIdentity(withSerial, {}, "card0-DP-1");
    // 32 hexadecimal digits and four hyphens. Index 14 is the first digit of the third group,
    // which holds the version; index 19 starts the fourth group, whose top two bits are the
    // variant 10, leaving only 8, 9, A or B. The search in upper-case letters also fixes the case
    // of the identity.
    ASSERT_EQ(identity.size(), 36U);
    EXPECT_EQ(identity[14], '5');
    EXPECT_NE(std::string("89AB").find(identity[19]), std::string::npos);
    EXPECT_EQ(identity, monitorIdentity(withSerial, {}, "card1-HDMI-A-2")) << "same monitor, another port";

    // Only the serial text changes while the serial number stays, so the text itself has to enter
    // the identity.
    Edid otherSerial = withSerial;
    otherSerial.serialText = "CN0ABC124";
    EXPECT_NE(identity, monitorIdentity(otherSerial, {}, "card0-DP-1"));

    // Neither a number nor a text: the port is then the only thing that tells two such monitors
    // apart, and the same port must give the same identity again.
    const Edid noSerial{"DEL", 0x41A3, 0, "DELL U2720Q", ""};
    EXPECT_NE(monitorIdentity(noSerial, {}, "card0-DP-1"), monitorIdentity(noSerial, {}, "card0-DP-2"));
    EXPECT_EQ(monitorIdentity(noSerial, {}, "card0-DP-1"), monitorIdentity(noSerial, {}, "card0-DP-1"));
}

TEST(MonitorIdentityTest, PlaceholderSerialsCountAsNoSerialAndTheEdidTellsSerialLessModelsApart)
{
    for (const std::uint32_t placeholder : {0U, 1U, 0x01010101U, 0x12345678U, 0xFFFFFFFFU}) {
        SCOPED_TRACE(placeholder);
        EdidBuilder builder;
        builder.serialNumber = placeholder;
        // The builder's default serial text alone would make hasSerial() true, so it has to be
        // emptied before the number can decide.
        builder.serialText = "";
        const auto bytes = builder.build();
        const Edid edid = *parseEdid(bytes);
        EXPECT_FALSE(edid.hasSerial());
        EXPECT_NE(monitorIdentity(edid, bytes, "card0-DP-1"), monitorIdentity(edid, bytes, "card0-DP-2"))
            << "two identical monitors with a placeholder serial";
    }
    // A placeholder number with a serial text, or any other number, is a real serial.
    EdidBuilder withText;
    // Here the default serial text is left in place and outweighs the placeholder number.
    withText.serialNumber = 0x01010101;
    EXPECT_TRUE(parseEdid(withText.build())->hasSerial());
    EdidBuilder realNumber;
    realNumber.serialNumber = 0x00A1B2C3;
    realNumber.serialText = "";
    EXPECT_TRUE(parseEdid(realNumber.build())->hasSerial());

    // Two television models that both say product 0 and serial 0, one after the other on one port.
    EdidBuilder first;
    // Vendor, product code, serial and port are the same for both, so the identities can differ
    // only through the rest of the EDID, here the monitor name.
    first.productCode = 0;
    first.serialNumber = 0;
    first.serialText = "";
    first.monitorName = "TV ONE";
    EdidBuilder second = first;
    second.monitorName = "TV TWO";
    const auto firstBytes = first.build();
    const auto secondBytes = second.build();
    EXPECT_NE(monitorIdentity(*parseEdid(firstBytes), firstBytes, "card0-HDMI-A-1"),
              monitorIdentity(*parseEdid(secondBytes), secondBytes, "card0-HDMI-A-1"));
}

TEST(MonitorIdentityTest, TheFormerIdentityIsGivenOnlyWhereItDiffersFromTodays)
{
    const auto withSerialBytes = EdidBuilder{}.build();
    EXPECT_EQ(formerMonitorIdentity(*parseEdid(withSerialBytes), withSerialBytes, "card0-DP-1"), std::nullopt)
        << "monitors with a real serial keep their identity";
    for (const std::uint32_t placeholder : {0U, 0x01010101U}) {
        EdidBuilder builder;
        builder.serialNumber = placeholder;
        builder.serialText = "";
        const auto bytes = builder.build();
        const auto former = formerMonitorIdentity(*parseEdid(bytes), bytes, "card0-DP-1");
        ASSERT_TRUE(former.has_value());
        EXPECT_NE(*former, monitorIdentity(*parseEdid(bytes), bytes, "card0-DP-1"));
    }
    // What the previous version stored these two monitors' levels under, on card0-DP-1.
    for (const auto& [serial, stored] : {std::pair{0U, "1B5286FE-89B4-5381-9102-557A6AA750CA"},
                                         std::pair{0x01010101U, "2DD44EF2-5998-51EE-B8A7-2CBB548DFD71"}}) {
        EdidBuilder builder;
        builder.serialNumber = serial;
        builder.serialText = "";
        const auto bytes = builder.build();
        // The expected values are written out, because computing them with the code under test
        // would hide a change that cuts users off from their stored levels.
        EXPECT_EQ(formerMonitorIdentity(*parseEdid(bytes), bytes, "card0-DP-1"), stored);
    }
}

TEST(DrmConnectorsTest, ListsConnectorsInCardAndNumberOrderWithTheirAdapters)
{
    SysfsTree tree;
    // Created out of order on purpose: the list must sort by card first and by number as a number,
    // since plain text order would put card0-DP-10 before card0-DP-2.
    tree.connector("card1-DP-1", true);
    tree.connector("card0-DP-10", true);
    tree.connector("card0-DP-2", false);
    const auto hdmi = tree.connector("card0-HDMI-A-1", true);
    // The adapter number is taken from the last part of the link's target: i2c-3 gives 3.
    tree.link("sys/class/drm/card0-HDMI-A-1/ddc", "../../../devices/pci0000:00/i2c-3");
    const auto dp = tree.connector("card0-DP-1", true);
    // A DisplayPort connector with both forms: its ddc link and AUX adapters below it.
    tree.link("sys/class/drm/card0-DP-1/ddc", "../../../i2c-9");
    // The same adapter the ddc link names, so 9 is found twice but must be listed once, ahead of
    // 6.
    tree.folder("sys/class/drm/card0-DP-1/i2c-9");
    tree.folder("sys/class/drm/card0-DP-1/i2c-6");
    // For this connector the adapter lies one level deeper, below the AUX channel's folder; for
    // card1-DP-1 the AUX entry is itself a link whose target names the adapter.
    tree.folder("sys/class/drm/card0-DP-10/drm_dp_aux2/i2c-12");
    tree.link("sys/class/drm/card1-DP-1/drm_dp_aux0", "../../../i2c-14");
    tree.connector("card0-eDP-1", true);
    // These three entries stand beside the connectors in the same folder but are none themselves,
    // and must not appear in the list.
    tree.file("sys/class/drm/version", "drm 1.1.0\n");
    tree.folder("sys/class/drm/card0");
    tree.folder("sys/class/drm/renderD128");

    const auto connectors = listDrmConnectors(tree.root());
    std::vector<std::string> names;
    std::map<std::string, std::vector<unsigned>> adapters;
    for (const auto& connector : connectors) {
        names.push_back(connector.name);
        adapters[connector.name] = connector.adapters;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"card0-DP-1", "card0-DP-2", "card0-DP-10", "card0-HDMI-A-1",
                                               "card0-eDP-1", "card1-DP-1"}));
    EXPECT_EQ(adapters["card0-DP-1"], (std::vector<unsigned>{9, 6})) << "the ddc link first, once";
    EXPECT_EQ(adapters["card0-HDMI-A-1"], (std::vector<unsigned>{3}));
    EXPECT_EQ(adapters["card0-DP-10"], (std::vector<unsigned>{12}));
    EXPECT_EQ(adapters["card1-DP-1"], (std::vector<unsigned>{14}));
    EXPECT_TRUE(adapters["card0-eDP-1"].empty());
    // The indexes rely on the order checked above: 0 is card0-DP-1, 1 is card0-DP-2, 3 is
    // card0-HDMI-A-1 and 4 is card0-eDP-1.
    EXPECT_FALSE(connectors[1].connected);
    EXPECT_TRUE(connectors[4].builtIn);
    EXPECT_FALSE(connectors[0].builtIn);
    EXPECT_EQ(connectors[0].portName, "DP-1");
    EXPECT_EQ(connectors[0].path, dp);
    EXPECT_EQ(connectors[3].path, hdmi);
}

TEST(DrmConnectorsTest, AMissingDrmFolderListsNothing)
{
    SysfsTree tree;
    // A tree to which nothing was added gives an empty list and no exception; a throw here would
    // fail the test.
    EXPECT_TRUE(listDrmConnectors(tree.root()).empty());
}

TEST(I2CDeviceTest, ErrorsBecomeTheTransportsCodesAndTextsTellTheCause)
{
    // Several errors share one code: ENOENT and ENXIO both give 0xE00002C0, EIO and EREMOTEIO both
    // 0xE00002CA. The message text is then what tells such causes apart.
    const std::map<int, ddc::Status> table = {
        {ENOENT, 0xE00002C0}, {ENXIO, 0xE00002C0},  {EIO, 0xE00002CA},       {EREMOTEIO, 0xE00002CA},
        {EACCES, 0xE00002E2}, {EPERM, 0xE00002E2},  {ETIMEDOUT, 0xE00002D6}, {EBUSY, 0xE00002D5},
        {EAGAIN, 0xE00002ED}, {ENOTTY, 0xE00002C7}, {EINVAL, 0xE00002BC}};
    for (const auto& [error, status] : table) {
        EXPECT_EQ(statusForErrno(error), status) << error;
    }
    EXPECT_EQ(openFailureReason("/dev/i2c-5", EACCES),
              "/dev/i2c-5 could not be opened for lack of permission: the user needs read and write access to it "
              "(often through the i2c group)");
    EXPECT_EQ(openFailureReason("/dev/i2c-5", ENOENT),
              "/dev/i2c-5 does not exist: the i2c-dev kernel module is not loaded (modprobe i2c-dev)");
    // EBUSY has no advice of its own, so the system's text for the error is appended.
    EXPECT_EQ(openFailureReason("/dev/i2c-5", EBUSY), "/dev/i2c-5 could not be opened: Device or resource busy");
}

TEST(I2CDeviceTest, TheKernelOpenerRefusesMissingNodesAndFilesThatAreNoAdapters)
{
    SysfsTree tree;
    // An ordinary file opens without trouble; only the I2C ioctl on it fails, with ENOTTY, so the
    // opener must ask the node what it is instead of relying on a successful open.
    const auto plain = tree.file("dev/i2c-4", "not a device");
    auto devices = kernelI2CDevices();
    ddc::I2CServiceFunctions::OpenFailure failure;

    EXPECT_EQ(devices->open(tree.root() / "dev/i2c-5", failure), nullptr);
    EXPECT_EQ(failure.reason, openFailureReason(tree.root() / "dev/i2c-5", ENOENT));
    EXPECT_EQ(failure.code, 0xE00002C0U);

    EXPECT_EQ(devices->open(plain, failure), nullptr);
    EXPECT_EQ(failure.reason, plain.string() + " is not an I2C adapter (Inappropriate ioctl for device)");
}

// The handler has nothing to do, but it must exist: the default action of SIGALRM would end the
// test program.
void ignoreSignal(int) {}

TEST(BlockingSleeperTest, WaitsTheWholeTimeEvenWhenASignalArrives)
{
    struct sigaction action{};
    action.sa_handler = ignoreSignal; // no SA_RESTART: the sleep is interrupted
    struct sigaction previous{};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    itimerval timer{};
    // 5 ms, well inside the 30 ms sleep, and only once because it_interval stays zero. A sleeper
    // that did not go on after the interruption would return after about 5 ms and fail the check
    // below.
    timer.it_value.tv_usec = 5000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

    const auto started = std::chrono::steady_clock::now();
    BlockingSleeper().sleep(std::chrono::milliseconds(30));
    const auto waited = std::chrono::steady_clock::now() - started;
    // Put back only after the sleep, when the single alarm has already arrived; an alarm still to
    // come would meet the restored action.
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_GE(waited, std::chrono::milliseconds(30));
}

// Monitors on a laptop laid out like sysfs, with the simulated I2C devices behind /dev/i2c-N
// and the layer installed; the window server's outputs are given per display identifier.
class LinuxDdcTransportTest : public ::testing::Test {
protected:
    // These are the window server's display identifiers, the keys of hints; they have nothing to
    // do with adapter numbers.
    static constexpr std::uint32_t kDell = 2;
    static constexpr std::uint32_t kPanel = 1;

    // Runs after all members are built and the layer is installed, which works because the layer
    // reads the tree and the hints only when a call comes in. The tests override parts of this
    // setup in the same way.
    LinuxDdcTransportTest()
    {
        tree.connector("card0-eDP-1", true, panelEdid());
        tree.folder("sys/class/drm/card0-eDP-1/i2c-2");
        tree.connector("card0-DP-1", true, EdidBuilder{}.build());
        tree.link("sys/class/drm/card0-DP-1/ddc", "../../../i2c-5");
        // The node must exist for the adapter to be opened, though its content is empty: the
        // monitor's behaviour comes from monitors.json.
        tree.file("dev/i2c-5", "");
        tree.file("dev/i2c-2", "");
        describe({{"i2c-5", {{"brightness", 70}, {"maximum", 100}}}});
        // The hint carries a name and no EDID, so this display is matched by its port name alone.
        hints[kDell] = {{"DP-1", {}}};
        hints[kPanel] = {{"eDP-1", {}}};
    }

    // Another vendor and no name or serial text make this EDID differ from the builder's default
    // one, so the two connectors of the fixture never share an EDID.
    static Bytes panelEdid()
    {
        EdidBuilder panel;
        panel.vendor = "BOE";
        panel.monitorName = "";
        panel.serialText = "";
        return panel.build();
    }
    // Replaces the whole file, so a fault or level from an earlier call is gone unless it is given
    // again.
    void describe(const nlohmann::json& adapters) const
    {
        tree.file("monitors.json", nlohmann::json{{"adapters", adapters}}.dump());
    }
    // Parses the file anew each time, because the simulated monitor writes its new state there. A
    // name that is not in the file gives a null value.
    [[nodiscard]] nlohmann::json adapter(const std::string& name) const
    {
        return nlohmann::json::parse(tree.read("monitors.json"))["adapters"][name];
    }
    static std::string lastError() { return LRLastDDCError(); }
    std::optional<std::string> identity(std::uint32_t display)
    {
        char buffer[256] = {};
        if (!LRDisplayIdentity(display, buffer, sizeof buffer)) {
            return std::nullopt;
        }
        return std::string(buffer);
    }

    // The order of these members matters: the layer uses the tree and the hints, and the
    // installation refers to the layer. Destruction runs the other way round, so the layer is
    // uninstalled before anything it uses goes away.
    SysfsTree tree;
    std::map<std::uint32_t, std::vector<ConnectorHint>> hints;
    LinuxDdcLayer layer{tree.root(),
                        [this](std::uint32_t display) {
                            // Looked up at each call, so a test may change hints at any time. An
                            // identifier without an entry gives an empty list, which the transport
                            // reports as a display without information.
                            const auto found = hints.find(display);
                            return found == hints.end() ? std::vector<ConnectorHint>{} : found->second;
                        },
                        std::make_unique<SimulatedI2CDevices>(tree.root())};
    ddc::LayerInstallation installation{layer};
};

TEST_F(LinuxDdcTransportTest, ReadsAndWritesTheSimulatedMonitorAndRecordsItsBrightness)
{
    std::uint16_t current = 0;
    std::uint16_t maximum = 0;
    ASSERT_TRUE(LRReadBrightness(kDell, &current, &maximum)) << lastError();
    EXPECT_EQ(current, 70);
    EXPECT_EQ(maximum, 100);

    ASSERT_TRUE(LRWriteBrightness(kDell, 0)) << lastError();
    EXPECT_EQ(adapter("i2c-5")["brightness"], 0);
    EXPECT_EQ(adapter("i2c-5")["maximum"], 100) << "the rest of the description stays";

    // The file is the monitor's state between calls: a change there is what the next read sees.
    describe({{"i2c-5", {{"brightness", 33}, {"maximum", 100}}}});
    ASSERT_TRUE(LRReadBrightness(kDell, &current, &maximum)) << lastError();
    EXPECT_EQ(current, 33);
}

TEST_F(LinuxDdcTransportTest, AMonitorThatAnswersOnlyNullRepliesFailsWithTheNullText)
{
    // Every reply is null, so the retries cannot help and the error has to name the null reply as
    // the cause.
    describe({{"i2c-5", {{"brightness", 70}, {"fault", "nullReplies"}}}});
    std::uint16_t current = 0;
    std::uint16_t maximum = 0;
    EXPECT_FALSE(LRReadBrightness(kDell, &current, &maximum));
    EXPECT_EQ(lastError(), "Monitor returned a null brightness response after retrying (0xe00002d8)");
}

TEST_F(LinuxDdcTransportTest, SimulatedFaultsReachTheTransportAsItsOwnFailures)
{
    std::uint16_t current = 0;
    std::uint16_t maximum = 0;
    // A monitor that does not acknowledge ends with 0xe00002c0, the code ENXIO is translated to.
    describe({{"i2c-5", {{"brightness", 70}, {"fault", "noAcknowledge"}}}});
    EXPECT_FALSE(LRReadBrightness(kDell, &current, &maximum));
    EXPECT_EQ(lastError(), "DDC request failed (0xe00002c0)");

    // The set request itself goes through; the failure shows that a write reads the brightness
    // back and compares it, here 70 against the requested 0.
    describe({{"i2c-5", {{"brightness", 70}, {"fault", "ignoresSets"}}}});
    EXPECT_FALSE(LRWriteBrightness(kDell, 0));
    EXPECT_EQ(lastError(), "Monitor reported brightness 70 after requesting 0");

    describe({{"i2c-5", {{"brightness", 70}, {"fault", "wrongChecksum"}}}});
    EXPECT_FALSE(LRReadBrightness(kDell, &current, &maximum));
    // Only the start is compared, as the message goes on with the remaining bytes of the reply.
    // The leading bytes are intact, so it is the checksum that has the reply refused.
    EXPECT_TRUE(lastError().starts_with("Invalid DDC brightness reply [6e 88 02 00 10")) << lastError();

    // A description that cannot be parsed fails when the service is opened, before any transfer,
    // with the code for EINVAL.
    tree.file("monitors.json", "{not json");
    EXPECT_FALSE(LRReadBrightness(kDell, &current, &maximum));
    EXPECT_EQ(lastError(), "DDC service could not be opened: " + (tree.root() / "monitors.json").string() +
                               " is not a JSON object (0xe00002bc)");
}

TEST_F(LinuxDdcTransportTest, TheFirstTransferCanBeHeldWhileTheFileSaysSo)
{
    describe({{"i2c-5", {{"brightness", 70}, {"holdFirstTransferMs", 300}}}});
    // As the program does: the display's connector is heard on the layer's own thread first, and
    // a transfer on another thread uses it.
    std::array<char, 256> identity{};
    ASSERT_TRUE(LRDisplayIdentity(kDell, identity.data(), identity.size()));
    bool read = false;
    // The thread writes only read, which is not looked at before join(), so it needs no lock or
    // atomic.
    std::thread caller([&] {
        std::uint16_t current = 0;
        std::uint16_t maximum = 0;
        read = LRReadBrightness(kDell, &current, &maximum);
    });
    bool sawHolding = false;
    // 200 polls of at least 5 ms cover a second or more, longer than the 300 ms hold, and the loop
    // ends as soon as the hold has been seen.
    for (int poll = 0; poll < 200 && !sawHolding; ++poll) {
        const auto text = tree.read("monitors.json");
        // With exceptions off, text that does not parse gives a discarded value and counts as not
        // holding yet. A throw at this point would destroy a thread that is still joinable and end
        // the program.
        const auto description = nlohmann::json::parse(text, nullptr, false);
        sawHolding = !description.is_discarded() && description["adapters"]["i2c-5"].value("holding", false);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    caller.join();
    EXPECT_TRUE(sawHolding);
    EXPECT_TRUE(read);
    // The flag is taken back once the hold is over, so a later reader does not wait for a transfer
    // that has finished.
    EXPECT_EQ(adapter("i2c-5")["holding"], false);
}

TEST_F(LinuxDdcTransportTest, AMonitorDescriptionThatIsNoPlainSmallShallowFileIsRefusedWithAReason)
{
    const auto file = tree.root() / "monitors.json";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string reason;
    };
    const Case cases[] = {
        {"named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, " is not a plain file"},
        {"endless device", [&] { std::filesystem::create_symlink("/dev/zero", file); },
         " is not a plain file"},
        {"oversized",
         [&] {
             // 2 << 20 is 2 MiB of text, twice the 1024 KiB allowed; apart from its size the file
             // is valid JSON.
             tree.file("monitors.json", R"({"adapters": {}, "x": ")" + std::string(2 << 20, 'x') + "\"}");
         },
         " is larger than 1024 KiB"},
        {"deeply nested",
         [&] {
             // 200,000 brackets stay well below 1024 KiB, so it is the depth limit and not the
             // size limit that refuses this file.
             tree.file("monitors.json", R"({"adapters": {}, "x": )" + std::string(100000, '[') +
                                            std::string(100000, ']') + "}");
         },
         " is nested more than 16 levels deep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the constructor's file or the previous case's. mkfifo and create_symlink fail on
        // an existing path, and writing would otherwise go into the pipe or through the link;
        // remove() deletes the link itself, not its target.
        std::filesystem::remove(file);
        c.make();
        std::uint16_t current = 0;
        std::uint16_t maximum = 0;
        EXPECT_FALSE(LRReadBrightness(kDell, &current, &maximum));
        // The reason is searched for inside the message because the transport puts its own text
        // around it.
        EXPECT_NE(lastError().find(file.string() + c.reason), std::string::npos) << lastError();
    }
}

TEST_F(LinuxDdcTransportTest, ConnectorFilesThatAreNoPlainFilesReadAsMissing)
{
    // A status that is a pipe would block; an EDID that is an endless device would never end.
    std::filesystem::remove(tree.drm() / "card0-DP-1/status");
    ASSERT_EQ(::mkfifo((tree.drm() / "card0-DP-1/status").c_str(), 0600), 0);
    tree.connector("card0-DP-2", true);
    std::filesystem::remove(tree.drm() / "card0-DP-2/edid");
    std::filesystem::create_symlink("/dev/zero", tree.drm() / "card0-DP-2/edid");
    const auto connectors = listDrmConnectors(tree.root());
    for (const auto& connector : connectors) {
        if (connector.name == "card0-DP-1") {
            // The constructor created this connector as connected; with its status unreadable it
            // must count as not connected.
            EXPECT_FALSE(connector.connected);
        }
        if (connector.name == "card0-DP-2") {
            EXPECT_TRUE(connector.edid.empty());
        }
    }
}

TEST_F(LinuxDdcTransportTest, AMissingDeviceNodeSaysTheModuleIsNotLoaded)
{
    // The connector still leads to adapter 5, so the failure comes from opening the node and not
    // from finding the display.
    std::filesystem::remove(tree.root() / "dev/i2c-5");
    std::uint16_t current = 0;
    std::uint16_t maximum = 0;
    EXPECT_FALSE(LRReadBrightness(kDell, &current, &maximum));
    EXPECT_EQ(lastError(), "DDC service could not be opened: " + (tree.root() / "dev/i2c-5").string() +
                               " does not exist: the i2c-dev kernel module is not loaded (modprobe i2c-dev) "
                               "(0xe00002c0)");
}

TEST_F(LinuxDdcTransportTest, TheBuiltInPanelsAdapterIsNeverUsedForDdc)
{
    // The panel's adapter gets a working simulated monitor and has its node, so the failure can
    // only come from the connector being built in.
    describe({{"i2c-2", {{"brightness", 70}}}});
    std::uint16_t current = 0;
    std::uint16_t maximum = 0;
    EXPECT_FALSE(LRReadBrightness(kPanel, &current, &maximum));
    EXPECT_EQ(lastError(), "No DDC service matched this framebuffer (0xe00002f0)");
}

TEST_F(LinuxDdcTransportTest, ADisplayWithoutAMatchingConnectedConnectorHasNoInformation)
{
    // No connector has this name and the hint holds no EDID to fall back on. The code is the same
    // as for the built-in panel, but the text differs: there a connector was found without a
    // usable service, here none was found.
    hints[kDell] = {{"HDMI-A-1", {}}};
    std::uint16_t current = 0;
    std::uint16_t maximum = 0;
    EXPECT_FALSE(LRReadBrightness(kDell, &current, &maximum));
    EXPECT_EQ(lastError(), "Display information unavailable (0xe00002f0)");
    EXPECT_EQ(identity(kDell), std::nullopt);
    EXPECT_EQ(identity(99), std::nullopt);
}

TEST_F(LinuxDdcTransportTest, IdentitiesComeFromTheEdidAndFollowAMonitorWithASerialAcrossPorts)
{
    const auto onDp1 = identity(kDell);
    ASSERT_TRUE(onDp1.has_value());
    EXPECT_EQ(*onDp1,
              monitorIdentity(*parseEdid(EdidBuilder{}.build()), EdidBuilder{}.build(), "card0-DP-1"));

    // The same monitor moved to another port, which X names differently: found by its EDID.
    std::filesystem::remove_all(tree.drm() / "card0-DP-1");
    tree.connector("card1-DP-3", true, EdidBuilder{}.build());
    // The name matches no connector, so only the EDID can lead to card1-DP-3. This works because
    // the old connector was removed first: an EDID found on two connectors would be no match. The
    // identity stays the same since the serial, not the port, goes into it.
    hints[kDell] = {{"DisplayPort-3", EdidBuilder{}.build()}};
    EXPECT_EQ(identity(kDell), onDp1);
}

TEST_F(LinuxDdcTransportTest, TwoIdenticalMonitorsWithoutSerialsGetTwoIdentities)
{
    EdidBuilder noSerial;
    noSerial.serialNumber = 0;
    noSerial.serialText = "";
    // Creating an existing connector again replaces its EDID. Both monitors now have the same
    // bytes, so their identities can differ only through the port.
    tree.connector("card0-DP-1", true, noSerial.build());
    tree.connector("card0-DP-2", true, noSerial.build());
    hints[3] = {{"DP-2", {}}};
    const auto first = identity(kDell);
    const auto second = identity(3);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
}

TEST_F(LinuxDdcTransportTest, TwoMonitorsWithIdenticalEdidsAreFoundByTheirPortsAndBothDimmed)
{
    EdidBuilder twin;
    // A placeholder, which counts as no serial, so the two identities have to come from the ports.
    twin.serialNumber = 0x01010101;
    twin.serialText = "";
    tree.connector("card0-DP-1", true, twin.build());
    tree.connector("card0-DP-2", true, twin.build());
    tree.link("sys/class/drm/card0-DP-2/ddc", "../../../i2c-6");
    tree.file("dev/i2c-6", "");
    // Different starting levels on separate adapters: two writes that both reached i2c-5 would
    // leave i2c-6 at 40.
    describe({{"i2c-5", {{"brightness", 70}}}, {"i2c-6", {{"brightness", 40}}}});
    // As the program's hints are: each output's name with the EDID X read from it.
    hints[kDell] = {{"DP-1", twin.build()}};
    hints[3] = {{"DP-2", twin.build()}};

    const auto first = identity(kDell);
    const auto second = identity(3);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(LRWriteBrightness(kDell, 0));
    EXPECT_TRUE(LRWriteBrightness(3, 0));
    EXPECT_EQ(adapter("i2c-5")["brightness"], 0);
    EXPECT_EQ(adapter("i2c-6")["brightness"], 0) << "the second monitor was reached through its own port";
}

TEST_F(LinuxDdcTransportTest, AnEdidSeveralMonitorsShareIsNoMatchUnlessTheNameConfirmsIt)
{
    EdidBuilder twin;
    twin.serialNumber = 0;
    twin.serialText = "";
    tree.connector("card0-DP-1", true, twin.build());
    tree.connector("card0-DP-2", true, twin.build());
    // X names the ports in its own way: the EDID alone cannot say which twin this is.
    hints[kDell] = {{"DisplayPort-1", twin.build()}};
    EXPECT_EQ(identity(kDell), std::nullopt);
    // An EDID only one monitor has still finds it under another name.
    hints[kDell] = {{"DisplayPort-1", panelEdid()}};
    // Only the panel's connector has this EDID, so it is found although the name does not fit.
    // Being built in bars it from DDC, not from having an identity.
    EXPECT_TRUE(identity(kDell).has_value());
}

TEST_F(LinuxDdcTransportTest, AMonitorWhoseIdentityChangedAlsoTellsItsFormerOne)
{
    char buffer[256] = {};
    EXPECT_FALSE(LRDisplayFormerIdentity(kDell, buffer, sizeof buffer)) << "a real serial: nothing changed";
    EdidBuilder serialLess;
    serialLess.serialNumber = 0;
    serialLess.serialText = "";
    tree.connector("card0-DP-1", true, serialLess.build());
    ASSERT_TRUE(LRDisplayFormerIdentity(kDell, buffer, sizeof buffer));
    const auto bytes = serialLess.build();
    // The right side is an optional, which equals the string only if it holds a value, so a
    // missing former identity fails here too.
    EXPECT_EQ(std::string(buffer), formerMonitorIdentity(*parseEdid(bytes), bytes, "card0-DP-1"));
    EXPECT_NE(std::string(buffer), identity(kDell));
}

TEST_F(LinuxDdcTransportTest, AnEmptyOrBrokenEdidGivesNoIdentityButStillAService)
{
    // The connector is still found by its name, and the service needs no EDID; only the identity
    // depends on one.
    tree.file("sys/class/drm/card0-DP-1/edid", "");
    EXPECT_EQ(identity(kDell), std::nullopt);
    std::uint16_t current = 0;
    std::uint16_t maximum = 0;
    EXPECT_TRUE(LRReadBrightness(kDell, &current, &maximum)) << lastError();

    auto broken = EdidBuilder{}.build();
    // Byte 127 is the checksum that brings the block's 128 bytes to a sum of 0 modulo 256.
    // Flipping its bits always changes that sum, so parsing must refuse an EDID that is otherwise
    // intact.
    broken[127] ^= 0xFF;
    tree.file("sys/class/drm/card0-DP-1/edid", broken);
    EXPECT_EQ(identity(kDell), std::nullopt);
}

TEST_F(LinuxDdcTransportTest, ConnectorEdidFindsTheEdidForAnOutputName)
{
    EXPECT_EQ(connectorEdid(tree.root(), {{"DP-1", {}}}), EdidBuilder{}.build());
    EXPECT_EQ(connectorEdid(tree.root(), {{"DP-7", {}}}), std::nullopt);
    // The EDID stays in the connector's folder while the status says disconnected, so the status
    // must be checked and not just the presence of the bytes.
    tree.connector("card0-DP-1", false, EdidBuilder{}.build());
    EXPECT_EQ(connectorEdid(tree.root(), {{"DP-1", {}}}), std::nullopt) << "disconnected";
}

} // namespace
} // namespace lumerest::testing
