#pragma once

#include "LumerestCore/NapSession.h"

#include <cstdint>
#include <functional>

namespace lumerest::platform {

// 0 is success; anything else is the service's own failure code.
using BacklightStatus = std::int32_t;

inline constexpr BacklightStatus kBacklightSuccess = 0;

// The system's control of the built-in panel's backlight, as two functions that the system
// may lack, each on its own. Levels are fractions: 0 the lowest backlight, 1 the highest.
class BacklightServices {
public:
    // Reads the level of the display into `level`; `level` is meaningful only on success.
    using GetBrightness = std::function<BacklightStatus(DisplayID display, float& level)>;
    // Sets the level of the display.
    using SetBrightness = std::function<BacklightStatus(DisplayID display, float level)>;

    BacklightServices() = default;
    BacklightServices(const BacklightServices&) = delete;
    BacklightServices& operator=(const BacklightServices&) = delete;
    virtual ~BacklightServices() = default;

    // The reading function; empty when the system has none. Looked up once by its user.
    [[nodiscard]] virtual GetBrightness findGetBrightness() = 0;
    // The setting function; empty when the system has none. Looked up once by its user.
    [[nodiscard]] virtual SetBrightness findSetBrightness() = 0;
};

} // namespace lumerest::platform
