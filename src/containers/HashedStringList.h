// TVHashedStringList: a TStringList with two hash indexes, one by whole line (IndexOf)
// and one by name (IndexOfName, and through it Values), so a look-up costs about one
// probe instead of a scan. The settings lists of the system are created with 256 buckets.
//
// The indexes are rebuilt lazily at the next look-up after a change they cannot follow.
// While AutoUpdateHash is on, appends, replacements and deletions are patched into a
// valid index in place, so filling a list one SetValues call at a time stays linear.
// A key held by several lines finds the line whose entry was added last: after a
// rebuild that is the highest index (the later of two equal names in a file wins).
//
// Look-ups may rebuild an index, so even concurrent readers need outside exclusion.
// TVStringHash is the chained hash table both indexes use.
#ifndef DUNMARROW_CONTAINERS_HASHEDSTRINGLIST_H_
#define DUNMARROW_CONTAINERS_HASHEDSTRINGLIST_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "containers/StringList.h"

namespace dunmarrow {

// Raised when a hash table or hashed list is created with no buckets.
class EStringHashError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One entry of a TVStringHash: a key and the index of the line it belongs to.
struct TVHashItem {
  std::string Key;
  std::int32_t Value = 0;
};

// A fixed number of buckets, each a chain of entries mapping a text key to an integer.
// The same key may be added several times; among equal keys the one added last is found
// first. Keys compare exactly, byte by byte.
class TVStringHash {
 public:
  // `size` buckets, all empty; throws EStringHashError when size is 0.
  explicit TVStringHash(std::uint32_t size);
  virtual ~TVStringHash();
  TVStringHash(const TVStringHash&) = delete;
  TVStringHash& operator=(const TVStringHash&) = delete;

  // Puts a new entry at the head of its bucket's chain; no duplicate check.
  void Add(std::string_view key, std::int32_t value);
  // Removes every entry.
  void Clear();
  // Removes the first entry of the key's chain equal to (key, value); false when none.
  bool Delete(std::string_view key, std::int32_t value);
  // Every entry whose value is greater than `value` is decreased / increased by 1.
  void DecValues(std::int32_t value);
  void IncValues(std::int32_t value);
  // The value of the first entry of the key's chain with that key, or -1.
  std::int32_t ValueOf(std::string_view key) const;
  // Rotate-left-by-2 and xor over the UTF-16 code units of `key` (UTF-8; a malformed
  // byte counts as U+FFFD): "" gives 0, "A" 0x41, "AB" 0x146.
  virtual std::uint32_t HashKey(std::string_view key) const;

  std::uint32_t BucketCount() const { return static_cast<std::uint32_t>(FBuckets.size()); }

 private:
  using TChain = std::vector<TVHashItem>;  // the head of the chain is the back

  const TChain& ChainOf(std::string_view key) const;
  TChain& ChainOf(std::string_view key);

  std::vector<TChain> FBuckets;
};

class TVHashedStringList : public TStringList {
 public:
  // Frees an object attached to a line of a list that owns its objects.
  using TObjectDeleter = std::function<void(void*)>;

  // An empty list whose indexes get `bucketsSize` buckets each (the system uses 256);
  // throws EStringHashError when bucketsSize is 0.
  explicit TVHashedStringList(std::uint32_t bucketsSize);
  // Frees the attached objects first when OwnsObjects is on.
  ~TVHashedStringList() override;
  TVHashedStringList(const TVHashedStringList&) = delete;
  TVHashedStringList& operator=(const TVHashedStringList&) = delete;

  // Rebuild the whole-line / name index unless it is valid (only the cached indexes
  // change, hence const).
  void UpdateValueHash() const;
  void UpdateNameHash() const;

  // Index of a line equal to `s` / of a line named `name` (by CaseSensitive), or -1.
  // Builds the index first when it is not valid, hence no const.
  int IndexOf(std::string_view s) const override;
  int IndexOfName(std::string_view name) const override;

  // With OwnsObjects on, the list frees the objects of its lines through ObjectDeleter
  // (set it first; with none nothing is freed) when a line is deleted, the list cleared
  // or destroyed, or a line's object replaced by another.
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool ownsObjects) { FOwnsObjects = ownsObjects; }
  const TObjectDeleter& ObjectDeleter() const { return FObjectDeleter; }
  void SetObjectDeleter(TObjectDeleter deleter) { FObjectDeleter = std::move(deleter); }

  // Whether appends, replacements and deletions patch valid indexes (the default) or
  // invalidate them.
  bool AutoUpdateHash() const { return FAutoUpdateHash; }
  void SetAutoUpdateHash(bool autoUpdateHash) { FAutoUpdateHash = autoUpdateHash; }

  // The object of the line that is exactly `name` (a whole-line match), or nullptr.
  void* ValueObjects(std::string_view name) const;
  // A non-null object is stored on the line `name` (appended when absent); nullptr
  // deletes that line.
  void SetValueObjects(std::string_view name, void* obj);

  void Delete(int index) override;
  void Clear() override;

 protected:
  void InsertLine(int index, std::string_view s, void* obj) override;
  void Put(int index, std::string_view s) override;
  void PutObject(int index, void* obj) override;
  // Invalidates both indexes.
  void Changed() override;

 private:
  // The key a line or a look-up argument is stored under: lower-cased unless the list
  // is case-sensitive.
  std::string HashKeyText(std::string_view s) const;
  // Whether line `s` has a name, and the name.
  static bool NameOf(std::string_view s, std::string_view& name);
  // The table, created with FBucketsSize buckets when there is none yet.
  static TVStringHash& Table(std::unique_ptr<TVStringHash>& table, std::uint32_t size);
  void FreeObject(void* obj);

  std::uint32_t FBucketsSize;
  // Look-ups build the indexes on a const list.
  mutable std::unique_ptr<TVStringHash> FValueHash;
  mutable std::unique_ptr<TVStringHash> FNameHash;
  mutable bool FValueHashValid = false;
  mutable bool FNameHashValid = false;
  bool FOwnsObjects = false;
  bool FAutoUpdateHash = true;
  TObjectDeleter FObjectDeleter;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_CONTAINERS_HASHEDSTRINGLIST_H_
