// Defaults and limits the whole program shares: the conversion job, the settings file,
// the windows and the command line all take them from here.
#ifndef DUNMARROW_ENGINE_LIMITS_H_
#define DUNMARROW_ENGINE_LIMITS_H_

#include <cstdint>

namespace dunmarrow {

// Leading source lines from which the columns are discovered, which is also the
// preview's and the viewer's row limit until the user sets another.
inline constexpr int kDefaultPreviewLines = 1000;
// The range the settings dialog accepts for that number.
inline constexpr int kMinPreviewLines = 10;
inline constexpr int kMaxPreviewLines = 100000;

// The parsers record at most this many columns of a line; later ones are not kept.
inline constexpr int kMaxColumns = 500;

// The maximum number of open files the settings keep for the job, and the range the
// settings dialog accepts.
inline constexpr int kDefaultMaxOpenFiles = 100;
inline constexpr int kMinOpenFiles = 1;
inline constexpr int kMaxOpenFiles = 10000;

// The longest source line a conversion accepts, in bytes. A run holds about twice its
// longest line in memory, so a line at this limit needs about 1 GiB: within reach of a
// desktop, while a runaway source (a device, a file with no line breaks) fails with a
// message instead of exhausting the memory. Real records are far shorter.
inline constexpr std::int64_t kDefaultMaxLineSize = std::int64_t{512} << 20;

}  // namespace dunmarrow

#endif  // DUNMARROW_ENGINE_LIMITS_H_
