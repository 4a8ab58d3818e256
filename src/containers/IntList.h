// TIntList: a growable list of 32-bit signed integers with an optional sorted mode, an
// optional no-duplicates mode, binary search and a raw stored form. The windows keep one
// column width per entry in it.
//
// Sorted mode is honoured by Add, Insert, Find and by switching it on; SetValue,
// IncValue, DecValue, Assign and LoadFromStream write where they are told, so after them
// the list is sorted only if the caller kept it so.
//
// Stored form: Count() values, each four bytes, two's complement, least significant byte
// first, whatever the host; no header, count or trailer.
//
// Misuse (a bad index, Insert on a sorted list) throws EIntListError before anything
// changes. Stream and file failures throw std::ios_base::failure or std::system_error.
// A list belongs to one thread at a time.
#ifndef DUNMARROW_CONTAINERS_INTLIST_H_
#define DUNMARROW_CONTAINERS_INTLIST_H_

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

namespace dunmarrow {

class EIntListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TIntList {
 public:
  // Empty, no storage, neither sorted nor free of duplicates.
  TIntList() = default;
  TIntList(const TIntList&) = delete;
  TIntList& operator=(const TIntList&) = delete;

  int Count() const { return FCount; }

  // Switching on sorts at once (and drops duplicates when NoDuplicates is set);
  // switching off only clears the flag.
  bool Sorted() const { return FSorted; }
  void SetSorted(bool value);

  // Switching on for a sorted list of two or more values drops duplicates at once; on
  // an unsorted list they go at the next Sort.
  bool NoDuplicates() const { return FNoDuplicates; }
  void SetNoDuplicates(bool value);

  // Appends `value` and returns its index. On a non-empty sorted list this is
  // AddSorted(value, NoDuplicates()), so the result may be -1.
  int Add(std::int32_t value);

  // Inserts `value` at its place in ascending order, in front of any equal value, and
  // returns the index; with `unique` and an equal value present returns -1 and changes
  // nothing. The caller promises the list is sorted; Sorted() is not looked at.
  int AddSorted(std::int32_t value, bool unique);

  // Inserts at 0 <= index <= Count() (Count() appends). Throws on a sorted list.
  void Insert(int index, std::int32_t value);

  // Removes the value at 0 <= index < Count(); the capacity stays.
  void Delete(int index);

  // Empties a non-empty list and releases its storage; on an empty list does nothing.
  void Clear();

  // First index holding `value` by linear scan, or -1.
  int IndexOf(std::int32_t value) const;
  // FindSorted() when Sorted(), otherwise IndexOf().
  int Find(std::int32_t value) const;
  // Lowest index holding `value` by binary search, or -1. Correct only on a sorted list.
  int FindSorted(std::int32_t value) const;

  // Copies the values and the capacity of `lst`; this list's flags stay as they were
  // and nothing is re-sorted.
  void Assign(const TIntList& lst);

  // Sorts ascending (signed), then drops duplicates when NoDuplicates(). Sorted() is
  // not changed.
  void Sort();

  // Each requires 0 <= index < Count(). IncValue and DecValue wrap around in 32 bits.
  std::int32_t GetValue(int index) const;
  void SetValue(int index, std::int32_t value);
  void IncValue(int index, std::int32_t n);
  void DecValue(int index, std::int32_t n);

  // Writes the stored form from the stream's current position.
  void SaveToStream(std::ostream& stream) const;
  // Replaces the content with the values from the current position to the end of the
  // stream, which must be seekable. One to three trailing bytes are left unread. The
  // values are taken as they stand, neither sorted nor de-duplicated. A stream that
  // ends before the length it reported leaves the list empty and throws.
  void LoadFromStream(std::istream& stream);

  // Creates or replaces `fileName` with the stored form.
  void SaveToFile(const std::string& fileName) const;
  // Loads the stored form from an existing file.
  void LoadFromFile(const std::string& fileName);

 private:
  friend class TIntListPeer;  // lets the tests watch the capacity

  [[noreturn]] static void Error(const char* message, std::int64_t value);
  void CheckIndex(int index) const;
  // Binary search: the first index whose value is not less than `value`, or with
  // `stopAtEqual` the index of the first equal value met. `equalMet` tells whether an
  // equal value was seen.
  int SearchSorted(std::int32_t value, bool stopAtEqual, bool& equalMet) const;
  void Grow();
  void SetCapacity(std::int64_t newCapacity);
  void InsertItem(int index, std::int32_t value);
  void QuickSort(int l, int r);
  void RemoveDuplicates();

  // Always FCapacity entries long; entries at and after FCount are spare.
  std::vector<std::int32_t> FList;
  std::int32_t FCount = 0;
  std::int32_t FCapacity = 0;
  bool FSorted = false;
  bool FNoDuplicates = false;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_CONTAINERS_INTLIST_H_
