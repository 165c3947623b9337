// The escaping of values in the console lines.

#include "output/output_line.h"

#include <gtest/gtest.h>

namespace {

TEST(OutputLine, EscapesWhatATerminalActsOnAndTheBackslash) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain/path.txt", "plain/path.txt"},
      {"中文 名字", "中文 名字"},
      {"a\nb", "a\\x0ab"},
      {"a\\x0ab", "a\\x5cx0ab"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[2J\x7f\x1f", "\\x1b[2J\\x7f\\x1f"},
      // Not UTF-8: a byte no UTF-8 has, a stray continuation, a sequence cut short, an
      // overlong form, a surrogate, above U+10FFFF; each byte alone, what follows is read afresh.
      {"\xff\xfe \x80 \xe2\x80!", "\\xff\\xfe \\x80 \\xe2\\x80!"},
      {"\xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf \xe0\xa0\x80",
       "\\xc0\\xaf \\xe0\\x80\\xaf \\xf0\\x80\\x80\\xaf \xe0\xa0\x80"},
      {"\xed\xa0\x80 \xed\xbf\xbf \xed\x9f\xbf", "\\xed\\xa0\\x80 \\xed\\xbf\\xbf \xed\x9f\xbf"},
      {"\xf4\x90\x80\x80 \xf5\x80\x80\x80 \xf4\x8f\xbf\xbf",
       "\\xf4\\x90\\x80\\x80 \\xf5\\x80\\x80\\x80 \xf4\x8f\xbf\xbf"},
      // What reorders, joins or hides text; its neighbours, emoji and Chinese stay.
      {"a\u202eb\u202a\u2069\u061c", "a\\xe2\\x80\\xaeb\\xe2\\x80\\xaa\\xe2\\x81\\xa9\\xd8\\x9c"},
      {"\u200b\u200f\u2060\u206f\ufeff",
       "\\xe2\\x80\\x8b\\xe2\\x80\\x8f\\xe2\\x81\\xa0\\xe2\\x81\\xaf\\xef\\xbb\\xbf"},
      {"\u2028\u00ad\u180e\U000e0000\U000e007f",
       "\\xe2\\x80\\xa8\\xc2\\xad\\xe1\\xa0\\x8e\\xf3\\xa0\\x80\\x80\\xf3\\xa0\\x81\\xbf"},
      {"\u200a\u2010\u2027\u202f\u205f\u2070\ufefe\U000e0080\u00ae\U0001f600",
       "\u200a\u2010\u2027\u202f\u205f\u2070\ufefe\U000e0080\u00ae\U0001f600"},
      // C1 controls in UTF-8; the bytes of other characters stay as they are.
      {"\xc2\x9b"
       "31m \xc2\x80\xc2\x9f",
       "\\xc2\\x9b31m \\xc2\\x80\\xc2\\x9f"},
      {"\xc2\xa0 \x9b \xc3\x85 \xc2", "\xc2\xa0 \\x9b \xc3\x85 \\xc2"},
      {"\xc2\xc2\x85", "\\xc2\\xc2\\x85"},
  };
  for (const auto &[value, shown] : cases) {
    // Followed by a continuation byte, which escaping must not read.
    const std::string followed = value + "\x80";
    EXPECT_EQ(escapeValue(std::string_view(followed).substr(0, value.size())), shown) << shown;
  }
}

}  // namespace
