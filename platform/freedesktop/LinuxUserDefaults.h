#pragma once

#include "platform/UserDefaults.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumerest::freedesktop {

// The user's settings in one JSON file that keeps each value's type (format in docs/services.md).
// The file is read at construction, and read again before each change under an advisory lock
// that every copy of Lumerest sharing the folder takes: the change replaces only its own key (in
// a dictionary only the entries it changed), what another copy or the user wrote stays, and the
// file is replaced atomically, with mode 0600 in a folder created with mode 0700. A file that cannot be read
// or understood is moved aside under a dated name and the settings start empty; a file with some unusable
// values keeps the others, and a copy of it is kept under a dated name. Values and members this version does
// not know are kept and written back.
class LinuxUserDefaults final : public platform::UserDefaults {
public:
    // The format this version writes, and the newest one it reads.
    static constexpr int formatVersion = 1;
    // A file larger than this is not read (the real one is a few hundred bytes), and nothing
    // larger is written.
    static constexpr std::size_t maximumFileSize = std::size_t{1024} * 1024;
    // Containers within containers, counting the file's own object; the format needs four.
    static constexpr int maximumNesting = 64;

    explicit LinuxUserDefaults(std::filesystem::path file);

    // `$XDG_CONFIG_HOME/lumerest/defaults.json`, with `~/.config` when the variable is unset,
    // empty or not absolute.
    [[nodiscard]] static std::filesystem::path defaultLocation();

    // When the file found at construction could not be used: one sentence for the user that says
    // where it went. Empty when the file was fine or missing.
    [[nodiscard]] std::optional<std::string> loadProblem() const override { return loadProblem_; }
    // Beside the file, under the same dated name as a copy made at load.
    [[nodiscard]] std::optional<platform::UserDefaultsCopy> keepCopy() override;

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

    // Base64 with padding (RFC 4648), the form data values take in the file.
    [[nodiscard]] static std::string encodeBase64(const Data& bytes);
    // Strict: nothing but the alphabet, padding only at the end; empty on anything else.
    [[nodiscard]] static std::optional<Data> decodeBase64(const std::string& text);

private:
    // An entry of a type this version does not know, kept exactly as it was read.
    struct Unknown {
        nlohmann::json entry;
    };
    using Value = std::variant<Data, double, NumberDictionary, Unknown>;
    using Values = std::map<std::string, Value>;

    // A file's usable content: the values, the other top-level members, and a description of
    // each value that had to be left out.
    struct Parsed {
        Values values;
        nlohmann::json otherMembers = nlohmann::json::object();
        std::vector<std::string> dropped;
    };

    void load();
    void moveAside(const std::string& reason);
    // Copies the file as read under a dated name and writes it again without the dropped values.
    void keepCopyWithout(const std::string& text, const std::vector<std::string>& dropped);
    // Writes `text` to a new file beside the settings file under a dated name: that name, or the
    // system's text when it could not be written.
    [[nodiscard]] std::variant<std::filesystem::path, std::string>
    writeDatedCopy(const std::string& text) const;
    // Parses a whole file; the text says why none of it can be used.
    [[nodiscard]] static std::variant<Parsed, std::string> parse(const std::string& text);
    [[nodiscard]] std::optional<platform::UserDefaultsError> write(const std::string& key,
                                                                   std::optional<Value> value);
    // The file as it is now, in place of the values held; this copy's own view stays where the
    // file cannot be read or understood now (a broken one is copied under a dated name first).
    void readAgain();
    // Puts this copy's change of `key` (from `known` to `value`, nothing for a removal) into
    // `values` as read again.
    static void mergeInto(Values& values, const std::string& key, const std::optional<Value>& known,
                          std::optional<Value> value);
    // Writes `next` as the whole file; the system's text on failure, empty for text that is not
    // UTF-8.
    [[nodiscard]] std::optional<std::string> save(const Values& next) const;
    [[nodiscard]] std::optional<platform::UserDefaultsError> failure(const std::string& why) const;

    std::filesystem::path file_;
    Values values_;
    // Each key as this copy last set it (or found it at the start): what its next change of a
    // dictionary is measured against, whatever others added since.
    Values own_;
    // Top-level members of the file other than the ones this version writes.
    nlohmann::json otherMembers_ = nlohmann::json::object();
    std::optional<std::string> loadProblem_;
    // Set when a broken file could not be moved aside: writing would destroy it.
    std::optional<std::string> writeBlocker_;
};

} // namespace lumerest::freedesktop
