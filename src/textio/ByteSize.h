// Sizes in bytes as the user types them and as messages word them: ParseByteSize reads
// "64K", "512M" or "4096" (the line size limit's setting and option), ByteSizeText writes
// a size in the largest binary unit that divides it.
//
//   std::int64_t limit = 0;
//   if (!ParseByteSize("512M", limit)) fail();
//   ByteSizeText(limit);   // "512 MiB"
#ifndef DUNMARROW_TEXTIO_BYTESIZE_H_
#define DUNMARROW_TEXTIO_BYTESIZE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace dunmarrow {

// "512 MiB", "3 KiB", "1000 bytes": a size in the largest binary unit that divides it.
std::string ByteSizeText(std::int64_t bytes);

// Reads a size: a whole number of bytes, optionally followed by K, M or G (either case)
// for KiB, MiB or GiB. False for anything else, for 0 and for sizes beyond 2^62.
bool ParseByteSize(std::string_view text, std::int64_t& bytes);

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_BYTESIZE_H_
