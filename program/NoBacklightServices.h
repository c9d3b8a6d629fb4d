#pragma once

#include "platform/BacklightServices.h"

namespace lumerest::program {

// A desktop without built-in backlight functions: the built-in controller then says that the
// brightness control is unavailable and the black covers work on their own. Stands in until
// the program has the kernel's backlight services; it dims nothing.
class NoBacklightServices final : public platform::BacklightServices {
public:
    [[nodiscard]] GetBrightness findGetBrightness() override { return {}; }
    [[nodiscard]] SetBrightness findSetBrightness() override { return {}; }
};

} // namespace lumerest::program
