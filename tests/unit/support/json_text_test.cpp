// JSON strings written piece by piece: the same bytes as the general writer, wherever in the text
// an escape, a multi-byte sequence or an ill-formed byte falls.
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/crypto.h"
#include "support/json.h"

namespace tallowby::support {
namespace {

std::string written(const std::string& text) {
  std::string out = "[";  // text already in the buffer stays as it is
  append_json_string(out, text);
  return out;
}

std::string expected(const std::string& text) { return "[" + dump_compact(Json(text)); }

TEST(AppendJsonString, MatchesTheGeneralWriterAtEveryPosition) {
  // Each piece put at every offset of a plain text longer than two eight-byte words, so that it
  // lands at the start, inside and across the end of a word, and at the very end.
  const std::string pieces[] = {
      "\"",           "\\",           std::string(1, '\0'), "\x01",       "\x1f",         "\n",
      "\t",           "\x7f",         "\xc3\xa9",           "\xe6\x9d\xb1", "\xf0\x9f\x98\x80",
      "\xff",         "\xc3",         "\xe2\x82",           "\xed\xa0\x80", "\xc0\xaf",     "\xf4\x90\x80\x80",
  };
  const std::string plain = "abcdefghijklmnopqrstu";
  for (const std::string& piece : pieces) {
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      const std::string text = plain.substr(0, at) + piece + plain.substr(at);
      EXPECT_EQ(written(text), expected(text)) << "piece of " << piece.size() << " bytes at " << at;
    }
  }
}

TEST(AppendJsonString, PlainEmptyAndLongTexts) {
  const std::string cases[] = {
      "",
      "x",
      "exactly8",
      std::string(4096, 'a'),
      std::string(4096, 'a') + "\xe2\x82",            // cut sequence at the very end
      std::string(1000, '\n') + std::string(1000, 'b'),  // every byte an escape, then none
      "caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac and a long plain tail after them",
  };
  for (const std::string& text : cases) EXPECT_EQ(written(text), expected(text)) << text.size() << " bytes";
}

// Secrets go into a wiping buffer by the same writer: the same bytes, ill-formed text included.
TEST(AppendJsonString, IntoAWipingBufferWritesTheSameBytes) {
  const std::string cases[] = {
      "",
      "Zm9vYmFyLWJhc2U2NHVybA",
      "quote \" backslash \\ newline \n nul " + std::string(1, '\0') + " \x1f end",
      "caf\xc3\xa9 \xf0\x9f\x98\x80",
      "cut \xe2\x82 and \xff stray",
  };
  for (const std::string& text : cases) {
    SecureBuffer out("[");
    append_json_string(out, text);
    EXPECT_EQ(std::string(out.view()), expected(text)) << text.size() << " bytes";
  }
}

}  // namespace
}  // namespace tallowby::support
