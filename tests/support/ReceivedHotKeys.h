#pragma once

#include "platform/HotKeyEventManager.h"

#include <vector>

namespace lumerest::testing {

// Every hot-key identifier a handler received, in order: install `record` with a pointer to one.
struct ReceivedHotKeys {
    std::vector<platform::HotKeyID> ids;

    static platform::OSStatus record(platform::EventHandlerCallRef /*call*/, const platform::HotKeyEvent* event,
                                     void* userData)
    {
        platform::HotKeyID id;
        if (event->readHotKeyID(id) == platform::eventStatus::noErr) {
            static_cast<ReceivedHotKeys*>(userData)->ids.push_back(id);
        }
        return platform::eventStatus::noErr;
    }
};

} // namespace lumerest::testing
