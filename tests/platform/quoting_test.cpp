/*
 * Checks that QuotedName returns a name unchanged if the current locale can show all of it, and
 * otherwise in shell quoting with escapes. The answer depends on LC_CTYPE, so each row sets its
 * locale before the call.
 */
#include "platform/quoting.h"

#include <clocale>
#include <string>

#include <gtest/gtest.h>

namespace tarnwell::platform {
namespace {

struct QuotingCase {
  const char* label;
  const char* locale;
  std::string name;
  std::string shown;
};

class Quoting : public testing::TestWithParam<QuotingCase> {
 protected:
  // The locale belongs to the process, so it is reset even after a failed check.
  void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

TEST_P(Quoting, QuotesOnlyWhatCannotBeShown) {
  const QuotingCase& row = GetParam();
  ASSERT_NE(std::setlocale(LC_CTYPE, row.locale), nullptr) << row.locale;
  EXPECT_EQ(QuotedName(row.name), row.shown);
}

// Printable runs go in '...', other bytes in $'...'. In InvalidUtf8 the letter e is written \x65,
// since a plain e would join the escape before it.
INSTANTIATE_TEST_SUITE_P(
    Names, Quoting,
    testing::Values(QuotingCase{"Plain", "C", "take 1 (it's loud).wav", "take 1 (it's loud).wav"},
                    QuotingCase{"Japanese", "C.UTF-8", "テイク.wav", "テイク.wav"},
                    QuotingCase{"Escape", "C.UTF-8", "a\033[2Jb", "'a'$'\\033''[2Jb'"},
                    QuotingCase{"NewlineAndReturn", "C.UTF-8", "x\n\ry", "'x'$'\\n\\r''y'"},
                    QuotingCase{"LeadingControl", "C.UTF-8", "\ttab", "$'\\t''tab'"},
                    QuotingCase{"QuoteBesideAControl", "C.UTF-8", "it's\a", "'it'\\''s'$'\\a'"},
                    QuotingCase{"InvalidUtf8", "C.UTF-8", "\x83\x65.wav", "$'\\203''e.wav'"},
                    QuotingCase{"NotAsciiInTheCLocale", "C", "\xc3\xa9", "$'\\303\\251'"},
                    QuotingCase{"Delete", "C.UTF-8", "a\x7f", "'a'$'\\177'"}),
    [](const testing::TestParamInfo<QuotingCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tarnwell::platform
