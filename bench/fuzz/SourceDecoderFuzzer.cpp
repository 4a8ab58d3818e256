// Coverage-guided fuzzing of the source decoder: TSourceReader over any bytes, and over
// texts gzip-, zstd-, xz- or bzip2-compressed or written in UTF-16 or UTF-32 here, then
// cut short or with a byte changed, from a file or a pipe. Every source must read to its
// end without a crash, a leak or a hang, and a broken one fail only through Finish()
// (EFileError). An intact encoded text must read as exactly the lines of the text itself,
// and finish clean; a source read as plain must give the lines of a plain TLineReader.
// Any broken rule aborts, so the fuzzer keeps the input as a crash.
//
// The first input byte picks the options (bits 0-3: the bytes as they are, or the text
// encoded as gzip, zstd, xz, bzip2, UTF-16LE, UTF-16BE, UTF-32LE or UTF-32BE; bit 4: cut
// at the point the second byte gives; bit 5: change the byte the third and fourth bytes
// give; bit 6: a pipe instead of a file); the rest is the source or the text.
//
// Build and run: `make fuzz` (see bench/README.md), or by hand
//   build-fuzz/SourceDecoderFuzzer -max_total_time=300 -max_len=4096 CORPUS_DIR
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzSource.h"
#include "textio/FileError.h"
#include "textio/LineReader.h"
#include "textio/SourceDecoder.h"
#include "textio/Utf8.h"

namespace {

using dunmarrow::fuzz::Check;
using dunmarrow::fuzz::TFuzzSource;

using namespace dunmarrow;

std::string Gzip(std::string_view text) {
  z_stream zs{};
  Check(deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK, "deflateInit2 works");
  std::string out(deflateBound(&zs, text.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  Check(deflate(&zs, Z_FINISH) == Z_STREAM_END, "gzip compresses");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string Zstd(std::string_view text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 1);
  Check(!ZSTD_isError(n), "zstd compresses");
  out.resize(n);
  return out;
}

std::string Xz(std::string_view text) {
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  std::size_t pos = 0;
  Check(lzma_easy_buffer_encode(0, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(text.data()),
                                text.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size()) == LZMA_OK,
        "xz compresses");
  out.resize(pos);
  return out;
}

std::string Bzip2(std::string_view text) {
  unsigned int size = static_cast<unsigned int>(text.size() + text.size() / 100 + 600);
  std::string out(size, '\0');
  Check(BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()),
                                 static_cast<unsigned int>(text.size()), 1, 0, 0) == BZ_OK,
        "bzip2 compresses");
  out.resize(size);
  return out;
}

// `text` (well-formed UTF-8) in UTF-16 or UTF-32 of the byte order given, after its mark.
std::string Wide(std::string_view text, bool wide, bool bigEndian) {
  std::vector<char32_t> units;
  if (wide) {
    for (std::size_t pos = 0; pos < text.size();) units.push_back(DecodeUtf8At(text, pos));
  } else {
    for (const char16_t u : Utf8ToUtf16(text)) units.push_back(u);
  }
  std::string out;
  auto put = [&](char32_t u) {
    const int bytes = wide ? 4 : 2;
    for (int i = 0; i < bytes; ++i) {
      const int shift = 8 * (bigEndian ? bytes - 1 - i : i);
      out += static_cast<char>((u >> shift) & 0xFF);
    }
  };
  put(0xFEFF);
  for (const char32_t u : units) put(u);
  return out;
}

std::string AsIs(std::string_view text) { return std::string(text); }
std::string Utf16LE(std::string_view text) { return Wide(text, false, false); }
std::string Utf16BE(std::string_view text) { return Wide(text, false, true); }
std::string Utf32LE(std::string_view text) { return Wide(text, true, false); }
std::string Utf32BE(std::string_view text) { return Wide(text, true, true); }

// How a text becomes a source of each format; a text in UTF-16 or UTF-32 is well-formed
// UTF-8 first, as no other text can be written in them.
struct TEncoding {
  TSourceFormat format;
  std::string (*encode)(std::string_view text);
  bool repairsText;
};
constexpr TEncoding kEncodings[] = {
    {TSourceFormat::sfPlain, AsIs, false},     {TSourceFormat::sfGzip, Gzip, false},
    {TSourceFormat::sfZstd, Zstd, false},      {TSourceFormat::sfXz, Xz, false},
    {TSourceFormat::sfBzip2, Bzip2, false},    {TSourceFormat::sfUtf16LE, Utf16LE, true},
    {TSourceFormat::sfUtf16BE, Utf16BE, true}, {TSourceFormat::sfUtf32LE, Utf32LE, true},
    {TSourceFormat::sfUtf32BE, Utf32BE, true},
};

struct TRead {
  std::vector<std::string> lines;
  bool failed = false;  // Finish() reported a broken source
  TSourceFormat format = TSourceFormat::sfPlain;
};

TRead ReadSource(int fd) {
  TRead result;
  std::unique_ptr<TSourceReader> source = TSourceReader::Open(fd, "fuzz");
  result.format = source->Format();
  std::string_view line;
  while (source->Reader().ReadLine(line)) {
    Check(IsValidUtf8(line), "a source's lines are well-formed UTF-8");
    result.lines.emplace_back(line);
  }
  try {
    source->Finish();
  } catch (const EFileError&) {
    result.failed = true;
  }
  return result;
}

std::vector<std::string> PlainLines(std::string_view bytes) {
  TFuzzSource file = TFuzzSource::File(bytes);
  TLineReader reader(file.Fd(), false, "plain");
  std::vector<std::string> lines;
  std::string_view line;
  while (reader.ReadLine(line)) lines.emplace_back(line);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const unsigned options = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 4), size - 4);
  const TEncoding& encoding = kEncodings[(options & 15) % std::size(kEncodings)];
  const TSourceFormat format = encoding.format;

  // The text an encoded source holds, and the bytes of the source.
  std::string text;
  if (encoding.repairsText)
    AppendRepairedUtf8(text, input);
  else
    text = input;
  std::string bytes = encoding.encode(text);
  bool intact = true;
  if ((options & 16) != 0 && !bytes.empty()) {
    bytes.resize(bytes.size() * data[1] / 256);
    intact = false;
  }
  if ((options & 32) != 0 && !bytes.empty()) {
    bytes[(std::size_t{data[2]} << 4 | data[3] >> 4) % bytes.size()] ^= static_cast<char>(1 + (data[3] & 15));
    intact = false;
  }

  TFuzzSource source = (options & 64) != 0 ? TFuzzSource::Pipe(bytes) : TFuzzSource::File(bytes);
  const TRead read = ReadSource(source.Fd());
  if (read.format == TSourceFormat::sfPlain) {
    Check(!read.failed, "a plain source does not fail");
    Check(read.lines == PlainLines(bytes), "a plain source reads as a plain TLineReader does");
  }
  // A UTF-16LE text that starts with U+0000 begins with the UTF-32LE mark.
  const bool ambiguous = format == TSourceFormat::sfUtf16LE && !text.empty() && text[0] == '\0';
  if (format != TSourceFormat::sfPlain && intact && !ambiguous) {
    Check(read.format == format, "an encoded source is told by its first bytes");
    Check(!read.failed, "an intact encoded source finishes clean");
    Check(read.lines == PlainLines(text), "an intact encoded source reads as its text");
  }
  return 0;
}
