#pragma once

#include "platform/UserDefaults.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumerest::sim {

// In-memory settings that can be pre-filled with anything (also values of the wrong type) and
// made to refuse writes.
class SimUserDefaults final : public platform::UserDefaults {
public:
    using Value = std::variant<Data, double, NumberDictionary>;

    [[nodiscard]] std::optional<Data> data(const std::string& key) const override;
    [[nodiscard]] std::optional<double> number(const std::string& key) const override;
    [[nodiscard]] std::optional<NumberDictionary> dictionary(const std::string& key) const override;

    [[nodiscard]] std::optional<platform::UserDefaultsError> setData(const std::string& key,
                                                                     const Data& value) override;
    [[nodiscard]] std::optional<platform::UserDefaultsError> setNumber(const std::string& key,
                                                                       double value) override;
    [[nodiscard]] std::optional<platform::UserDefaultsError>
    setDictionary(const std::string& key, const NumberDictionary& value) override;
    [[nodiscard]] std::optional<platform::UserDefaultsError> remove(const std::string& key) override;
    [[nodiscard]] std::optional<std::string> loadProblem() const override { return loadProblem_; }
    // A copy of every value as it stands, unless writes fail (then no copy, and why).
    [[nodiscard]] std::optional<platform::UserDefaultsCopy> keepCopy() override;

    // --- control surface for tests ---

    // What `key` holds, of whatever type.
    [[nodiscard]] std::optional<Value> value(const std::string& key) const;
    // Puts a value in place as an earlier run would have left it: no failure, not counted.
    void preset(const std::string& key, Value value);
    // Text as a data blob, byte for byte.
    [[nodiscard]] static Data bytes(const std::string& text);
    // Until called again with nothing, every write and removal fails with `description`.
    void failWrites(std::optional<std::string> description);
    // What loadProblem() says, as if the stored settings had been read with that problem.
    void setLoadProblem(std::optional<std::string> problem) { loadProblem_ = std::move(problem); }
    // Writes and removals of `key` that were attempted, failed ones included.
    [[nodiscard]] std::size_t writeCount(const std::string& key) const;
    // The copies keepCopy() made, oldest first.
    [[nodiscard]] const std::vector<std::map<std::string, Value>>& copies() const { return copies_; }

private:
    std::optional<platform::UserDefaultsError> write(const std::string& key, std::optional<Value> value);

    std::map<std::string, Value> values_;
    std::map<std::string, std::size_t> writeCounts_;
    std::optional<std::string> writeFailure_;
    std::optional<std::string> loadProblem_;
    std::vector<std::map<std::string, Value>> copies_;
};

} // namespace lumerest::sim
