/*
 * Checks a string list that answers look-ups by whole line and by name through hash indexes, and
 * on its own the bucketed hash from string keys to integer values. A look-up builds an index that
 * is missing or out of date; a later change either patches it in place or drops it for the next
 * look-up to rebuild. Several tests therefore look something up before they change the list, as
 * otherwise there would be no index to go stale. The last test makes random changes and compares
 * the hashed answers with the base class's own search.
 */
#include "containers/HashedStringList.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/StringLists.h"

namespace dunmarrow {
namespace {

constexpr std::uint32_t kBuckets = 256;

// The hash turns left by 2 bits before the next code unit is XORed in. For "AB", 0x41 turns into
// 0x104, and XOR 0x42 gives 0x146. For the surrogate pair 0xD834, 0xDD1E it is 0x360D0 XOR 0xDD1E
// = 0x3BDCE. In the twenty-letter key the first letter is turned by 38 bits, so bits have to come
// back in at the low end of the 32-bit value.
TEST(TVStringHash, HashKeyRotatesAndXorsUtf16CodeUnits) {
  const struct {
    const char* name;
    std::string key;
    std::uint32_t hash;
  } kCases[] = {
      {"empty", "", 0},
      {"one letter", "A", 0x41},
      {"two letters", "AB", 0x146},
      {"bits wrap around", "ABCDEFGHIJKLMNOPQRST", 0x6396c944},
      {"latin-1 is one unit", "é", 0xE9},
      {"outside the BMP is a surrogate pair", "𝄞", 0x3BDCE},
      {"malformed byte counts as U+FFFD", "\xFF\x41", 0x3FFB5},
  };
  TVStringHash hash(kBuckets);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hash.HashKey(c.key), c.hash);
  }
}

TEST(TVStringHash, ChainsFindTheEntryAddedLast) {
  // With one bucket all keys share a chain, so "a" and "b" must be told apart by comparing the
  // keys.
  for (std::uint32_t buckets : {1u, 3u, kBuckets}) {
    SCOPED_TRACE(buckets);
    TVStringHash hash(buckets);
    EXPECT_EQ(hash.ValueOf("a"), -1);
    hash.Add("a", 1);
    hash.Add("b", 5);
    hash.Add("a", 2);
    EXPECT_EQ(hash.ValueOf("a"), 2);
    EXPECT_EQ(hash.ValueOf("A"), -1);  // keys compare exactly
    // Delete needs both key and value to match. Removing ("a", 2) further down uncovers the older
    // entry ("a", 1).
    EXPECT_FALSE(hash.Delete("a", 7));
    EXPECT_FALSE(hash.Delete("c", 1));
    EXPECT_TRUE(hash.Delete("a", 2));
    EXPECT_EQ(hash.ValueOf("a"), 1);
    EXPECT_FALSE(hash.Delete("a", 2));

    hash.IncValues(1);  // only values above 1 move
    EXPECT_EQ(hash.ValueOf("a"), 1);
    EXPECT_EQ(hash.ValueOf("b"), 6);
    // Values above 0 go down by one, 1 to 0 and 6 to 5, the renumbering a list needs when the line
    // at index 0 is gone.
    hash.DecValues(0);
    EXPECT_EQ(hash.ValueOf("a"), 0);
    EXPECT_EQ(hash.ValueOf("b"), 5);

    hash.Clear();
    EXPECT_EQ(hash.ValueOf("a"), -1);
    EXPECT_EQ(hash.ValueOf("b"), -1);
  }
}

TEST(TVStringHash, ZeroBucketsIsRefused) {
  EXPECT_THROW(TVStringHash(0), EStringHashError);
  EXPECT_THROW(TVHashedStringList(0), EStringHashError);
}

TEST(TVHashedStringList, LooksUpNamesAndLines) {
  TVHashedStringList list(kBuckets);
  list.SetText("Width=640\r\nplain\r\nEmpty=\r\nk=a=b\r\nÄrger=1\r\n");
  // A name ends at the first '=', so "k=a=b" is name "k" with value "a=b". "plain" has no '=' and
  // is no name, though IndexOf finds it as a line. An empty value and a missing name both read as
  // "", so it takes IndexOfName to tell them apart.
  const struct {
    const char* name;
    int index;
    const char* value;
  } kCases[] = {
      {"WIDTH", 0, "640"}, {"empty", 2, ""},   {"k", 3, "a=b"},       {"äRGER", 4, "1"},
      {"plain", -1, ""},   {"absent", -1, ""}, {"Width=640", -1, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(list.IndexOfName(c.name), c.index);
    EXPECT_EQ(list.Values(c.name), c.value);
  }
  EXPECT_EQ(list.IndexOf("PLAIN"), 1);
  EXPECT_EQ(list.IndexOf("width=640"), 0);
  EXPECT_EQ(list.IndexOf("Width"), -1);

  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOfName("WIDTH"), -1);
  EXPECT_EQ(list.IndexOfName("Width"), 0);
  EXPECT_EQ(list.IndexOf("PLAIN"), -1);
}

// Which of several lines sharing a name is found shows whether an index was patched in
// place (the entry added last wins) or rebuilt (the highest index wins).
TEST(TVHashedStringList, PatchesAppendsReplacementsAndDeletionsAndRebuildsOtherwise) {
  int object = 0;
  const struct {
    const char* name;
    bool autoUpdate;
    std::function<void(TVHashedStringList&)> change;
    int found;
  } kCases[] = {
      {"loaded duplicates: the later line", true, [](TVHashedStringList&) {}, 1},
      {"replacement patched", true, [](TVHashedStringList& l) { l.SetStrings(0, "a=3"); }, 0},
      {"replacement rebuilt", false, [](TVHashedStringList& l) { l.SetStrings(0, "a=3"); }, 1},
      {"identical replacement changes nothing", true, [](TVHashedStringList& l) { l.SetStrings(0, "A=1"); }, 1},
      {"append patched", true, [](TVHashedStringList& l) { l.Add("a=3"); }, 2},
      {"deletion patched keeps entry order", true,
       [](TVHashedStringList& l) {
         l.Insert(0, "p");
         (void)l.IndexOfName("a");  // rebuilt: line 2 wins
         l.SetStrings(1, "a=3");    // patched: line 1 wins
         l.Delete(0);
       },
       0},
      {"deletion rebuilt", false,
       [](TVHashedStringList& l) {
         l.Insert(0, "p");
         (void)l.IndexOfName("a");
         l.SetStrings(1, "a=3");
         l.Delete(0);
       },
       1},
      {"set object rebuilds", true,
       [&object](TVHashedStringList& l) {
         // On its own this patch would make index 0 the answer; storing the object drops the
         // index, and the rebuild gives 1.
         l.SetStrings(0, "a=3");
         l.SetObjects(0, &object);
       },
       1},
      {"insert in the middle rebuilds", true,
       [](TVHashedStringList& l) {
         // The lines end up as "a=3", "a=0", "a=2", so a rebuilt index finds the highest, 2.
         l.SetStrings(0, "a=3");
         l.Insert(1, "a=0");
       },
       2},
      {"end of an update batch rebuilds", true,
       [](TVHashedStringList& l) {
         l.SetStrings(0, "a=3");
         l.BeginUpdate();
         l.EndUpdate();
       },
       1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TVHashedStringList list(kBuckets);
    list.SetText("A=1\r\na=2\r\n");
    list.SetAutoUpdateHash(c.autoUpdate);
    // Builds the name index before the change; without this look-up a replacement would have no
    // index to patch.
    ASSERT_EQ(list.IndexOfName("a"), 1);
    c.change(list);
    EXPECT_EQ(list.IndexOfName("a"), c.found);
    EXPECT_EQ(list.Values("a"), list.ValueFromIndex(c.found));
  }
}

TEST(TVHashedStringList, DeletingAnUnnamedLineShiftsLaterNames) {
  TVHashedStringList list(kBuckets);
  list.SetText("plain\r\na=1\r\nb=2\r\n");
  // These two look-ups build the name index and the line index. The deleted line has no entry by
  // name, yet the name entries after it still have to move down.
  ASSERT_EQ(list.IndexOfName("b"), 2);
  ASSERT_EQ(list.IndexOf("b=2"), 2);
  list.Delete(0);
  EXPECT_EQ(list.IndexOfName("a"), 0);
  EXPECT_EQ(list.IndexOfName("b"), 1);
  EXPECT_EQ(list.IndexOf("b=2"), 1);
  EXPECT_EQ(list.IndexOf("plain"), -1);
}

TEST(TVHashedStringList, SetValuesAppendsReplacesAndDeletes) {
  TVHashedStringList list(kBuckets);
  list.SetText("a=1\r\nb=2\r\n");
  // Starting from "a=1", "b=2", the four calls append "c=3", replace "b=2" by "B=9" in the new
  // spelling, delete "a=1" because the value is empty, and do nothing for the absent "x".
  list.SetValues("c", "3");
  list.SetValues("B", "9");
  list.SetValues("a", "");
  list.SetValues("x", "");
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"B=9", "c=3"}));
  EXPECT_EQ(list.Values("b"), "9");
  EXPECT_EQ(list.Values("a"), "");

  // Filling a list one write at a time, as settings are saved.
  TVHashedStringList filled(kBuckets);
  for (int i = 0; i < 5000; ++i) filled.SetValues("Key" + std::to_string(i), std::to_string(i));
  for (int i = 0; i < 5000; i += 7) filled.SetValues("KEY" + std::to_string(i), "");
  // Counts the surviving names passed so far, which is the index expected for the next one: Key0
  // is gone, Key1 to Key6 are at 0 to 5, Key7 is gone and Key8 is at 6.
  int expected = 0;
  for (int i = 0; i < 5000; ++i) {
    if (i % 7 == 0) {
      ASSERT_EQ(filled.IndexOfName("key" + std::to_string(i)), -1);
      continue;
    }
    ASSERT_EQ(filled.IndexOfName("key" + std::to_string(i)), expected++);
  }
}

TEST(TVHashedStringList, CaseSensitivityChangeRebuildsIndexes) {
  TVHashedStringList list(kBuckets);
  list.Add("Name=1");
  list.Add("Line");
  ASSERT_EQ(list.IndexOfName("name"), 0);
  ASSERT_EQ(list.IndexOf("line"), 1);
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOfName("name"), -1);
  EXPECT_EQ(list.IndexOf("line"), -1);
  EXPECT_EQ(list.IndexOfName("Name"), 0);
  list.SetCaseSensitive(false);
  EXPECT_EQ(list.IndexOfName("NAME"), 0);
  EXPECT_EQ(list.IndexOf("LINE"), 1);
}

class TCountingHashedList : public TVHashedStringList {
 public:
  TCountingHashedList() : TVHashedStringList(kBuckets) {}
  int FChanges = 0;

 protected:
  void Changed() override {
    TVHashedStringList::Changed();
    ++FChanges;
  }
};

TEST(TVHashedStringList, IdenticalReplacementDoesNotNotify) {
  TCountingHashedList list;
  list.Add("a=1");
  list.FChanges = 0;
  list.SetStrings(0, "a=1");
  list.SetValues("a", "1");
  EXPECT_EQ(list.FChanges, 0);
  list.SetStrings(0, "A=1");  // another spelling is a change
  EXPECT_EQ(list.FChanges, 1);
}

TEST(TVHashedStringList, ValueObjectsLiveOnLinesHoldingTheNameAlone) {
  int x = 0, y = 0;
  TVHashedStringList list(kBuckets);
  list.Add("Obj=1");
  // "Obj=1" is left alone: the object gets a line of its own holding just "Obj". Storing null
  // later removes that line and keeps the one with the value.
  list.SetValueObjects("Obj", &x);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"Obj=1", "Obj"}));
  EXPECT_EQ(list.ValueObjects("OBJ"), &x);
  EXPECT_EQ(list.ValueObjects("Obj=1"), nullptr);
  list.SetValueObjects("obj", &y);
  EXPECT_EQ(list.Objects(1), &y);
  list.SetValueObjects("Obj", nullptr);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"Obj=1"}));
  EXPECT_EQ(list.ValueObjects("Obj"), nullptr);
}

TEST(TVHashedStringList, OwnedObjectsAreFreedExactlyOnce) {
  const struct {
    const char* name;
    std::function<void(TVHashedStringList&, int*)> change;
    std::vector<int> freedByChange;  // indexes into the objects
    std::vector<int> freedInAll;     // once the list is destroyed too
  } kCases[] = {
      {"delete", [](TVHashedStringList& l, int*) { l.Delete(1); }, {1}, {0, 1, 2}},
      {"clear", [](TVHashedStringList& l, int*) { l.Clear(); }, {0, 1, 2}, {0, 1, 2}},
      {"destroy", [](TVHashedStringList&, int*) {}, {}, {0, 1, 2}},
      {"store the same object", [](TVHashedStringList& l, int* o) { l.SetObjects(0, &o[0]); }, {}, {0, 1, 2}},
      {"store another object", [](TVHashedStringList& l, int* o) { l.SetObjects(0, &o[3]); }, {0}, {0, 1, 2, 3}},
      {"remove a value object", [](TVHashedStringList& l, int*) { l.SetValueObjects("c", nullptr); }, {2}, {0, 1, 2}},
      {"replace a value object",
       [](TVHashedStringList& l, int* o) { l.SetValueObjects("B", &o[3]); },
       {1},
       {0, 1, 2, 3}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int objects[4] = {};
    // Has to outlive the list, because the deleter writes to it while the list is destroyed at the
    // end of the inner block.
    std::map<int*, int> frees;
    // Returns the indexes freed so far and checks that each was freed once. count() comes before
    // the [] look-up so that untouched objects do not get an entry, which would upset the size
    // comparison that catches foreign pointers.
    auto freedOnce = [&]() {
      std::vector<int> freed;
      for (int i = 0; i < 4; ++i) {
        if (frees.count(&objects[i]) == 0) continue;
        EXPECT_EQ(frees[&objects[i]], 1) << "object " << i;
        freed.push_back(i);
      }
      EXPECT_EQ(freed.size(), frees.size()) << "freed something never attached";
      return freed;
    };
    {
      TVHashedStringList list(kBuckets);
      list.SetOwnsObjects(true);
      list.SetObjectDeleter([&frees](void* obj) { ++frees[static_cast<int*>(obj)]; });
      list.SetValueObjects("a", &objects[0]);
      list.SetValueObjects("b", &objects[1]);
      list.SetValueObjects("c", &objects[2]);
      c.change(list, objects);
      EXPECT_EQ(freedOnce(), c.freedByChange);
    }
    EXPECT_EQ(freedOnce(), c.freedInAll);
  }
}

TEST(TVHashedStringList, IndexErrorsLeaveListAndIndexesUnchanged) {
  TVHashedStringList list(kBuckets);
  list.SetOwnsObjects(true);
  list.SetText("a=1\r\nb=2\r\n");
  // A valid name index exists before the failing calls, so the look-ups at the end show that none
  // of them left it half updated.
  ASSERT_EQ(list.IndexOfName("b"), 1);
  EXPECT_THROW(list.Delete(2), EStringListError);
  EXPECT_THROW(list.SetStrings(-1, "x"), EStringListError);
  EXPECT_THROW(list.SetObjects(5, nullptr), EStringListError);
  EXPECT_THROW(list.Insert(3, "x"), EStringListError);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(list.IndexOfName("b"), 1);
  EXPECT_EQ(list.IndexOf("a=1"), 0);
}

// The hashed look-ups must always agree with a plain scan of the lines: an index left
// stale by any change shows up as a miss or as a line that does not match.
::testing::AssertionResult AgreesWithLinearLookUp(const TVHashedStringList& list, const std::vector<std::string>& names,
                                                  const std::vector<std::string>& lines) {
  const bool exact = list.CaseSensitive();
  auto same = [exact](std::string_view a, std::string_view b) { return exact ? a == b : SameText(a, b); };
  for (const std::string& name : names) {
    const int hashed = list.IndexOfName(name);
    const int linear = list.TStringList::IndexOfName(name);
    // With duplicate names the two searches may pick different lines, so the indexes themselves
    // are not compared: both must find or both miss, and the hashed line must exist and carry the
    // name. The range test has to come before Strings() is called with that index.
    if ((hashed < 0) != (linear < 0) ||
        (hashed >= 0 && (hashed >= list.Count() || list.Strings(hashed).find('=') == std::string::npos ||
                         !same(list.Names(hashed), name))))
      return ::testing::AssertionFailure()
             << "IndexOfName(\"" << name << "\") hashed " << hashed << ", linear " << linear;
  }
  for (const std::string& line : lines) {
    const int hashed = list.IndexOf(line);
    const int linear = list.TStringList::IndexOf(line);
    if ((hashed < 0) != (linear < 0) || (hashed >= 0 && (hashed >= list.Count() || !same(list.Strings(hashed), line))))
      return ::testing::AssertionFailure() << "IndexOf(\"" << line << "\") hashed " << hashed << ", linear " << linear;
  }
  return ::testing::AssertionSuccess();
}

TEST(TVHashedStringList, AgreesWithLinearLookUpOverRandomChanges) {
  // Spellings that differ only in case make duplicates common, in ASCII and beyond it. The empty
  // name and the values holding '=' test where a line is split, and the empty value makes
  // SetValues delete.
  const std::vector<std::string> kNames = {"a", "A", "Key", "KEY", "key", "Ärger", "äRGER", "жук", "ЖУК", "", "x y"};
  const std::vector<std::string> kValues = {"1", "", "two", "=", "a=b"};
  int objects[3] = {};

  for (std::uint32_t buckets : {1u, 7u, kBuckets}) {
    SCOPED_TRACE(buckets);
    std::mt19937 rng(20261215u);
    auto below = [&rng](std::size_t n) { return static_cast<int>(rng() % n); };
    auto randomLine = [&]() {
      const std::string& name = kNames[below(kNames.size())];
      return below(4) == 0 ? name : name + "=" + kValues[below(kValues.size())];
    };

    TVHashedStringList list(buckets);
    for (int step = 0; step < 3000; ++step) {
      SCOPED_TRACE(step);
      const int count = list.Count();
      switch (below(12)) {
        case 0:
        case 1:
          list.Add(randomLine());
          break;
        case 2:
          list.Insert(below(count + 1), randomLine());
          break;
        case 3:
          if (count > 0) list.SetStrings(below(count), randomLine());
          break;
        case 4:
          if (count > 0) {
            const int i = below(count);
            list.SetStrings(i, std::string(list.Strings(i)));  // identical text
          }
          break;
        case 5:
          if (count > 0) list.Delete(below(count));
          break;
        case 6:
        case 7:
          list.SetValues(kNames[below(kNames.size())], kValues[below(kValues.size())]);
          break;
        case 8:
          if (below(4) == 0) list.SetCaseSensitive(!list.CaseSensitive());
          break;
        case 9:
          if (count > 0) list.SetObjects(below(count), &objects[below(3)]);
          break;
        case 10:
          list.SetValueObjects(kNames[below(kNames.size())], below(2) ? &objects[below(3)] : nullptr);
          break;
        case 11:
          // The switch flips about once in 96 steps and Clear runs about once in 240, so the list
          // has time to grow in between.
          if (below(8) == 0) list.SetAutoUpdateHash(!list.AutoUpdateHash());
          if (below(20) == 0) list.Clear();
          break;
      }
      // Some changes run while the indexes are invalid, most while they are valid.
      if (below(4) != 0) {
        std::vector<std::string> lines = {randomLine(), randomLine()};
        // This line is in the list apart from its case, so while case is ignored a miss here
        // points to a stale index.
        if (list.Count() > 0) lines.push_back(LowerCaseText(list.Strings(below(list.Count()))));
        ASSERT_TRUE(AgreesWithLinearLookUp(list, kNames, lines));
      }
    }
  }
}

}  // namespace
}  // namespace dunmarrow
