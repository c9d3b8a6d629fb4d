#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace lumerest::ddc {

// A value as the system reports it: absent, a text, or something of another kind.
struct PropertyValue {
    enum class Kind { missing, text, other };

    Kind kind = Kind::missing;
    std::string text; // only meaningful for Kind::text

    [[nodiscard]] static PropertyValue missing() { return {}; }
    [[nodiscard]] static PropertyValue ofText(std::string value) { return {Kind::text, std::move(value)}; }
    [[nodiscard]] static PropertyValue ofOtherKind() { return {Kind::other, {}}; }

    [[nodiscard]] bool isText() const { return kind == Kind::text; }
    [[nodiscard]] bool isText(std::string_view expected) const { return isText() && text == expected; }

    friend bool operator==(const PropertyValue&, const PropertyValue&) = default;
};

} // namespace lumerest::ddc
