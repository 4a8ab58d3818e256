/*
 * Enlarges the line buffer when it runs out of room, and prepares the quote character and byte
 * table that fields are tested against.
 */
#include "textio/CSVFieldWriter.h"

#include <utility>

namespace dunmarrow {

void TLineBuffer::Grow(std::size_t n) {
  std::size_t capacity = FCapacity == 0 ? 4096 : FCapacity * 2;
  while (capacity < FSize + n) capacity *= 2;
  auto data = std::make_unique_for_overwrite<char[]>(capacity);
  if (FSize > 0) std::memcpy(data.get(), FData.get(), FSize);
  FData = std::move(data);
  FCapacity = capacity;
}

TFieldWriter::TFieldWriter(char quoteChar, bool quoteAll, bool quoteEmpty, char delimiter)
    : FQuoteChar(quoteAll && quoteChar != '\0' ? quoteChar : '"'),
      FQuoteAll(quoteAll && quoteChar != '\0'),
      FQuoteEmpty(quoteEmpty),
      FDelimiter(delimiter) {
  // Flags the same bytes SpecialMask compares against, so the chunked and the byte-by-byte tests
  // in NeedsQuotes agree.
  FSpecial.fill(0);
  FSpecial[static_cast<unsigned char>(delimiter)] = 1;
  FSpecial[static_cast<unsigned char>(FQuoteChar)] = 1;
  FSpecial['\r'] = 1;
  FSpecial['\n'] = 1;
}

}  // namespace dunmarrow
