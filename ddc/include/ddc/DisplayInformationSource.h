#pragma once

#include "ddc/PropertyValue.h"

#include <cstdint>
#include <optional>

namespace lumerest::ddc {

// What the system knows about one display.
struct DisplayInformation {
    PropertyValue identity;            // stable identity text (the display's UUID)
    PropertyValue framebufferLocation; // registry path of the display's framebuffer
    // The identity an earlier version gave this display, when it was another: what was saved
    // under it still belongs to this display. Usually missing.
    PropertyValue formerIdentity = PropertyValue::missing();

    friend bool operator==(const DisplayInformation&, const DisplayInformation&) = default;
};

// Looks up display information by display identifier.
class DisplayInformationSource {
public:
    DisplayInformationSource() = default;
    DisplayInformationSource(const DisplayInformationSource&) = delete;
    DisplayInformationSource& operator=(const DisplayInformationSource&) = delete;
    virtual ~DisplayInformationSource() = default;

    // The display's information; none when the source is unavailable or knows no such display.
    [[nodiscard]] virtual std::optional<DisplayInformation> informationFor(std::uint32_t displayID) = 0;
};

} // namespace lumerest::ddc
