#pragma once

#include "Lumerest/ModelCollaborators.h"
#include "platform/PlatformWords.h"
#include "platform/WindowServer.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace lumerest {

// Lists the connected displays and keeps one black cover panel on each display the model has
// blacked out. Which displays those are is the model's decision, handed over through apply().
class DisplayController final : public DisplayControlling {
public:
    // `words` name the restore keys in the covers' accessibility label; they must outlive it.
    // `workingKeys`, asked when a cover is made, says which of them that label may name.
    DisplayController(platform::WindowServer& windowServer, const platform::PlatformWords& words,
                      std::function<WorkingRestoreKeys()> workingKeys = {});
    // Closes every cover still up.
    ~DisplayController() override;
    DisplayController(const DisplayController&) = delete;
    DisplayController& operator=(const DisplayController&) = delete;

    // The displays of `windowServer` in screen order; screens without an identifier are left out.
    [[nodiscard]] static std::vector<DisplayInfo>
    connectedDisplays(const platform::WindowServer& windowServer);

    [[nodiscard]] std::vector<DisplayInfo> connectedDisplays() const override;
    void apply(const DisplaySet& displays) override;
    void removeAll() override;

private:
    [[nodiscard]] std::unique_ptr<platform::Panel> makeCoverPanel(const platform::Rect& frame);

    platform::WindowServer& windowServer_;
    const platform::PlatformWords& words_;
    std::function<WorkingRestoreKeys()> workingKeys_;
    // The cover of each display covered now. A panel leaving the map is closed, then destroyed.
    std::map<DisplayID, std::unique_ptr<platform::Panel>> panels_;
};

} // namespace lumerest
