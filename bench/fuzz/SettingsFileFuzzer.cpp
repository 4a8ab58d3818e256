// Coverage-guided fuzzing of the settings file loader: the bytes of a "dunmarrow.ini"
// (any byte-order mark, UTF-16, malformed UTF-8, damaged counts) read by
// TAppSettings::LoadSettingsFile.
//
// The file lives in an anonymous memory file, reached by its /proc/self/fd path, so
// nothing is written to disk. The rules checked: loading never fails on readable bytes;
// loading twice gives the same values; saving them and loading that over them changes
// nothing; a second save gives the text of the first. Any broken rule aborts, so the
// fuzzer keeps the input as a crash.
//
// Build and run: `make fuzz` (see bench/README.md), or by hand
//   build-fuzz/SettingsFileFuzzer -max_total_time=300 -max_len=2048 -timeout=10 \
//     -dict=bench/fuzz/SettingsFileFuzzer.dict CORPUS_DIR bench/fuzz/seeds/SettingsFileFuzzer
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "containers/HashedStringList.h"
#include "settings/AppSettings.h"

namespace {

using dunmarrow::fuzz::Check;

using namespace dunmarrow;

std::string SavedText(const TAppSettings& settings) {
  TVHashedStringList list(kSettingsListBuckets);
  settings.SaveToList(list);
  return list.Text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("dunmarrow.ini", MFD_CLOEXEC);
  Check(fd >= 0, "a memory file");
  Check(::ftruncate(fd, 0) == 0 && ::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size), "the input is written");
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  TAppSettings settings;
  Check(settings.LoadSettingsFile(path), "an existing file is loaded");

  const std::string saved = SavedText(settings);
  TVHashedStringList list(kSettingsListBuckets);
  list.SetText(saved);
  // An empty value is never written and a missing key keeps the value, so the saved
  // text is read over the loaded values (a second load of the file), not over defaults.
  TAppSettings same;
  Check(same.LoadSettingsFile(path), "the file is loaded again");
  Check(same == settings, "the same file gives the same values");
  same.LoadFromList(list);
  Check(same == settings, "loading the saved values over the loaded ones changes nothing");
  Check(SavedText(same) == saved, "a second save gives the text of the first");
  return 0;
}
