/*
 * Checks a growable list of 32-bit integers: growth, sorted and duplicate-free modes, searching,
 * sorting, index errors, copying, and binary streams and files. Tests put values in with Fill,
 * change the list and read it back with Values; where storage matters they look at it through
 * TIntListPeer. Fill goes through Add, so flags set before it decide where the values land, and
 * the order of Fill and SetSorted matters in a test. Failing calls are checked for the exception
 * and also for what is left in the list.
 */
#include "containers/IntList.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ios>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

namespace dunmarrow {

// Reads the private storage so the tests can check capacity and spare slots.
class TIntListPeer {
 public:
  // Works only if TIntList names this class as a friend. It stands outside the unnamed namespace
  // because inside it would be a different class from the one named there.
  static int Capacity(const TIntList& list) { return list.FCapacity; }
  static const std::vector<std::int32_t>& Storage(const TIntList& list) { return list.FList; }
};

namespace {

std::vector<std::int32_t> Values(const TIntList& list) {
  std::vector<std::int32_t> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.GetValue(i));
  return out;
}

void Fill(TIntList& list, const std::vector<std::int32_t>& values) {
  for (std::int32_t v : values) list.Add(v);
}

std::string Bytes(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(TIntList, GrowsInTheDocumentedSteps) {
  TIntList list;
  // Gets a new entry only when the capacity changes. The steps are 4 up to 12, then 16 up to 76,
  // then a quarter rounded down: 76 + 19 = 95, 95 + 23 = 118.
  std::vector<int> capacities;
  for (int i = 0; i < 118; ++i) {
    list.Add(i + 1);
    if (capacities.empty() || capacities.back() != TIntListPeer::Capacity(list))
      capacities.push_back(TIntListPeer::Capacity(list));
  }
  EXPECT_EQ(capacities, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
  // Growing keeps the values in place and fills the new slots with 0.
  list.Add(119);
  // The 119th value no longer fits into 118 slots, so the list grows once more: 118 + 29 = 147.
  ASSERT_EQ(TIntListPeer::Capacity(list), 147);
  const auto& storage = TIntListPeer::Storage(list);
  ASSERT_EQ(storage.size(), 147u);
  for (int i = 0; i < 119; ++i) ASSERT_EQ(storage[static_cast<std::size_t>(i)], i + 1);
  for (std::size_t i = 119; i < storage.size(); ++i) ASSERT_EQ(storage[i], 0);
}

TEST(TIntList, AddOnSortedList) {
  struct Case {
    const char* name;
    bool noDuplicates;
    std::vector<std::int32_t> initial;
    std::int32_t value;
    int expectedIndex;
    std::vector<std::int32_t> expected;
  };
  const Case cases[] = {
      {"EmptySortedListAppends", false, {}, 7, 0, {7}},
      {"DuplicateRefusedWithNoDuplicates", true, {1, 5, 9}, 5, -1, {1, 5, 9}},
      {"DuplicateInsertedNextToItsEquals", false, {1, 5, 5, 9}, 5, 1, {1, 5, 5, 5, 9}},
      {"SmallestGoesFirst", false, {1, 5, 9}, -3, 0, {-3, 1, 5, 9}},
      {"LargestGoesLast", true, {1, 5, 9}, 12, 3, {1, 5, 9, 12}},
      {"BetweenTwoValues", true, {1, 5, 9}, 6, 2, {1, 5, 6, 9}},
      {"SignedOrder", false, {INT32_MIN, -1, 0, INT32_MAX}, -2, 1, {INT32_MIN, -2, -1, 0, INT32_MAX}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIntList list;
    Fill(list, c.initial);
    list.SetSorted(true);
    list.SetNoDuplicates(c.noDuplicates);
    EXPECT_EQ(list.Add(c.value), c.expectedIndex);
    EXPECT_EQ(Values(list), c.expected);
  }
}

TEST(TIntList, AddSortedKeepsOrderForManyValues) {
  // Values come from -50 to 50, which is 101 possible ones, so 500 draws must repeat some.
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<std::int32_t> dist(-50, 50);
  TIntList list;
  TIntList unique;
  std::vector<std::int32_t> reference;
  for (int i = 0; i < 500; ++i) {
    const std::int32_t v = dist(rng);
    // The Sorted flag stays off in both lists. AddSorted finds the place itself, which needs the
    // values to be in order already; that holds because they all went in this way.
    const int index = list.AddSorted(v, false);
    ASSERT_EQ(list.GetValue(index), v);
    reference.insert(std::upper_bound(reference.begin(), reference.end(), v), v);
    unique.AddSorted(v, true);
  }
  EXPECT_EQ(Values(list), reference);
  reference.erase(std::unique(reference.begin(), reference.end()), reference.end());
  EXPECT_EQ(Values(unique), reference);
}

TEST(TIntList, FindReturnsLowestIndexOfRun) {
  TIntList list;
  Fill(list, {9, 3, 3, 3, 3, 1, 7, 3});
  EXPECT_EQ(list.IndexOf(3), 1);
  EXPECT_EQ(list.Find(7), 6);  // unsorted: a linear scan
  list.SetSorted(true);
  ASSERT_EQ(Values(list), (std::vector<std::int32_t>{1, 3, 3, 3, 3, 3, 7, 9}));
  // The 3s fill indexes 1 to 5; the answer has to be the first of them, not whichever one a
  // halving search happens to meet.
  EXPECT_EQ(list.Find(3), 1);
  EXPECT_EQ(list.FindSorted(3), 1);
  EXPECT_EQ(list.FindSorted(9), 7);
  EXPECT_EQ(list.FindSorted(1), 0);
  EXPECT_EQ(list.FindSorted(4), -1);
  EXPECT_EQ(list.FindSorted(0), -1);
  EXPECT_EQ(list.FindSorted(10), -1);

  // SetValue may break the order; Find still searches as if the list were sorted
  // while IndexOf scans.
  list.SetValue(0, 8);
  EXPECT_EQ(list.IndexOf(8), 0);
  // The list is now 8, 3, 3, 3, 3, 3, 7, 9. A search for 8 by halves goes right from the 3s and
  // ends between 7 and 9, so it does not get to index 0.
  EXPECT_EQ(list.Find(8), -1);

  TIntList empty;
  empty.SetSorted(true);
  EXPECT_EQ(empty.Find(1), -1);
}

TEST(TIntList, SwitchingSortedAndNoDuplicates) {
  TIntList list;
  Fill(list, {5, 2, 5, 1, 2});
  list.SetNoDuplicates(true);  // unsorted: nothing removed yet
  EXPECT_EQ(Values(list), (std::vector<std::int32_t>{5, 2, 5, 1, 2}));
  list.SetSorted(true);  // sorts and drops the duplicates at once
  EXPECT_EQ(Values(list), (std::vector<std::int32_t>{1, 2, 5}));
  // Five values took the capacity from 4 to 8, and it stays there with three left.
  EXPECT_EQ(TIntListPeer::Capacity(list), 8);  // de-duplication keeps the storage

  list.SetSorted(false);
  list.Add(0);
  EXPECT_EQ(Values(list), (std::vector<std::int32_t>{1, 2, 5, 0}));

  TIntList sorted;
  Fill(sorted, {4, 4, 3});
  sorted.SetSorted(true);
  EXPECT_EQ(Values(sorted), (std::vector<std::int32_t>{3, 4, 4}));
  sorted.SetNoDuplicates(true);  // sorted: duplicates go at once
  EXPECT_EQ(Values(sorted), (std::vector<std::int32_t>{3, 4}));
  EXPECT_TRUE(sorted.Sorted());

  // Sort() leaves the flag alone.
  TIntList plain;
  Fill(plain, {3, 1, 2});
  plain.Sort();
  EXPECT_EQ(Values(plain), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_FALSE(plain.Sorted());
}

TEST(TIntList, SortMatchesStandardSortOnAwkwardInputs) {
  std::mt19937 rng(7);
  // A shape gives value i of n. Equal or few distinct values, ordered runs and the organ pipe (for
  // n = 17: 0 to 7, then 9 down to 1) are inputs on which a simple quicksort can split badly.
  // Extremes would break a comparison by subtraction, since INT32_MIN - INT32_MAX overflows.
  const std::vector<std::pair<const char*, std::function<std::int32_t(int, int)>>> shapes = {
      {"Random", [&](int, int) { return static_cast<std::int32_t>(rng()); }},
      {"FewDistinct", [&](int, int) { return static_cast<std::int32_t>(rng() % 3) - 1; }},
      {"Ascending", [](int i, int) { return i; }},
      {"Descending", [](int i, int n) { return n - i; }},
      {"AllEqual", [](int, int) { return 42; }},
      {"OrganPipe", [](int i, int n) { return i < n / 2 ? i : n - i; }},
      {"Extremes", [](int i, int) { return i % 2 ? INT32_MIN : INT32_MAX; }},
  };
  for (const auto& [name, make] : shapes) {
    for (int n : {0, 1, 2, 3, 17, 1000}) {
      SCOPED_TRACE(std::string(name) + " n=" + std::to_string(n));
      TIntList list;
      std::vector<std::int32_t> reference;
      for (int i = 0; i < n; ++i) {
        reference.push_back(make(i, n));
        list.Add(reference.back());
      }
      list.Sort();
      std::sort(reference.begin(), reference.end());
      ASSERT_EQ(Values(list), reference);
    }
  }
}

TEST(TIntList, MisuseThrowsAndLeavesListUnchanged) {
  struct Case {
    const char* name;
    bool sorted;
    std::function<void(TIntList&)> call;
    const char* message;
  };
  // The list holds three values, so 0 to 2 are valid; Insert also takes 3, as an append, and fails
  // from 4 on. The sorted case uses an index and a value that would fit the order, so the flag
  // alone causes the refusal.
  const Case cases[] = {
      {"GetValueNegative", false, [](TIntList& l) { l.GetValue(-1); }, "List index out of bounds (-1)"},
      {"GetValueAtCount", false, [](TIntList& l) { l.GetValue(3); }, "List index out of bounds (3)"},
      {"SetValueAtCount", false, [](TIntList& l) { l.SetValue(3, 0); }, "List index out of bounds (3)"},
      {"IncValueNegative", false, [](TIntList& l) { l.IncValue(-5, 1); }, "List index out of bounds (-5)"},
      {"DecValueAtCount", false, [](TIntList& l) { l.DecValue(3, 1); }, "List index out of bounds (3)"},
      {"DeleteAtCount", false, [](TIntList& l) { l.Delete(3); }, "List index out of bounds (3)"},
      {"InsertPastCount", false, [](TIntList& l) { l.Insert(4, 0); }, "List index out of bounds (4)"},
      {"InsertNegative", false, [](TIntList& l) { l.Insert(-1, 0); }, "List index out of bounds (-1)"},
      {"InsertOnSortedList", true, [](TIntList& l) { l.Insert(0, 0); }, "Operation not allowed on sorted list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIntList list;
    Fill(list, {10, 20, 30});
    // The values are already ascending, so sorting does not reorder them and one expectation
    // serves all cases.
    list.SetSorted(c.sorted);
    try {
      c.call(list);
      ADD_FAILURE() << "no exception";
    } catch (const EIntListError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(Values(list), (std::vector<std::int32_t>{10, 20, 30}));
  }
}

TEST(TIntList, InsertAndDeleteShiftTheTail) {
  TIntList list;
  Fill(list, {1, 2, 3});
  list.Insert(3, 4);  // at Count: appends
  list.Insert(0, 0);
  list.Insert(2, 9);
  EXPECT_EQ(Values(list), (std::vector<std::int32_t>{0, 1, 9, 2, 3, 4}));
  list.Delete(2);
  list.Delete(0);
  EXPECT_EQ(Values(list), (std::vector<std::int32_t>{1, 2, 3, 4}));
  const int capacity = TIntListPeer::Capacity(list);
  list.Delete(3);  // the last one: nothing moves, the storage stays
  EXPECT_EQ(Values(list), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(TIntListPeer::Capacity(list), capacity);
}

TEST(TIntList, ClearFreesOnlyANonEmptyList) {
  TIntList list;
  Fill(list, {1, 2});
  list.Delete(0);
  list.Delete(0);
  list.Clear();  // already empty: the spare capacity stays
  EXPECT_EQ(TIntListPeer::Capacity(list), 4);

  list.Add(5);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(TIntListPeer::Capacity(list), 0);
  EXPECT_TRUE(TIntListPeer::Storage(list).empty());
  list.Add(6);  // usable again
  EXPECT_EQ(Values(list), (std::vector<std::int32_t>{6}));
}

TEST(TIntList, ArithmeticWrapsInThirtyTwoBits) {
  TIntList list;
  Fill(list, {INT32_MAX, INT32_MIN, 10});
  // INT32_MAX + 1 must give INT32_MIN. Signed overflow is undefined in C++, so the sum cannot
  // simply be taken on signed 32-bit values. The third value goes from 10 to -5 and then to 0.
  list.IncValue(0, 1);
  list.DecValue(1, 1);
  list.IncValue(2, -15);
  list.DecValue(2, -5);
  EXPECT_EQ(Values(list), (std::vector<std::int32_t>{INT32_MIN, INT32_MAX, 0}));
}

TEST(TIntList, AssignCopiesValuesAndCapacityButNotFlags) {
  TIntList source;
  Fill(source, {3, 1, 2, 1, 7});  // capacity 8
  TIntList target;
  target.SetSorted(true);
  target.SetNoDuplicates(true);
  Fill(target, {100, 200});
  target.Assign(source);
  EXPECT_TRUE(target.Sorted());
  EXPECT_TRUE(target.NoDuplicates());
  // The flags stay with the target but are not applied to the copied values: a list marked sorted
  // and duplicate-free now holds 3, 1, 2, 1, 7. Find goes by the flag, so it may miss values until
  // the list is sorted.
  EXPECT_EQ(Values(target), (std::vector<std::int32_t>{3, 1, 2, 1, 7}));
  EXPECT_EQ(TIntListPeer::Capacity(target), 8);
  // Self-assignment must not clear the values before they are copied.
  target.Assign(target);
  EXPECT_EQ(Values(target), (std::vector<std::int32_t>{3, 1, 2, 1, 7}));
  source.SetValue(0, 99);  // an independent copy
  EXPECT_EQ(target.GetValue(0), 3);
}

TEST(TIntList, SavesLittleEndianBytes) {
  TIntList list;
  Fill(list, {1, -1, 256});
  std::ostringstream out(std::ios_base::binary);
  out << "H";  // written from the current position
  list.SaveToStream(out);
  // A value takes four bytes, lowest first, and no count is written in front: 256 is 00 01 00 00
  // and -1 is four FF bytes.
  EXPECT_EQ(out.str(), "H" + Bytes({0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0, 0}));

  TIntList empty;
  std::ostringstream none(std::ios_base::binary);
  empty.SaveToStream(none);
  EXPECT_TRUE(none.str().empty());
}

TEST(TIntList, LoadsFromTheCurrentPositionAndLeavesTrailingBytes) {
  // Two bytes before the values are skipped; the last two bytes are not a whole value.
  std::istringstream in(
      Bytes({0xAA, 0xBB, 0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0, 0, 0x78, 0x56, 0x34, 0x12, 0xEE, 0xEE}),
      std::ios_base::binary);
  // 18 bytes remain from here: 18 / 4 gives four values with 2 bytes over, so reading stops at 2 +
  // 16 = 18.
  in.seekg(2);
  TIntList list;
  list.SetSorted(true);  // loaded values are taken as they stand
  Fill(list, {5, 6, 7, 8, 9});
  list.LoadFromStream(in);
  EXPECT_EQ(Values(list), (std::vector<std::int32_t>{1, -1, 256, 0x12345678}));
  EXPECT_EQ(TIntListPeer::Capacity(list), 4);
  EXPECT_EQ(in.tellg(), std::streampos(18));

  std::istringstream empty(std::string{}, std::ios_base::binary);
  list.LoadFromStream(empty);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(TIntListPeer::Capacity(list), 0);
}

// Claims more bytes than it delivers: a file truncated while it is read.
class TShortStreamBuf : public std::streambuf {
 public:
  // The read pointers are set into the member, not the parameter, whose content has been moved out
  // by then.
  TShortStreamBuf(std::string data, std::streamoff claimedSize) : FData(std::move(data)), FClaimed(claimedSize) {
    setg(FData.data(), FData.data(), FData.data() + FData.size());
  }

 protected:
  // A reader that measures the stream by seeking to its end and asking for the position gets the
  // claimed size. FAtClaimedEnd keeps that answer in force until a seek to a real position clears
  // it.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    if (dir == std::ios_base::end) {
      FAtClaimedEnd = true;
      return pos_type(FClaimed + off);
    }
    if (dir == std::ios_base::cur && off == 0) return FAtClaimedEnd ? pos_type(FClaimed) : pos_type(gptr() - eback());
    return seekpos(pos_type(off), std::ios_base::in);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
    FAtClaimedEnd = false;
    if (pos > static_cast<std::streamoff>(FData.size())) return pos_type(off_type(-1));
    // Keeps both ends and moves only the read position. Beyond egptr() the default underflow()
    // reports end of file, which is what cuts the read short.
    setg(eback(), eback() + static_cast<std::streamoff>(pos), egptr());
    return pos;
  }

 private:
  std::string FData;
  std::streamoff FClaimed;
  bool FAtClaimedEnd = false;
};

TEST(TIntList, ShortStreamReadIsAnErrorNotZeros) {
  // 16 bytes are claimed and 8 exist: by its size the stream holds four values, but two arrive.
  TShortStreamBuf buffer(Bytes({1, 0, 0, 0, 2, 0, 0, 0}), 16);
  std::istream in(&buffer);
  TIntList list;
  Fill(list, {7});
  EXPECT_THROW(list.LoadFromStream(in), std::ios_base::failure);
  // The old 7 is gone, and the two values that did arrive are not kept either.
  EXPECT_EQ(list.Count(), 0);
}

TEST(TIntList, SaveToFailingStreamThrows) {
  TIntList list;
  Fill(list, {1});
  std::ostream broken(nullptr);  // no buffer: every write fails
  EXPECT_THROW(list.SaveToStream(broken), std::ios_base::failure);
}

class TIntListFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and process id keep test processes that run side by side out of each other's
    // folders.
    FDir = std::filesystem::temp_directory_path() /
           (std::string("dunmarrow_intlist_") + info->name() + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(FDir);
    std::filesystem::create_directories(FDir);
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }

  std::filesystem::path FDir;
};

TEST_F(TIntListFileTest, FileRoundTripReplacesExistingFile) {
  const std::string path = (FDir / "widths.bin").string();
  { std::ofstream(path, std::ios_base::binary) << std::string(100, 'z'); }
  TIntList list;
  Fill(list, {50, -300, 0, INT32_MAX});
  list.SaveToFile(path);
  // Four values of 4 bytes; had the old file not been cut down, its size would still be 100.
  EXPECT_EQ(std::filesystem::file_size(path), 16u);

  TIntList loaded;
  loaded.LoadFromFile(path);
  EXPECT_EQ(Values(loaded), Values(list));
}

TEST_F(TIntListFileTest, MissingFileThrowsSystemError) {
  TIntList list;
  Fill(list, {1});
  try {
    list.LoadFromFile((FDir / "absent.bin").string());
    ADD_FAILURE() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(std::string(e.what()).find("absent.bin"), std::string::npos);
  }
  // A failed open leaves the old value in place, unlike a short read, which empties the list.
  EXPECT_EQ(Values(list), (std::vector<std::int32_t>{1}));
  EXPECT_THROW(list.SaveToFile((FDir / "no" / "such" / "dir.bin").string()), std::system_error);
}

TEST_F(TIntListFileTest, LoadFromPastTheEndReportsCapacityError) {
  const auto path = FDir / "ten.bin";
  { std::ofstream(path, std::ios_base::binary) << std::string(10, 'x'); }
  std::ifstream file(path, std::ios_base::binary);
  file.seekg(30);  // a file stream accepts a position past its end
  TIntList list;
  Fill(list, {1, 2});
  try {
    list.LoadFromStream(file);
    ADD_FAILURE() << "no exception";
  } catch (const EIntListError& e) {
    // The count comes from the bytes left, (10 - 30) / 4 = -5, and is refused as a capacity. The
    // old values are gone by then, as the last check shows.
    EXPECT_STREQ(e.what(), "List capacity out of bounds (-5)");
  }
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace dunmarrow
