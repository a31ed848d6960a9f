#include "encoding/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace encoding {
namespace {

std::string toUtf8(const std::string& cp866) {
  std::string out;
  appendCp866AsUtf8(cp866.data(), cp866.size(), out);
  return out;
}

std::string toCp866(const std::string& utf8) {
  Utf8ToCp866 decoder;
  std::string out;
  decoder.convert(utf8.data(), utf8.size(), out, true);
  return out;
}

TEST(Charset, LocaleNamesOfUtf8) {
  for (const char* name :
       {"en_US.UTF-8", "C.UTF-8", "C.utf8", "ru_RU.utf-8", "sr_RS.UTF-8@latin", "de_DE.Utf8@euro"})
    EXPECT_TRUE(localeNameIsUtf8(name)) << name;
  for (const char* name : {"", "C", "POSIX", "en_US", "ru_RU.KOI8-R", "ru_RU.CP866", "en_US.UTF-16",
                           "utf8", "en_US@UTF-8", "en_US.UTF-8x"})
    EXPECT_FALSE(localeNameIsUtf8(name)) << name;
}

TEST(Charset, KnownCharactersBothWays) {
  struct {
    std::string cp866, utf8;
  } rows[] = {
      {"Esc - \x82\xeb\xe5\xae\xa4", "Esc - Выход"},
      {"\x80\x9f\xa0\xaf\xe0\xef", "АЯапря"},
      {"\xf0\xf1", "Ёё"},
      {"\xfc\xfd\xff", "№¤\u00a0"},
      {"\xb0\xdb\xc4", "░█─"},
      {"\x1b[H\x1b[2J\r\n", "\x1b[H\x1b[2J\r\n"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(toUtf8(row.cp866), row.utf8);
    EXPECT_EQ(toCp866(row.utf8), row.cp866);
  }
}

TEST(Charset, AsciiPrefixStopsAtTheFirstHighByte) {
  // High bytes on either side of the 32-byte blocks the scan takes whole.
  for (std::size_t at : {0u, 1u, 7u, 31u, 32u, 33u, 63u, 64u, 100u}) {
    std::string text(120, 'a');
    text[at] = '\x80';
    EXPECT_EQ(asciiPrefix(text.data(), text.size()), at) << at;
  }
  const std::string ascii(97, '7');
  EXPECT_EQ(asciiPrefix(ascii.data(), ascii.size()), ascii.size());
  EXPECT_EQ(asciiPrefix(ascii.data(), 0), 0u);
}

TEST(Charset, AllHighBytesRoundTrip) {
  std::string all;
  for (int b = 0x80; b <= 0xFF; ++b) all += static_cast<char>(b);
  std::string utf8 = toUtf8(all);
  EXPECT_GT(utf8.size(), all.size() * 2 - 1);  // no byte passed unconverted
  EXPECT_EQ(toCp866(utf8), all);
}

TEST(Charset, CharactersOutsideTheCodePageOrBrokenBecomeQuestionMarks) {
  EXPECT_EQ(toCp866("5\xe2\x82\xac"), "5?");            // €
  EXPECT_EQ(toCp866("\xf0\x9f\x98\x80!"), "?!");        // an emoji
  EXPECT_EQ(toCp866("a\x90z"), "a?z");                  // lone continuation byte
  EXPECT_EQ(toCp866(std::string("\xd0") + "1"), "?1");  // lead byte without its tail
  EXPECT_EQ(toCp866("\xe0\x90\x90"), "?");              // overlong А
  EXPECT_EQ(toCp866("x\xd0"), "x?");                    // cut off at the end
}

// A character split between two reads is put together again, at every split
// point of a line.
TEST(Charset, SplitCharacterIsJoinedAcrossPieces) {
  const std::string utf8 = "Т€ст№\n";
  const std::string expected = "\x92?\xe1\xe2\xfc\n";
  for (std::size_t cut = 0; cut <= utf8.size(); ++cut) {
    SCOPED_TRACE(cut);
    Utf8ToCp866 decoder;
    std::string out;
    decoder.convert(utf8.data(), cut, out, false);
    decoder.convert(utf8.data() + cut, utf8.size() - cut, out, true);
    EXPECT_EQ(out, expected);
  }
  // Byte by byte, and a broken start completed by a plain byte.
  Utf8ToCp866 decoder;
  std::string out;
  for (char c : std::string("\xd0\x90\xe2") + "A") decoder.convert(&c, 1, out, false);
  decoder.convert(nullptr, 0, out, true);
  EXPECT_EQ(out, "\x80?A");
}

TEST(Charset, DecodeUtf8ReportsLengths) {
  auto decode = [](const std::string& s) {
    return decodeUtf8(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  Utf8Char c = decode("\xe2\x84\x96tail");
  EXPECT_EQ(c.status, Utf8Char::kComplete);
  EXPECT_EQ(c.code, U'№');
  EXPECT_EQ(c.length, 3u);
  c = decode("\xf0\x9f\x98");
  EXPECT_EQ(c.status, Utf8Char::kIncomplete);
  c = decode("\xed\xa0\x80");  // a surrogate
  EXPECT_EQ(c.status, Utf8Char::kInvalid);
  c = decode("\xc1\x81");
  EXPECT_EQ(c.status, Utf8Char::kInvalid);
  EXPECT_EQ(c.length, 1u);
}

// ASCII runs are copied in blocks of eight: a high byte at every position of
// a block, alone and in runs, next to runs of every length, is converted, and
// the text is appended to what `out` held.
TEST(Charset, HighBytesAmongAsciiRunsOfEveryLength) {
  struct {
    std::string cp866, utf8;
  } highs[] = {{"\x80", "А"}, {"\xb0", "░"}, {"\xff", "\u00a0"}, {"\xe0\xe1\xe2", "рст"}};
  for (const auto& h : highs)
    for (std::size_t before = 0; before <= 17; ++before)
      for (std::size_t after = 0; after <= 17; ++after) {
        const std::string a(before, 'a'), b(after, '\n');
        std::string out = "kept";
        const std::string text = a + h.cp866 + b;
        appendCp866AsUtf8(text.data(), text.size(), out);
        EXPECT_EQ(out, "kept" + a + h.utf8 + b) << before << " before, " << after << " after";
      }
  EXPECT_EQ(toUtf8(std::string(40, '\x80')).size(), 80u);
  EXPECT_EQ(toUtf8(""), "");
  EXPECT_EQ(toUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

// The Windows console speaks UTF-16: every byte of the code page there and
// back, and what the code page lacks.
TEST(Charset, Utf16BothWaysAndWhatTheCodePageLacks) {
  std::string all;
  for (int b = 0; b <= 0xFF; ++b) all += static_cast<char>(b);
  std::u16string wide = u"kept";
  appendCp866AsUtf16(all.data(), all.size(), wide);
  ASSERT_EQ(wide.size(), 4 + all.size());
  EXPECT_EQ(wide.substr(4 + 'A', 1), u"A");
  EXPECT_EQ(wide.substr(4 + 0x80, 1), u"А");
  EXPECT_EQ(wide.substr(4 + 0xF0, 1), u"Ё");
  EXPECT_EQ(wide.substr(4 + 0xFC, 1), u"№");
  Utf16ToCp866 back;
  std::string out;
  back.convert(wide.data() + 4, wide.size() - 4, out, true);
  EXPECT_EQ(out, all);

  struct {
    std::u16string utf16;
    std::string cp866;
  } rows[] = {
      {u"Выход\r\n", "\x82\xeb\xe5\xae\xa4\r\n"},
      {u"5€", "5?"},
      {u"😀!", "?!"},                             // a surrogate pair is one character
      {std::u16string(1, 0xDC00) + u"x", "?x"},  // a low surrogate alone
      {std::u16string(1, 0xD800) + u"x", "?x"},  // a high surrogate alone
      {std::u16string(1, 0xD800), "?"},          // ... at the very end
  };
  for (const auto& row : rows) {
    Utf16ToCp866 decoder;
    std::string text;
    decoder.convert(row.utf16.data(), row.utf16.size(), text, true);
    EXPECT_EQ(text, row.cp866);
  }
}

// A surrogate pair split between two reads of the console is one character.
TEST(Charset, SurrogatePairSplitAcrossReads) {
  const std::u16string line = u"ж😀ж";
  for (std::size_t cut = 0; cut <= line.size(); ++cut) {
    Utf16ToCp866 decoder;
    std::string out;
    decoder.convert(line.data(), cut, out, false);
    decoder.convert(line.data() + cut, line.size() - cut, out, true);
    EXPECT_EQ(out, "\xa6?\xa6") << cut;
  }
}

}  // namespace
}  // namespace encoding
