// Compressed and UTF-16/32 forms of a text, made in memory with the libraries the program
// reads them with, for tests of compressed sources.
#ifndef DUNMARROW_TESTS_SUPPORT_COMPRESSED_H_
#define DUNMARROW_TESTS_SUPPORT_COMPRESSED_H_

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "textio/Utf8.h"

namespace dunmarrow {

// One gzip member holding `text`.
inline std::string GzipBytes(std::string_view text, int level = 6) {
  // Zeroed because zlib reads the allocator fields during deflateInit2; null ones select its
  // default allocator.
  z_stream zs{};
  // 15 is the largest window; adding 16 asks for a gzip header and trailer instead of zlib's.
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // Room for the whole result, because deflate is called just once, with Z_FINISH, and must reach
  // Z_STREAM_END in that call.
  std::string out(deflateBound(&zs, text.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int ret = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  // Checked after deflateEnd, so the throw does not leak the stream's state.
  if (ret != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// One zstd frame holding `text`.
inline std::string ZstdBytes(std::string_view text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
  // n is either the compressed size or an error code, so it must be tested before it is used as a
  // length.
  if (ZSTD_isError(n)) throw std::runtime_error("ZSTD_compress");
  out.resize(n);
  return out;
}

// One .xz stream with a CRC64 check; the encoder advances `pos` from 0 to the number of bytes
// written.
inline std::string XzBytes(std::string_view text) {
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  std::size_t pos = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                              reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
    throw std::runtime_error("lzma_easy_buffer_encode");
  out.resize(pos);
  return out;
}

inline std::string Bzip2Bytes(std::string_view text) {
  // bzip2 asks for 1% more than the input plus 600 bytes: 1000 bytes of text get 1000 + 10 + 600 =
  // 1610.
  std::string out(text.size() + text.size() / 100 + 600, '\0');
  // Goes in as the buffer's capacity and comes back as the compressed length.
  auto size = static_cast<unsigned int>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()),
                               static_cast<unsigned int>(text.size()), 9, 0, 0) != BZ_OK)
    throw std::runtime_error("BZ2_bzBuffToBuffCompress");
  out.resize(size);
  return out;
}

// `text` (UTF-8) as UTF-16 or UTF-32 with its byte-order mark.
inline std::string Utf16Bytes(std::string_view text, bool bigEndian) {
  std::string out = bigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
  for (char16_t u : Utf8ToUtf16(text)) {
    // Split by value, so the result does not depend on the machine's byte order: 'A' (0x0041)
    // gives 00 41 big-endian and 41 00 little-endian.
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

inline std::string Utf32Bytes(std::string_view text, bool bigEndian) {
  // The length is given because these marks contain NUL bytes, which would otherwise end the
  // literal early.
  std::string out = bigEndian ? std::string("\0\0\xFE\xFF", 4) : std::string("\xFF\xFE\0\0", 4);
  const std::u16string units = Utf8ToUtf16(text);
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    // A surrogate pair makes one code point, and ++i consumes its second half: D83D DE00 gives
    // 0x10000 + 0xF400 + 0x200 = 0x1F600. A high surrogate at the very end has no partner and is
    // written as it is.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size())
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    char b[4] = {static_cast<char>(cp & 0xFF), static_cast<char>((cp >> 8) & 0xFF),
                 static_cast<char>((cp >> 16) & 0xFF), static_cast<char>(cp >> 24)};
    out += bigEndian ? std::string{b[3], b[2], b[1], b[0]} : std::string(b, 4);
  }
  return out;
}

}  // namespace dunmarrow

#endif  // DUNMARROW_TESTS_SUPPORT_COMPRESSED_H_
