// What every hot-key manager promises, checked once against each backend: references, refusing
// a combination we hold, changing the combination of a held identifier, the handler chain's
// order, and unregistering from inside a handler.
#include "tests/hotkeys/ContractDesktops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace lumerest::testing {
namespace {

using platform::EventHandlerRef;
using platform::HotKeyID;
using platform::HotKeyRef;
using platform::OSStatus;
namespace eventStatus = platform::eventStatus;

constexpr HotKeyID first{platform::fourCharCode("LUMR"), 1};
constexpr HotKeyID second{platform::fourCharCode("LUMR"), 2};
constexpr HotKeyID third{platform::fourCharCode("LUMR"), 3};
constexpr std::uint32_t carbonN = 45;
constexpr std::uint32_t carbonB = 11;
constexpr std::uint32_t carbonK = 40;
constexpr std::uint32_t controlOptionCommand = 0x1900;

// One handler's view: the identifiers it saw, what it answers, and what it does on the way.
struct Listener {
    const char* name = "";
    std::vector<const char*>* order = nullptr;
    std::vector<HotKeyID> seen;
    OSStatus answer = eventStatus::noErr;
    // Unregistered from inside the handler when its identifier comes.
    platform::HotKeyEventManager* manager = nullptr;
    std::optional<std::pair<HotKeyID, HotKeyRef>> unregisterOn;
    OSStatus unregistered = 1;
};

OSStatus listen(platform::EventHandlerCallRef, const platform::HotKeyEvent* event, void* data)
{
    auto& listener = *static_cast<Listener*>(data);
    HotKeyID id;
    if (event == nullptr || event->readHotKeyID(id) != eventStatus::noErr) {
        return eventStatus::eventNotHandledErr;
    }
    listener.seen.push_back(id);
    if (listener.order != nullptr) {
        listener.order->push_back(listener.name);
    }
    if (listener.unregisterOn && listener.unregisterOn->first == id) {
        listener.unregistered = listener.manager->unregisterEventHotKey(listener.unregisterOn->second);
    }
    return listener.answer;
}

class HotKeyContract : public ::testing::TestWithParam<ContractBackend> {
protected:
    void SetUp() override
    {
        std::string unavailable;
        desktop_ = GetParam().open(unavailable);
        if (!desktop_) {
            GTEST_SKIP() << unavailable;
        }
    }

    void TearDown() override { desktop_.reset(); }

    platform::HotKeyEventManager& manager() { return desktop_->manager(); }

    EventHandlerRef install(Listener& listener)
    {
        const platform::EventTypeSpec pressed{platform::eventClassKeyboard, platform::eventHotKeyPressed};
        EventHandlerRef ref;
        EXPECT_EQ(manager().installEventHandler(&listen, {&pressed, 1}, &listener, ref), eventStatus::noErr);
        return ref;
    }

    OSStatus registerKey(std::uint32_t keyCode, HotKeyID id, HotKeyRef& ref)
    {
        return manager().registerEventHotKey(keyCode, controlOptionCommand, id, platform::HotKeyOptions::none,
                                             ref);
    }

    // Presses the combination and waits until `done`.
    [[nodiscard]] bool pressUntil(std::uint32_t keyCode, const std::function<bool()>& done)
    {
        desktop_->press(keyCode, controlOptionCommand);
        return desktop_->runUntil(done);
    }

    std::unique_ptr<ContractDesktop> desktop_;
};

TEST_P(HotKeyContract, AReferenceIsLiveUntilItIsUnregisteredAndNeverComesBack)
{
    HotKeyRef n;
    HotKeyRef b;
    ASSERT_EQ(registerKey(carbonN, first, n), eventStatus::noErr);
    ASSERT_EQ(registerKey(carbonB, second, b), eventStatus::noErr);
    EXPECT_NE(n, b);
    EXPECT_NE(n.value, 0u);

    EXPECT_EQ(manager().unregisterEventHotKey(n), eventStatus::noErr);
    EXPECT_EQ(manager().unregisterEventHotKey(n), eventStatus::eventHotKeyInvalidErr);
    EXPECT_EQ(manager().unregisterEventHotKey(HotKeyRef{n.value + b.value + 100}),
              eventStatus::eventHotKeyInvalidErr);
    HotKeyRef again;
    ASSERT_EQ(registerKey(carbonN, first, again), eventStatus::noErr);
    EXPECT_NE(again, n);
    EXPECT_NE(again, b);
    EXPECT_EQ(manager().unregisterEventHotKey(b), eventStatus::noErr);
    EXPECT_EQ(manager().unregisterEventHotKey(again), eventStatus::noErr);
}

TEST_P(HotKeyContract, ACombinationWeHoldIsRefusedUntilItIsLetGo)
{
    HotKeyRef n;
    ASSERT_EQ(registerKey(carbonN, first, n), eventStatus::noErr);
    HotKeyRef refused{777};
    EXPECT_EQ(registerKey(carbonN, second, refused), eventStatus::eventHotKeyExistsErr);
    EXPECT_EQ(refused.value, 777u);

    // The refusal took nothing from the first: it still fires.
    Listener listener;
    install(listener);
    ASSERT_TRUE(pressUntil(carbonN, [&] { return !listener.seen.empty(); }));
    EXPECT_EQ(listener.seen.front(), first);

    ASSERT_EQ(manager().unregisterEventHotKey(n), eventStatus::noErr);
    HotKeyRef taken;
    EXPECT_EQ(registerKey(carbonN, second, taken), eventStatus::noErr);
}

// As the blackout keys change: the new combination under the same identifier first, the old one
// let go only once that succeeded.
TEST_P(HotKeyContract, AHeldIdentifierTakesANewCombinationBeforeTheOldIsLetGo)
{
    HotKeyRef n;
    HotKeyRef b;
    ASSERT_EQ(registerKey(carbonN, first, n), eventStatus::noErr);
    ASSERT_EQ(registerKey(carbonB, third, b), eventStatus::noErr);
    Listener listener;
    install(listener);

    // Refused (this process holds N): the old combination stays registered and fires.
    HotKeyRef refused{777};
    EXPECT_EQ(registerKey(carbonN, third, refused), eventStatus::eventHotKeyExistsErr);
    EXPECT_EQ(refused.value, 777u);
    ASSERT_TRUE(pressUntil(carbonB, [&] { return !listener.seen.empty(); }));
    EXPECT_EQ(listener.seen, (std::vector<HotKeyID>{third}));

    HotKeyRef k;
    ASSERT_EQ(registerKey(carbonK, third, k), eventStatus::noErr);
    EXPECT_NE(k, b);
    ASSERT_EQ(manager().unregisterEventHotKey(b), eventStatus::noErr);
    ASSERT_TRUE(pressUntil(carbonK, [&] { return listener.seen.size() >= 2; }));
    // The old combination fires nothing now; N, pressed after it, shows it had its chance.
    desktop_->press(carbonB, controlOptionCommand);
    ASSERT_TRUE(pressUntil(carbonN, [&] { return listener.seen.back() == first; }));
    EXPECT_EQ(listener.seen, (std::vector<HotKeyID>{third, third, first}));

    // And back: the changed registration is an ordinary one.
    HotKeyRef back;
    ASSERT_EQ(registerKey(carbonB, third, back), eventStatus::noErr);
    ASSERT_EQ(manager().unregisterEventHotKey(k), eventStatus::noErr);
    ASSERT_TRUE(pressUntil(carbonB, [&] { return listener.seen.size() >= 4; }));
    EXPECT_EQ(listener.seen.back(), third);
    EXPECT_EQ(manager().unregisterEventHotKey(back), eventStatus::noErr);
    EXPECT_EQ(manager().unregisterEventHotKey(n), eventStatus::noErr);
}

TEST_P(HotKeyContract, PressesGoToTheNewestHandlerFirstUntilOneTakesThem)
{
    std::vector<const char*> order;
    Listener older;
    older.name = "older";
    older.order = &order;
    Listener newer;
    newer.name = "newer";
    newer.order = &order;
    newer.answer = eventStatus::eventNotHandledErr;
    const EventHandlerRef olderRef = install(older);
    install(newer);
    HotKeyRef n;
    ASSERT_EQ(registerKey(carbonN, first, n), eventStatus::noErr);

    ASSERT_TRUE(pressUntil(carbonN, [&] { return !older.seen.empty(); }));
    EXPECT_EQ(order, (std::vector<const char*>{"newer", "older"}));

    // A removed handler is never called again; removing it twice is an error.
    ASSERT_EQ(manager().removeEventHandler(olderRef), eventStatus::noErr);
    EXPECT_EQ(manager().removeEventHandler(olderRef), eventStatus::paramErr);
    ASSERT_TRUE(pressUntil(carbonN, [&] { return newer.seen.size() >= 2; }));
    EXPECT_EQ(older.seen.size(), 1u);
}

TEST_P(HotKeyContract, AHandlerMayUnregisterTheKeyItIsBeingToldAbout)
{
    HotKeyRef n;
    HotKeyRef b;
    ASSERT_EQ(registerKey(carbonN, first, n), eventStatus::noErr);
    ASSERT_EQ(registerKey(carbonB, second, b), eventStatus::noErr);
    Listener listener;
    listener.manager = &manager();
    listener.unregisterOn = std::pair{first, n};
    install(listener);

    ASSERT_TRUE(pressUntil(carbonN, [&] { return !listener.seen.empty(); }));
    EXPECT_EQ(listener.unregistered, eventStatus::noErr);
    // The first is gone: a press of it says nothing, and the second still comes.
    desktop_->press(carbonN, controlOptionCommand);
    ASSERT_TRUE(pressUntil(carbonB, [&] { return listener.seen.back() == second; }));
    EXPECT_EQ(listener.seen, (std::vector<HotKeyID>{first, second}));
    EXPECT_EQ(manager().unregisterEventHotKey(n), eventStatus::eventHotKeyInvalidErr);
}

INSTANTIATE_TEST_SUITE_P(EveryBackend, HotKeyContract, ::testing::ValuesIn(contractBackends()),
                         [](const ::testing::TestParamInfo<ContractBackend>& backend) {
                             return std::string(backend.param.name);
                         });

} // namespace
} // namespace lumerest::testing
