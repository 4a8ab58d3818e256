/*
 * Keeps 32-bit integers in a vector held at its full capacity, with a separate count marking how
 * many leading entries are live. Insertions make room through Grow and SetCapacity, which keep the
 * vector's length and the recorded capacity equal. In sorted mode Add finds its slot by binary
 * search; duplicates are dropped by a pass that compares neighbours, so it has to follow a sort.
 * Saving writes the live entries as little-endian bytes, while loading sizes the vector first,
 * fills it directly and sets the count last.
 */
#include "containers/IntList.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <fstream>
#include <ios>
#include <istream>
#include <ostream>
#include <system_error>
#include <utility>

namespace dunmarrow {
namespace {

constexpr const char* kIndexOutOfBounds = "List index out of bounds (%d)";
constexpr const char* kCapacityOutOfBounds = "List capacity out of bounds (%d)";
constexpr const char* kSortedListError = "Operation not allowed on sorted list";

constexpr std::size_t kValueSize = 4;
constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

// The middle of lo..hi without overflowing when both are large.
int Middle(int lo, int hi) { return static_cast<int>((static_cast<unsigned>(lo) + static_cast<unsigned>(hi)) >> 1); }

// Shifting fixes the byte order whatever the host: 1000 (0x3E8) becomes E8 03 00 00 and -2 becomes
// FE FF FF FF.
void EncodeValue(std::int32_t value, char* out) {
  const auto u = static_cast<std::uint32_t>(value);
  for (std::size_t b = 0; b < kValueSize; ++b) out[b] = static_cast<char>((u >> (8 * b)) & 0xFF);
}

std::int32_t DecodeValue(const char* in) {
  std::uint32_t u = 0;
  // The cast through unsigned char stops sign extension; where char is signed, a byte FF would
  // widen to FFFFFFFF and overwrite the higher bytes.
  for (std::size_t b = 0; b < kValueSize; ++b) u |= std::uint32_t(static_cast<unsigned char>(in[b])) << (8 * b);
  return static_cast<std::int32_t>(u);
}

}  // namespace

// Puts the value in place of the first %d and throws. The value is 64-bit so that a refused
// capacity beyond the int range is reported in full; a message without %d goes out as it stands.
void TIntList::Error(const char* message, std::int64_t value) {
  std::string text = message;
  const auto at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(value));
  throw EIntListError(text);
}

void TIntList::CheckIndex(int index) const {
  if (index < 0 || index >= FCount) Error(kIndexOutOfBounds, index);
}

void TIntList::SetSorted(bool value) {
  // A list already flagged as sorted is not sorted again here, even if SetValue has disturbed its
  // order since; that takes a direct call to Sort.
  if (value == FSorted) return;
  if (value) Sort();
  FSorted = value;
}

void TIntList::SetNoDuplicates(bool value) {
  if (value == FNoDuplicates) return;
  if (value && FSorted && FCount > 1) RemoveDuplicates();
  FNoDuplicates = value;
}

int TIntList::Add(std::int32_t value) {
  // An empty list takes the plain append even in sorted mode, since a single value is in order and
  // repeats nothing. On an unsorted list FNoDuplicates is not consulted, so repeats are stored.
  if (FCount > 0 && FSorted) return AddSorted(value, FNoDuplicates);
  if (FCount == FCapacity) Grow();
  FList[static_cast<std::size_t>(FCount)] = value;
  return FCount++;
}

int TIntList::AddSorted(std::int32_t value, bool unique) {
  bool equalMet = false;
  // Any slot within a run of equal values keeps the order, so the search may stop at the first
  // equal value it meets instead of narrowing to the start of the run.
  const int at = SearchSorted(value, true, equalMet);
  if (equalMet && unique) return -1;
  InsertItem(at, value);
  return at;
}

void TIntList::Insert(int index, std::int32_t value) {
  if (FSorted) Error(kSortedListError, 0);
  InsertItem(index, value);
}

void TIntList::Delete(int index) {
  CheckIndex(index);
  const auto first = FList.begin() + index;
  // Copying forwards suits a move to the left, as each entry is read before it is overwritten. For
  // the last index the range is empty and only the count drops.
  std::copy(first + 1, FList.begin() + FCount, first);
  --FCount;
}

void TIntList::Clear() {
  if (FCount == 0) return;
  FCount = 0;
  // Swapping with a temporary gives the buffer back, which clear() would not do; FCapacity must
  // then follow the vector's new length of zero.
  std::vector<std::int32_t>().swap(FList);
  FCapacity = 0;
}

int TIntList::IndexOf(std::int32_t value) const {
  const auto end = FList.begin() + FCount;
  const auto it = std::find(FList.begin(), end, value);
  return it == end ? -1 : static_cast<int>(it - FList.begin());
}

int TIntList::Find(std::int32_t value) const { return FSorted ? FindSorted(value) : IndexOf(value); }

int TIntList::FindSorted(std::int32_t value) const {
  bool equalMet = false;
  const int at = SearchSorted(value, false, equalMet);
  return equalMet ? at : -1;
}

// For 10 20 20 20 30 and value 20 the first middle is index 2, returned at once with stopAtEqual;
// otherwise the search goes on left and returns 1. For 25 it returns 4, the place to insert. An
// empty list gives 0 and a value above all others gives FCount. equalMet is only ever set to true,
// so callers must pass it in as false.
int TIntList::SearchSorted(std::int32_t value, bool stopAtEqual, bool& equalMet) const {
  int lo = 0;
  int hi = FCount - 1;
  while (lo <= hi) {
    const int mid = Middle(lo, hi);
    const std::int32_t at = FList[static_cast<std::size_t>(mid)];
    if (at < value) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (at == value) {
        equalMet = true;
        if (stopAtEqual) return mid;
        // Otherwise keep narrowing to the left, so lo ends on the first of the run.
      }
    }
  }
  return lo;
}

void TIntList::Assign(const TIntList& lst) {
  if (&lst == this) return;
  // The spare entries are copied too, which keeps the vector's length equal to the FCapacity taken
  // over below.
  FList = lst.FList;
  FCount = lst.FCount;
  FCapacity = lst.FCapacity;
}

void TIntList::Sort() {
  if (FCount < 2) return;
  QuickSort(0, FCount - 1);
  if (FNoDuplicates) RemoveDuplicates();
}

std::int32_t TIntList::GetValue(int index) const {
  CheckIndex(index);
  return FList[static_cast<std::size_t>(index)];
}

void TIntList::SetValue(int index, std::int32_t value) {
  CheckIndex(index);
  FList[static_cast<std::size_t>(index)] = value;
}

// Unsigned arithmetic gives the 32-bit wrap-around without signed overflow.
void TIntList::IncValue(int index, std::int32_t n) {
  CheckIndex(index);
  auto& slot = FList[static_cast<std::size_t>(index)];
  slot = static_cast<std::int32_t>(static_cast<std::uint32_t>(slot) + static_cast<std::uint32_t>(n));
}

// Unsigned subtraction wraps as in IncValue: -2147483648 minus 1 gives 2147483647.
void TIntList::DecValue(int index, std::int32_t n) {
  CheckIndex(index);
  auto& slot = FList[static_cast<std::size_t>(index)];
  slot = static_cast<std::int32_t>(static_cast<std::uint32_t>(slot) - static_cast<std::uint32_t>(n));
}

void TIntList::SaveToStream(std::ostream& stream) const {
  if (FCount == 0) return;
  if constexpr (kLittleEndianHost) {
    stream.write(reinterpret_cast<const char*>(FList.data()),
                 static_cast<std::streamsize>(FCount) * static_cast<std::streamsize>(kValueSize));
  } else {
    std::array<char, 4096> block;
    std::size_t used = 0;
    for (int i = 0; i < FCount && stream; ++i) {
      EncodeValue(FList[static_cast<std::size_t>(i)], block.data() + used);
      used += kValueSize;
      // The block size is a multiple of kValueSize, so `used` meets it exactly after 1024 values;
      // the second test flushes a partly filled last block.
      if (used == block.size() || i + 1 == FCount) {
        stream.write(block.data(), static_cast<std::streamsize>(used));
        used = 0;
      }
    }
  }
  if (!stream) throw std::ios_base::failure("Stream write error");
}

void TIntList::LoadFromStream(std::istream& stream) {
  const std::streamoff position = stream.tellg();
  if (position < 0) throw std::ios_base::failure("Stream position unknown");
  stream.seekg(0, std::ios_base::end);
  const std::streamoff size = stream.tellg();
  stream.seekg(position);
  if (size < 0 || !stream) throw std::ios_base::failure("Stream size unknown");

  // Division truncates toward zero: a negative remaining length gives a negative
  // capacity, which SetCapacity refuses.
  const std::int64_t number = (size - position) / static_cast<std::int64_t>(kValueSize);
  // The count drops to zero before the resize because SetCapacity refuses anything below FCount.
  // It stays zero until the read has succeeded, so a failure from here on leaves an empty list,
  // while one further up leaves the old content.
  FCount = 0;
  SetCapacity(number);
  if (number <= 0) return;

  const auto bytes = static_cast<std::streamsize>(number) * static_cast<std::streamsize>(kValueSize);
  // Reads whole values only: with 10 bytes remaining, number is 2 and 8 bytes are read.
  stream.read(reinterpret_cast<char*>(FList.data()), bytes);
  if (stream.gcount() != bytes) {
    // A stream shorter than it claimed: keep nothing rather than zeros posing as values.
    throw std::ios_base::failure("Stream read error");
  }
  if constexpr (!kLittleEndianHost) {
    // DecodeValue gathers all four bytes before the assignment, so each value can be converted in
    // place.
    for (auto& value : FList) value = DecodeValue(reinterpret_cast<const char*>(&value));
  }
  FCount = FCapacity;
}

void TIntList::SaveToFile(const std::string& fileName) const {
  std::ofstream file(fileName, std::ios_base::binary | std::ios_base::trunc);
  if (!file) throw std::system_error(errno, std::generic_category(), "Cannot create file \"" + fileName + "\"");
  SaveToStream(file);
  // Closing here flushes the buffered bytes while a failure can still be seen; the destructor
  // would swallow it.
  file.close();
  if (!file) throw std::ios_base::failure("Stream write error");
}

void TIntList::LoadFromFile(const std::string& fileName) {
  std::ifstream file(fileName, std::ios_base::binary);
  if (!file) throw std::system_error(errno, std::generic_category(), "Cannot open file \"" + fileName + "\"");
  LoadFromStream(file);
}

void TIntList::Grow() {
  // Capacity grows 0, 4, 8, 12, 28, 44, 60, 76, 95: small fixed steps at first, then a quarter at
  // a time, so that long lists are reallocated less often.
  std::int64_t delta = 4;
  if (FCapacity > 64)
    delta = FCapacity / 4;
  else if (FCapacity > 8)
    delta = 16;
  // Near the top of the 32-bit range take what is left rather than wrapping around.
  const std::int64_t wanted = std::min<std::int64_t>(std::int64_t(FCapacity) + delta, INT32_MAX);
  if (wanted == FCapacity) Error(kCapacityOutOfBounds, wanted + 1);
  SetCapacity(wanted);
}

void TIntList::SetCapacity(std::int64_t newCapacity) {
  // The 64-bit parameter lets an oversized request be caught here, before it is narrowed to 32
  // bits. Going below FCount is refused because it would cut off live values.
  if (newCapacity < FCount || newCapacity > INT32_MAX) Error(kCapacityOutOfBounds, newCapacity);
  if (newCapacity == FCapacity) return;
  const bool shrinking = newCapacity < FCapacity;
  FList.resize(static_cast<std::size_t>(newCapacity));
  if (shrinking) FList.shrink_to_fit();
  FCapacity = static_cast<std::int32_t>(newCapacity);
}

void TIntList::InsertItem(int index, std::int32_t value) {
  if (index < 0 || index > FCount) Error(kIndexOutOfBounds, index);
  if (FCount == FCapacity) Grow();
  // Taken after Grow, since a resize may move the buffer and invalidate earlier iterators.
  const auto at = FList.begin() + index;
  // Entries move one place to the right, so the copy runs from the end; a forward copy would
  // overwrite values not yet moved.
  std::copy_backward(at, FList.begin() + FCount, FList.begin() + FCount + 1);
  *at = value;
  ++FCount;
}

// Hoare partitioning around the middle slot, following the pivot's index when a swap
// moves it. The smaller part is sorted by recursion and the larger by the loop, so the
// stack depth stays logarithmic whatever the input.
void TIntList::QuickSort(int l, int r) {
  auto& v = FList;
  while (l < r) {
    int i = l;
    int j = r;
    int p = Middle(l, r);
    // With 5 1 4 the pivot is 1 at index 1: j steps down to it, the swap gives 1 5 4 and p follows
    // the pivot to 0. The scans then end with i = 1 and j = 0, leaving 5 4 for the next round. The
    // strict comparisons stop at the pivot's own value, which keeps the first scans inside l..r.
    do {
      while (v[static_cast<std::size_t>(i)] < v[static_cast<std::size_t>(p)]) ++i;
      while (v[static_cast<std::size_t>(j)] > v[static_cast<std::size_t>(p)]) --j;
      if (i <= j) {
        if (i != j) std::swap(v[static_cast<std::size_t>(i)], v[static_cast<std::size_t>(j)]);
        if (p == i)
          p = j;
        else if (p == j)
          p = i;
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - l < r - i) {
      if (l < j) QuickSort(l, j);
      l = i;
    } else {
      if (i < r) QuickSort(i, r);
      r = j;
    }
  }
}

// Index j marks the last value kept and i runs ahead of it. From 3 3 5 5 7 the entries become 3 5
// 7 5 7 with a count of 3; the tail turns into spare room and the capacity stays.
void TIntList::RemoveDuplicates() {
  if (FCount == 0) return;
  int j = 0;
  for (int i = 1; i < FCount; ++i) {
    if (FList[static_cast<std::size_t>(i)] != FList[static_cast<std::size_t>(j)]) {
      ++j;
      if (j != i) FList[static_cast<std::size_t>(j)] = FList[static_cast<std::size_t>(i)];
    }
  }
  if (j + 1 < FCount) FCount = j + 1;
}

}  // namespace dunmarrow
