/*
 * Checks a settings store kept in one JSON file, usually by preparing or damaging the file from
 * outside, running one store over it and reading the result through a second store or as raw text.
 * The tests share a fixture that owns a temporary folder and reports which files were left beside
 * the settings file; parameterised suites built on it supply broken files, bad values, things that
 * are not files, and refused writes. Loading happens in the constructor, so the file must be in
 * place before a store is made. A write returns nullopt on success. The process-wide limits and
 * variables that helpers change are put back when their scope ends.
 */
#include "platform/freedesktop/LinuxUserDefaults.h"

#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace lumerest::freedesktop {
namespace {

using ::testing::HasSubstr;
using Data = platform::UserDefaults::Data;
using Dictionary = platform::UserDefaults::NumberDictionary;
using nlohmann::json;

// GoogleTest builds a new fixture object for each test, so no test sees another's files. The
// settings folder is not created here: the first save makes it, which lets a test check the mode
// it is given.
class LinuxUserDefaultsTest : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are built from it in declaration order, and a
    // derived fixture builds further paths on it. It is also destroyed last of these.
    testing::TempFolder temp;
    std::filesystem::path folder = temp.path() / "config" / "lumerest";
    std::filesystem::path file = folder / "defaults.json";

    // The files in the settings folder other than the settings file itself and its lock.
    [[nodiscard]] std::set<std::string> others() const
    {
        // Erasing a name that is not there does nothing, so this works as well after the settings
        // file has been moved away. An empty result means that neither a temporary file nor a copy
        // was left behind.
        auto names = testing::TempFolder::names(folder);
        names.erase("defaults.json");
        names.erase(lockName);
        return names;
    }

    // The store builds the lock beside the file it really writes, so a settings file reached
    // through a link has this name in the target's folder.
    static constexpr const char* lockName = ".defaults.json.lock";
};

TEST_F(LinuxUserDefaultsTest, everyTypeSurvivesARestartAndReadsOnlyAsItsOwnType)
{
    Data allBytes;
    // The counter is an int because a byte would wrap from 255 to 0 and never end the loop. All
    // 256 values are stored, so a zero byte or a high bit lost on the way to text and back would
    // show.
    for (int byte = 0; byte < 256; ++byte) {
        allBytes.push_back(static_cast<std::uint8_t>(byte));
    }
    // Chosen for the edges: a name outside ASCII, an empty name, a 0.0 that must not be taken for
    // a missing entry, and a very small value.
    const Dictionary levels{{"DEL-A0B1-1234", 0.75}, {"Ünïcödé ☀", 0.0}, {"", 1e-300}};
    {
        // The writing store lives only in this block, so what is read below comes from the file
        // and not from its memory.
        LinuxUserDefaults defaults(file);
        EXPECT_EQ(defaults.loadProblem(), std::nullopt);
        ASSERT_EQ(defaults.setData("blackoutShortcut", allBytes), std::nullopt);
        // Empty data is a value of its own: it must come back as Data{} and not as nullopt, which
        // stands for a missing key.
        ASSERT_EQ(defaults.setData("empty", {}), std::nullopt);
        // 0.1 has no exact binary form, and the check below compares doubles exactly, so the text
        // must hold enough digits to give the same double again.
        ASSERT_EQ(defaults.setNumber("Lumerest.originalBuiltInBrightness", 0.1), std::nullopt);
        ASSERT_EQ(defaults.setNumber("whole", 3.0), std::nullopt);
        ASSERT_EQ(defaults.setNumber("huge", 1.7976931348623157e308), std::nullopt);
        ASSERT_EQ(defaults.setDictionary("Lumerest.externalBrightness", levels), std::nullopt);
        ASSERT_EQ(defaults.setDictionary("none", {}), std::nullopt);
    }
    LinuxUserDefaults reloaded(file);
    EXPECT_EQ(reloaded.loadProblem(), std::nullopt);
    EXPECT_EQ(reloaded.data("blackoutShortcut"), allBytes);
    // The optional must hold an empty value here; a store that dropped empty values on saving
    // would give nullopt and fail.
    EXPECT_EQ(reloaded.data("empty"), Data{});
    EXPECT_EQ(reloaded.number("Lumerest.originalBuiltInBrightness"), 0.1);
    EXPECT_EQ(reloaded.number("whole"), 3.0);
    EXPECT_EQ(reloaded.number("huge"), 1.7976931348623157e308);
    EXPECT_EQ(reloaded.dictionary("Lumerest.externalBrightness"), levels);
    EXPECT_EQ(reloaded.dictionary("none"), Dictionary{});
    // A key of another type reads as missing, and is still there afterwards.
    EXPECT_EQ(reloaded.number("blackoutShortcut"), std::nullopt);
    // A whole number could be mistaken for another type by a loose reader; the recorded type
    // decides, not the look of the value.
    EXPECT_EQ(reloaded.dictionary("whole"), std::nullopt);
    EXPECT_EQ(reloaded.data("Lumerest.externalBrightness"), std::nullopt);
    EXPECT_EQ(reloaded.number("missing"), std::nullopt);
    EXPECT_EQ(reloaded.data("blackoutShortcut"), allBytes);
}

TEST_F(LinuxUserDefaultsTest, fileIsPrivateAndNoTemporaryStaysBehind)
{
    LinuxUserDefaults defaults(file);
    ASSERT_EQ(defaults.setNumber("a", 1), std::nullopt);
    // The second save replaces an existing file, so the modes below are checked after a
    // replacement and not just after a first creation.
    ASSERT_EQ(defaults.setNumber("a", 2), std::nullopt);
    // The word struct is needed because stat is also the name of the function called on the next
    // line.
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the bits for the file type, which st_mode holds as well, and leaves the nine
    // permission bits.
    EXPECT_EQ(info.st_mode & 0777U, 0600U);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777U, 0700U);
    ASSERT_EQ(::stat((folder / lockName).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777U, 0600U);
    EXPECT_THAT(others(), ::testing::IsEmpty());
}

// Two copies of Lumerest (or Lumerest and the user's editor) sharing one file: each write reads
// the file again and changes only its own key, and in a dictionary only its own entries.
TEST_F(LinuxUserDefaultsTest, aWriteKeepsWhatAnotherCopyOrTheUserWroteSinceTheFileWasRead)
{
    LinuxUserDefaults first(file);
    ASSERT_EQ(first.setDictionary("levels", {{"mine", 70}}), std::nullopt);
    // Made after the first copy's write, so it starts out knowing “mine” at 70. The first copy is
    // not told of anything the second one writes from here on.
    LinuxUserDefaults second(file);
    ASSERT_EQ(second.setDictionary("levels", {{"mine", 70}, {"theirs", 40}}), std::nullopt);
    ASSERT_EQ(second.setNumber("shortcut", 5), std::nullopt);
    // The user edits the file by hand meanwhile.
    json edited = json::parse(testing::TempFolder::read(file));
    // In nlohmann's lists, pairs that begin with a string become an object, so this adds {"type":
    // "number", "value": 9} under the new key.
    edited["values"]["typed"] = {{"type", "number"}, {"value", 9}};
    edited["comment"] = "mine";
    testing::TempFolder::write(file, edited.dump());

    // The first copy knows none of it, changes its own entry and then takes it out.
    ASSERT_EQ(first.setDictionary("levels", {{"mine", 65}}), std::nullopt);
    // The first copy last wrote mine 70 and now gives mine 65, so its change is that one entry;
    // “theirs” 40 is taken from the file. The brackets around Dictionary keep the macro from
    // splitting its argument at the commas inside the braces.
    EXPECT_EQ(LinuxUserDefaults(file).dictionary("levels"), (Dictionary{{"mine", 65}, {"theirs", 40}}));
    // For a dictionary, removing the key takes out this copy's own entry and leaves the others:
    // “mine” goes, “theirs” 40 stays, and so the key stays too.
    ASSERT_EQ(first.remove("levels"), std::nullopt);
    ASSERT_EQ(first.setNumber("own", 1), std::nullopt);

    const LinuxUserDefaults after(file);
    EXPECT_EQ(after.dictionary("levels"), (Dictionary{{"theirs", 40}}));
    EXPECT_EQ(after.number("shortcut"), 5.0);
    EXPECT_EQ(after.number("typed"), 9.0);
    EXPECT_EQ(after.number("own"), 1.0);
    // The empty default turns a lost member into a failed comparison instead of an exception.
    EXPECT_EQ(json::parse(testing::TempFolder::read(file)).value("comment", ""), "mine");
    // And what the first copy reads now is the file's.
    EXPECT_EQ(first.number("shortcut"), 5.0);

    // The second copy's last entry out: the key goes, and an entry it never changed that the
    // first one took out does not come back.
    ASSERT_EQ(first.setDictionary("levels", {{"theirs", 40}, {"again", 1}}), std::nullopt);
    ASSERT_EQ(second.setDictionary("levels", {{"theirs", 40}}), std::nullopt);
    // The second copy had written “mine” and “theirs” and now passes “theirs” alone, so it asks
    // only for “mine” to go. “again” is unknown to it, and its absence from the call is not taken
    // as a wish to delete it.
    EXPECT_EQ(LinuxUserDefaults(file).dictionary("levels"), (Dictionary{{"theirs", 40}, {"again", 1}}));
    ASSERT_EQ(second.remove("levels"), std::nullopt);
    EXPECT_EQ(LinuxUserDefaults(file).dictionary("levels"), (Dictionary{{"again", 1}}));
}

TEST_F(LinuxUserDefaultsTest, aFileBrokenOrRemovedWhileRunningIsCopiedOrRespectedAtTheNextWrite)
{
    LinuxUserDefaults defaults(file);
    ASSERT_EQ(defaults.setNumber("a", 1), std::nullopt);
    ASSERT_EQ(defaults.setNumber("b", 2), std::nullopt);
    testing::TempFolder::write(file, "not json");
    // This write reads the file again and finds no JSON. It moves that text aside and builds a new
    // file from the values in memory, a = 1 and b = 2, with c added.
    ASSERT_EQ(defaults.setNumber("c", 3), std::nullopt);
    const LinuxUserDefaults broken(file);
    EXPECT_EQ(broken.number("a"), 1.0) << "written from what it held";
    EXPECT_EQ(broken.number("c"), 3.0);
    ASSERT_EQ(others().size(), 1U) << "the broken text kept under a dated name";
    EXPECT_EQ(testing::TempFolder::read(folder / *others().begin()), "not json");

    std::filesystem::remove(file);
    // A missing file is treated differently from a broken one: a, b and c are still known from
    // earlier, but writing them back would undo the user's deletion.
    ASSERT_EQ(defaults.setNumber("d", 4), std::nullopt);
    const LinuxUserDefaults removed(file);
    EXPECT_EQ(removed.number("a"), std::nullopt) << "the user removed the file: only the new key";
    EXPECT_EQ(removed.number("d"), 4.0);
}

TEST_F(LinuxUserDefaultsTest, aWriteWaitsForTheLockAnotherCopyHolds)
{
    LinuxUserDefaults defaults(file);
    // This save also creates the lock file, which the open below needs because it does not pass
    // O_CREAT.
    ASSERT_EQ(defaults.setNumber("a", 1), std::nullopt);
    const int held = ::open((folder / lockName).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // flock belongs to the open file, not to the process, so a lock taken through this descriptor
    // holds up the store's own descriptor even though both are in one program.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // The text is read before the pause and written after it. A store that ignored the lock would
    // save b during the pause and then lose it, since the text written here holds only a and
    // other.
    std::thread other([&] {
        // While the lock is held the other copy writes its key, then lets go.
        json edited = json::parse(testing::TempFolder::read(file));
        edited["values"]["other"] = {{"type", "number"}, {"value", 2}};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        testing::TempFolder::write(file, edited.dump());
        ::close(held);
    });
    // Blocks until the thread closes the descriptor, which releases the lock. Had the store read
    // the file before waiting, it would write without “other”.
    ASSERT_EQ(defaults.setNumber("b", 3), std::nullopt);
    other.join();
    const LinuxUserDefaults after(file);
    EXPECT_EQ(after.number("other"), 2.0) << "read again only once the lock was let go";
    EXPECT_EQ(after.number("b"), 3.0);
}

TEST_F(LinuxUserDefaultsTest, removeTakesTheKeyAwayForGoodAndAMissingKeyIsFine)
{
    {
        LinuxUserDefaults defaults(file);
        ASSERT_EQ(defaults.setNumber("keep", 1), std::nullopt);
        ASSERT_EQ(defaults.setNumber("drop", 2), std::nullopt);
        ASSERT_EQ(defaults.remove("drop"), std::nullopt);
        // Removing a key that does not exist counts as success, so callers need not look first.
        ASSERT_EQ(defaults.remove("never there"), std::nullopt);
        EXPECT_EQ(defaults.number("drop"), std::nullopt);
    }
    LinuxUserDefaults reloaded(file);
    EXPECT_EQ(reloaded.number("drop"), std::nullopt);
    EXPECT_EQ(reloaded.number("keep"), 1.0);
}

TEST_F(LinuxUserDefaultsTest, membersAndTypesOfOtherVersionsAreWrittenBackUnchanged)
{
    // A type this store does not know. It must be neither dropped nor reported: the load has no
    // problem to tell, number() gives nullopt, and the entry is written back as it was.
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

    // Read as plain JSON because the store's own methods do not show members and types that it
    // does not know.
    const json written = json::parse(testing::TempFolder::read(file));
    EXPECT_EQ(written["futureMember"], unknownMember);
    EXPECT_EQ(written["values"]["tint"], unknownEntry);
    // nlohmann compares whole and fractional numbers by value, so this holds whether the file says
    // 6 or 6.0.
    EXPECT_EQ(written["values"]["n"], (json{{"type", "number"}, {"value", 6.0}}));

    // Setting a key of an unknown type replaces it, as any other value.
    ASSERT_EQ(defaults.setNumber("tint", 1), std::nullopt);
    EXPECT_EQ(LinuxUserDefaults(file).number("tint"), 1.0);
}

// One broken file for the suite below. The name becomes part of the test's name, so it must be
// unique within its list and use only letters, digits and underscores.
struct CorruptCase {
    const char* name;
    // A std::string and not a plain pointer, because one case contains a zero byte that would end
    // a C string early.
    std::string text;
    const char* reason;
};

// Joins the shared fixture to the parameter, so that two lists of cases, plain damage and files
// built to exhaust the reader, run through the same test.
class CorruptDefaultsTest : public LinuxUserDefaultsTest,
                            public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptDefaultsTest, isMovedAsideUnderADatedNameAndStartsEmpty)
{
    const CorruptCase& c = GetParam();
    testing::TempFolder::write(file, c.text);

    LinuxUserDefaults defaults(file);

    // The constructor alone moves the file, before any save. The broken text is therefore out of
    // the way when the first save writes to this path.
    EXPECT_FALSE(std::filesystem::exists(file));
    const auto aside = others();
    // Must be an ASSERT: the next line reads the first element, which an empty set does not have.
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
    // The name was noted before the save, so this looks at the same moved file and shows that the
    // save did not write into it.
    EXPECT_EQ(testing::TempFolder::read(folder / asideName), c.text);
}

// Wraps the given entries in the format name and version that the store accepts, so a case built
// with it fails only for what it puts into the values.
json withValues(json values)
{
    return json{{"format", "Lumerest user defaults"}, {"version", 1}, {"values", std::move(values)}};
}

// The cases go from text that is no JSON, through JSON of the wrong shape, to a wrong version or
// list of values. The truncated one keeps 40 characters; with the keys sorted that is
// {"format":"Lumerest user defaults","vers, cut inside a key. The binary one passes its length, 4,
// because its first byte is zero and would otherwise end the string at once.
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
                    "no list of values"}),
    [](const ::testing::TestParamInfo<CorruptCase>& c) { return std::string(c.param.name); });

// Writes beyond the limit fail with EFBIG even for root, which ignores folder permissions.
class FileSizeLimit {
public:
    // Saves the old limit and handler before changing either, so that the destructor can put both
    // back.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ ends the process. With the signal ignored, the write returns the
        // error EFBIG and the store can report it.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise
        // the soft one again without special rights.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // A copy would restore the limit a second time, possibly in the middle of another object's
    // scope.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        // The handler comes back after the limit, so there is no moment when the low limit is in
        // force and the signal could end the process.
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

// A file with pending levels, a good shortcut and one value that cannot be used.
struct BadValueCase {
    const char* name;
    // Entries laid over the good ones. The text in the last member is what the load problem must
    // contain to name the value and the reason.
    json values;
    const char* named;
};

class BadValueTest : public LinuxUserDefaultsTest, public ::testing::WithParamInterface<BadValueCase> {
protected:
    // Two entries that must survive whatever bad value stands beside them. The data is base64 for
    // the seven characters {"k":1}.
    static json goodValues()
    {
        return {{"Lumerest.originalBuiltInBrightness", {{"type", "number"}, {"value", 0.6}}},
                {"blackoutShortcut", {{"type", "data"}, {"value", "eyJrIjoxfQ=="}}}};
    }
};

TEST_P(BadValueTest, costsOnlyThatValueNamesItAndKeepsACopyOfTheFile)
{
    const BadValueCase& c = GetParam();
    json values = goodValues();
    // Adds the case's entries key by key and leaves the good ones in place.
    values.update(c.values);
    const std::string text = withValues(values).dump();
    testing::TempFolder::write(file, text);

    LinuxUserDefaults defaults(file);

    EXPECT_EQ(defaults.number("Lumerest.originalBuiltInBrightness"), 0.6);
    EXPECT_EQ(defaults.data("blackoutShortcut"), (Data{'{', '"', 'k', '"', ':', '1', '}'}));
    const auto external = defaults.dictionary("Lumerest.externalBrightness");
    // The key is looked for first because reading a missing key of a const json is not allowed. A
    // table given as an array has no good entries to keep, so that case skips the check.
    if (c.values.contains("Lumerest.externalBrightness") &&
        c.values["Lumerest.externalBrightness"]["value"].is_object()) {
        EXPECT_EQ(external, (Dictionary{{"DEL-good", 70}})) << "the good entries of the table stay";
    }
    ASSERT_TRUE(defaults.loadProblem().has_value());
    EXPECT_THAT(*defaults.loadProblem(), HasSubstr(c.named));

    const auto aside = others();
    ASSERT_EQ(aside.size(), 1U);
    EXPECT_THAT(*aside.begin(),
                ::testing::MatchesRegex(R"(defaults\.json\.broken-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6})"));
    // The copy is compared with the text as first written, unusable value included, so nothing the
    // user had typed is lost.
    EXPECT_EQ(testing::TempFolder::read(folder / *aside.begin()), text) << "the copy is the file as it was";
    EXPECT_THAT(*defaults.loadProblem(), HasSubstr((folder / *aside.begin()).string()));

    // The file was written again without the unusable value: the next start has nothing to say.
    LinuxUserDefaults next(file);
    // A second start must be silent and, as the count below shows, add no second copy. Otherwise
    // each start would leave another file.
    EXPECT_EQ(next.loadProblem(), std::nullopt);
    EXPECT_EQ(next.number("Lumerest.originalBuiltInBrightness"), 0.6);
    EXPECT_EQ(others().size(), 1U);
}

// Each case spoils one thing. “Zg=” lacks one padding sign, since the single byte f is “Zg==”. In
// the table cases one entry is bad and “DEL-good” must stay, while {1, 2} becomes a JSON array
// because its items are not pairs that begin with a string.
INSTANTIATE_TEST_SUITE_P(
    Values, BadValueTest,
    ::testing::Values(
        BadValueCase{"entryWithoutType", {{"n", {{"value", 1}}}}, "“n” (no type or no value)"},
        BadValueCase{"entryNotObject", {{"n", 1}}, "“n” (no type or no value)"},
        BadValueCase{"dataNotBase64",
                     {{"d", {{"type", "data"}, {"value", "no*base64"}}}},
                     "“d” (not valid base64 data)"},
        BadValueCase{
            "dataBadPadding", {{"d", {{"type", "data"}, {"value", "Zg="}}}}, "“d” (not valid base64 data)"},
        BadValueCase{
            "dataNotText", {{"d", {{"type", "data"}, {"value", 12}}}}, "“d” (not valid base64 data)"},
        BadValueCase{"numberAsText", {{"n", {{"type", "number"}, {"value", "0.5"}}}}, "“n” (not a number)"},
        BadValueCase{"numberNull", {{"n", {{"type", "number"}, {"value", nullptr}}}}, "“n” (not a number)"},
        BadValueCase{"tableEntryOfText",
                     {{"Lumerest.externalBrightness",
                       {{"type", "dictionary"}, {"value", {{"DEL-good", 70}, {"DEL-bad", "70"}}}}}},
                     "the entry “DEL-bad” of “Lumerest.externalBrightness” (not a number)"},
        BadValueCase{"tableEntryNull",
                     {{"Lumerest.externalBrightness",
                       {{"type", "dictionary"}, {"value", {{"DEL-good", 70}, {"DEL-bad", nullptr}}}}}},
                     "the entry “DEL-bad”"},
        BadValueCase{"tableAsArray",
                     {{"Lumerest.externalBrightness", {{"type", "dictionary"}, {"value", {1, 2}}}}},
                     "“Lumerest.externalBrightness” (not a dictionary)"}),
    [](const ::testing::TestParamInfo<BadValueCase>& c) { return std::string(c.param.name); });

TEST_F(LinuxUserDefaultsTest, severalUnusableValuesAreAllNamedInOneSentence)
{
    testing::TempFolder::write(file, withValues({{"a", {{"type", "number"}, {"value", "x"}}},
                                                 {"b", {{"type", "data"}, {"value", "!"}}},
                                                 {"c", {{"type", "number"}, {"value", 2}}}})
                                         .dump());
    LinuxUserDefaults defaults(file);
    ASSERT_TRUE(defaults.loadProblem().has_value());
    // Both bad values must stand in a single sentence joined by “and”, each with its own reason;
    // the good value c is not mentioned.
    EXPECT_THAT(
        *defaults.loadProblem(),
        HasSubstr(
            "the value “a” (not a number) and the value “b” (not valid base64 data) of its settings file"));
    EXPECT_EQ(defaults.number("c"), 2.0);
}

TEST_F(LinuxUserDefaultsTest, aNumberTooLargeToHoldCostsOnlyItsOwnValue)
{
    // JSON allows 1e400; a double cannot hold it, and the parser refuses the whole text for it.
    const std::string text = R"({"format": "Lumerest user defaults", "version": 1, "values": {
        "Lumerest.originalBuiltInBrightness": {"type": "number", "value": 0.6},
        "n": {"type": "number", "value": 1e400},
        "Lumerest.externalBrightness": {"type": "dictionary", "value": {"DEL-good": 70, "DEL-bad": -1E999}}}})";
    testing::TempFolder::write(file, text);
    LinuxUserDefaults defaults(file);
    EXPECT_EQ(defaults.number("Lumerest.originalBuiltInBrightness"), 0.6);
    EXPECT_EQ(defaults.number("n"), std::nullopt);
    EXPECT_EQ(defaults.dictionary("Lumerest.externalBrightness"), (Dictionary{{"DEL-good", 70}}));
    ASSERT_TRUE(defaults.loadProblem().has_value());
    // The message quotes the number as it was typed. The second one differs in its sign and
    // capital E, so both spellings have to be found in the text.
    EXPECT_THAT(*defaults.loadProblem(), HasSubstr("the number 1e400 (too large)"));
    EXPECT_THAT(*defaults.loadProblem(), HasSubstr("the number -1E999 (too large)"));
    EXPECT_THAT(*defaults.loadProblem(), HasSubstr("the entry “DEL-bad” of “Lumerest.externalBrightness”"));
    ASSERT_EQ(others().size(), 1U);
    // The copy still contains 1e400 and -1E999, although neither can be held in memory.
    EXPECT_EQ(testing::TempFolder::read(folder / *others().begin()), text);
}

TEST_F(LinuxUserDefaultsTest, aFileWithAnUnusableValueThatCannotBeCopiedIsNeverOverwritten)
{
    const std::string text =
        withValues({{"n", {{"type", "number"}, {"value", "x"}}}, {"c", {{"type", "number"}, {"value", 2}}}})
            .dump();
    testing::TempFolder::write(file, text);
    std::optional<std::string> problem;
    {
        FileSizeLimit limit(10); // the copy cannot be written
        // Made after the limit, because the constructor is what tries to write the copy. It is
        // also destroyed first, while the limit is still in force.
        LinuxUserDefaults defaults(file);
        problem = defaults.loadProblem();
        EXPECT_EQ(defaults.number("c"), 2.0);
        ASSERT_TRUE(defaults.setNumber("c", 3).has_value());
    }
    ASSERT_TRUE(problem.has_value());
    EXPECT_THAT(*problem, HasSubstr("nor keep a copy of it (File too large)"));
    // With no copy made, the file holds the only record of the unusable value, so it must be left
    // byte for byte as it was, even after a save was attempted.
    EXPECT_EQ(testing::TempFolder::read(file), text);
    EXPECT_THAT(others(), ::testing::IsEmpty());
}

TEST_F(LinuxUserDefaultsTest, aCopyAskedForIsTheFileAsItStandsBesideItUnderADatedName)
{
    const std::string text = withValues({{"c", {{"type", "number"}, {"value", 2}}}}).dump();
    testing::TempFolder::write(file, text);
    LinuxUserDefaults defaults(file);
    {
        // The limit starts after the store was built, since it is the copy on request that should
        // fail. The refusal is tested first, while the folder is empty, so a half-written copy
        // left behind would be seen.
        FileSizeLimit limit(10);
        const auto refused = defaults.keepCopy();
        ASSERT_TRUE(refused.has_value());
        // The result has three forms: nullopt when there is no file, kept false with the system's
        // reason, and kept true with the path of the copy.
        EXPECT_FALSE(refused->kept);
        EXPECT_EQ(refused->description, "No copy of the settings file could be kept (File too large).");
        EXPECT_THAT(others(), ::testing::IsEmpty());
    }
    const auto copy = defaults.keepCopy();
    ASSERT_TRUE(copy.has_value());
    EXPECT_TRUE(copy->kept);
    const auto aside = others();
    ASSERT_EQ(aside.size(), 1U);
    EXPECT_THAT(*aside.begin(),
                ::testing::MatchesRegex(R"(defaults\.json\.broken-[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6})"));
    EXPECT_EQ(testing::TempFolder::read(folder / *aside.begin()), text);
    EXPECT_EQ(copy->description,
              "The settings file as it was is copied to “" + (folder / *aside.begin()).string() + "”.");
    EXPECT_EQ(testing::TempFolder::read(file), text) << "the file itself stays as it is";

    // No file, nothing to copy.
    LinuxUserDefaults none(folder / "missing.json");
    EXPECT_FALSE(none.keepCopy().has_value());
}

// Gives brackets nested to the given depth, so nested(3) is [[[]]]. The depth must not be
// negative, as it is cast to an unsigned size.
std::string nested(int depth)
{
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

// Files that would hang, exhaust memory or overflow the stack if read carelessly.
INSTANTIATE_TEST_SUITE_P(
    Hostile, CorruptDefaultsTest,
    ::testing::Values(
        CorruptCase{"nestedTooDeeply",
                    R"({"format": "Lumerest user defaults", "version": 1, "values": {}, "x": )" +
                        nested(200000) + "}",
                    "nested more than 64 levels deep"},
        CorruptCase{"deepInsideAValue",
                    withValues({{"n", {{"type", "colour"}, {"value", json::parse(nested(70))}}}}).dump(),
                    "nested more than 64 levels deep"},
        CorruptCase{
            "oversized",
            withValues(
                {{"n", {{"type", "data"}, {"value", std::string(LinuxUserDefaults::maximumFileSize, 'A')}}}})
                .dump(),
            "larger than 1024 KiB"}),
    [](const ::testing::TestParamInfo<CorruptCase>& c) { return std::string(c.param.name); });

// Something other than a file in the settings file's place.
struct NotAFileCase {
    const char* name;
    // Puts the object at the path it is given. The folder must exist by then; the test creates it
    // first.
    std::function<void(const std::filesystem::path&)> make;
    const char* what;
};

class NotAFileTest : public LinuxUserDefaultsTest, public ::testing::WithParamInterface<NotAFileCase> {};

TEST_P(NotAFileTest, isNotReadNorMovedNorSavedOverAndSaysWhatItIs)
{
    const NotAFileCase& c = GetParam();
    std::filesystem::create_directories(folder);
    c.make(file);
    struct stat before {};
    // lstat looks at the entry itself. For the link to a device, stat would follow the link and
    // describe the device, and a replaced link could go unnoticed.
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);

    LinuxUserDefaults defaults(file); // a blocking open or read would hang here

    ASSERT_TRUE(defaults.loadProblem().has_value());
    EXPECT_THAT(*defaults.loadProblem(), HasSubstr(std::string("because it is ") + c.what));
    EXPECT_THAT(*defaults.loadProblem(), HasSubstr(file.string()));
    const auto error = defaults.setNumber("n", 1);
    ASSERT_TRUE(error.has_value());
    // A save is refused with the same words as the load, so the user reads one explanation in both
    // places.
    EXPECT_EQ(error->description, *defaults.loadProblem());
    struct stat after {};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0) << "still in its place";
    // The same inode number shows that the entry was not swapped for a new one under the same
    // name.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_THAT(others(), ::testing::IsEmpty());
}

// ASSERT macros need a function that returns void, and a failure leaves only the lambda. If
// nothing was created, the lstat check in the test then stops it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NotAFileTest,
    ::testing::Values(
        NotAFileCase{"namedPipe",
                     [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                     "a named pipe"},
        NotAFileCase{"socket",
                     [](const std::filesystem::path& p) {
                         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                         sockaddr_un address{};
                         address.sun_family = AF_UNIX;
                         const std::string name = p.string();
                         // A socket address holds its path in a small fixed array. The strict
                         // comparison leaves room for the closing zero, which is already there
                         // because the address starts out zeroed.
                         ASSERT_LT(name.size(), sizeof(address.sun_path));
                         std::copy(name.begin(), name.end(), address.sun_path);
                         // Binding is what creates the entry in the folder. It stays there after
                         // the descriptor is closed, so the store finds a socket that nobody
                         // listens on.
                         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
                         ::close(fd);
                     },
                     "a socket"},
        NotAFileCase{"linkToAnEndlessDevice",
                     [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
                     "a device"},
        NotAFileCase{"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
                     "a folder"}),
    [](const ::testing::TestParamInfo<NotAFileCase>& c) { return std::string(c.param.name); });

TEST_F(LinuxUserDefaultsTest, unknownNestedValuesAreKeptCompactlySoSavingNeverGrowsTheFile)
{
    // The value sits inside the document, the values and its own entry, so 60 arrays make 63
    // levels, just within the 64 that are allowed. The refused case with 70 arrays reaches 73.
    const json deep = json::parse(nested(60));
    // Written with an indent of 4 on purpose, so the first save has to turn the deep value into
    // its compact form.
    testing::TempFolder::write(file, withValues({{"tint", {{"type", "colour"}, {"value", deep}}},
                                                 {"n", {{"type", "number"}, {"value", 1}}}})
                                         .dump(4));
    LinuxUserDefaults defaults(file);
    ASSERT_EQ(defaults.loadProblem(), std::nullopt);
    ASSERT_EQ(defaults.setNumber("n", 2), std::nullopt);
    const std::string once = testing::TempFolder::read(file);
    ASSERT_EQ(defaults.setNumber("n", 1), std::nullopt);
    // The number goes from 2 to 1 and back to 2, so the text must equal the one saved before. Any
    // indentation or space added by a save would show as a difference.
    ASSERT_EQ(defaults.setNumber("n", 2), std::nullopt);
    EXPECT_EQ(testing::TempFolder::read(file), once);
    EXPECT_THAT(once, HasSubstr("\"tint\": {\"type\":\"colour\",\"value\":" + nested(60) + "}"));
    EXPECT_EQ(json::parse(once)["values"]["tint"]["value"], deep);
}

TEST_F(LinuxUserDefaultsTest, aValueTooLargeToBeReadBackIsNotSaved)
{
    LinuxUserDefaults defaults(file);
    ASSERT_EQ(defaults.setNumber("n", 1), std::nullopt);
    // Round brackets give that many bytes of value 1; braces would give a list of two. Base64
    // turns 3 bytes into 4 characters, so 1048576 bytes need 1398104 characters, well over the
    // limit.
    const auto error = defaults.setData("big", Data(LinuxUserDefaults::maximumFileSize, 1));
    ASSERT_TRUE(error.has_value());
    EXPECT_THAT(error->description, HasSubstr("larger than the 1024 KiB Lumerest reads back"));
    EXPECT_EQ(LinuxUserDefaults(file).number("n"), 1.0);
    // A refused value must not stay in memory either, or the store would show something that is
    // gone after a restart.
    EXPECT_EQ(defaults.data("big"), std::nullopt);
}

// The settings file as a link into a dotfiles folder, as people keep their configuration.
class LinkedDefaultsTest : public LinuxUserDefaultsTest {
protected:
    // Both folders are made here because the tests create links and files in them before any store
    // has saved. The paths declared below are already set when this body runs.
    LinkedDefaultsTest()
    {
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(dotfiles);
    }
    // is_symlink does not follow the link, so this also holds while the link leads to a missing
    // file.
    [[nodiscard]] bool stillALink() const { return std::filesystem::is_symlink(file); }

    std::filesystem::path dotfiles = temp.path() / "dotfiles" / "lumerest";
    std::filesystem::path target = dotfiles / "defaults.json";
};

TEST_F(LinkedDefaultsTest, savingReplacesTheFileTheLinkLeadsToAndKeepsTheLink)
{
    // A relative link counts from the folder that holds it: from config/lumerest two steps up is
    // the temporary folder, then down into dotfiles/lumerest. A store that resolved it from the
    // current folder would miss the target.
    std::filesystem::create_symlink("../../dotfiles/lumerest/defaults.json", file);
    testing::TempFolder::write(target, withValues({{"n", {{"type", "number"}, {"value", 1}}}}).dump());
    LinuxUserDefaults defaults(file);
    ASSERT_EQ(defaults.number("n"), 1.0);
    ASSERT_EQ(defaults.setNumber("n", 2), std::nullopt);

    EXPECT_TRUE(stillALink());
    // Opened by the target's own path, so the new value must be in the real file and not in one
    // that took the link's place.
    EXPECT_EQ(LinuxUserDefaults(target).number("n"), 2.0);
    EXPECT_THAT(others(), ::testing::IsEmpty());
    EXPECT_EQ(testing::TempFolder::names(dotfiles), (std::set<std::string>{"defaults.json", lockName}))
        << "the temporary file was made beside the target and is gone; the lock is the target's";
}

TEST_F(LinkedDefaultsTest, aChainOfLinksAndALinkWhoseFileIsMissingBothStayLinks)
{
    const std::filesystem::path middle = temp.path() / "middle.json";
    // A link may be made before its target exists. The chain runs from the settings file to the
    // middle link to the target, which is missing until the save below creates it.
    std::filesystem::create_symlink(middle, file);
    std::filesystem::create_symlink(target, middle);
    LinuxUserDefaults defaults(file);
    // A link that leads to no file counts as a first start, not as a fault.
    EXPECT_EQ(defaults.loadProblem(), std::nullopt);
    ASSERT_EQ(defaults.setNumber("n", 3), std::nullopt);
    EXPECT_TRUE(stillALink());
    EXPECT_TRUE(std::filesystem::is_symlink(middle));
    EXPECT_EQ(LinuxUserDefaults(target).number("n"), 3.0);
}

TEST_F(LinkedDefaultsTest, anUnusableFileBehindALinkIsMovedAsideBesideItAndTheLinkFilledAgain)
{
    std::filesystem::create_symlink(target, file);
    testing::TempFolder::write(target, "not json");
    LinuxUserDefaults defaults(file);
    ASSERT_TRUE(defaults.loadProblem().has_value());
    // The message must name the folder of the target, because the broken file is moved aside there
    // and not beside the link.
    EXPECT_THAT(*defaults.loadProblem(), HasSubstr(dotfiles.string()));
    // The link now leads nowhere, as its target was moved, yet it must stay so that the next save
    // can fill it again.
    EXPECT_TRUE(stillALink());
    ASSERT_EQ(defaults.setNumber("n", 4), std::nullopt);
    EXPECT_TRUE(stillALink());
    EXPECT_EQ(LinuxUserDefaults(target).number("n"), 4.0);
    EXPECT_EQ(testing::TempFolder::names(dotfiles).size(), 3U) << "the target, its lock and the broken copy";
}

TEST_F(LinkedDefaultsTest, linksThatGoRoundInCirclesAreAFileThatCannotBeRead)
{
    // Each link leads to the other, so following them never ends. The system gives up with an
    // error, and its text is what the load problem has to contain.
    std::filesystem::create_symlink(file, target);
    std::filesystem::create_symlink(target, file);
    LinuxUserDefaults defaults(file);
    ASSERT_TRUE(defaults.loadProblem().has_value());
    EXPECT_THAT(*defaults.loadProblem(), HasSubstr("Too many levels of symbolic links"));
}

TEST_F(LinuxUserDefaultsTest, aSecondBrokenFileNeverReplacesTheFirstOneMovedAside)
{
    testing::TempFolder::write(file, "first {");
    {
        // Building the store is enough to move the broken file aside; nothing needs to be saved.
        LinuxUserDefaults defaults(file);
    }
    testing::TempFolder::write(file, "second {");
    LinuxUserDefaults defaults(file);

    // The texts are compared and not the names, which depend on the clock. The two stores run one
    // right after the other and may want the same dated name, so a plain rename could lose the
    // first text.
    std::set<std::string> contents;
    for (const auto& name : others()) {
        contents.insert(testing::TempFolder::read(folder / name));
    }
    EXPECT_EQ(contents, (std::set<std::string>{"first {", "second {"}));
}

TEST_F(LinuxUserDefaultsTest, aFailedSaveKeepsTheOldFileAndValueAndSaysWhatTheSystemSaid)
{
    LinuxUserDefaults defaults(file);
    ASSERT_EQ(defaults.setNumber("n", 1), std::nullopt);
    const std::string before = testing::TempFolder::read(file);

    std::optional<platform::UserDefaultsError> error;
    {
        // Leaves 100 bytes more than the old file needs. The 4096 bytes become 5464 characters of
        // base64, so the write can begin but not finish, and the check for other files shows that
        // the partial one is removed.
        FileSizeLimit limit(before.size() + 100);
        error = defaults.setData("big", Data(4096, 7));
    }

    ASSERT_TRUE(error.has_value());
    EXPECT_THAT(error->description, HasSubstr("File too large"));
    EXPECT_THAT(error->description, HasSubstr(file.string()));
    EXPECT_EQ(testing::TempFolder::read(file), before);
    EXPECT_THAT(others(), ::testing::IsEmpty());
    // The value is taken into memory only if the save worked, so after a failure the store still
    // agrees with the file.
    EXPECT_EQ(defaults.data("big"), std::nullopt);
    EXPECT_EQ(defaults.number("n"), 1.0);
}

TEST_F(LinuxUserDefaultsTest, aFolderThatCannotBeMadeFailsTheSaveWithTheSystemsText)
{
    // A plain file takes the place of the parent folder, so the settings folder cannot be created.
    // This fails for root as well, which a folder without write permission would not.
    testing::TempFolder::write(temp.path() / "config", "a file where the folder should be");
    LinuxUserDefaults defaults(file);
    const auto error = defaults.setNumber("n", 1);
    ASSERT_TRUE(error.has_value());
    EXPECT_THAT(error->description, HasSubstr("Not a directory"));
    EXPECT_EQ(defaults.number("n"), std::nullopt);
}

struct RefusedCase {
    const char* name;
    // Makes one write that must be refused, on a store that already holds n = 1, and hands back
    // its error.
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
    // nlohmann writes a number that is not finite as null, which a later load would report as “not
    // a number”. Refusing it before the write keeps the file loadable.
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
                                      // One bad entry refuses the whole dictionary: the file must
                                      // be unchanged, so “ok” is not saved either.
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
                                      // The byte C3 begins a character of two bytes and the second
                                      // is missing. Names inside a dictionary have to be checked
                                      // as well as keys.
                                      return d.setDictionary("levels", {{"\xc3", 0.5}});
                                  },
                                  "not valid UTF-8"}),
    [](const ::testing::TestParamInfo<RefusedCase>& c) { return std::string(c.param.name); });

TEST(Base64Test, encodesAndDecodesTheStandardVectors)
{
    // The lengths leave 0, 1 and 2 bytes over after groups of three, which need none, two and one
    // padding signs. The last vector sets high bits and yields “/”, a sign outside letters and
    // digits.
    const std::vector<std::pair<std::string, std::string>> vectors{{"", ""},
                                                                   {"f", "Zg=="},
                                                                   {"fo", "Zm8="},
                                                                   {"foo", "Zm9v"},
                                                                   {"foob", "Zm9vYg=="},
                                                                   {"fooba", "Zm9vYmE="},
                                                                   {"foobar", "Zm9vYmFy"},
                                                                   {"\xff\xfe\xfd", "//79"}};
    for (const auto& [plain, encoded] : vectors) {
        // Copying through the iterators turns each char into an unsigned byte, so \xff becomes 255
        // even where char is signed.
        const Data bytes(plain.begin(), plain.end());
        EXPECT_EQ(LinuxUserDefaults::encodeBase64(bytes), encoded);
        EXPECT_EQ(LinuxUserDefaults::decodeBase64(encoded), bytes) << encoded;
    }
}

TEST(Base64Test, refusesEverythingButOneCanonicalForm)
{
    // “Zh==” would give the same byte as “Zg==” if its four unused bits were ignored: g is 100000
    // and h is 100001. “Zm9=” likewise has an unused bit set, where “Zm8=” is right. The rest have
    // wrong padding, a space or line end, or “-” from the URL alphabet.
    for (const std::string text :
         {"Zg=", "Zg", "Z===", "====", "Zg=A", "Zh==", "Zm9=", "Zm9v\n", " Zm9v", "Zm-v", "Zm9v===="}) {
        EXPECT_EQ(LinuxUserDefaults::decodeBase64(text), std::nullopt) << text;
    }
}

class ScopedVariable {
public:
    // A null value means that the variable is to be absent while the object lives, which is not
    // the same as set to an empty string.
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            // Copied into a string at once, because the text getenv points to may change when the
            // variable is set below.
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
        // An empty optional means there was no variable before, so it is taken away again and not
        // left behind as an empty one.
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object. The string literals used here
    // do.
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
    // Only an absolute path in the variable is followed. Unset, empty and relative values all lead
    // to the .config folder under HOME.
    for (const Case& c : {Case{"/xdg/conf", "/xdg/conf/lumerest/defaults.json"},
                          Case{nullptr, "/home/ada/.config/lumerest/defaults.json"},
                          Case{"", "/home/ada/.config/lumerest/defaults.json"},
                          Case{"relative/conf", "/home/ada/.config/lumerest/defaults.json"}}) {
        // Made anew in each round, so a case starts from the surrounding environment and not from
        // the previous case's value.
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
    // The current folder belongs to the whole process, so it is noted first and set back at the
    // end, before the fixture removes the temporary folder.
    std::filesystem::current_path(temp.path());
    {
        LinuxUserDefaults defaults("plain.json");
        // An EXPECT and not an ASSERT: leaving the test here would skip the line that goes back to
        // the previous folder.
        EXPECT_EQ(defaults.setNumber("n", 1), std::nullopt);
    }
    EXPECT_EQ(LinuxUserDefaults("plain.json").number("n"), 1.0);
    std::filesystem::current_path(previous);
}

} // namespace
} // namespace lumerest::freedesktop
