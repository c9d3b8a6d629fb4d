#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumerest::platform {

// Files that ship with the application (pictures), looked up by name and type.
class Resources {
public:
    Resources() = default;
    Resources(const Resources&) = delete;
    Resources& operator=(const Resources&) = delete;
    virtual ~Resources() = default;

    // The path of an existing resource file `name`.`type` ("mascot", "png"); empty when there
    // is none. A missing resource is no error.
    [[nodiscard]] virtual std::optional<std::string> path(std::string_view name,
                                                          std::string_view type) const = 0;
};

} // namespace lumerest::platform
