#include "LastError.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace lumerest::ddc::lastError {
namespace {

thread_local char buffer[kCapacity] = {};

bool isContinuationByte(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

} // namespace

std::size_t cutLength(std::string_view text, std::size_t limit) noexcept
{
    if (text.size() <= limit) {
        return text.size();
    }
    // A UTF-8 sequence is at most 4 bytes; backing off further would only mean the input is not
    // UTF-8, and then a plain byte cut is as good as any.
    for (std::size_t back = 0; back < 4 && back < limit; ++back) {
        if (!isContinuationByte(text[limit - back])) {
            return limit - back;
        }
    }
    return limit;
}

void clear() noexcept
{
    buffer[0] = '\0';
}

void set(std::string_view text) noexcept
{
    const std::size_t length = cutLength(text, kCapacity - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

void setStatus(std::string_view message, Status code) noexcept
{
    // Room for any message that can still show within the buffer, plus the code.
    char formatted[kCapacity + 16];
    const int messageLength = static_cast<int>(cutLength(message, kCapacity));
    const int written = std::snprintf(formatted, sizeof formatted, "%.*s (0x%08x)", messageLength,
                                      message.data(), static_cast<unsigned>(code));
    if (written < 0) {
        set(message);
        return;
    }
    set(std::string_view(formatted, std::min(static_cast<std::size_t>(written), sizeof formatted - 1)));
}

const char* text() noexcept
{
    return buffer;
}

} // namespace lumerest::ddc::lastError
