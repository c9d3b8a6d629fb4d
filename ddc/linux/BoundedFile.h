#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <variant>

namespace lumerest::ddc::linuxlayer {

// Reads at most `limit` bytes of a plain file, opened without blocking: a named pipe, socket or
// device in its place (a test rig, a hostile folder) is refused at once (EINVAL)
// rather than waited on or read without end. The bytes, or the errno value of the failure
// (ENOENT when missing; EFBIG when the file holds more than `limit` bytes, unless `cut`, which
// keeps the first `limit` of them).
[[nodiscard]] std::variant<std::string, int> readBoundedFile(const std::filesystem::path& file,
                                                             std::size_t limit, bool cut = false);

} // namespace lumerest::ddc::linuxlayer
