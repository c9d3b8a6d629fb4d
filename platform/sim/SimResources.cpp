/*
 * Looks up resource paths in a map whose key joins name and type, so "icon" and "png" become
 * "icon.png".
 */
#include "platform/sim/SimResources.h"

#include <utility>

namespace lumerest::sim {

std::string SimResources::key(std::string_view name, std::string_view type)
{
    std::string result(name);
    result += '.';
    result += type;
    return result;
}

std::optional<std::string> SimResources::path(std::string_view name, std::string_view type) const
{
    // Counted before the search, so lookups that find nothing count too.
    ++lookups_;
    const auto found = paths_.find(key(name, type));
    if (found == paths_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void SimResources::place(std::string_view name, std::string_view type, std::string path)
{
    // Placing the same name and type again replaces the earlier path.
    paths_[key(name, type)] = std::move(path);
}

void SimResources::remove(std::string_view name, std::string_view type)
{
    paths_.erase(key(name, type));
}

} // namespace lumerest::sim
