/*
 * Checks lower-casing and case-blind comparison of UTF-8 text, then the string list that holds
 * lines with objects, reads them as name=value pairs, and loads and saves them as files.
 * Table-driven tests loop over their rows and name the current one in a scoped trace; rows that
 * change a list start from a fresh one, so none depends on lines left by another. The file tests
 * work in a private temporary folder, made before and removed after each test, and look at raw
 * bytes and folder contents as well as lines.
 */
#include "containers/StringList.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "containers/CaseTable.h"
#include "support/StringLists.h"
#include "textio/Utf8.h"

namespace dunmarrow {
namespace {

void Fill(TStringList& list, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) list.Add(line);
}

TEST(LowerCaseText, MapsCapitalsOfEveryScript) {
  const struct {
    const char* name;
    // A letter that follows a hex escape and could be a hex digit is written as an escape too:
    // \xFF followed by a plain B would be read as one longer escape, hence \x42.
    std::string in;
    std::string expected;
  } kCases[] = {
      {"ascii", "Hello WORLD 123 [@]", "hello world 123 [@]"},
      {"latin1", "ÀÉÎÕÜÞ", "àéîõüþ"},
      {"latin1 non-letters and smalls unchanged", "×ßÿµ", "×ßÿµ"},
      {"latin extended-a", "ĀĂĹĽŁŊŒŸŹŽ", "āăĺľłŋœÿźž"},
      {"latin extended-b", "ƁƑǄǅǇȀȺȾɁɄɎ", "ɓƒǆǆǉȁⱥⱦɂʉɏ"},
      {"latin extended additional and capital sharp s", "ḀỸẞ", "ḁỹß"},
      {"dotted capital I and dotless small i", "İı", "iı"},
      {"greek", "ΑΒΓΣΩΆΈΏΪ", "αβγσωάέώϊ"},
      {"greek beyond the basic letters", "ϏϘϴϷϹϺἈᾈῸΩ", "ϗϙθϸϲϻἀᾀὸω"},
      {"cyrillic", "АБЯЁЂЏѢӀӁ", "абяёђџѣӏӂ"},
      {"cyrillic supplement and extended-b", "ԀԮꙀꚚ", "ԁԯꙁꚛ"},
      {"armenian", "ԱԲՖ", "աբֆ"},
      {"georgian", "ႠჅᲐᲿ", "ⴀⴥაჿ"},
      {"cherokee", "ᎠᏵꭰ", "ꭰᏽꭰ"},
      {"glagolitic and coptic", "ⰀⲀ", "ⰰⲁ"},
      {"letterlike signs", "KÅΩⅠⒶ", "kåωⅰⓐ"},
      {"full-width", "ＡＺａ", "ａｚａ"},
      {"deseret", "𐐀𐐧", "𐐨𐑏"},
      {"osage, vithkuqi, old hungarian", "𐒰𐕰𐲀", "𐓘𐖗𐳀"},
      {"warang citi, medefaidrin", "𑢠𖹀", "𑣀𖹠"},
      {"adlam", "𞤀𞤡", "𞤢𞥃"},
      {"no case", "中𝄞ß٣", "中𝄞ß٣"},
      {"malformed bytes copied", "A\xC3\xFF\x42\x80", "a\xC3\xFF\x62\x80"},
      {"lead byte before ascii", "\xC3\x41", "\xC3\x61"},
      {"lead bytes before a letter", "\xF0\xC3\x84", "\xF0\xC3\xA4"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string lower = LowerCaseText(c.in);
    EXPECT_EQ(lower, c.expected);
    // The length in UTF-16 units must stay the same even where the length in bytes does not: İ
    // takes two bytes and its small i one, but both are a single unit.
    EXPECT_EQ(Utf16Length(lower), Utf16Length(c.in));
    // A lower-case form is its own lower-case form, so a second pass must change nothing.
    EXPECT_EQ(LowerCaseText(lower), lower);
    EXPECT_TRUE(SameText(c.in, c.expected));
  }
}

// The Unicode version of the data in `folder`, as its ReadMe.txt states it ("Version
// 15.0.0 of the Unicode Standard"), or "unknown"; the table's generator reads it the same way.
std::string UnicodeDataVersion(const std::string& folder) {
  // If the file cannot be opened, the stream yields no characters, the search below finds nothing
  // and the result is "unknown".
  std::ifstream readme(folder + "/ReadMe.txt");
  // The extra parentheses around the first iterator keep this from being parsed as the declaration
  // of a function.
  const std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
  std::smatch match;
  // The match points into the text, so the text has to outlive it; returning the first group
  // copies the digits out, for example 15.0.0.
  if (std::regex_search(text, match, std::regex(R"(Version (\d+\.\d+\.\d+))"))) return match[1];
  return "unknown";
}

// Every character the Unicode data gives a simple lower-case form: each capital of the
// data file, read here on its own, maps to its small letter. The installed data must be
// of the table's Unicode version: a newer one adds capitals the table cannot know, and the
// skip says which versions differ and how to follow the installed one.
TEST(LowerCaseChar, FollowsTheUnicodeData) {
  const std::string folder = "/usr/share/unicode";
  std::ifstream data(folder + "/UnicodeData.txt");
  // The data is optional on a machine, so its absence skips the test and does not fail it.
  if (!data) GTEST_SKIP() << "UnicodeData.txt (Debian package unicode-data, installed by `make deps`) is missing";
  const std::string installed = UnicodeDataVersion(folder);
  if (installed != CaseTableUnicodeVersion()) {
    GTEST_SKIP() << "the installed Unicode data is version " << installed << ", the lower-case table was made from "
                 << CaseTableUnicodeVersion() << ": run tools/gen_case_table.py to make the table from the installed "
                 << "data, or install unicode-data " << CaseTableUnicodeVersion() << " to check this table";
  }
  std::string line;
  int mapped = 0, bmp = 0;
  char32_t next = 0;  // every character below this one was checked
  while (std::getline(data, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Splits at each semicolon and keeps empty fields, because a field is known only by its
    // position. The piece after the last semicolon is added below the loop, so 14 semicolons give
    // the 15 fields asserted there.
    for (std::size_t semi; (semi = line.find(';', start)) != std::string::npos; start = semi + 1)
      fields.push_back(line.substr(start, semi - start));
    fields.push_back(line.substr(start));
    ASSERT_EQ(fields.size(), 15u) << line;
    const auto cp = static_cast<char32_t>(std::stoul(fields[0], nullptr, 16));
    // Code points without a row of their own must map to themselves. The rows come in ascending
    // order, so everything from the last row up to this one is such a gap. This also covers the
    // inside of large ranges, for which the data gives just the first and last character.
    for (; next < cp; ++next) {
      // Surrogates are not characters, so those inside a gap are passed over.
      if (next >= 0xD800 && next <= 0xDFFF) continue;
      ASSERT_EQ(LowerCaseChar(next), next) << std::hex << std::uint32_t(next);
    }
    next = cp + 1;
    // Field 13 holds the simple lower-case mapping in hex; when it is empty the character maps to
    // itself. The row of A, 0041, has 0061 there.
    const char32_t lower = fields[13].empty() ? cp : static_cast<char32_t>(std::stoul(fields[13], nullptr, 16));
    ASSERT_EQ(LowerCaseChar(cp), lower) << line;
    if (lower != cp) {
      ++mapped;
      if (cp < 0x10000) ++bmp;
    }
  }
  // The code points after the last row, up to the end of Unicode, are a gap as well.
  for (; next <= 0x10FFFF; ++next) ASSERT_EQ(LowerCaseChar(next), next) << std::hex << std::uint32_t(next);
  // These lower bounds keep the test from passing on a data file that is cut short or has no
  // mappings. The second counts just the capitals below 0x10000.
  EXPECT_GT(mapped, 1400);
  EXPECT_GT(bmp, 1100);
}

TEST(SameText, ComparesLowerCaseForms) {
  // Bytes that are not valid UTF-8 have to match exactly, while an ASCII letter after them still
  // folds: C3 41 equals C3 61, but C3 does not equal C4.
  const struct {
    std::string a, b;
    bool same;
  } kCases[] = {
      {"", "", true},
      {"Name", "nAME", true},
      {"Name", "Names", false},
      {"ÄÖÜ", "äöü", true},
      {"Ÿ", "ÿ", true},  // different Unicode blocks, same letter
      {"Жук", "жУК", true},
      {"a", "b", false},
      {"ä", "ë", false},
      {"\xC3", "\xC3", true},
      {"\xC3\x41", "\xC3\x61", true},
      {"\xC3\xA4", "\xC3\x84", true},  // ä vs Ä
      {"\xC3\x84", "\xE3\x84", false},
      {"ss", "ß", false},
      {"İD", "id", true},          // a capital of two bytes, a small letter of one
      {"ⱥ", "Ⱥ", true},            // three bytes and two
      {"KELVIN", "kelvin", true},  // Kelvin sign, three bytes, and an ASCII k
      {"ԱԲ", "աբ", true},
      {"𐐀x", "𐐨X", true},
      {"Ꭰ", "ꭰ", true},
      {"ԱԲ", "աբա", false},
      {"\xC3", "\xC4", false},
      {"\xE2\x82", "\xE2", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(SameText(c.a, c.b), c.same);
    // The result must not depend on the order of the arguments, which matters where the two forms
    // differ in byte length.
    EXPECT_EQ(SameText(c.b, c.a), c.same);
  }
}

// With two lines in the list, 0 and 1 are valid for reading, replacing and deleting. Insert also
// takes 2, the end of the list, so its upper case starts at 3.
TEST(TStringList, IndexOutsideTheListThrowsAndChangesNothing) {
  const struct {
    const char* name;
    int index;
    std::function<void(TStringList&, int)> call;
  } kCases[] = {
      {"Strings below", -1, [](TStringList& l, int i) { (void)l.Strings(i); }},
      {"Strings past end", 2, [](TStringList& l, int i) { (void)l.Strings(i); }},
      {"SetStrings", 2, [](TStringList& l, int i) { l.SetStrings(i, "x"); }},
      {"Objects", 2, [](TStringList& l, int i) { (void)l.Objects(i); }},
      {"SetObjects", -1, [](TStringList& l, int i) { l.SetObjects(i, &l); }},
      {"Insert past end", 3, [](TStringList& l, int i) { l.Insert(i, "x"); }},
      {"Insert below", -1, [](TStringList& l, int i) { l.Insert(i, "x"); }},
      {"Delete", 2, [](TStringList& l, int i) { l.Delete(i); }},
      {"Names", 7, [](TStringList& l, int i) { (void)l.Names(i); }},
      {"ValueFromIndex", -3, [](TStringList& l, int i) { (void)l.ValueFromIndex(i); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TStringList list;
    Fill(list, {"a=1", "b=2"});
    try {
      c.call(list, c.index);
      // Reached only if the call returned normally. An exception of another type is not caught
      // below and fails the test too.
      ADD_FAILURE() << "no exception";
    } catch (const EStringListError& e) {
      EXPECT_EQ(std::string(e.what()), "List index out of bounds (" + std::to_string(c.index) + ")");
    }
    // Checked after the exception, so a call that altered the list before it noticed the bad index
    // would fail here.
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"a=1", "b=2"}));
  }
}

TEST(TStringList, AddInsertDeleteKeepOrderAndObjects) {
  TStringList list;
  // These two serve only as distinct addresses to tell the attached objects apart.
  int x = 0, y = 0;
  EXPECT_EQ(list.Add("b"), 0);
  EXPECT_EQ(list.AddObject("d", &x), 1);
  list.Insert(0, "a");
  list.Insert(2, "c");
  list.Insert(4, "e");  // Count(): an append
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  // The object was attached to "d" at index 1; the two insertions before it moved both to index 3.
  EXPECT_EQ(list.Objects(3), &x);
  list.SetObjects(0, &y);
  list.Delete(1);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"a", "c", "d", "e"}));
  EXPECT_EQ(list.Objects(0), &y);
  // Deleting "b" moved "d" from index 3 to 2, and its object has to follow.
  EXPECT_EQ(list.Objects(2), &x);
  list.SetStrings(2, "D");
  EXPECT_EQ(list.Objects(2), &x);  // replacing the text keeps the object
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(TStringList, NamesAndValues) {
  TStringList list;
  // The lines cover a name that occurs twice in different case, a line without a separator, an
  // empty value, a value that contains the separator and an empty name.
  Fill(list, {"Width=640", "plain", "Empty=", "k=a=b", "=noname", "width=800"});
  const struct {
    int index;
    const char* name;
    const char* value;
  } kLines[] = {
      {0, "Width", "640"}, {1, "", ""}, {2, "Empty", ""}, {3, "k", "a=b"}, {4, "", "noname"},
  };
  for (const auto& c : kLines) {
    SCOPED_TRACE(c.index);
    // The first separator divides the line, so "k=a=b" gives "k" and "a=b". A line without one
    // gives an empty name and an empty value, and its text is not taken for either.
    EXPECT_EQ(list.Names(c.index), c.name);
    EXPECT_EQ(list.ValueFromIndex(c.index), c.value);
  }
  // Looking up the empty name finds "=noname" at index 4 and not "plain" at index 1, although
  // Names returns an empty string for both. A line without a separator is never a match by name.
  const struct {
    const char* name;
    int index;
    const char* value;
  } kLookups[] = {
      {"WIDTH", 0, "640"},  // the first of two equal names
      {"k", 3, "a=b"},     {"empty", 2, ""}, {"plain", -1, ""}, {"", 4, "noname"}, {"k=a", -1, ""}, {"absent", -1, ""},
  };
  for (const auto& c : kLookups) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(list.IndexOfName(c.name), c.index);
    // An empty result is ambiguous: "empty" exists with no value and "absent" does not exist. Only
    // IndexOfName tells them apart.
    EXPECT_EQ(list.Values(c.name), c.value);
  }
  EXPECT_EQ(list.IndexOf("PLAIN"), 1);
  EXPECT_EQ(list.IndexOf("Width"), -1);  // whole lines only
}

TEST(TStringList, CaseSensitiveComparesExactly) {
  TStringList list;
  Fill(list, {"Name=1", "Line"});
  // One switch governs the search for whole lines and the search for names.
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOfName("name"), -1);
  EXPECT_EQ(list.IndexOfName("Name"), 0);
  EXPECT_EQ(list.IndexOf("line"), -1);
  EXPECT_EQ(list.IndexOf("Line"), 1);
  list.SetValues("name", "2");  // another name now: appended
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"Name=1", "Line", "name=2"}));
}

TEST(TStringList, SetValuesReplacesAppendsOrDeletes) {
  const struct {
    const char* what;
    const char* name;
    const char* value;
    std::vector<std::string> expected;
  } kCases[] = {
      {"replace in place with caller's spelling", "B", "9", {"a=1", "B=9", "c=3"}},
      {"append a new name", "d", "4", {"a=1", "b=2", "c=3", "d=4"}},
      {"empty value deletes", "b", "", {"a=1", "c=3"}},
      {"empty value for an absent name", "x", "", {"a=1", "b=2", "c=3"}},
      {"value holding the separator", "a", "x=y", {"a=x=y", "b=2", "c=3"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TStringList list;
    Fill(list, {"a=1", "b=2", "c=3"});
    // The name is looked up without regard to case and the whole line is rewritten, so "B" with
    // "9" turns "b=2" into "B=9". An empty value means removal, so no "b=" line is left behind.
    list.SetValues(c.name, c.value);
    EXPECT_EQ(Lines(list), c.expected);
  }
}

TEST(TStringList, TextSplitsAtEveryLineEndAndJoinsWithCrLf) {
  // CR LF counts as one break, but a CR or LF alone is one too. In "a\r\r\nb" the first CR ends
  // "a" and the CR LF ends an empty line, which gives three lines.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  } kCases[] = {
      {"empty", "", {}},
      {"one line without a break", "a", {"a"}},
      {"one line with a break", "a\r\n", {"a"}},
      {"lf", "a\nb\n", {"a", "b"}},
      {"lone cr", "a\rb", {"a", "b"}},
      {"mixed", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"empty lines kept", "\r\n\n\r", {"", "", ""}},
      {"cr before cr lf", "a\r\r\nb", {"a", "", "b"}},
      {"lf cr is two breaks", "a\n\rb", {"a", "", "b"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TStringList list;
    // This line must be gone afterwards: setting the text replaces the contents.
    list.Add("old");
    list.SetText(c.text);
    EXPECT_EQ(Lines(list), c.lines);
    std::string joined;
    // The joined text has a break after every line, the last included, so "a" and "a\r\n" both
    // come back as "a\r\n".
    for (const std::string& line : c.lines) joined += line + "\r\n";
    EXPECT_EQ(list.Text(), joined);
  }
}

// Records every change notification, as a derived list sees it.
class TCountingList : public TStringList {
 public:
  int FChanges = 0;

 protected:
  // The inherited version is not called, so counting is all that a notification does here.
  void Changed() override { ++FChanges; }
};

TEST(TStringList, EveryChangeNotifies) {
  const struct {
    const char* name;
    std::function<void(TStringList&)> change;
    int notifications;
  } kCases[] = {
      {"add", [](TStringList& l) { l.Add("x"); }, 1},
      {"insert", [](TStringList& l) { l.Insert(0, "x"); }, 1},
      {"replace", [](TStringList& l) { l.SetStrings(0, "x"); }, 1},
      {"set object", [](TStringList& l) { l.SetObjects(0, &l); }, 1},
      {"delete", [](TStringList& l) { l.Delete(0); }, 1},
      {"clear", [](TStringList& l) { l.Clear(); }, 1},
      {"clear twice",
       [](TStringList& l) {
         l.Clear();
         // The list is already empty, so this call changes nothing and must not notify.
         l.Clear();
       },
       1},
      {"case sensitivity", [](TStringList& l) { l.SetCaseSensitive(true); }, 1},
      {"same case sensitivity", [](TStringList& l) { l.SetCaseSensitive(false); }, 0},
      {"set text", [](TStringList& l) { l.SetText("p\r\nq\r\n"); }, 4},  // clear, 2 adds, end
      {"nested batch ends once",
       [](TStringList& l) {
         l.BeginUpdate();
         l.BeginUpdate();
         // Closing the inner batch and then the outer one must add up to a single notification.
         l.EndUpdate();
         l.EndUpdate();
       },
       1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TCountingList list;
    list.Add("a=1");
    // The line added above has already notified once, so the count starts again before the change
    // under test.
    list.FChanges = 0;
    c.change(list);
    EXPECT_EQ(list.FChanges, c.notifications);
  }
}

// Each test gets its own folder, removed afterwards.
class TStringListFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "stringlist-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer. On
    // failure the assertion leaves SetUp before FDir is set, and googletest does not run the test
    // body.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }

  std::string PathOf(const char* name) const { return (FDir / name).string(); }

  void WriteBytes(const std::string& path, const std::string& bytes) const {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    // A fatal assertion returns from this helper only; the calling test goes on and is still
    // marked as failed.
    ASSERT_TRUE(out.good());
  }

  std::string ReadBytes(const std::string& path) const {
    // Binary mode keeps line ends as stored. A file that cannot be opened reads as an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FDir))
      names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted to allow an exact
    // comparison.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path FDir;
};

TEST_F(TStringListFile, LoadDecodesMarksLineEndsAndMalformedInput) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string kFffd = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    // Cases with zero bytes pass their length explicitly, since a string made from a plain literal
    // would end at the first zero.
    std::string bytes;
    // The surrogate pair is stored as 34 D8 1E DD, the units D834 and DD1E, which join to U+1D11E.
    // A surrogate without its partner becomes one replacement. In UTF-8, E2 82 is a valid start
    // cut short and is replaced once, whereas in ED A0 80 no byte can continue the one before it,
    // so there are three replacements.
    std::vector<std::string> lines;
  } kCases[] = {
      {"utf-8 without mark", "a=1\r\nÄ=2\r\n", {"a=1", "Ä=2"}},
      {"utf-8 mark skipped", "\xEF\xBB\xBF\x61=1\nb=2", {"a=1", "b=2"}},
      {"mark only", "\xEF\xBB\xBF", {}},
      {"mark later in the file is text", "a\r\n\xEF\xBB\xBF\x62", {"a", "\xEF\xBB\xBF\x62"}},
      {"utf-16le", std::string("\xFF\xFE\x61\0=\0\xE4\0\r\0\n\0b\0", 14), {"a=ä", "b"}},
      {"utf-16be", std::string("\xFE\xFF\0a\0=\x04\x16\0\r\0b", 12), {"a=Ж", "b"}},
      {"utf-16le surrogate pair", std::string("\xFF\xFE\x34\xD8\x1E\xDD", 6), {"𝄞"}},
      {"utf-16le lone surrogates", std::string("\xFF\xFE\x34\xD8\x61\0\x1E\xDD", 8), {kFffd + "a" + kFffd}},
      {"utf-16le odd last byte", std::string("\xFF\xFE\x61\0b", 5), {"a" + kFffd}},
      {"utf-16be nul ends the text", std::string("\xFE\xFF\0a\0\0\0b", 8), {"a"}},
      {"utf-8 nul ends the text", std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},
      {"invalid byte", "a\xFF\x62", {"a" + kFffd + "b"}},
      {"truncated sequence is one replacement", "\xE2\x82\x78", {kFffd + "x"}},
      {"encoded surrogate", "\xED\xA0\x80", {kFffd + kFffd + kFffd}},
      {"overlong form", "\xC0\xAF", {kFffd + kFffd}},
      {"line ends of every kind", "a\rb\nc\r\nd\r\n", {"a", "b", "c", "d"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = PathOf("in.ini");
    WriteBytes(path, c.bytes);
    TStringList list;
    list.Add("old");
    list.LoadFromFile(path);
    EXPECT_EQ(Lines(list), c.lines);
  }
}

TEST_F(TStringListFile, LoadFailureNamesFileAndCauseAndKeepsLines) {
  const struct {
    const char* name;
    // SetUp has run by now, so the paths can use the test's folder. On Linux a folder can be
    // opened for reading and only the read itself fails, so the two cases fail at different steps.
    std::string path;
    const char* cause;
  } kCases[] = {
      {"missing file", PathOf("missing.ini"), "No such file or directory"},
      {"folder", FDir.string(), "Is a directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TStringList list;
    list.Add("kept");
    try {
      list.LoadFromFile(c.path);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      // The message is searched, not compared as a whole: it must hold the quoted path and the
      // system's reason, whatever the words around them.
      EXPECT_NE(message.find("\"" + c.path + "\""), std::string::npos) << message;
      EXPECT_NE(message.find(c.cause), std::string::npos) << message;
    }
    // A failed load must leave the earlier lines in place.
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"kept"}));
  }
}

TEST_F(TStringListFile, SaveWritesUtf8WithCrLfAfterEveryLine) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::string bytes;
  } kCases[] = {
      {"empty list", {}, ""},
      {"one empty line", {""}, "\r\n"},
      {"lines", {"a=1", "Ä=ж", "k=a=b"}, "a=1\r\nÄ=ж\r\nk=a=b\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = PathOf("out.ini");
    TStringList list;
    Fill(list, c.lines);
    list.SaveToFile(path);
    // For the empty list a missing file would also read as "", but the load below throws if there
    // is no file.
    EXPECT_EQ(ReadBytes(path), c.bytes);
    TStringList back;
    back.LoadFromFile(path);
    EXPECT_EQ(Lines(back), c.lines);
  }
}

TEST_F(TStringListFile, SaveReplacesTheFileAndLeavesNoTemporaryFile) {
  const std::string path = PathOf("settings.ini");
  // The old contents are longer than the new, so a save that wrote over them without cutting the
  // file would leave a visible tail.
  WriteBytes(path, "old contents that are longer than the new ones\r\n");
  // The umask belongs to the whole process, so the earlier value is put back right after the save.
  // 027 takes write from the group and everything from others.
  const mode_t previous = ::umask(027);
  TStringList list;
  list.Add("new=1");
  list.SaveToFile(path);
  ::umask(previous);
  EXPECT_EQ(ReadBytes(path), "new=1\r\n");
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"settings.ini"}));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);  // 0666 less the umask, not mkstemp's 0600
}

TEST_F(TStringListFile, FailedSaveKeepsTheOldFileAndRemovesTheTemporaryFile) {
  const std::string path = PathOf("settings.ini");
  const std::string old = "old=1\r\n";
  WriteBytes(path, old);
  TStringList list;
  // The lines come to about 2,700 bytes, far over the limit of 64 set below.
  for (int i = 0; i < 100; ++i) list.Add("key" + std::to_string(i) + "=a fairly long value");

  // Writes beyond 64 bytes fail with EFBIG, part-way through the data.
  std::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write over the limit returns an error; the default action would end
  // the test program.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  // Only the soft limit is lowered, since a process without privileges could not raise the hard
  // limit again.
  limited.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // Stays empty if the save does not throw, and then both searches below fail.
  std::string message;
  try {
    list.SaveToFile(path);
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  // The limit holds for every file the process writes, so it is lifted before the checks, which
  // may print to a file.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);

  EXPECT_NE(message.find("\"" + path + "\""), std::string::npos) << message;
  EXPECT_NE(message.find("File too large"), std::string::npos) << message;
  EXPECT_EQ(ReadBytes(path), old);
  // The name of the half-written temporary file would show up here as a second entry.
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"settings.ini"}));
}

TEST_F(TStringListFile, SaveFailuresNameFileAndCause) {
  const struct {
    const char* name;
    std::string path;
    const char* cause;
  } kCases[] = {
      {"missing folder", PathOf("missing/settings.ini"), "No such file or directory"},
      {"target is a folder", FDir.string() + "/sub", "Is a directory"},
  };
  // The table above only builds path strings, so it is enough to create the folder before the
  // first save.
  std::filesystem::create_directory(FDir / "sub");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TStringList list;
    list.Add("a=1");
    try {
      list.SaveToFile(c.path);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("\"" + c.path + "\""), std::string::npos) << message;
      EXPECT_NE(message.find(c.cause), std::string::npos) << message;
    }
  }
  // The failed saves may leave nothing behind: no "missing" folder, no temporary file next to
  // "sub" and, checked below, none inside it.
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"sub"}));
  EXPECT_TRUE(std::filesystem::is_empty(FDir / "sub"));
}

}  // namespace
}  // namespace dunmarrow
