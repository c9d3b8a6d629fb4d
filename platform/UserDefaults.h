#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumerest::platform {

// A write or removal the store could not carry out.
struct UserDefaultsError {
    // A complete sentence for the user, from the store.
    std::string description;

    friend bool operator==(const UserDefaultsError&, const UserDefaultsError&) = default;
};

// A copy of the stored settings kept before a caller drops what it cannot use.
struct UserDefaultsCopy {
    bool kept = false;
    // One sentence for the user: where the copy went, or why none could be kept.
    std::string description;
};

// The user's persistent settings: typed values by key. Reading a key that holds a value of
// another type gives nothing, as if the key were missing; the stored value is left alone.
class UserDefaults {
public:
    using Data = std::vector<std::uint8_t>;
    // For example display identity text to brightness level.
    using NumberDictionary = std::map<std::string, double>;

    UserDefaults() = default;
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;
    virtual ~UserDefaults() = default;

    // The data blob under `key`, if that is what the key holds.
    [[nodiscard]] virtual std::optional<Data> data(const std::string& key) const = 0;
    // The number under `key`, if that is what the key holds.
    [[nodiscard]] virtual std::optional<double> number(const std::string& key) const = 0;
    // The dictionary under `key`, if that is what the key holds.
    [[nodiscard]] virtual std::optional<NumberDictionary> dictionary(const std::string& key) const = 0;

    // Replaces whatever `key` holds; on failure the previous value stays.
    [[nodiscard]] virtual std::optional<UserDefaultsError> setData(const std::string& key,
                                                                   const Data& value) = 0;
    // As setData, for a number.
    [[nodiscard]] virtual std::optional<UserDefaultsError> setNumber(const std::string& key,
                                                                     double value) = 0;
    // As setData, for a dictionary.
    [[nodiscard]] virtual std::optional<UserDefaultsError> setDictionary(const std::string& key,
                                                                         const NumberDictionary& value) = 0;
    // Removes `key`; removing a missing key succeeds. On failure the value stays.
    [[nodiscard]] virtual std::optional<UserDefaultsError> remove(const std::string& key) = 0;

    // What went wrong when the stored settings were read (a file set aside, a value left out):
    // one sentence for the user. Nothing when they were read whole or there were none.
    [[nodiscard]] virtual std::optional<std::string> loadProblem() const { return std::nullopt; }

    // Keeps a dated copy of the stored settings as they stand, for a caller that leaves out a
    // stored value it cannot use and so drops it at its next write. Nothing when there is
    // nothing to copy, or the store keeps no copies.
    [[nodiscard]] virtual std::optional<UserDefaultsCopy> keepCopy() { return std::nullopt; }
};

} // namespace lumerest::platform
