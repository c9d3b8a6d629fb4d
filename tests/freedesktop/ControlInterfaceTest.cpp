// The control interface on a private session bus, served in this process by a model on the
// simulated desktop: methods reach the model, refusals and malformed calls come back as D-Bus
// errors, property reads and PropertiesChanged carry the documented types, and the shipped
// introspection file matches what the object exports.

#include "Lumerest/ControlService.h"
#include "platform/freedesktop/ControlInterface.h"
#include "tests/app/ModelFixture.h"
#include "tests/support/ChildProcess.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QXmlStreamReader>

#include <gmock/gmock.h>

#include <set>

namespace lumerest::testing {
namespace {

using freedesktop::BusDisplay;
using freedesktop::BusDisplayList;
using freedesktop::ControlInterface;
namespace controlBus = freedesktop::controlBus;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Creates the one application object on first use and hands the same one to every test. Qt keeps
// referring to argc and argv for as long as the object lives, so they are static too.
QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "control_interface_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv); // lives until the process ends
    return *app;
}

// Records every PropertiesChanged signal it hears.
class SignalRecorder : public QObject {
    Q_OBJECT
public:
    // One signal as it arrived. Lists and structures in the changed values are still in their
    // marshalled form and need demarshal() before they can be compared.
    struct Heard {
        QString interfaceName;
        QVariantMap changed;
        QStringList invalidated;
    };
    // In order of arrival; serve() empties it once the start-up announcements are through.
    std::vector<Heard> heard;

public Q_SLOTS:
    // The connection in serve() names this slot and its parameter types in a string, so a change
    // to the signature has to be made there too or connecting fails at run time.
    void propertiesChanged(const QString& interfaceName, const QVariantMap& changed, const QStringList& invalidated)
    {
        heard.push_back({interfaceName, changed, invalidated});
    }
};

// Client and server share this process and its thread, so a call is answered only while the loops
// are being turned. That is why tests go through call(), settle() and runTool() and do not make
// blocking calls to the interface.
class ControlBusTest : public ModelTest {
protected:
    ControlBusTest()
    {
        // The application has to exist before the first bus connection is made, as Qt's D-Bus
        // connections rely on it.
        application();
        freedesktop::registerControlBusTypes();
        // Qt keeps connections by name for the whole process. The counter gives each test its own
        // pair, server-1 and client-1 for the first, so no test is handed a connection to an
        // earlier test's bus.
        static int serial = 0;
        ++serial;
        serverName = QStringLiteral("server-%1").arg(serial);
        clientName = QStringLiteral("client-%1").arg(serial);
        // Two separate connections, so that calls and signals travel over the bus as they would
        // between two programs.
        server.emplace(QDBusConnection::connectToBus(QString::fromStdString(bus.address()), serverName));
        client.emplace(QDBusConnection::connectToBus(QString::fromStdString(bus.address()), clientName));
    }

    void TearDown() override
    {
        // Taken down against the order of construction: the interface uses the service and the
        // server connection, and the service uses the model.
        interface.reset();
        service.reset();
        server.reset();
        client.reset();
        // Qt holds a reference of its own under each name, so dropping the handles above is not
        // enough to close the connections.
        QDBusConnection::disconnectFromBus(serverName);
        QDBusConnection::disconnectFromBus(clientName);
    }

    // Puts the model on the bus and starts listening for its signals. Displays that should be
    // there from the start have to be connected before this is called; later ones need a refresh
    // of the model.
    void serve()
    {
        makeModel();
        service = std::make_unique<ControlService>(*model, sim.mainLoop(), sim.words());
        model->start();
        interface = std::make_unique<ControlInterface>(*service, *server);
        // An empty result means success; otherwise it holds the text of the problem.
        ASSERT_EQ(interface->publish(), std::nullopt);
        ASSERT_TRUE(client->connect(QString::fromLatin1(controlBus::serviceName),
                                    QString::fromLatin1(controlBus::objectPath),
                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("PropertiesChanged"), &recorder,
                                    SLOT(propertiesChanged(QString, QVariantMap, QStringList))));
        // Lets announcements caused by the start arrive before the list is emptied, so a test
        // counts only the signals its own actions cause.
        settle();
        recorder.heard.clear();
    }

    // Turns both loops until nothing is left to do for a moment.
    void settle()
    {
        // Measures the time since the simulated main loop last had work. Work found after 60 ms
        // restarts the clock, so the wait then lasts until at least 160 ms. Qt events are
        // processed but do not restart it.
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 100) {
            if (sim.mainLoop().runPending() > 0) {
                quiet.restart();
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

    // Builds a call to the exported object. The interface can be replaced to reach the standard
    // ones, such as Properties and Introspectable, on the same object path.
    static QDBusMessage method(const QString& name, const QVariantList& arguments = {},
                               const char* interfaceName = controlBus::interfaceName)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QString::fromLatin1(controlBus::serviceName),
                                           QString::fromLatin1(controlBus::objectPath),
                                           QString::fromLatin1(interfaceName), name);
        message.setArguments(arguments);
        return message;
    }

    // Sends from the client and serves the call here until the answer comes.
    QDBusMessage call(const QDBusMessage& message)
    {
        // The call must not block, because the answer is produced further down in this same
        // thread.
        QDBusPendingCall pending = client->asyncCall(message, 5000);
        QElapsedTimer waited;
        waited.start();
        // The limit is longer than the 5000 ms given to the call, so an unanswered call normally
        // ends as a D-Bus error that the test can print before this loop gives up.
        while (!pending.isFinished() && waited.elapsed() < 6000) {
            // Both loops are needed: Qt's delivers the message and the reply, and the simulated
            // one runs work the model has put off.
            sim.mainLoop().runPending();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        EXPECT_TRUE(pending.isFinished());
        return pending.reply();
    }

    // Runs a command-line client against the private bus while serving its calls.
    int runTool(const QString& program, const QStringList& arguments, QString* output = nullptr)
    {
        QProcess process;
        auto environment = QProcessEnvironment::systemEnvironment();
        // Points the tool at the private bus, so that it cannot reach the session of whoever runs
        // the tests.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromStdString(bus.address()));
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForStarted(5000));
        QElapsedTimer waited;
        waited.start();
        // The tool waits for an answer from this process, so the loops have to keep turning while
        // it runs. Waiting for it in one go would leave both sides stuck until a timeout.
        while (process.state() != QProcess::NotRunning && waited.elapsed() < 10000) {
            sim.mainLoop().runPending();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            process.waitForFinished(5);
        }
        // Standard output comes first and then the errors, so a caller can search for a message
        // without knowing which stream the tool used.
        if (output != nullptr) {
            *output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
        }
        return process.exitCode();
    }

    // Reads through the standard Get method as any client would. The reply wraps the value in a
    // D-Bus variant, which is taken off here.
    QVariant property(const char* name)
    {
        const QDBusMessage answer = call(method(QStringLiteral("Get"),
                                                {QString::fromLatin1(controlBus::interfaceName),
                                                 QString::fromLatin1(name)},
                                                "org.freedesktop.DBus.Properties"));
        EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
        return answer.arguments().value(0).value<QDBusVariant>().variant();
    }

    // Declared ahead of the connections and the interface, so it is destroyed after them.
    PrivateSessionBus bus;
    QString serverName;
    QString clientName;
    // Optional because a connection object has no default constructor; the fixture's constructor
    // fills both.
    std::optional<QDBusConnection> server;
    std::optional<QDBusConnection> client;
    std::unique_ptr<ControlService> service;
    std::unique_ptr<ControlInterface> interface;
    SignalRecorder recorder;
};

// A list or structure arrives as a marshalled argument inside the variant, and this reads it into
// T. Plain values such as Booleans and strings arrive ready to use and do not go through here.
template <class T> T demarshal(const QVariant& value)
{
    return qdbus_cast<T>(value.value<QDBusArgument>());
}

// ---- methods ------------------------------------------------------------------------------

struct MethodCase {
    const char* name;
    QString method;
    QVariantList arguments;
    // The displays that must be hidden after the call, each case starting from none.
    DisplaySet hidden;
    bool keepsAwake;
};

TEST_F(ControlBusTest, MethodsChangeTheModel)
{
    const std::vector<MethodCase> cases = {
        {"blackout all", QStringLiteral("BlackoutAll"), {}, {builtInID, externalID}, false},
        {"toggle by name", QStringLiteral("ToggleDisplay"), {QStringLiteral("DELL U2720Q")}, {externalID}, false},
        {"toggle by identifier", QStringLiteral("ToggleDisplay"), {QStringLiteral("1")}, {builtInID}, false},
        {"keep awake", QStringLiteral("SetKeepAwake"), {true}, {}, true},
    };
    connectTwo();
    serve();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QDBusMessage answer = call(method(c.method, c.arguments));
        EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
        EXPECT_EQ(model->session().get().blackedOutDisplays(), c.hidden);
        // The session's record and the covers on the simulated screens are checked separately, so
        // a change that reaches only one of them is noticed.
        EXPECT_EQ(coveredDisplays(), c.hidden);
        EXPECT_EQ(model->session().get().keepsAwake(), c.keepsAwake);

        // Clears the displays for the next case and tests RestoreAll along the way.
        EXPECT_EQ(call(method(QStringLiteral("RestoreAll"))).type(), QDBusMessage::ReplyMessage);
        EXPECT_THAT(sim.windowServer().covers(), IsEmpty());
        // Keep-awake is switched off on the model directly, so every pass begins with it off
        // whatever the order of the cases.
        model->setKeepsAwake(false);
    }
}

TEST_F(ControlBusTest, DismissMessageClearsTheNotice)
{
    connectTwo();
    serve();
    // Queues a sentence on the simulated built-in display; the blackout below picks it up and it
    // becomes the notice.
    builtIn->applyMessages.push_back("Couldn’t dim the MacBook backlight.");
    call(method(QStringLiteral("BlackoutAll")));
    EXPECT_EQ(property("Message").toString(), QStringLiteral("Couldn’t dim the MacBook backlight."));
    EXPECT_EQ(call(method(QStringLiteral("DismissMessage"))).type(), QDBusMessage::ReplyMessage);
    // A dismissed notice reads as an empty string; the property itself stays.
    EXPECT_EQ(property("Message").toString(), QString());
}

// A second launch asks the running instance for its popup; before the popup exists there is
// nothing to open, and the caller hears so.
TEST_F(ControlBusTest, OpenPopupRunsTheHandlerOrAnswersFailedWithoutOne)
{
    connectTwo();
    serve();
    // No handler has been set at this point, so the call has to come back as an error with a
    // sentence and not as a silent success.
    QDBusMessage answer = call(method(QStringLiteral("OpenPopup")));
    EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(answer.errorName().toStdString(), controlBus::failedError);
    EXPECT_EQ(answer.errorMessage().toStdString(), "Lumerest has no popup to open yet.");

    int opened = 0;
    interface->setOpenPopup([&] { ++opened; });
    answer = call(method(QStringLiteral("OpenPopup")));
    EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
    // The handler has already run, exactly once, by the time the reply is here.
    EXPECT_EQ(opened, 1);
    EXPECT_THAT(sim.windowServer().covers(), IsEmpty());
}

struct ErrorCase {
    const char* name;
    // Whether the external display is connected for this case; the test takes it away again
    // afterwards.
    bool withDisplay;
    // Whether the next request to keep the system awake is made to fail.
    bool powerFails;
    QString method;
    QVariantList arguments;
    const char* errorName;
    const char* text;
};

TEST_F(ControlBusTest, DeclinedRequestsAreErrorsWithTheSentence)
{
    const std::vector<ErrorCase> cases = {
        {"no display", false, false, QStringLiteral("BlackoutAll"), {}, controlBus::refusedError,
         "No display is connected, so there is nothing to black out."},
        {"unknown display", true, false, QStringLiteral("ToggleDisplay"), {QStringLiteral("9")},
         controlBus::unknownDisplayError, "No connected display has the identifier or name “9”."},
        {"keep-awake request failing", true, true, QStringLiteral("SetKeepAwake"), {true}, controlBus::failedError,
         "Couldn’t keep your Mac awake (-5). Try again before starting a nap."},
    };
    // Served without displays, unlike most tests here, because each case brings its own.
    serve();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<sim::SimWindowServer::ScreenKey> screen;
        if (c.withDisplay) {
            screen = connect(externalID);
            // The model has to be told to look again before it knows the new display.
            model->refreshDisplays();
        }
        if (c.powerFails) {
            // The code given here is the one that appears in the expected sentence as (-5).
            sim.powerManager().failNextCreation(-5);
        }
        const QDBusMessage answer = call(method(c.method, c.arguments));
        EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(answer.errorName().toStdString(), c.errorName);
        EXPECT_EQ(answer.errorMessage().toStdString(), c.text);
        // A declined request must leave no trace: nothing is hidden and keep-awake is still off.
        EXPECT_THAT(model->session().get().blackedOutDisplays(), IsEmpty());
        EXPECT_FALSE(model->session().get().keepsAwake());
        // Returns to no displays, so that a case does not depend on what the one before it
        // connected.
        if (screen) {
            sim.windowServer().disconnectScreen(*screen);
            model->refreshDisplays();
        }
    }
}

// ---- malformed calls ----------------------------------------------------------------------

struct MalformedCase {
    const char* name;
    QDBusMessage message;
};

TEST_F(ControlBusTest, MalformedCallsGetAnErrorAndTheServiceGoesOn)
{
    const auto properties = "org.freedesktop.DBus.Properties";
    const auto iface = QString::fromLatin1(controlBus::interfaceName);
    // The first case asks for a display that does exist, but as an unsigned number. The method
    // takes text, so 2 is refused where "2" would work. Building the messages before serving is
    // fine, as they hold only names and arguments.
    const std::vector<MalformedCase> cases = {
        {"number for a display", method(QStringLiteral("ToggleDisplay"), {2U})},
        {"no argument", method(QStringLiteral("ToggleDisplay"))},
        {"two arguments", method(QStringLiteral("ToggleDisplay"), {QStringLiteral("1"), QStringLiteral("2")})},
        {"text for a Boolean", method(QStringLiteral("SetKeepAwake"), {QStringLiteral("yes")})},
        {"argument where none is taken", method(QStringLiteral("BlackoutAll"), {true})},
        {"unknown method", method(QStringLiteral("Explode"))},
        {"writing a read-only property",
         method(QStringLiteral("Set"), {iface, QStringLiteral("KeepsAwake"), QVariant::fromValue(QDBusVariant(true))},
                properties)},
        {"reading an unknown property", method(QStringLiteral("Get"), {iface, QStringLiteral("Secret")}, properties)},
    };
    connectTwo();
    serve();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QDBusMessage answer = call(c.message);
        EXPECT_EQ(answer.type(), QDBusMessage::ErrorMessage);
        // Any error name will do; what counts is that the caller gets an error and not silence.
        EXPECT_FALSE(answer.errorName().isEmpty());
    }
    EXPECT_THAT(model->session().get().blackedOutDisplays(), IsEmpty());
    EXPECT_FALSE(model->session().get().keepsAwake());
    // A correct call afterwards shows that the service still answers after all the refused ones.
    EXPECT_EQ(call(method(QStringLiteral("BlackoutAll"))).type(), QDBusMessage::ReplyMessage);
}

TEST_F(ControlBusTest, CommandLineToolsWithWrongTypesGetAnError)
{
    // busctl takes the address as one word with an equals sign, while gdbus below takes it as two.
    const QString address = QStringLiteral("--address=") + QString::fromStdString(bus.address());
    const QString dest = QString::fromLatin1(controlBus::serviceName);
    const QString path = QString::fromLatin1(controlBus::objectPath);
    const QString iface = QString::fromLatin1(controlBus::interfaceName);
    connectTwo();
    serve();

    QString output;
    // busctl sends the type it is told to, here u for an unsigned number, so the wrong type really
    // goes out over the bus.
    EXPECT_NE(runTool(QStringLiteral("busctl"), {address, QStringLiteral("call"), dest, path, iface,
                                                 QStringLiteral("ToggleDisplay"), QStringLiteral("u"),
                                                 QStringLiteral("2")},
                      &output),
              0);
    EXPECT_THAT(output.toStdString(), ::testing::HasSubstr("ToggleDisplay"));
    EXPECT_NE(runTool(QStringLiteral("busctl"), {address, QStringLiteral("call"), dest, path, iface,
                                                 QStringLiteral("SetKeepAwake"), QStringLiteral("s"),
                                                 QStringLiteral("yes")},
                      &output),
              0);
    EXPECT_THAT(model->session().get().blackedOutDisplays(), IsEmpty());
    EXPECT_FALSE(model->session().get().keepsAwake());

    // gdbus reads the introspection and sends the right types.
    EXPECT_EQ(runTool(QStringLiteral("gdbus"),
                      {QStringLiteral("call"), QStringLiteral("--address"), QString::fromStdString(bus.address()),
                       QStringLiteral("--dest"), dest, QStringLiteral("--object-path"), path,
                       QStringLiteral("--method"), iface + QStringLiteral(".ToggleDisplay"), QStringLiteral("1")},
                      &output),
              0)
        << output.toStdString();
    // The 1 on the command line became text because the introspection says so, and it was
    // understood as the identifier of the built-in display.
    EXPECT_EQ(model->session().get().blackedOutDisplays(), DisplaySet{builtInID});
    // The right types work through the same tools.
    EXPECT_EQ(runTool(QStringLiteral("busctl"), {address, QStringLiteral("call"), dest, path, iface,
                                                 QStringLiteral("ToggleDisplay"), QStringLiteral("s"),
                                                 QStringLiteral("2")},
                      &output),
              0)
        << output.toStdString();
    // The second toggle adds to the first, which is still in effect.
    EXPECT_EQ(model->session().get().blackedOutDisplays(), (DisplaySet{builtInID, externalID}));
    EXPECT_EQ(runTool(QStringLiteral("busctl"), {address, QStringLiteral("get-property"), dest, path, iface,
                                                 QStringLiteral("HiddenDisplays")},
                      &output),
              0);
    // The type comes first, then the number of elements, then the elements: an array of unsigned
    // numbers with two entries, 1 and 2. Trimming removes the line end.
    EXPECT_EQ(output.trimmed().toStdString(), "au 2 1 2");
}

// ---- properties and their announcements ---------------------------------------------------

TEST_F(ControlBusTest, PropertiesHaveTheDocumentedTypesAndValues)
{
    connectTwo();
    serve();
    // Hides the external display, so that the list read below is not empty.
    call(method(QStringLiteral("ToggleDisplay"), {QStringLiteral("2")}));

    const QDBusMessage answer = call(method(QStringLiteral("GetAll"), {QString::fromLatin1(controlBus::interfaceName)},
                                            "org.freedesktop.DBus.Properties"));
    ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage);
    // The map sorts its keys, so the names can be compared in alphabetical order whatever order
    // they were sent in.
    const auto values = qdbus_cast<QVariantMap>(answer.arguments().front());
    EXPECT_THAT(values.keys(), ElementsAre(QStringLiteral("CanBlackout"), QStringLiteral("Displays"),
                                           QStringLiteral("HiddenDisplays"), QStringLiteral("KeepsAwake"),
                                           QStringLiteral("Message")));

    const QVariant hidden = property("HiddenDisplays");
    // The signature is checked on the raw argument, since it is what other clients depend on and
    // the C++ value read from it does not show it.
    EXPECT_EQ(hidden.value<QDBusArgument>().currentSignature(), QStringLiteral("au"));
    EXPECT_EQ(demarshal<QList<uint>>(hidden), QList<uint>{externalID});

    const QVariant displays = property("Displays");
    // An array of structures, each with an unsigned number, a string, a Boolean and two more
    // strings.
    EXPECT_EQ(displays.value<QDBusArgument>().currentSignature(), QStringLiteral("a(usbss)"));
    const auto list = demarshal<BusDisplayList>(displays);
    // Stops the test here if the count is wrong, as the lines below index into the list.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].id, builtInID);
    EXPECT_EQ(list[0].name, QStringLiteral("Built-in Display"));
    EXPECT_TRUE(list[0].builtIn);
    EXPECT_EQ(list[1].id, externalID);
    EXPECT_FALSE(list[1].builtIn);

    EXPECT_EQ(property("KeepsAwake"), QVariant(false));
    EXPECT_EQ(property("CanBlackout"), QVariant(true));
    EXPECT_EQ(property("Message"), QVariant(QString()));
}

TEST_F(ControlBusTest, ChangesAreAnnouncedOnceWithTheNewValues)
{
    connectTwo();
    serve();
    call(method(QStringLiteral("BlackoutAll")));
    // The reply to the call does not promise that the signal has arrived too, so the loops are
    // turned until things are quiet.
    settle();
    // Two displays were hidden by one request, and that must give one signal carrying both, not
    // one for each display.
    ASSERT_EQ(recorder.heard.size(), 1U);
    EXPECT_EQ(recorder.heard[0].interfaceName, QString::fromLatin1(controlBus::interfaceName));
    // Only the property that changed is sent along; the other four are left out.
    EXPECT_THAT(recorder.heard[0].changed.keys(), ElementsAre(QStringLiteral("HiddenDisplays")));
    EXPECT_EQ(demarshal<QList<uint>>(recorder.heard[0].changed.value(QStringLiteral("HiddenDisplays"))),
              (QList<uint>{builtInID, externalID}));
    // Clients get the new value in the signal itself and do not have to ask for it again.
    EXPECT_THAT(recorder.heard[0].invalidated, IsEmpty());
}

TEST_F(ControlBusTest, ABlackoutByTheHotKeyIsAnnouncedToo)
{
    connectTwo();
    serve();
    // The change starts at the simulated keyboard and not on the bus, so this shows that
    // announcements follow the model and not the method calls.
    sim.hotKeyEventManager().press(keycode::b, controlOptionCommand);
    // The screen goes away before the loops turn again. The key hides 1 and 2, and losing the
    // built-in display leaves only 2.
    sim.windowServer().disconnectScreen(builtInScreen);
    settle();
    ASSERT_FALSE(recorder.heard.empty());
    // The two changes may arrive in one signal or in several, so they are merged in order. A later
    // value replaces an earlier one, which leaves the final state.
    QVariantMap merged;
    for (const auto& heard : recorder.heard) {
        merged.insert(heard.changed);
    }
    EXPECT_EQ(demarshal<QList<uint>>(merged.value(QStringLiteral("HiddenDisplays"))), QList<uint>{externalID});
    const auto displays = demarshal<BusDisplayList>(merged.value(QStringLiteral("Displays")));
    ASSERT_EQ(displays.size(), 1);
    EXPECT_EQ(displays[0].name, QStringLiteral("DELL U2720Q"));
}

// ---- the bus name and the shipped description ---------------------------------------------

TEST_F(ControlBusTest, OnlyOneInstanceHoldsTheNameAndItGoesWithTheInterface)
{
    connectTwo();
    serve();
    // A name of its own, so that Qt opens a third connection and does not hand back the server's,
    // which already owns the bus name.
    const QString other = serverName + QStringLiteral("-other");
    {
        auto second = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), other);
        // The inner block ends the rival and its connection handle before the connection is closed
        // by name below.
        ControlInterface rival(*service, second);
        const auto problem = rival.publish();
        ASSERT_TRUE(problem.has_value());
        EXPECT_THAT(*problem, ::testing::HasSubstr("another program holds the name org.lumerest.Lumerest1"));
    }
    QDBusConnection::disconnectFromBus(other);

    // The bus itself answers this question, so a blocking call is fine here. It also shows that
    // the failed rival did not take the name away from the first instance.
    EXPECT_TRUE(client->interface()->isServiceRegistered(QString::fromLatin1(controlBus::serviceName)).value());
    // Destroying the interface must give the name back at once, while the server connection is
    // still open. TearDown() resets the pointer again, which does nothing when it is already
    // empty.
    interface.reset();
    EXPECT_FALSE(client->interface()->isServiceRegistered(QString::fromLatin1(controlBus::serviceName)).value());
}

// "method Name(in-signature)" and "property Name type access" for one interface of an
// introspection document.
std::set<std::string> members(const QString& xml, const QString& interfaceName)
{
    // A set, so two documents that list the same members in a different order compare equal.
    std::set<std::string> found;
    QXmlStreamReader reader(xml);
    bool inside = false;
    std::string current;
    std::string signature;
    while (!reader.atEnd()) {
        reader.readNext();
        const auto attributes = reader.attributes();
        if (reader.isStartElement() && reader.name() == QLatin1String("interface")) {
            // Introspection data can describe several interfaces, the standard ones among them;
            // only members of the one asked for are collected.
            inside = attributes.value(QLatin1String("name")) == interfaceName;
        } else if (reader.isEndElement() && reader.name() == QLatin1String("interface")) {
            inside = false;
        } else if (inside && reader.isStartElement() && reader.name() == QLatin1String("method")) {
            current = attributes.value(QLatin1String("name")).toString().toStdString();
            // Arguments gathered for an earlier element must not end up in this method's
            // signature.
            signature.clear();
        } else if (inside && reader.isStartElement() && reader.name() == QLatin1String("arg")) {
            // Each argument adds its direction and type followed by a space, so a method with one
            // text input is recorded as "method ToggleDisplay(in:s )".
            signature += attributes.value(QLatin1String("direction")).toString().toStdString() + ":" +
                         attributes.value(QLatin1String("type")).toString().toStdString() + " ";
        } else if (inside && reader.isEndElement() && reader.name() == QLatin1String("method")) {
            // Recorded at the closing tag, because the arguments are child elements and are known
            // only by then.
            found.insert(std::string("method ").append(current).append("(").append(signature).append(")"));
        } else if (inside && reader.isStartElement() && reader.name() == QLatin1String("property")) {
            // Gives entries such as "property KeepsAwake b read", so a difference in type or
            // access shows up as well as a missing name.
            found.insert("property " + attributes.value(QLatin1String("name")).toString().toStdString() + " " +
                         attributes.value(QLatin1String("type")).toString().toStdString() + " " +
                         attributes.value(QLatin1String("access")).toString().toStdString());
        }
    }
    // Broken XML also ends the loop, and without this check it would look like a shorter list of
    // members.
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return found;
}

TEST_F(ControlBusTest, TheShippedInterfaceFileDescribesWhatIsExported)
{
    connectTwo();
    serve();
    // The path is put together at compile time from the source folder, so the file is found
    // whatever the working directory is.
    QFile file(QStringLiteral(LUMEREST_SOURCE_DIR "/data/org.lumerest.Lumerest1.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString shipped = QString::fromUtf8(file.readAll());

    // Asks the running object to describe itself; what comes back reflects what is exported and
    // not what the file says.
    const QDBusMessage answer = call(method(QStringLiteral("Introspect"), {}, "org.freedesktop.DBus.Introspectable"));
    ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage);
    const QString live = answer.arguments().front().toString();

    const auto iface = QString::fromLatin1(controlBus::interfaceName);
    const auto expected = members(shipped, iface);
    // Six methods and five properties. The count also keeps the comparison below from passing with
    // two empty sets, as it would if the interface name matched nothing in either document.
    EXPECT_EQ(expected.size(), 11U);
    EXPECT_EQ(members(live, iface), expected);
}

} // namespace
} // namespace lumerest::testing

#include "ControlInterfaceTest.moc"
