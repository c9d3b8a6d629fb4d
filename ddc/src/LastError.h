#pragma once

#include "ddc/Status.h"

#include <cstddef>
#include <string_view>

// The calling thread's last-error text: one 256-byte buffer per thread, always NUL-terminated.
namespace lumerest::ddc::lastError {

inline constexpr std::size_t kCapacity = 256;

// Empties the text.
void clear() noexcept;
// Replaces the text; longer texts are cut to 255 bytes, before a UTF-8 sequence the cut would split.
void set(std::string_view text) noexcept;
// Replaces the text with "message (0x%08x)".
void setStatus(std::string_view message, Status code) noexcept;
// The calling thread's buffer.
[[nodiscard]] const char* text() noexcept;

// How many leading bytes of text fit in limit bytes without splitting a UTF-8 sequence.
[[nodiscard]] std::size_t cutLength(std::string_view text, std::size_t limit) noexcept;

} // namespace lumerest::ddc::lastError
