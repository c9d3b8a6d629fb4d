#include "platform/freedesktop/LinuxUserDefaults.h"

#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

namespace lumerest::freedesktop {
namespace {

using ::testing::HasSubstr;
using Data = platform::UserDefaults::Data;
using Dictionary = platform::UserDefaults::NumberDictionary;
using nlohmann::json;

class LinuxUserDefaultsTest : public ::testing::Test {
protected:
    testing::TempFolder temp;
    std::filesystem::path folder = temp.path() / "config" / "lumerest";
    std::filesystem::path file = folder / "defaults.json";

    // The files in the settings folder other than the settings file itself.
    [[nodiscard]] std::set<std::string> others() const
    {
        auto names = testing::TempFolder::names(folder);
        names.erase("defaults.json");
        return names;
    }
};

TEST_F(LinuxUserDefaultsTest, everyTypeSurvivesARestartAndReadsOnlyAsItsOwnType)
{
    Data allBytes;
    for (int byte = 0; byte < 256; ++byte) {
        allBytes.push_back(static_cast<std::uint8_t>(byte));
    }
    const Dictionary levels{{"DEL-A0B1-1234", 0.75}, {"Ünïcödé ☀", 0.0}, {"", 1e-300}};
    {
        LinuxUserDefaults defaults(file);
        EXPECT_EQ(defaults.loadProblem(), std::nullopt);
        ASSERT_EQ(defaults.setData("blackoutShortcut", allBytes), std::nullopt);
        ASSERT_EQ(defaults.setData("empty", {}), std::nullopt);
        ASSERT_EQ(defaults.setNumber("Lumerest.originalBuiltInBrightness", 0.1), std::nullopt);
        ASSERT_EQ(defaults.setNumber("whole", 3.0), std::nullopt);
        ASSERT_EQ(defaults.setNumber("huge", 1.7976931348623157e308), std::nullopt);
        ASSERT_EQ(defaults.setDictionary("Lumerest.externalBrightness", levels), std::nullopt);
        ASSERT_EQ(defaults.setDictionary("none", {}), std::nullopt);
    }
    LinuxUserDefaults reloaded(file);
    EXPECT_EQ(reloaded.loadProblem(), std::nullopt);
    EXPECT_EQ(reloaded.data("blackoutShortcut"), allBytes);
    EXPECT_EQ(reloaded.data("empty"), Data{});
    EXPECT_EQ(reloaded.number("Lumerest.originalBuiltInBrightness"), 0.1);
    EXPECT_EQ(reloaded.number("whole"), 3.0);
    EXPECT_EQ(reloaded.number("huge"), 1.7976931348623157e308);
    EXPECT_EQ(reloaded.dictionary("Lumerest.externalBrightness"), levels);
    EXPECT_EQ(reloaded.dictionary("none"), Dictionary{});
    // A key of another type reads as missing, and is still there afterwards.
    EXPECT_EQ(reloaded.number("blackoutShortcut"), std::nullopt);
    EXPECT_EQ(reloaded.dictionary("whole"), std::nullopt);
    EXPECT_EQ(reloaded.data("Lumerest.externalBrightness"), std::nullopt);
    EXPECT_EQ(reloaded.number("missing"), std::nullopt);
    EXPECT_EQ(reloaded.data("blackoutShortcut"), allBytes);
}

TEST_F(LinuxUserDefaultsTest, fileIsPrivateAndNoTemporaryStaysBehind)
{
    LinuxUserDefaults defaults(file);
    ASSERT_EQ(defaults.setNumber("a", 1), std::nullopt);
    ASSERT_EQ(defaults.setNumber("a", 2), std::nullopt);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777U, 0600U);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777U, 0700U);
    EXPECT_THAT(others(), ::testing::IsEmpty());
}

TEST_F(LinuxUserDefaultsTest, removeTakesTheKeyAwayForGoodAndAMissingKeyIsFine)
{
    {
        LinuxUserDefaults defaults(file);
        ASSERT_EQ(defaults.setNumber("keep", 1), std::nullopt);
        ASSERT_EQ(defaults.setNumber("drop", 2), std::nullopt);
        ASSERT_EQ(defaults.remove("drop"), std::nullopt);
        ASSERT_EQ(defaults.remove("never there"), std::nullopt);
        EXPECT_EQ(defaults.number("drop"), std::nullopt);
    }
    LinuxUserDefaults reloaded(file);
    EXPECT_EQ(reloaded.number("drop"), std::nullopt);
    EXPECT_EQ(reloaded.number("keep"), 1.0);
}

TEST_F(LinuxUserDefaultsTest, membersAndTypesOfOtherVersionsAreWrittenBackUnchanged)
{
    const json unknownEntry = {{"type", "colour"}, {"value", {{"r", 1}, {"g", "x"}}}};
    const json unknownMember = {{"nested", {1, 2, 3}}};
    testing::TempFolder::write(
        file, json{{"format", "Lumerest user defaults"},
                   {"version", 1},
                   {"futureMember", unknownMember},
                   {"values", {{"tint", unknownEntry}, {"n", {{"type", "number"}, {"value", 5}}}}}}
                  .dump());
    LinuxUserDefaults defaults(file);
    EXPECT_EQ(defaults.loadProblem(), std::nullopt);
    EXPECT_EQ(defaults.number("n"), 5.0);
    EXPECT_EQ(defaults.number("tint"), std::nullopt);
    ASSERT_EQ(defaults.setNumber("n", 6), std::nullopt);

    const json written = json::parse(testing::TempFolder::read(file));
    EXPECT_EQ(written["futureMember"], unknownMember);
    EXPECT_EQ(written["values"]["tint"], unknownEntry);
    EXPECT_EQ(written["values"]["n"], (json{{"type", "number"}, {"value", 6.0}}));

    // Setting a key of an unknown type replaces it, as any other value.
    ASSERT_EQ(defaults.setNumber("tint", 1), std::nullopt);
    EXPECT_EQ(LinuxUserDefaults(file).number("tint"), 1.0);
}

struct CorruptCase {
    const char* name;
    std::string text;
    const char* reason;
};

class CorruptDefaultsTest : public LinuxUserDefaultsTest,
                            public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptDefaultsTest, isMovedAsideUnderADatedNameAndStartsEmpty)
{
    const CorruptCase& c = GetParam();
    testing::TempFolder::write(file, c.text);

    LinuxUserDefaults defaults(file);

    EXPECT_FALSE(std::filesystem::exists(file));
    const auto aside = others();
    ASSERT_EQ(aside.size(), 1U);
    const std::string asideName = *aside.begin();
    EXPECT_THAT(asideName,
                ::testing::MatchesRegex(R"(defaults\.json\.broken-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6})"));
    EXPECT_EQ(testing::TempFolder::read(folder / asideName), c.text);
    ASSERT_TRUE(defaults.loadProblem().has_value());
    EXPECT_THAT(*defaults.loadProblem(), HasSubstr((folder / asideName).string()));
    EXPECT_THAT(*defaults.loadProblem(), HasSubstr(c.reason));
    EXPECT_EQ(defaults.number("n"), std::nullopt);
    EXPECT_EQ(defaults.data("d"), std::nullopt);

    // The next save starts a fresh file and leaves the moved one alone.
    ASSERT_EQ(defaults.setNumber("n", 1), std::nullopt);
    EXPECT_EQ(LinuxUserDefaults(file).number("n"), 1.0);
    EXPECT_EQ(testing::TempFolder::read(folder / asideName), c.text);
}

json withValues(json values)
{
    return json{{"format", "Lumerest user defaults"}, {"version", 1}, {"values", std::move(values)}};
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CorruptDefaultsTest,
    ::testing::Values(
        CorruptCase{"empty", "", "not valid JSON"},
        CorruptCase{"truncated", withValues({{"n", {{"type", "number"}, {"value", 1}}}}).dump().substr(0, 40),
                    "not valid JSON"},
        CorruptCase{"binary", std::string("\x00\xff\xfe{", 4), "not valid JSON"},
        CorruptCase{"array", "[1, 2]", "not a Lumerest settings file"},
        CorruptCase{"foreignObject", R"({"theme": "dark"})", "not a Lumerest settings file"},
        CorruptCase{"noVersion", R"({"format": "Lumerest user defaults", "values": {}})", "version"},
        CorruptCase{"textVersion", R"({"format": "Lumerest user defaults", "version": "1", "values": {}})",
                    "version"},
        CorruptCase{"newerVersion", R"({"format": "Lumerest user defaults", "version": 2, "values": {}})",
                    "newer Lumerest"},
        CorruptCase{"valuesNotObject", R"({"format": "Lumerest user defaults", "version": 1, "values": []})",
                    "no list of values"},
        CorruptCase{"entryWithoutType", withValues({{"n", {{"value", 1}}}}).dump(), "“n” has no type"},
        CorruptCase{"entryNotObject", withValues({{"n", 1}}).dump(), "“n” has no type"},
        CorruptCase{"dataNotBase64", withValues({{"d", {{"type", "data"}, {"value", "no*base64"}}}}).dump(),
                    "“d” is not valid base64"},
        CorruptCase{"dataBadPadding", withValues({{"d", {{"type", "data"}, {"value", "Zg="}}}}).dump(),
                    "“d” is not valid base64"},
        CorruptCase{"dataNotText", withValues({{"d", {{"type", "data"}, {"value", 12}}}}).dump(),
                    "“d” is not valid base64"},
        CorruptCase{"numberAsText", withValues({{"n", {{"type", "number"}, {"value", "0.5"}}}}).dump(),
                    "“n” is not a number"},
        CorruptCase{"numberNull", withValues({{"n", {{"type", "number"}, {"value", nullptr}}}}).dump(),
                    "“n” is not a number"},
        CorruptCase{"dictionaryOfText",
                    withValues({{"x", {{"type", "dictionary"}, {"value", {{"a", "0.5"}}}}}}).dump(),
                    "“x” holds something other than a number"},
        CorruptCase{"dictionaryAsArray",
                    withValues({{"x", {{"type", "dictionary"}, {"value", {1, 2}}}}}).dump(),
                    "“x” is not a dictionary"}),
    [](const ::testing::TestParamInfo<CorruptCase>& c) { return std::string(c.param.name); });

TEST_F(LinuxUserDefaultsTest, aSecondBrokenFileNeverReplacesTheFirstOneMovedAside)
{
    testing::TempFolder::write(file, "first {");
    {
        LinuxUserDefaults defaults(file);
    }
    testing::TempFolder::write(file, "second {");
    LinuxUserDefaults defaults(file);

    std::set<std::string> contents;
    for (const auto& name : others()) {
        contents.insert(testing::TempFolder::read(folder / name));
    }
    EXPECT_EQ(contents, (std::set<std::string>{"first {", "second {"}));
}

// Writes beyond the limit fail with EFBIG even for root, which ignores folder permissions.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST_F(LinuxUserDefaultsTest, aFailedSaveKeepsTheOldFileAndValueAndSaysWhatTheSystemSaid)
{
    LinuxUserDefaults defaults(file);
    ASSERT_EQ(defaults.setNumber("n", 1), std::nullopt);
    const std::string before = testing::TempFolder::read(file);

    std::optional<platform::UserDefaultsError> error;
    {
        FileSizeLimit limit(before.size() + 100);
        error = defaults.setData("big", Data(4096, 7));
    }

    ASSERT_TRUE(error.has_value());
    EXPECT_THAT(error->description, HasSubstr("File too large"));
    EXPECT_THAT(error->description, HasSubstr(file.string()));
    EXPECT_EQ(testing::TempFolder::read(file), before);
    EXPECT_THAT(others(), ::testing::IsEmpty());
    EXPECT_EQ(defaults.data("big"), std::nullopt);
    EXPECT_EQ(defaults.number("n"), 1.0);
}

TEST_F(LinuxUserDefaultsTest, aFolderThatCannotBeMadeFailsTheSaveWithTheSystemsText)
{
    testing::TempFolder::write(temp.path() / "config", "a file where the folder should be");
    LinuxUserDefaults defaults(file);
    const auto error = defaults.setNumber("n", 1);
    ASSERT_TRUE(error.has_value());
    EXPECT_THAT(error->description, HasSubstr("Not a directory"));
    EXPECT_EQ(defaults.number("n"), std::nullopt);
}

struct RefusedCase {
    const char* name;
    std::function<std::optional<platform::UserDefaultsError>(LinuxUserDefaults&)> write;
    const char* message;
};

class RefusedValueTest : public LinuxUserDefaultsTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedValueTest, isRefusedWithAMessageAndTheFileStaysValid)
{
    LinuxUserDefaults defaults(file);
    ASSERT_EQ(defaults.setNumber("n", 1), std::nullopt);
    const std::string before = testing::TempFolder::read(file);

    const auto error = GetParam().write(defaults);

    ASSERT_TRUE(error.has_value());
    EXPECT_THAT(error->description, HasSubstr(GetParam().message));
    EXPECT_EQ(testing::TempFolder::read(file), before);
    EXPECT_EQ(LinuxUserDefaults(file).loadProblem(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Values, RefusedValueTest,
    ::testing::Values(RefusedCase{"nan",
                                  [](LinuxUserDefaults& d) {
                                      return d.setNumber("n", std::numeric_limits<double>::quiet_NaN());
                                  },
                                  "“n” because its value (nan) is not a finite number"},
                      RefusedCase{"infinity",
                                  [](LinuxUserDefaults& d) {
                                      return d.setNumber("m", std::numeric_limits<double>::infinity());
                                  },
                                  "“m” because its value (inf) is not a finite number"},
                      RefusedCase{"dictionaryEntry",
                                  [](LinuxUserDefaults& d) {
                                      return d.setDictionary(
                                          "levels",
                                          {{"ok", 0.5}, {"bad", -std::numeric_limits<double>::infinity()}});
                                  },
                                  "its entry “bad” (-inf) is not a finite number"},
                      RefusedCase{"keyNotUtf8",
                                  [](LinuxUserDefaults& d) { return d.setNumber("\xff\xfe", 1); },
                                  "not valid UTF-8"},
                      RefusedCase{"dictionaryNameNotUtf8",
                                  [](LinuxUserDefaults& d) {
                                      return d.setDictionary("levels", {{"\xc3", 0.5}});
                                  },
                                  "not valid UTF-8"}),
    [](const ::testing::TestParamInfo<RefusedCase>& c) { return std::string(c.param.name); });

TEST(Base64Test, encodesAndDecodesTheStandardVectors)
{
    const std::vector<std::pair<std::string, std::string>> vectors{{"", ""},
                                                                   {"f", "Zg=="},
                                                                   {"fo", "Zm8="},
                                                                   {"foo", "Zm9v"},
                                                                   {"foob", "Zm9vYg=="},
                                                                   {"fooba", "Zm9vYmE="},
                                                                   {"foobar", "Zm9vYmFy"},
                                                                   {"\xff\xfe\xfd", "//79"}};
    for (const auto& [plain, encoded] : vectors) {
        const Data bytes(plain.begin(), plain.end());
        EXPECT_EQ(LinuxUserDefaults::encodeBase64(bytes), encoded);
        EXPECT_EQ(LinuxUserDefaults::decodeBase64(encoded), bytes) << encoded;
    }
}

TEST(Base64Test, refusesEverythingButOneCanonicalForm)
{
    for (const std::string text :
         {"Zg=", "Zg", "Z===", "====", "Zg=A", "Zh==", "Zm9=", "Zm9v\n", " Zm9v", "Zm-v", "Zm9v===="}) {
        EXPECT_EQ(LinuxUserDefaults::decodeBase64(text), std::nullopt) << text;
    }
}

class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable()
    {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DefaultLocationTest, followsXdgConfigHomeElseTheHomeConfigFolder)
{
    const ScopedVariable home("HOME", "/home/ada");
    struct Case {
        const char* xdg;
        const char* expected;
    };
    for (const Case& c : {Case{"/xdg/conf", "/xdg/conf/lumerest/defaults.json"},
                          Case{nullptr, "/home/ada/.config/lumerest/defaults.json"},
                          Case{"", "/home/ada/.config/lumerest/defaults.json"},
                          Case{"relative/conf", "/home/ada/.config/lumerest/defaults.json"}}) {
        const ScopedVariable xdg("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(LinuxUserDefaults::defaultLocation(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    }
}

} // namespace
} // namespace lumerest::freedesktop

namespace lumerest::freedesktop {
namespace {

TEST_F(LinuxUserDefaultsTest, aFileNamedWithoutAFolderLivesInTheCurrentOne)
{
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(temp.path());
    {
        LinuxUserDefaults defaults("plain.json");
        EXPECT_EQ(defaults.setNumber("n", 1), std::nullopt);
    }
    EXPECT_EQ(LinuxUserDefaults("plain.json").number("n"), 1.0);
    std::filesystem::current_path(previous);
}

} // namespace
} // namespace lumerest::freedesktop
