#pragma once

#include "platform/Resources.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumerest::sim {

// Resources that tests place by name; nothing is there until placed. Counts lookups, so tests
// can tell a cached result from a fresh one.
class SimResources final : public platform::Resources {
public:
    [[nodiscard]] std::optional<std::string> path(std::string_view name,
                                                  std::string_view type) const override;

    // --- control surface for tests ---

    // From now on `name`.`type` is found at `path`.
    void place(std::string_view name, std::string_view type, std::string path);
    void remove(std::string_view name, std::string_view type);
    [[nodiscard]] std::size_t lookups() const { return lookups_; }

private:
    static std::string key(std::string_view name, std::string_view type);

    std::map<std::string, std::string> paths_;
    mutable std::size_t lookups_ = 0;
};

} // namespace lumerest::sim
