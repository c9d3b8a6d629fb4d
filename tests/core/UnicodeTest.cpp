#include "LumerestCore/Unicode.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <string>

namespace lumerest::unicode {
namespace {

// Canonical equivalence ignores how an accent is encoded but keeps compatibility forms apart, so
// the fi ligature does not equal the letters "fi".
TEST(Unicode, CanonicalEquivalence)
{
    EXPECT_TRUE(canonicallyEqual("\xC3\xA9", "e\xCC\x81"));         // é composed vs decomposed
    EXPECT_TRUE(canonicallyEqual("\xE2\x84\xAB", "\xC3\x85"));      // ANGSTROM SIGN vs Å
    EXPECT_FALSE(canonicallyEqual("\xEF\xAC\x81", "fi"));           // the ligature is only compatible
    EXPECT_FALSE(canonicallyEqual("e", "\xC3\xA9"));
    EXPECT_TRUE(canonicallyEqual("", ""));
}

// One cluster may span many code points: the family is three emoji held together by joiners.
// Regional indicators pair up, so four of them make two flags.
TEST(Unicode, GraphemeClusters)
{
    EXPECT_EQ(graphemeCount(""), 0U);
    EXPECT_EQ(graphemeCount("B"), 1U);
    EXPECT_EQ(graphemeCount("e\xCC\x81"), 1U);
    EXPECT_EQ(graphemeCount("👍🏽"), 1U);                            // emoji with skin tone
    EXPECT_EQ(graphemeCount("👨‍👩‍👧"), 1U);                            // ZWJ family
    EXPECT_EQ(graphemeCount("🇩🇪🇫🇷"), 2U);                          // two flags
    EXPECT_EQ(graphemeCount("\r\n"), 1U);
    EXPECT_EQ(graphemeCount("F12"), 3U);
    EXPECT_EQ(graphemeCount("\xFF"), 1U) << "ill-formed bytes count as a replacement character";
}

// Case is ignored but accents are not, and either spelling of é matches the other. An empty needle
// counts as not found, unlike std::string::find, which finds it at once.
TEST(Unicode, CaseInsensitiveContains)
{
    EXPECT_TRUE(localizedCaseInsensitiveContains("DELL U2720Q", "dell"));
    EXPECT_TRUE(localizedCaseInsensitiveContains("Dell S2721DGF", "DELL"));
    EXPECT_TRUE(localizedCaseInsensitiveContains("My dElL monitor", "dell"));
    EXPECT_TRUE(localizedCaseInsensitiveContains("Caf\xC3\xA9", "CAFE\xCC\x81"));
    EXPECT_FALSE(localizedCaseInsensitiveContains("Cafe", "caf\xC3\xA9")) << "accents matter";
    EXPECT_FALSE(localizedCaseInsensitiveContains("LG UltraFine", "dell"));
    EXPECT_FALSE(localizedCaseInsensitiveContains("Del", "dell"));
    EXPECT_FALSE(localizedCaseInsensitiveContains("Dell", ""));
    EXPECT_FALSE(localizedCaseInsensitiveContains("", "dell"));
}

// Full case folding can lengthen text, so ß matches "SS". Width variants and a soft hyphen inside
// the word still prevent a match.
TEST(Unicode, CaseFoldedContainsFoldsCaseAndNothingElse)
{
    struct Case {
        const char* haystack;
        const char* needle;
        bool contained;
    };
    const Case cases[] = {
        {"DELL U2720Q", "dell", true},
        {"My dElL monitor", "DELL", true},
        {"Stra\xC3\x9F" "e", "STRASSE", true},                    // ß folds to ss
        {"\xEF\xBC\xA4\xEF\xBC\xA5\xEF\xBC\xAC\xEF\xBC\xAC", "dell", false}, // full-width ＤＥＬＬ
        {"DE\xC2\xADLL", "dell", false},                         // soft hyphen inside
        {"Caf\xC3\xA9", "cafe", false},                            // accents count
        {"Del", "dell", false},
        {"Dell", "", false},
        {"", "dell", false},
    };
    for (const Case& test : cases) {
        // Each case passes the haystack first; swapping the arguments would ask whether the short
        // needle contains the long text.
        EXPECT_EQ(caseFoldedContains(test.haystack, test.needle), test.contained)
            << test.haystack << " / " << test.needle;
    }
    // The collator-based search is wider: it finds the full-width letters too.
    EXPECT_TRUE(localizedCaseInsensitiveContains("\xEF\xBC\xA4\xEF\xBC\xA5\xEF\xBC\xAC\xEF\xBC\xAC", "dell"));
}

// The same labels whatever the user's locale, Turkish and Lithuanian (whose own rules differ
// for i and for combining dots) among them.
TEST(Unicode, FullUppercaseMappingIndependentOfTheLocale)
{
    struct Case {
        const char* text;
        const char* upper;
    };
    const Case cases[] = {
        {"b", "B"},
        {"i", "I"},                                   // not İ, as Turkish rules would have it
        {"\xC4\xB1", "I"},                            // dotless ı
        {"stra\xC3\x9F" "e", "STRASSE"},               // ß expands to SS
        {"\xC3\xA9", "\xC3\x89"},                     // é → É
        {"i\xCC\x87", "I\xCC\x87"},                   // i + combining dot above keeps its dot
        {"\xEF\xAC\x81", "FI"},                       // the ligature ﬁ
        {"1/", "1/"},
    };
    const icu::Locale before = icu::Locale::getDefault();
    for (const char* locale : {"en_US", "tr_TR", "az_AZ", "lt_LT"}) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(locale), status);
        ASSERT_TRUE(U_SUCCESS(status));
        for (const Case& c : cases) {
            EXPECT_EQ(uppercased(c.text), c.upper) << c.text << " in " << locale;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(before, status);
}

// Covers the categories Cc, such as tab, escape and delete, and Cf, such as the joiner. An
// ordinary space belongs to neither and must give false.
TEST(Unicode, ControlAndFormatCharacters)
{
    EXPECT_TRUE(isControlOrFormat(U'\t'));
    EXPECT_TRUE(isControlOrFormat(U'\x7F'));
    EXPECT_TRUE(isControlOrFormat(U'\x1B'));
    EXPECT_TRUE(isControlOrFormat(U'\u200D'));                       // zero width joiner, Cf
    EXPECT_TRUE(isControlOrFormat(U'\uF700') == false);               // private use is neither
    EXPECT_FALSE(isControlOrFormat(U'a'));
    EXPECT_FALSE(isControlOrFormat(U' '));
    EXPECT_FALSE(isControlOrFormat(U'\u00E9'));
}

} // namespace
} // namespace lumerest::unicode
