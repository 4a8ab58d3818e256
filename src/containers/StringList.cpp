/*
 * Holds text lines with attached pointers and treats them as name=value pairs, finding names by a
 * linear scan that compares exactly or by folded case. Edits funnel into a few virtual methods
 * that alter the vector and then call Changed, so a derived list sees them whichever public call
 * began them. Whole texts are split into lines inside an update batch, and files are fully read
 * and decoded before the old lines are dropped. The free functions at the end build on the same
 * name=value calls to store numbered lines with their count.
 */
#include "containers/StringList.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "containers/CaseTable.h"
#include "textio/FileDescriptor.h"
#include "textio/FileReplacement.h"
#include "textio/StrUtils.h"
#include "textio/Utf8.h"

namespace dunmarrow {
namespace {

constexpr char kNameValueSeparator = '=';

// The character at s[i] lower-cased, with its length in bytes. A byte that does not begin
// a well-formed character stands for itself, offset past the code point range so it
// never equals a letter.
char32_t FoldedCharAt(std::string_view s, std::size_t i, std::size_t& length) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    length = 1;
    return LowerCaseChar(b);
  }
  char32_t cp = 0;
  // A length of zero means that no well-formed character starts here. The fallback then consumes
  // one byte, so callers always advance; byte E9, for example, yields 0x1100E9, above the last
  // code point 0x10FFFF.
  length = Utf8CharAt(s, i, cp);
  if (length != 0) return LowerCaseChar(cp);
  length = 1;
  return 0x110000 + b;
}

// UTF-16 bytes in the given byte order to UTF-8; unpaired surrogates and an odd last
// byte become U+FFFD.
std::string DecodeUtf16Bytes(std::string_view in, bool bigEndian) {
  std::u16string units;
  units.reserve(in.size() / 2);
  for (std::size_t i = 0; i + 1 < in.size(); i += 2) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    const auto b1 = static_cast<unsigned char>(in[i + 1]);
    // The bytes 41 00 give U+0041 in little-endian order and U+4100 in big-endian order.
    units.push_back(static_cast<char16_t>(bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0)));
  }
  std::string out = Utf16ToUtf8(units);
  if (in.size() % 2 != 0) out.append(kUtf8Replacement);
  return out;
}

// The raw bytes of a file as UTF-8 text: byte-order mark handled, malformed input
// replaced, cut at the first NUL character.
std::string DecodeFileText(std::string_view bytes) {
  std::string text;
  if (bytes.starts_with(kUtf8Preamble))
    AppendRepairedUtf8(text, bytes.substr(kUtf8Preamble.size()));
  else if (bytes.starts_with("\xFF\xFE"))
    text = DecodeUtf16Bytes(bytes.substr(2), false);
  else if (bytes.starts_with("\xFE\xFF"))
    text = DecodeUtf16Bytes(bytes.substr(2), true);
  else
    AppendRepairedUtf8(text, bytes);
  // The cut has to come after decoding, because in UTF-16 every ASCII character carries a zero
  // byte and a cut in the raw bytes would end the text at once.
  if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

// The error number arrives by value, so the caller's errno is captured before the string building
// here can change it.
std::runtime_error FileError(const char* action, const std::string& path, int error) {
  return std::runtime_error(std::string("Cannot ") + action + " file \"" + path + "\": " + std::strerror(error));
}

}  // namespace

char32_t LowerCaseChar(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c < 0xC0) return c;  // no capitals among the controls and signs of Latin-1
  return SimpleLowerCase(c);
}

std::string LowerCaseText(std::string_view s) {
  std::string out;
  LowerCaseTextInto(s, out);
  return out;
}

void LowerCaseTextInto(std::string_view s, std::string& out) {
  // Clearing keeps the capacity, so repeated calls with the same buffer seldom allocate. It also
  // destroys the old content before `s` is read.
  out.clear();
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // ASCII is folded in place without decoding.
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t length = Utf8CharAt(s, i, cp);
    if (length == 0) {
      out.push_back(static_cast<char>(b));  // not well-formed: copied unchanged
      ++i;
      continue;
    }
    const char32_t lower = LowerCaseChar(cp);
    if (lower == cp)
      out.append(s.substr(i, length));
    else
      AppendCodePoint(out, lower);
    // Advances by the length of the source character, which may differ from the number of bytes
    // just appended.
    i += length;
  }
}

// Walks both texts with separate positions, because equal characters may differ in byte length:
// U+0130 takes two bytes and matches the single byte 'i'. For the same reason unequal sizes cannot
// be rejected up front.
bool SameText(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[j]);
    if (x < 0x80 && y < 0x80) {
      if (x != y && LowerCaseChar(x) != LowerCaseChar(y)) return false;
      ++i, ++j;
      continue;
    }
    std::size_t lengthA = 0, lengthB = 0;
    if (FoldedCharAt(a, i, lengthA) != FoldedCharAt(b, j, lengthB)) return false;
    i += lengthA;
    j += lengthB;
  }
  // Both texts must be used up, otherwise "ab" would equal "abc".
  return i == a.size() && j == b.size();
}

EStringListError::EStringListError(int index)
    : std::runtime_error("List index out of bounds (" + std::to_string(index) + ")") {}

TStringList::TStringList() = default;
TStringList::~TStringList() = default;

int TStringList::Count() const { return static_cast<int>(FList.size()); }

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EStringListError(index);
}

const std::string& TStringList::Strings(int index) const {
  CheckIndex(index);
  return FList[index].FString;
}

void TStringList::SetStrings(int index, std::string_view s) { Put(index, s); }

void* TStringList::Objects(int index) const {
  CheckIndex(index);
  return FList[index].FObject;
}

void TStringList::SetObjects(int index, void* obj) { PutObject(index, obj); }

int TStringList::Add(std::string_view s) { return AddObject(s, nullptr); }

int TStringList::AddObject(std::string_view s, void* obj) {
  // Read before the insertion, this is the position just past the last line and so the index the
  // new line takes.
  const int index = Count();
  InsertLine(index, s, obj);
  return index;
}

void TStringList::Insert(int index, std::string_view s) {
  // Checked before the virtual call, so an overriding InsertLine receives a valid index from here;
  // InsertLine repeats the test for its other callers.
  if (index < 0 || index > Count()) throw EStringListError(index);
  InsertLine(index, s, nullptr);
}

void TStringList::InsertLine(int index, std::string_view s, void* obj) {
  if (index < 0 || index > Count()) throw EStringListError(index);
  // The item's own copy of `s` is made before the vector shifts or reallocates, so `s` may refer
  // to a line of this list.
  FList.insert(FList.begin() + index, TStringItem{std::string(s), obj});
  Changed();
}

void TStringList::Put(int index, std::string_view s) {
  CheckIndex(index);
  FList[index].FString.assign(s);
  Changed();
}

void TStringList::PutObject(int index, void* obj) {
  CheckIndex(index);
  FList[index].FObject = obj;
  Changed();
}

// Only the pointer stored with the line is dropped; freeing the object is left to whoever owns it.
void TStringList::Delete(int index) {
  CheckIndex(index);
  FList.erase(FList.begin() + index);
  Changed();
}

void TStringList::Clear() {
  if (FList.empty()) return;
  FList.clear();
  Changed();
}

// Also called for each single change inside an update batch; an override that wants to wait for
// the end of the batch has to test Updating() itself.
void TStringList::Changed() {}

int TStringList::IndexOf(std::string_view s) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& line = FList[i].FString;
    if (FCaseSensitive ? line == s : SameText(line, s)) return i;
  }
  return -1;
}

int TStringList::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string_view line = FList[i].FString;
    const auto sep = line.find(kNameValueSeparator);
    // Lines without a separator are passed over, so an empty name matches a line such as "=5" but
    // not a plain line.
    if (sep == std::string_view::npos) continue;
    const std::string_view lineName = line.substr(0, sep);
    if (FCaseSensitive ? lineName == name : SameText(lineName, name)) return i;
  }
  return -1;
}

std::string TStringList::Names(int index) const {
  const std::string& line = Strings(index);
  const auto sep = line.find(kNameValueSeparator);
  return sep == std::string::npos ? std::string() : line.substr(0, sep);
}

// Only the first separator counts: "a=b=c" has the name "a" and the value "b=c".
std::string TStringList::ValueFromIndex(int index) const {
  const std::string& line = Strings(index);
  const auto sep = line.find(kNameValueSeparator);
  return sep == std::string::npos ? std::string() : line.substr(sep + 1);
}

// An absent name and a line with nothing after its '=' both give an empty string; IndexOfName
// tells them apart.
std::string TStringList::Values(std::string_view name) const {
  const int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValues(std::string_view name, std::string_view value) {
  const int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  // The line is put together in its own buffer before the list changes, so name and value may
  // refer to text held in the list. Put leaves the line's object attached.
  std::string line;
  line.reserve(name.size() + 1 + value.size());
  line.append(name).push_back(kNameValueSeparator);
  line.append(value);
  if (i < 0)
    Add(line);
  else
    Put(i, line);
}

bool TStringList::CaseSensitive() const { return FCaseSensitive; }

void TStringList::SetCaseSensitive(bool caseSensitive) {
  if (caseSensitive == FCaseSensitive) return;
  FCaseSensitive = caseSensitive;
  Changed();
}

void TStringList::BeginUpdate() { ++FUpdateCount; }

void TStringList::EndUpdate() {
  // An unmatched call is ignored rather than taking the count below zero. With two open batches
  // the first call only lowers the count to 1, and the second reports the change, even if no line
  // was touched.
  if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

std::string TStringList::Text() const {
  std::size_t size = 0;
  // Counts two extra bytes a line for CR LF, so the text is built in a single allocation.
  for (const TStringItem& item : FList) size += item.FString.size() + 2;
  std::string text;
  text.reserve(size);
  for (const TStringItem& item : FList) text.append(item.FString).append("\r\n");
  return text;
}

void TStringList::SetText(std::string_view text) {
  // Ends the batch however the filling ends.
  struct TUpdateBatch {
    TStringList& FOwner;
    explicit TUpdateBatch(TStringList& owner) : FOwner(owner) { FOwner.BeginUpdate(); }
    ~TUpdateBatch() { FOwner.EndUpdate(); }
  } batch(*this);
  // The old lines are gone before `text` is read, so `text` must not refer to one of them.
  Clear();
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      Add(text.substr(start));
      break;
    }
    Add(text.substr(start, end - start));
    start = end + 1;
    // A LF right after a CR belongs to the same break. "a\r\n\nb" gives the lines "a", "" and "b",
    // and a break at the very end adds no empty line, so the output of Text() splits back into the
    // same lines.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

void TStringList::LoadFromFile(const std::string& path) {
  TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) throw FileError("read", path, errno);
  // The whole file is gathered before decoding, since a character may straddle two reads, and
  // before SetText, so a read error leaves the list as it was.
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ReadSome(file.Get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) throw FileError("read", path, errno);
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  SetText(DecodeFileText(bytes));
}

void TStringList::SaveToFile(const std::string& path) const {
  TFileReplacement file;
  // Each step runs only if the one before returned zero, so Commit is not reached after a failed
  // write and err keeps the first error for the message.
  int err = file.Create(path, ".XXXXXX");
  if (err == 0) err = file.Write(Text());
  if (err == 0) err = file.Commit();
  if (err != 0) throw FileError("save", path, err);
}

// ---- Stored texts and tokens ------------------------------------------------------

namespace {

char LowerAsciiChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void SaveLines(TStringList& list, std::string_view prefix, std::string_view text, bool skipEmpty) {
  const std::string name(prefix);
  int k = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find_first_of("\r\n", pos), text.size());
    const std::string_view line = text.substr(pos, end - pos);
    pos = end;
    // compare() stops at the end of the text, so a CR as the last character compares unequal to CR
    // LF and counts as a break of one byte.
    if (pos < text.size()) pos += text.compare(pos, 2, "\r\n") == 0 ? 2 : 1;
    if (skipEmpty && line.empty()) continue;
    // An empty line still takes a number, although SetValues stores nothing for an empty value.
    // "a\r\n\r\nb" under prefix "T" gives T1=a, no T2, T3=b and TN=3, from which LoadLines
    // restores the gap.
    list.SetValues(name + std::to_string(++k), line);
  }
  // Entries numbered above k that remain from a longer earlier text stay in the list; LoadLines
  // does not reach them because it stops at this count.
  list.SetValues(name + "N", std::to_string(k));
}

std::string LoadLines(const TStringList& list, std::string_view prefix, bool skipEmpty) {
  const std::string name(prefix);
  // The default of -1 keeps the loop from running, so a missing count gives an empty text.
  const int count = StrToIntDef(list.Values(name + "N"), -1);
  std::string text;
  for (int k = 1; k <= count; ++k) {
    const std::string line = list.Values(name + std::to_string(k));
    if (skipEmpty && line.empty()) continue;
    text += line;
    text += "\r\n";
  }
  return text;
}

int IndexOfText(std::string_view s, std::span<const std::string_view> values) {
  int index = 0;
  for (const std::string_view value : values) {
    // With both end iterators given, texts of different length are unequal, so a mere prefix does
    // not match. Bytes outside ASCII must be identical.
    if (std::equal(s.begin(), s.end(), value.begin(), value.end(),
                   [](char a, char b) { return LowerAsciiChar(a) == LowerAsciiChar(b); }))
      return index;
    ++index;
  }
  return -1;
}

}  // namespace dunmarrow
