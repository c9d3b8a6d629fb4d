/*
 * Asks sway, over a connection opened for this one request, which output is focused and picks its
 * name out of the JSON reply; an empty path, a failed connection, a missing reply and an unusable
 * one all end in an empty string.
 */
#include "platform/wayland/SwayOutputs.h"

#include "platform/wayland/SwayIpc.h"

#include <nlohmann/json.hpp>

#include <memory>

namespace lumerest::wayland::swayipc {

std::string focusedOutputIn(std::string_view payload)
{
    // With exceptions switched off, malformed JSON yields a discarded value, which is no array, so
    // the check below covers it too.
    const auto outputs = nlohmann::json::parse(payload, nullptr, false);
    if (!outputs.is_array()) {
        return {};
    }
    for (const auto& output : outputs) {
        if (!output.is_object()) {
            continue;
        }
        const auto focused = output.find("focused");
        const auto name = output.find("name");
        if (focused != output.end() && focused->is_boolean() && focused->get<bool>() && name != output.end() &&
            name->is_string()) {
            return name->get<std::string>();
        }
    }
    return {};
}

std::string focusedOutput(const std::string& socketPath)
{
    if (socketPath.empty()) {
        return {};
    }
    auto opened = Connection::open(socketPath);
    auto* connection = std::get_if<std::unique_ptr<Connection>>(&opened);
    if (connection == nullptr) {
        return {};
    }
    const auto reply = (*connection)->request(getOutputs, {});
    return reply ? focusedOutputIn(*reply) : std::string();
}

} // namespace lumerest::wayland::swayipc
