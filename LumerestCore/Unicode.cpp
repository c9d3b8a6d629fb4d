/*
 * Each text helper decodes UTF-8 into ICU's UTF-16 strings and lets ICU do the comparing, counting
 * or mapping, so no state is kept between calls. Calls that can fail share one ICU status code,
 * and a failure comes back as false or 0 rather than as an error. The two substring searches
 * differ in kind: one collates by locale rules, the other compares folded code units.
 */
#include "LumerestCore/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/stsearch.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstring>
#include <memory>

namespace lumerest::unicode {

namespace {

icu::UnicodeString fromUtf8(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// The user's locale for comparisons. The C/POSIX locale's collation orders all capitals before
// all small letters, which would make case differences primary; use its language instead.
icu::Locale comparisonLocale()
{
    // ICU reports the C locale as en_US with variant POSIX; rebuilding it from language and
    // country drops the variant and gives plain en_US.
    const icu::Locale& locale = icu::Locale::getDefault();
    if (std::strcmp(locale.getVariant(), "POSIX") == 0) {
        return {locale.getLanguage(), locale.getCountry()};
    }
    return locale;
}

} // namespace

bool canonicallyEqual(std::string_view a, std::string_view b)
{
    // Identical bytes need no normalizing, so this answer doesn't depend on ICU's data being
    // available.
    if (a == b) {
        return true;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) {
        return false;
    }
    const icu::UnicodeString left = nfd->normalize(fromUtf8(a), status);
    const icu::UnicodeString right = nfd->normalize(fromUtf8(b), status);
    return U_SUCCESS(status) && left == right;
}

std::size_t graphemeCount(std::string_view text)
{
    if (text.empty()) {
        return 0;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        return 0;
    }
    // The iterator reads this string in place, so it must stay alive and unchanged while counting.
    const icu::UnicodeString string = fromUtf8(text);
    breaks->setText(string);
    std::size_t count = 0;
    // The boundary at 0 isn't counted, only each cluster's end: e, U+0301, b has boundaries 0, 2
    // and 3, giving 2.
    breaks->first();
    while (breaks->next() != icu::BreakIterator::DONE) {
        ++count;
    }
    return count;
}

bool localizedCaseInsensitiveContains(std::string_view haystack, std::string_view needle)
{
    if (needle.empty() || haystack.empty()) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(comparisonLocale(), status));
    if (U_FAILURE(status)) {
        return false;
    }
    // Secondary strength: case differences are ignored, accents are not.
    collator->setStrength(icu::Collator::SECONDARY);
    // StringSearch accepts only a rule-based collator. It borrows this pointer, while the
    // unique_ptr above keeps ownership and outlives the search.
    auto* ruleBased = dynamic_cast<icu::RuleBasedCollator*>(collator.get());
    if (ruleBased == nullptr) {
        return false;
    }
    // Both sides composed, so that decomposed and precomposed accents match each other.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return false;
    }
    const icu::UnicodeString pattern = nfc->normalize(fromUtf8(needle), status);
    const icu::UnicodeString text = nfc->normalize(fromUtf8(haystack), status);
    icu::StringSearch search(pattern, text, ruleBased, nullptr, status);
    if (U_FAILURE(status)) {
        return false;
    }
    const int32_t found = search.first(status);
    return U_SUCCESS(status) && found != USEARCH_DONE;
}

bool caseFoldedContains(std::string_view haystack, std::string_view needle)
{
    if (needle.empty() || haystack.empty()) {
        return false;
    }
    const std::string_view language = icu::Locale::getDefault().getLanguage();
    // Under the Turkic option "I" folds to "ı" and "İ" to "i", so "DISPLAY" doesn't contain
    // "display" there.
    const uint32_t options =
        language == "tr" || language == "az" ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
    icu::UnicodeString text = fromUtf8(haystack);
    icu::UnicodeString pattern = fromUtf8(needle);
    text.foldCase(options);
    pattern.foldCase(options);
    return text.indexOf(pattern) >= 0;
}

// Unlike caseFoldedContains, this ignores the user's locale. Nothing is normalized, so precomposed
// and decomposed accents differ.
bool caseFoldedEqual(std::string_view a, std::string_view b)
{
    return fromUtf8(a).caseCompare(fromUtf8(b), U_FOLD_CASE_DEFAULT) == 0;
}

std::string uppercased(std::string_view text)
{
    icu::UnicodeString string = fromUtf8(text);
    // The root locale's rules, whatever the user's: a Turkish locale would make "i" "İ".
    string.toUpper(icu::Locale::getRoot());
    std::string result;
    string.toUTF8String(result);
    return result;
}

std::string wellFormedUtf8(std::string_view text)
{
    std::string result;
    // Decoding already substitutes the replacement characters; encoding back appends to the empty
    // result.
    fromUtf8(text).toUTF8String(result);
    return result;
}

bool isControlOrFormat(char32_t codePoint)
{
    // Unassigned and out-of-range values get another category, hence false; a newline (Cc) and a
    // soft hyphen (Cf) give true.
    const auto type = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(codePoint)));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

} // namespace lumerest::unicode
