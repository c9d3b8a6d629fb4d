/*
 * Holds settings in a map from key to a value of one of several types. Typed reads share one
 * helper that checks the stored type, while setters and removal share write(), which counts the
 * attempt, then either reports the set failure or changes the map. Presets go straight into the
 * map, and copies are snapshots of it.
 */
#include "platform/sim/SimUserDefaults.h"

#include <utility>

namespace lumerest::sim {

namespace {

// A value of another type reads as absent: after setNumber("k", 2.0), data("k") is empty, while
// value("k") still gives the 2.0.
template <class T>
std::optional<T> typed(const std::map<std::string, SimUserDefaults::Value>& values, const std::string& key)
{
    const auto it = values.find(key);
    if (it == values.end()) {
        return std::nullopt;
    }
    if (const T* value = std::get_if<T>(&it->second)) {
        return *value;
    }
    return std::nullopt;
}

} // namespace

std::optional<SimUserDefaults::Data> SimUserDefaults::data(const std::string& key) const
{
    return typed<Data>(values_, key);
}

std::optional<double> SimUserDefaults::number(const std::string& key) const
{
    return typed<double>(values_, key);
}

std::optional<SimUserDefaults::NumberDictionary> SimUserDefaults::dictionary(const std::string& key) const
{
    return typed<NumberDictionary>(values_, key);
}

std::optional<platform::UserDefaultsError> SimUserDefaults::setData(const std::string& key, const Data& value)
{
    return write(key, Value(value));
}

std::optional<platform::UserDefaultsError> SimUserDefaults::setNumber(const std::string& key, double value)
{
    return write(key, Value(value));
}

std::optional<platform::UserDefaultsError> SimUserDefaults::setDictionary(const std::string& key,
                                                                          const NumberDictionary& value)
{
    return write(key, Value(value));
}

std::optional<platform::UserDefaultsError> SimUserDefaults::remove(const std::string& key)
{
    // The empty value is what tells write() to erase the key.
    return write(key, std::nullopt);
}

std::optional<SimUserDefaults::Value> SimUserDefaults::value(const std::string& key) const
{
    const auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void SimUserDefaults::preset(const std::string& key, Value value)
{
    values_.insert_or_assign(key, std::move(value));
}

SimUserDefaults::Data SimUserDefaults::bytes(const std::string& text)
{
    return Data(text.begin(), text.end());
}

void SimUserDefaults::failWrites(std::optional<std::string> description)
{
    // Values already stored stay readable. The optional is what counts, not its text, so even an
    // empty description makes writes fail.
    writeFailure_ = std::move(description);
}

std::size_t SimUserDefaults::writeCount(const std::string& key) const
{
    // Looks up with find, so asking about a key that was not written adds no entry for it.
    const auto it = writeCounts_.find(key);
    return it == writeCounts_.end() ? 0 : it->second;
}

std::optional<platform::UserDefaultsCopy> SimUserDefaults::keepCopy()
{
    if (writeFailure_) {
        return platform::UserDefaultsCopy{false,
                                          "No copy of the settings could be kept (" + *writeFailure_ + ")."};
    }
    // Stored before the message is built, so the number is the new size: the first copy is called
    // copy 1 and sits at index 0 of copies().
    copies_.push_back(values_);
    return platform::UserDefaultsCopy{true, "The settings as they were are kept in copy " +
                                                std::to_string(copies_.size()) + "."};
}

std::optional<platform::UserDefaultsError> SimUserDefaults::write(const std::string& key,
                                                                  std::optional<Value> value)
{
    // Counted before the failure check, so refused attempts are included.
    ++writeCounts_[key];
    if (writeFailure_) {
        return platform::UserDefaultsError{*writeFailure_};
    }
    if (value) {
        // Replaces whatever the key held, also a value of another type.
        values_.insert_or_assign(key, std::move(*value));
    } else {
        // Erasing a key that is not there changes nothing and still reports success.
        values_.erase(key);
    }
    return std::nullopt;
}

} // namespace lumerest::sim
