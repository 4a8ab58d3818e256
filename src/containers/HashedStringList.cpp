/*
 * Keeps hash indexes beside a list of text lines so that finding a line or a name needs no scan. A
 * look-up first rebuilds its index if the valid flag is down, then asks the table for the line
 * number. Edits go through the base list, whose change notification lowers both flags; the
 * overrides then patch an index that was valid beforehand and raise its flag again. Owned objects
 * are released through a single path, the replacement of a line's object.
 */
#include "containers/HashedStringList.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace dunmarrow {
namespace {

constexpr char kNameValueSeparator = '=';
constexpr const char* kNoBuckets = "A hash table needs at least one bucket";

// Length of the well-formed UTF-8 sequence at s[i] and its code point, or 0 when the
// byte there does not start one.
std::size_t DecodeSequence(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t length;
  // The smallest code point that needs this length; anything lower is an overlong form. E0 80 80
  // decodes to 0, below 0x800, and is refused.
  char32_t min;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2, min = 0x80, cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3, min = 0x800, cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4, min = 0x10000, cp = b & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

// ---- TVStringHash ----

TVStringHash::TVStringHash(std::uint32_t size) {
  // At least one bucket must exist, since ChainOf takes the hash modulo the bucket count.
  if (size == 0) throw EStringHashError(kNoBuckets);
  FBuckets.resize(size);
}

TVStringHash::~TVStringHash() { Clear(); }

std::uint32_t TVStringHash::HashKey(std::string_view key) const {
  // The hash is defined over UTF-16 code units, so a character outside the BMP
  // contributes its two surrogates.
  std::uint32_t h = 0;
  // For "AB": 0x41 rotated left by 2 is 0x104, and xor with 0x42 gives 0x146.
  auto mix = [&h](char32_t unit) { h = std::rotl(h, 2) ^ static_cast<std::uint32_t>(unit); };
  std::size_t i = 0;
  while (i < key.size()) {
    const auto b = static_cast<unsigned char>(key[i]);
    char32_t cp = b;
    std::size_t length = 1;
    if (b >= 0x80) {
      length = DecodeSequence(key, i, cp);
      // DecodeSequence may already have changed cp, so it is set again. Only one byte is skipped:
      // a key ending in the cut-off pair E2 82 mixes in U+FFFD twice.
      if (length == 0) length = 1, cp = 0xFFFD;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction, which gives the units 0xD83D and 0xDE00.
      mix(0xD800 + ((cp - 0x10000) >> 10));
      mix(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      mix(cp);
    }
    i += length;
  }
  return h;
}

const TVStringHash::TChain& TVStringHash::ChainOf(std::string_view key) const {
  return FBuckets[HashKey(key) % FBuckets.size()];
}

TVStringHash::TChain& TVStringHash::ChainOf(std::string_view key) { return FBuckets[HashKey(key) % FBuckets.size()]; }

void TVStringHash::Add(std::string_view key, std::int32_t value) {
  ChainOf(key).push_back(TVHashItem{std::string(key), value});
}

void TVStringHash::Clear() {
  // The buckets themselves stay, so the table can be refilled at once.
  for (TChain& chain : FBuckets) chain.clear();
}

bool TVStringHash::Delete(std::string_view key, std::int32_t value) {
  TChain& chain = ChainOf(key);
  // Chains are walked from the head, the most recently added entry.
  const auto it = std::find_if(chain.rbegin(), chain.rend(),
                               [&](const TVHashItem& item) { return item.Key == key && item.Value == value; });
  if (it == chain.rend()) return false;
  // The base of a reverse iterator lies one past its element, so step once more before converting.
  // Erasing keeps the order of the other entries, and with it which of several equal keys is found
  // first.
  chain.erase(std::next(it).base());
  return true;
}

// Walks every bucket, so the cost grows with the whole table. An entry equal to value stays as it
// is.
void TVStringHash::DecValues(std::int32_t value) {
  for (TChain& chain : FBuckets)
    for (TVHashItem& item : chain)
      if (item.Value > value) --item.Value;
}

void TVStringHash::IncValues(std::int32_t value) {
  for (TChain& chain : FBuckets)
    for (TVHashItem& item : chain)
      if (item.Value > value) ++item.Value;
}

std::int32_t TVStringHash::ValueOf(std::string_view key) const {
  const TChain& chain = ChainOf(key);
  const auto it = std::find_if(chain.rbegin(), chain.rend(), [&](const TVHashItem& item) { return item.Key == key; });
  return it == chain.rend() ? -1 : it->Value;
}

// ---- TVHashedStringList ----

TVHashedStringList::TVHashedStringList(std::uint32_t bucketsSize) : FBucketsSize(bucketsSize) {
  // The tables are created only when first needed, so without this check a zero would go unnoticed
  // until a look-up.
  if (bucketsSize == 0) throw EStringHashError(kNoBuckets);
}

TVHashedStringList::~TVHashedStringList() {
  // Must happen here, while the lines and the deleter still exist. A virtual call made in a
  // destructor runs this class's own PutObject.
  if (FOwnsObjects)
    for (int i = 0; i < Count(); ++i) PutObject(i, nullptr);
}

std::string TVHashedStringList::HashKeyText(std::string_view s) const {
  // Stored and sought keys must both pass through here, because the table compares bytes exactly.
  return CaseSensitive() ? std::string(s) : LowerCaseText(s);
}

// Splits at the first separator: "a=b=c" is named "a", and "=x" has an empty name that still
// counts. The result is a view into s; without a separator, name is left untouched.
bool TVHashedStringList::NameOf(std::string_view s, std::string_view& name) {
  const auto sep = s.find(kNameValueSeparator);
  if (sep == std::string_view::npos) return false;
  name = s.substr(0, sep);
  return true;
}

TVStringHash& TVHashedStringList::Table(std::unique_ptr<TVStringHash>& table, std::uint32_t size) {
  if (!table) table = std::make_unique<TVStringHash>(size);
  return *table;
}

void TVHashedStringList::UpdateValueHash() const {
  if (FValueHashValid) return;
  TVStringHash& table = Table(FValueHash, FBucketsSize);
  table.Clear();
  // Ascending order decides between duplicates: for the lines "x", "y", "x" the entry for 2 is
  // added last, so "x" finds 2.
  for (int i = 0; i < Count(); ++i) table.Add(HashKeyText(Strings(i)), i);
  FValueHashValid = true;
}

void TVHashedStringList::UpdateNameHash() const {
  if (FNameHashValid) return;
  TVStringHash& table = Table(FNameHash, FBucketsSize);
  table.Clear();
  std::string_view name;
  for (int i = 0; i < Count(); ++i)
    if (NameOf(Strings(i), name)) table.Add(HashKeyText(name), i);
  FNameHashValid = true;
}

int TVHashedStringList::IndexOf(std::string_view s) const {
  UpdateValueHash();
  return FValueHash->ValueOf(HashKeyText(s));
}

int TVHashedStringList::IndexOfName(std::string_view name) const {
  UpdateNameHash();
  return FNameHash->ValueOf(HashKeyText(name));
}

void TVHashedStringList::Changed() {
  TStringList::Changed();
  FValueHashValid = false;
  FNameHashValid = false;
}

void TVHashedStringList::InsertLine(int index, std::string_view s, void* obj) {
  if (!FAutoUpdateHash || index != Count()) {
    // Lines after the insertion point would need renumbering: rebuild instead.
    TStringList::InsertLine(index, s, obj);
    return;
  }
  const bool valueValid = FValueHashValid;
  const bool nameValid = FNameHashValid;
  TStringList::InsertLine(index, s, obj);  // clears both flags through Changed
  const std::string& line = Strings(index);
  // Only an index that was valid before the insertion is patched. Raising the flag of a stale one
  // would hide the changes it has missed.
  if (valueValid) {
    Table(FValueHash, FBucketsSize).Add(HashKeyText(line), index);
    FValueHashValid = true;
  }
  if (nameValid) {
    TVStringHash& table = Table(FNameHash, FBucketsSize);
    std::string_view name;
    if (NameOf(line, name)) table.Add(HashKeyText(name), index);
    FNameHashValid = true;
  }
}

void TVHashedStringList::Put(int index, std::string_view s) {
  // A copy is needed, because the old text must still yield its keys after the base class has
  // overwritten the line.
  const std::string old = Strings(index);
  if (old == s) return;  // no change, no notification
  if (!FAutoUpdateHash) {
    TStringList::Put(index, s);
    return;
  }
  const bool valueValid = FValueHashValid;
  const bool nameValid = FNameHashValid;
  TStringList::Put(index, s);
  if (valueValid) {
    TVStringHash& table = Table(FValueHash, FBucketsSize);
    table.Delete(HashKeyText(old), index);
    table.Add(HashKeyText(s), index);
    FValueHashValid = true;
  }
  if (nameValid) {
    TVStringHash& table = Table(FNameHash, FBucketsSize);
    std::string_view name;
    // Old and new text are tested separately, as a replacement can add, drop or rename the name.
    // Going from "a=1" to "b" only removes an entry.
    if (NameOf(old, name)) table.Delete(HashKeyText(name), index);
    if (NameOf(s, name)) table.Add(HashKeyText(name), index);
    FNameHashValid = true;
  }
}

void TVHashedStringList::Delete(int index) {
  if (FOwnsObjects) PutObject(index, nullptr);  // also leaves both indexes invalid
  if (!FAutoUpdateHash) {
    TStringList::Delete(index);
    return;
  }
  // Copied before the line goes, since its keys are needed to find the entries to remove.
  const std::string old = Strings(index);
  const bool valueValid = FValueHashValid;
  const bool nameValid = FNameHashValid;
  TStringList::Delete(index);
  if (valueValid) {
    TVStringHash& table = Table(FValueHash, FBucketsSize);
    table.Delete(HashKeyText(old), index);
    table.DecValues(index);
    FValueHashValid = true;
  }
  if (nameValid) {
    TVStringHash& table = Table(FNameHash, FBucketsSize);
    std::string_view name;
    if (NameOf(old, name)) table.Delete(HashKeyText(name), index);
    table.DecValues(index);  // later lines move down whether or not this one had a name
    FNameHashValid = true;
  }
}

void TVHashedStringList::PutObject(int index, void* obj) {
  void* current = Objects(index);
  // Store first, so the line never holds a freed object even if freeing throws.
  TStringList::PutObject(index, obj);
  // Storing the same pointer again must not free it. Each line frees its own object, so an owned
  // object may be attached to one line only.
  if (FOwnsObjects && current != nullptr && current != obj) FreeObject(current);
}

void TVHashedStringList::Clear() {
  // Objects go first, because their pointers are lost once the base class drops the lines.
  if (FOwnsObjects)
    for (int i = 0; i < Count(); ++i) PutObject(i, nullptr);
  TStringList::Clear();
}

void TVHashedStringList::FreeObject(void* obj) {
  if (FObjectDeleter) FObjectDeleter(obj);
}

void* TVHashedStringList::ValueObjects(std::string_view name) const {
  const int i = IndexOf(name);
  // A null result means either that the line is absent or that it carries no object.
  return i < 0 ? nullptr : Objects(i);
}

void TVHashedStringList::SetValueObjects(std::string_view name, void* obj) {
  const int i = IndexOf(name);
  if (obj != nullptr) {
    if (i < 0)
      AddObject(name, obj);
    else
      PutObject(i, obj);
  } else if (i >= 0) {
    // Removes the whole line, not just its object, and only the one line the look-up found. A null
    // for an absent name does nothing.
    Delete(i);
  }
}

}  // namespace dunmarrow
