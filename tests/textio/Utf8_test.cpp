#include "textio/Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace dunmarrow {
namespace {

const std::string kFFFD(kUtf8Replacement);

std::string Repaired(std::string_view s) {
  std::string out = "prefix:";
  AppendRepairedUtf8(out, s);
  return out.substr(7);
}

struct RepairCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Each maximal ill-formed subsequence gives exactly one U+FFFD; well-formed characters at
// the edges of the ranges pass unchanged.
TEST(Utf8Repair, OneReplacementPerMaximalIllFormedSubsequence) {
  const std::string R = kFFFD;
  const RepairCase cases[] = {
      {"Empty", "", ""},
      {"Ascii", "plain text", "plain text"},
      {"Nul", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"Smallest2Byte", "\xC2\x80", "\xC2\x80"},
      {"Largest2Byte", "\xDF\xBF", "\xDF\xBF"},
      {"Smallest3Byte", "\xE0\xA0\x80", "\xE0\xA0\x80"},
      {"LastBeforeSurrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"FirstAfterSurrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
      {"Largest3Byte", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
      {"Smallest4Byte", "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
      {"Largest4Byte", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"Mark", "\xEF\xBB\xBF", "\xEF\xBB\xBF"},
      {"StrayContinuation", "a\x80z", "a" + R + "z"},
      {"TwoStrayContinuations", "\x80\xBF", R + R},
      {"ContinuationAfterComplete", "\xC3\xA9\xA9", "\xC3\xA9" + R},
      {"Truncated2AtEnd", "a\xC3", "a" + R},
      {"Truncated2BeforeAscii", "\xC3z", R + "z"},
      {"Truncated3OneByteAtEnd", "\xE2", R},
      {"Truncated3TwoBytesAtEnd", "\xE2\x82", R},
      {"Truncated3BeforeAscii", "\xE2\x82z", R + "z"},
      {"Truncated3BeforeLead", "\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC"},
      {"Truncated4OneByte", "\xF0", R},
      {"Truncated4TwoBytes", "\xF0\x9F", R},
      {"Truncated4ThreeBytes", "\xF0\x9F\x98", R},
      {"Truncated4BeforeAscii", "\xF0\x9F\x98z", R + "z"},
      {"Truncated4BeforeBreak", "\xF0\x9F\x98\n", R + "\n"},
      {"OverlongC0", "\xC0\x80", R + R},
      {"OverlongC1", "\xC1\xBF", R + R},
      {"OverlongE0", "\xE0\x80\x80", R + R + R},
      {"OverlongE0Largest", "\xE0\x9F\xBF", R + R + R},
      {"OverlongF0", "\xF0\x80\x80\x80", R + R + R + R},
      {"OverlongF0Largest", "\xF0\x8F\xBF\xBF", R + R + R + R},
      {"SurrogateHigh", "\xED\xA0\x80", R + R + R},
      {"SurrogateLow", "\xED\xBF\xBF", R + R + R},
      {"SurrogatePairEncoded", "\xED\xA0\xBD\xED\xB8\x80", R + R + R + R + R + R},
      {"AboveMaxF4", "\xF4\x90\x80\x80", R + R + R + R},
      {"TruncatedF4Above", "\xF4\x90", R + R},
      {"LeadF5", "\xF5\x80\x80\x80", R + R + R + R},
      {"LeadF8", "\xF8\x88\x80\x80\x80", R + R + R + R + R},
      {"LeadFE", "\xFE", R},
      {"LeadFF", "\xFF\xFFz", R + R + "z"},
      {"BadSecondOfThree", "\xE2\x28\xA1", R + "(" + R},
      {"BadThirdOfFour", "\xF0\x90\x28\xBC", R + "(" + R},
      {"LongAsciiThenBad", std::string(37, 'x') + "\xC3", std::string(37, 'x') + R},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Repaired(c.input), c.expected);
    EXPECT_EQ(IsValidUtf8(c.input), c.input == c.expected);
    EXPECT_TRUE(IsValidUtf8(Repaired(c.input)));
  }
}

// The scan skips eight ASCII bytes at a time; a bad byte at any offset is still found.
TEST(Utf8Repair, ValidPrefixFindsBadByteAtEveryOffset) {
  for (std::size_t at = 0; at < 40; ++at) {
    SCOPED_TRACE(at);
    std::string s(40, 'a');
    s[at] = '\x80';
    EXPECT_EQ(ValidUtf8Prefix(s), at);
    std::string expected(40, 'a');
    expected.replace(at, 1, kFFFD);
    EXPECT_EQ(Repaired(s), expected);
  }
}

// An independent reference: the set of every well-formed sequence and of every proper
// prefix of one, built from a plain encoder over all scalar values. A maximal ill-formed
// subsequence is the longest proper prefix found at a position (at least one byte).
class ReferenceUtf8 {
 public:
  // UTF-8 keeps the order of code points, so both lists come out sorted: the key puts the
  // length first, and within one length the encodings rise with the code point.
  ReferenceUtf8() {
    std::vector<std::uint64_t> prefixes[4];
    for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      const std::string e = Encode(cp);
      FComplete.push_back(Key(e));
      for (std::size_t n = 1; n < e.size(); ++n) {
        const std::uint64_t k = Key(std::string_view(e).substr(0, n));
        if (prefixes[n].empty() || prefixes[n].back() != k) prefixes[n].push_back(k);
      }
    }
    for (const auto& p : prefixes) FPrefixes.insert(FPrefixes.end(), p.begin(), p.end());
  }

  std::string Repair(std::string_view s) const {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
      std::size_t complete = 0, partial = 0;
      for (std::size_t n = 1; n <= 4 && i + n <= s.size(); ++n) {
        const std::uint64_t k = Key(s.substr(i, n));
        if (std::binary_search(FComplete.begin(), FComplete.end(), k)) complete = n;
        if (std::binary_search(FPrefixes.begin(), FPrefixes.end(), k)) partial = n;
        if (complete != 0 || partial != n) break;
      }
      if (complete != 0) {
        out.append(s.substr(i, complete));
        i += complete;
      } else {
        out.append(kUtf8Replacement);
        i += std::max<std::size_t>(partial, 1);
      }
    }
    return out;
  }

  static std::string Encode(std::uint32_t cp) {
    std::string e;
    if (cp < 0x80) {
      e += static_cast<char>(cp);
    } else if (cp < 0x800) {
      e += static_cast<char>(0xC0 | (cp >> 6));
      e += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      e += static_cast<char>(0xE0 | (cp >> 12));
      e += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      e += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      e += static_cast<char>(0xF0 | (cp >> 18));
      e += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      e += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      e += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return e;
  }

 private:
  static std::uint64_t Key(std::string_view s) {
    std::uint64_t k = s.size();
    for (unsigned char c : s) k = (k << 8) | c;
    return k;
  }

  std::vector<std::uint64_t> FComplete;
  std::vector<std::uint64_t> FPrefixes;
};

const ReferenceUtf8& Reference() {
  static const ReferenceUtf8 ref;
  return ref;
}

// Bytes on both sides of every boundary the decoder checks.
const unsigned char kEdgeBytes[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xF0, 0xFF};

// Every string of up to two bytes, and every lead byte of E0 or above (the leads that
// open three- and four-byte forms) with every second byte and the edge bytes after it,
// repairs as the reference does.
TEST(Utf8Repair, AgreesWithReferenceOnAllShortStrings) {
  const ReferenceUtf8& ref = Reference();
  std::string s;
  for (int a = 0; a < 256; ++a) {
    s.assign(1, static_cast<char>(a));
    ASSERT_EQ(Repaired(s), ref.Repair(s)) << a;
    for (int b = 0; b < 256; ++b) {
      s.assign({static_cast<char>(a), static_cast<char>(b)});
      ASSERT_EQ(Repaired(s), ref.Repair(s)) << a << " " << b;
      ASSERT_EQ(ValidUtf8Prefix(s) == 2, ref.Repair(s) == s);
    }
  }
  for (int a = 0xE0; a < 256; ++a)
    for (int b = 0; b < 256; ++b)
      for (unsigned char c : kEdgeBytes) {
        s.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), 'z'});
        ASSERT_EQ(Repaired(s), ref.Repair(s)) << a << " " << b << " " << int(c);
      }
}

// All four-byte strings over lead bytes F0..F7 and a set of continuation and
// non-continuation bytes.
TEST(Utf8Repair, AgreesWithReferenceOnFourByteForms) {
  const ReferenceUtf8& ref = Reference();
  std::string s;
  for (int a = 0xF0; a < 0xF8; ++a)
    for (unsigned char b : kEdgeBytes)
      for (unsigned char c : kEdgeBytes)
        for (unsigned char d : kEdgeBytes) {
          s.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
          ASSERT_EQ(Repaired(s), ref.Repair(s)) << a << " " << int(b) << " " << int(c) << " " << int(d);
        }
}

TEST(Utf8CodePoints, EveryScalarValueRoundTrips) {
  std::string out;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    out.clear();
    AppendCodePoint(out, cp);
    ASSERT_EQ(out, ReferenceUtf8::Encode(cp)) << std::hex << std::uint32_t(cp);
    std::size_t pos = 0;
    ASSERT_EQ(DecodeUtf8At(out, pos), cp);
    ASSERT_EQ(pos, out.size());
    ASSERT_EQ(Utf16Length(out), cp >= 0x10000 ? 2u : 1u);
  }
}

TEST(Utf8CodePoints, SurrogatesAndOutOfRangeBecomeReplacement) {
  for (char32_t cp : {char32_t(0xD800), char32_t(0xDBFF), char32_t(0xDC00), char32_t(0xDFFF), char32_t(0x110000),
                      char32_t(0xFFFFFFFF)}) {
    std::string out;
    AppendCodePoint(out, cp);
    EXPECT_EQ(out, kFFFD) << std::hex << std::uint32_t(cp);
  }
}

TEST(Utf16View, ConversionsPairSurrogatesAndReplaceLoneOnes) {
  struct Case {
    const char* name;
    std::u16string utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {"Empty", u"", ""},
      {"Bmp", u"a\u00E9\u20AC", "a\xC3\xA9\xE2\x82\xAC"},
      {"Pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"LoneHigh", std::u16string{0xD83D, u'x'}, kFFFD + "x"},
      {"LoneLow", std::u16string{u'x', 0xDE00}, "x" + kFFFD},
      {"HighAtEnd", std::u16string{0xD83D}, kFFFD},
      {"TwoHighsThenLow", std::u16string{0xD83D, 0xD83D, 0xDE00}, kFFFD + "\xF0\x9F\x98\x80"},
      {"LowThenHigh", std::u16string{0xDE00, 0xD83D}, kFFFD + kFFFD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
  }
  EXPECT_EQ(Utf8ToUtf16("a\xF0\x9F\x98\x80\xC3\xA9"), (std::u16string{u'a', 0xD83D, 0xDE00, 0xE9}));
  // Malformed input is repaired first: one replacement per maximal subsequence.
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82z\xED\xA0\x80"), (std::u16string{0xFFFD, u'z', 0xFFFD, 0xFFFD, 0xFFFD}));
}

TEST(Utf16View, LengthAndPrefixCountCodeUnits) {
  const std::string s = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a, e-acute, one supplementary character, z
  EXPECT_EQ(Utf16Length(s), 5u);
  EXPECT_EQ(Utf16Length(""), 0u);
  struct Case {
    std::size_t units;
    std::string_view expected;
  };
  const Case cases[] = {
      {0, ""},
      {1, "a"},
      {2, "a\xC3\xA9"},
      {3, "a\xC3\xA9"},  // the pair is never split
      {4, "a\xC3\xA9\xF0\x9F\x98\x80"},
      {5, s},
      {99, s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    EXPECT_EQ(Utf16Prefix(s, c.units), c.expected);
  }
}

// Ill-formed text (a Latin-1 folder name is a legal Linux path) is read as it would be
// repaired: every maximal ill-formed subsequence is one U+FFFD and one code unit. Each
// input sits in a heap buffer of exactly its size, so a read past its end is caught
// under AddressSanitizer.
TEST(Utf16View, IllFormedTextIsReadWithinItsBytes) {
  struct Case {
    const char* name;
    std::string input;
    std::size_t units;        // Utf16Length
    std::size_t prefixUnits;  // asked of Utf16Prefix ...
    std::size_t prefixBytes;  // ... and the bytes it keeps
  };
  const Case cases[] = {
      {"Latin1FolderName", "/tmp/caf\xE9", 9, 259, 9},
      {"Latin1InTheMiddle", "\xE9t\xE9", 3, 1, 1},
      {"LoneFourByteLeadAtEnd", "ab\xF0", 3, 99, 3},
      {"LoneFourByteLeadCountsOne", "\xF0z", 2, 1, 1},
      {"TruncatedThreeByte", "x\xE2\x82", 2, 2, 3},
      {"TruncatedFourByte", "\xF0\x9F\x98", 1, 1, 3},
      {"StrayContinuation",
       "\x80\x80"
       "a",
       3, 2, 2},
      {"EncodedSurrogate", "\xED\xA0\x80", 3, 1, 1},
      {"PairAfterBadByte", "\xFF\xF0\x9F\x98\x80", 3, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<char> heap(c.input.begin(), c.input.end());
    const std::string_view s(heap.data(), heap.size());
    EXPECT_EQ(Utf16Length(s), c.units);
    EXPECT_EQ(Utf16Length(s), Utf8ToUtf16(s).size());
    EXPECT_EQ(Utf16Prefix(s, c.prefixUnits).size(), c.prefixBytes);
    std::string decoded;
    for (std::size_t pos = 0; pos < s.size();) {
      const std::size_t before = pos;
      AppendCodePoint(decoded, DecodeUtf8At(s, pos));
      ASSERT_GT(pos, before);
      ASSERT_LE(pos, s.size());
    }
    EXPECT_EQ(decoded, Repaired(s));
  }
}

TEST(Utf16View, CharAtTellsWellFormedFromIllFormed) {
  char32_t cp = 0;
  EXPECT_EQ(Utf8CharAt("a\xC3\xA9", 1, cp), 2u);
  EXPECT_EQ(cp, 0xE9u);
  EXPECT_EQ(Utf8CharAt("\xF0\x9F\x98\x80", 0, cp), 4u);
  EXPECT_EQ(cp, 0x1F600u);
  EXPECT_EQ(Utf8CharAt("\xC3", 0, cp), 0u);
  EXPECT_EQ(Utf8CharAt("\xE0\x80\x80", 0, cp), 0u);  // overlong
  EXPECT_EQ(Utf8CharAt("ab", 2, cp), 0u);            // at the end
}

// The 32-byte check some processors take must give the portable check's answer on every
// text: random mixes of ASCII, well-formed characters at the edges of their ranges and
// single bytes that break them, of every length up to 100 and at every start alignment.
TEST(ValidUtf8Prefix, WideCheckMatchesThePortableOne) {
  const std::string_view pieces[] = {
      "a", "plain text ", "\x7F", std::string_view("\0", 1), "\x1F", "\"", "\\", "\xC2\x80", "\xDF\xBF", "\xC3\xA9",
      "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF", "\xE2\x82\xAC", "\xF0\x90\x80\x80",
      "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
      // Bytes that are wrong where they stand, or start a sequence they do not finish.
      "\x80", "\xBF", "\xC0", "\xC1", "\xC2", "\xE0", "\xE0\x80", "\xE0\xA0", "\xED\xA0\x80", "\xF0", "\xF0\x80",
      "\xF0\x90\x80", "\xF4\x90\x80\x80", "\xF5", "\xFF"};
  constexpr std::size_t kPieces = std::size(pieces);
  constexpr std::size_t kWellFormed = 18;  // pieces before this index are well-formed
  std::mt19937 random(20261215);           // a fixed random start: the same texts on every run
  alignas(64) char buffer[64 + 128];
  for (int round = 0; round < 300; ++round) {
    for (std::size_t length = 0; length <= 100; ++length) {
      // Mostly well-formed text, so the check runs long before it meets a fault.
      std::string text;
      const unsigned faultEvery = 1 + random() % 200;
      while (text.size() < length) {
        const bool fault = random() % faultEvery == 0;
        text += pieces[fault ? kWellFormed + random() % (kPieces - kWellFormed) : random() % kWellFormed];
      }
      text.resize(length);
      for (std::size_t align = 0; align < 64; align += 1 + round % 3) {
        std::copy(text.begin(), text.end(), buffer + align);
        const std::string_view view(buffer + align, length);
        ASSERT_EQ(ValidUtf8Prefix(view), ValidUtf8PrefixPortable(view))
            << "round " << round << " length " << length << " alignment " << align;
      }
    }
  }
}

}  // namespace
}  // namespace dunmarrow
