#include "textio/SourceDecoder.h"

#include <bzlib.h>
#include <fcntl.h>
#include <lzma.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include "textio/Utf8.h"

namespace dunmarrow {
namespace {

constexpr std::size_t kInputSize = 128 * 1024;
constexpr std::size_t kOutputSize = 256 * 1024;
constexpr int kPipeSize = 1024 * 1024;
constexpr int kPollMs = 100;
constexpr std::string_view kTruncated = "Unexpected end of compressed data";

bool StartsWith(std::string_view head, std::string_view magic) { return head.substr(0, magic.size()) == magic; }

// The fixed starts of the formats; bzip2 is checked apart (its level digit varies).
struct TMagic {
  std::string_view bytes;
  TSourceFormat format;
};
// UTF-32LE before UTF-16LE: its mark begins with the other's.
constexpr TMagic kMagics[] = {
    {std::string_view("\x1F\x8B\x08", 3), TSourceFormat::sfGzip},
    {std::string_view("\x28\xB5\x2F\xFD", 4), TSourceFormat::sfZstd},
    {std::string_view("\xFD\x37\x7A\x58\x5A\x00", 6), TSourceFormat::sfXz},
    {std::string_view("\xFF\xFE\x00\x00", 4), TSourceFormat::sfUtf32LE},
    {std::string_view("\x00\x00\xFE\xFF", 4), TSourceFormat::sfUtf32BE},
    {std::string_view("\xFF\xFE", 2), TSourceFormat::sfUtf16LE},
    {std::string_view("\xFE\xFF", 2), TSourceFormat::sfUtf16BE},
};

// "BZh", a level digit, then the magic of a first block or of the end of an empty stream.
constexpr std::string_view kBzipBlock("\x31\x41\x59\x26\x53\x59", 6);
constexpr std::string_view kBzipEnd("\x17\x72\x45\x38\x50\x90", 6);

bool BzipPrefix(std::string_view head, bool complete) {
  const std::string_view start = "BZh";
  const std::size_t n = std::min(head.size(), start.size());
  if (head.substr(0, n) != start.substr(0, n)) return false;
  if (head.size() <= 3) return !complete;
  if (head[3] < '1' || head[3] > '9') return false;
  const std::string_view rest = head.substr(4);
  if (complete) return rest.size() >= 6 && (StartsWith(rest, kBzipBlock) || StartsWith(rest, kBzipEnd));
  return StartsWith(kBzipBlock, rest) || StartsWith(kBzipEnd, rest);
}

// True when `head` begins with the start of a stream of `format` (`complete`), or is
// shorter than that start and could still grow into it (not `complete`).
bool StartsStream(std::string_view head, TSourceFormat format, bool complete) {
  if (format == TSourceFormat::sfBzip2) return BzipPrefix(head, complete);
  for (const TMagic& magic : kMagics) {
    if (magic.format != format) continue;
    if (complete) return StartsWith(head, magic.bytes);
    return head.size() < magic.bytes.size() && StartsWith(magic.bytes, head);
  }
  return false;
}

// A zstd skippable frame (magic 0x184D2A50 to 0x184D2A5F, little-endian), which may stand
// between frames; `complete` as for StartsStream.
bool StartsZstdSkippable(std::string_view head, bool complete) {
  constexpr std::string_view kRest("\x2A\x4D\x18", 3);
  if (head.empty()) return !complete;
  if ((static_cast<unsigned char>(head[0]) & 0xF0) != 0x50) return false;
  head.remove_prefix(1);
  return complete ? StartsWith(head, kRest) : head.size() < kRest.size() && StartsWith(kRest, head);
}

std::string Truncated(TSourceFormat format) {
  return std::string(kTruncated) + " (" + std::string(SourceFormatName(format)) + ")";
}

std::string Corrupt(TSourceFormat format, std::string_view what) {
  return "The compressed data is corrupt (" + std::string(SourceFormatName(format)) + ": " + std::string(what) + ")";
}

std::string NoMemory(TSourceFormat format) {
  return "Not enough memory to decompress (" + std::string(SourceFormatName(format)) + ")";
}

// The failures a library reports by a code alone, in words; a code none of them fits is
// shown as it is.
std::string GzipError(int ret, const char* msg) {
  if (ret == Z_MEM_ERROR) return NoMemory(TSourceFormat::sfGzip);
  if (msg != nullptr) return Corrupt(TSourceFormat::sfGzip, msg);
  switch (ret) {
    case Z_DATA_ERROR:
      return Corrupt(TSourceFormat::sfGzip, "invalid data");
    case Z_NEED_DICT:
      return Corrupt(TSourceFormat::sfGzip, "a preset dictionary is needed");
    case Z_STREAM_ERROR:
      return Corrupt(TSourceFormat::sfGzip, "internal error");
  }
  return Corrupt(TSourceFormat::sfGzip, "error " + std::to_string(ret));
}

std::string XzError(lzma_ret ret) {
  switch (ret) {
    case LZMA_BUF_ERROR:
      return Truncated(TSourceFormat::sfXz);
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
      return NoMemory(TSourceFormat::sfXz);
    case LZMA_FORMAT_ERROR:
      return Corrupt(TSourceFormat::sfXz, "not in the xz format");
    case LZMA_OPTIONS_ERROR:
      return Corrupt(TSourceFormat::sfXz, "unsupported options");
    case LZMA_DATA_ERROR:
      return Corrupt(TSourceFormat::sfXz, "invalid data");
    case LZMA_UNSUPPORTED_CHECK:
      return Corrupt(TSourceFormat::sfXz, "unsupported integrity check");
    case LZMA_PROG_ERROR:
      return Corrupt(TSourceFormat::sfXz, "internal error");
    default:
      break;
  }
  return Corrupt(TSourceFormat::sfXz, "error " + std::to_string(static_cast<int>(ret)));
}

std::string Bzip2Error(int ret) {
  switch (ret) {
    case BZ_UNEXPECTED_EOF:
      return Truncated(TSourceFormat::sfBzip2);
    case BZ_MEM_ERROR:
      return NoMemory(TSourceFormat::sfBzip2);
    case BZ_DATA_ERROR:
      return Corrupt(TSourceFormat::sfBzip2, "data integrity error");
    case BZ_DATA_ERROR_MAGIC:
      return Corrupt(TSourceFormat::sfBzip2, "not in the bzip2 format");
    case BZ_IO_ERROR:
      return Corrupt(TSourceFormat::sfBzip2, "read error");
    case BZ_OUTBUFF_FULL:
      return Corrupt(TSourceFormat::sfBzip2, "output buffer full");
    case BZ_CONFIG_ERROR:
      return Corrupt(TSourceFormat::sfBzip2, "library built wrongly");
    case BZ_SEQUENCE_ERROR:
    case BZ_PARAM_ERROR:
      return Corrupt(TSourceFormat::sfBzip2, "internal error");
  }
  return Corrupt(TSourceFormat::sfBzip2, "error " + std::to_string(ret));
}

// Reads up to kSourceHeadSize bytes at the current offset of a regular file without
// moving it; `whole` tells whether they are all the file holds from there.
std::string PeekFile(int fd, bool& whole) {
  std::string head(kSourceHeadSize, '\0');
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) at = 0;
  std::size_t got = 0;
  whole = false;
  while (got < head.size()) {
    const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    whole = n == 0;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return head;
}

// The first bytes waiting in a pipe, copied with tee() so that they stay in it. Waits for
// more while they could still be the start of an encoded source and the writer is there;
// `whole` tells whether the writer left after writing only these bytes.
std::string PeekPipe(int fd, const std::atomic<bool>* stopFlag, bool& whole) {
  int copy[2];
  whole = false;
  if (::pipe2(copy, O_CLOEXEC) != 0) return {};
  std::string head;
  for (;;) {
    if (stopFlag != nullptr && stopFlag->load(std::memory_order_relaxed)) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kPollMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::tee(fd, copy[1], kSourceHeadSize, SPLICE_F_NONBLOCK);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    whole = n == 0;
    if (n <= 0) break;  // the end, or a descriptor tee() cannot take
    head.assign(static_cast<std::size_t>(n), '\0');
    std::size_t got = 0;
    while (got < head.size()) {
      const ssize_t r = ::read(copy[0], head.data() + got, head.size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    head.resize(got);
    // After a hang-up the pipe holds all the writer wrote: a short copy is the whole of it.
    whole = (p.revents & POLLHUP) != 0 && got == static_cast<std::size_t>(n) && head.size() < kSourceHeadSize;
    if (head.size() >= kSourceHeadSize || !CouldStartEncodedSource(head) || (p.revents & POLLHUP) != 0) break;
    // Part of a possible mark came: give the writer time to send the rest.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(copy[0]);
  ::close(copy[1]);
  return head;
}

// The format of the source `fd` by its first bytes, looked at without taking them (a
// regular file or a pipe; anything else is plain). A source that is all too short to be
// sure of takes the format it was cut off from, if any, so decoding reports it cut.
TSourceFormat PeekFormat(int fd, const std::atomic<bool>* stopFlag) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return TSourceFormat::sfPlain;
  bool whole = false;
  std::string head;
  if (S_ISREG(st.st_mode)) {
    head = PeekFile(fd, whole);
  } else if (S_ISFIFO(st.st_mode)) {
    head = PeekPipe(fd, stopFlag, whole);
  }
  const TSourceFormat format = DetectSourceFormat(head);
  return format == TSourceFormat::sfPlain && whole ? CutArchiveFormat(head) : format;
}

void BlockSignalsOfThisThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);  // a write to a pipe whose reader left fails with EPIPE instead
  sigaddset(&set, SIGINT);   // stop requests go to the threads that handle them
  sigaddset(&set, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

TSourceFormat DetectSourceFormat(std::string_view head) {
  for (const TMagic& magic : kMagics)
    if (StartsWith(head, magic.bytes)) return magic.format;
  if (BzipPrefix(head, true)) return TSourceFormat::sfBzip2;
  return TSourceFormat::sfPlain;
}

TSourceFormat CutArchiveFormat(std::string_view source) {
  if (source.empty() || source.size() >= kSourceHeadSize) return TSourceFormat::sfPlain;
  // A source this short made of printable ASCII alone ("(", "BZ") may be text and is read
  // as text. Any other byte does not begin a text: 0x1F is a control character, and 0x8B,
  // 0xB5 and 0xFD cannot stand where they do in UTF-8. bzip2's signature is all letters, so
  // it counts from its whole "BZh" on: a text that short, with no line break after it, is
  // hardly meant as one.
  const bool printable = std::all_of(source.begin(), source.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  for (const TSourceFormat format :
       {TSourceFormat::sfGzip, TSourceFormat::sfZstd, TSourceFormat::sfXz, TSourceFormat::sfBzip2}) {
    if (!StartsStream(source, format, false)) continue;
    if (!printable || (format == TSourceFormat::sfBzip2 && source.size() >= 3)) return format;
  }
  return TSourceFormat::sfPlain;
}

bool CouldStartEncodedSource(std::string_view head) {
  if (head.size() >= kSourceHeadSize) return false;
  for (const TMagic& magic : kMagics)
    if (head.size() < magic.bytes.size() && StartsWith(magic.bytes, head)) return true;
  return BzipPrefix(head, false);
}

std::string_view SourceFormatName(TSourceFormat format) {
  switch (format) {
    case TSourceFormat::sfPlain:
      return "plain";
    case TSourceFormat::sfGzip:
      return "gzip";
    case TSourceFormat::sfZstd:
      return "zstd";
    case TSourceFormat::sfXz:
      return "xz";
    case TSourceFormat::sfBzip2:
      return "bzip2";
    case TSourceFormat::sfUtf16LE:
      return "UTF-16LE";
    case TSourceFormat::sfUtf16BE:
      return "UTF-16BE";
    case TSourceFormat::sfUtf32LE:
      return "UTF-32LE";
    case TSourceFormat::sfUtf32BE:
      return "UTF-32BE";
  }
  return "plain";
}

// ---------------------------------------------------------------------------------------
// TSourceDecoder

TSourceDecoder::TSourceDecoder(std::unique_ptr<TByteSource> source, std::string displayName, TSourceFormat format,
                               const std::atomic<bool>* stopFlag)
    : FSource(std::move(source)), FName(std::move(displayName)), FFormat(format), FStopFlag(stopFlag) {
  FSourceSize = FSource->Size();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw EFileError(FileErrorText("Cannot read file", FName, errno));
  FPipeRead = fds[0];
  FPipeWrite = fds[1];
  // A larger pipe lets the two threads work longer without waiting for each other.
  ::fcntl(FPipeWrite, F_SETPIPE_SZ, kPipeSize);
  // Never block in a write: a stop must be seen even while the reader does not read.
  ::fcntl(FPipeWrite, F_SETFL, ::fcntl(FPipeWrite, F_GETFL) | O_NONBLOCK);
  try {
    FThread = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    ::close(FPipeRead);
    ::close(FPipeWrite);
    throw EFileError("Cannot read file \"" + FName + "\". " + e.what());
  }
}

TSourceDecoder::~TSourceDecoder() {
  Stop();
  if (FPipeRead >= 0) ::close(FPipeRead);
}

void TSourceDecoder::Stop() {
  FStop.store(true);
  if (FThread.joinable()) FThread.join();
}

void TSourceDecoder::Finish() {
  if (FStopFlag != nullptr && FStopFlag->load()) FStop.store(true);
  if (FThread.joinable()) FThread.join();
  if (FStop.load()) return;
  if (!FReadError.empty()) throw EFileError(FReadError);
  if (FError.empty()) return;
  throw EFileError("Cannot read file \"" + FName + "\". " + FError);
}

bool TSourceDecoder::Stopping() const {
  return FStop.load(std::memory_order_relaxed) || (FStopFlag != nullptr && FStopFlag->load(std::memory_order_relaxed));
}

void TSourceDecoder::Fail(std::string cause) {
  if (FError.empty()) FError = std::move(cause);
}

void TSourceDecoder::Run() {
  BlockSignalsOfThisThread();
  try {
    switch (FFormat) {
      case TSourceFormat::sfGzip:
        DecodeGzip();
        break;
      case TSourceFormat::sfZstd:
        DecodeZstd();
        break;
      case TSourceFormat::sfXz:
        DecodeXz();
        break;
      case TSourceFormat::sfBzip2:
        DecodeBzip2();
        break;
      case TSourceFormat::sfPlain:
        break;
      default:
        DecodeUnicode();
        break;
    }
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  FSource.reset();
  // The reader meets the end of the data only now, after FError was written.
  ::close(FPipeWrite);
  FPipeWrite = -1;
}

long TSourceDecoder::ReadSource(unsigned char* data, std::size_t size) {
  for (;;) {
    if (Stopping()) return -1;
    if (FSource->WaitsForInput() && !FSource->Poll(kPollMs)) continue;
    std::ptrdiff_t n = 0;
    try {
      n = FSource->Read(reinterpret_cast<char*>(data), size);
    } catch (const EFileError& e) {
      if (FError.empty() && FReadError.empty()) FReadError = e.what();
      return -1;
    }
    if (n < 0) continue;
    FConsumed.fetch_add(n, std::memory_order_relaxed);
    return static_cast<long>(n);
  }
}

bool TSourceDecoder::WriteOutput(const unsigned char* data, std::size_t size) {
  while (size > 0) {
    if (Stopping()) return false;
    const ssize_t n = ::write(FPipeWrite, data, size);
    if (n < 0) {
      if (errno == EAGAIN) {
        pollfd p{FPipeWrite, POLLOUT, 0};
        ::poll(&p, 1, kPollMs);
        continue;
      }
      if (errno == EINTR) continue;
      return false;  // EPIPE: the reader is gone, nothing is waiting for the rest
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool TSourceDecoder::NextStream(unsigned char* data, std::size_t capacity, std::size_t& pos, std::size_t& size) {
  const auto startsStream = [&](std::string_view head, bool complete) {
    return StartsStream(head, FFormat, complete) ||
           (FFormat == TSourceFormat::sfZstd && StartsZstdSkippable(head, complete));
  };
  std::size_t padding = 0;  // xz: NUL bytes after a stream, allowed in groups of four
  bool atEnd = false;
  std::string_view rest;
  for (;;) {
    if (FFormat == TSourceFormat::sfXz) {
      for (; pos < size && data[pos] == 0; ++pos) ++padding;
    }
    rest = std::string_view(reinterpret_cast<const char*>(data) + pos, size - pos);
    // Enough to tell a next stream from anything else, or all there is.
    if (atEnd || rest.size() >= kSourceHeadSize || !startsStream(rest, false)) break;
    std::memmove(data, data + pos, size - pos);
    size -= pos;
    pos = 0;
    const long n = ReadSource(data + size, capacity - size);
    if (n < 0) return false;
    atEnd = n == 0;
    size += static_cast<std::size_t>(n);
  }
  if (padding % 4 == 0) {
    if (rest.empty()) return false;  // the end of the source
    if (startsStream(rest, true)) return true;
    // The source ends within the start of another stream.
    if (atEnd && startsStream(rest, false)) {
      Fail(Truncated(FFormat));
      return false;
    }
  }
  Fail(Corrupt(FFormat, "data after the end of the stream"));
  return false;
}

void TSourceDecoder::DecodeGzip() {
  std::vector<unsigned char> in(kInputSize), out(kOutputSize);
  z_stream zs{};
  // 15 + 32: the largest window, with a gzip or zlib header detected.
  if (inflateInit2(&zs, 15 + 32) != Z_OK) return Fail(NoMemory(FFormat));
  struct TEnd {
    z_stream& zs;
    ~TEnd() { inflateEnd(&zs); }
  } end{zs};
  bool inMember = false;  // input was given since the last member's end
  bool outputFull = false;
  for (;;) {
    if (zs.avail_in == 0 && !outputFull) {
      const long n = ReadSource(in.data(), in.size());
      if (n < 0) return;
      if (n == 0) break;
      zs.next_in = in.data();
      zs.avail_in = static_cast<uInt>(n);
    }
    if (zs.avail_in > 0) inMember = true;
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int ret = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = out.size() - zs.avail_out;
    outputFull = zs.avail_out == 0;
    if (produced > 0 && !WriteOutput(out.data(), produced)) return;
    if (ret == Z_STREAM_END) {
      // Another member may follow (a concatenation of gzip files is one gzip file).
      std::size_t pos = static_cast<std::size_t>(zs.next_in - in.data()), size = pos + zs.avail_in;
      if (!NextStream(in.data(), in.size(), pos, size)) return;
      inMember = false;
      outputFull = false;
      inflateReset(&zs);
      zs.next_in = in.data() + pos;
      zs.avail_in = static_cast<uInt>(size - pos);
    } else if (ret == Z_BUF_ERROR) {
      outputFull = false;  // no progress without more input
    } else if (ret != Z_OK) {
      return Fail(GzipError(ret, zs.msg));
    }
  }
  if (inMember) Fail(Truncated(FFormat));
}

void TSourceDecoder::DecodeZstd() {
  std::vector<unsigned char> in(kInputSize), out(kOutputSize);
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  if (ctx == nullptr) return Fail(NoMemory(FFormat));
  struct TEnd {
    ZSTD_DCtx* ctx;
    ~TEnd() { ZSTD_freeDCtx(ctx); }
  } end{ctx};
  ZSTD_inBuffer input{in.data(), 0, 0};
  std::size_t lastResult = 0;  // 0 once a frame is complete and flushed
  bool outputFull = false;
  for (;;) {
    if (input.pos == input.size && !outputFull) {
      const long n = ReadSource(in.data(), in.size());
      if (n < 0) return;
      if (n == 0) break;
      input = {in.data(), static_cast<std::size_t>(n), 0};
    }
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    const std::size_t ret = ZSTD_decompressStream(ctx, &output, &input);
    if (ZSTD_isError(ret)) return Fail(Corrupt(FFormat, ZSTD_getErrorName(ret)));
    lastResult = ret;
    outputFull = output.pos == output.size;
    if (output.pos > 0 && !WriteOutput(out.data(), output.pos)) return;
    if (ret == 0) {
      // A frame ended; another may follow, which the context starts by itself.
      std::size_t pos = input.pos, size = input.size;
      if (!NextStream(in.data(), in.size(), pos, size)) return;
      input = {in.data(), size, pos};
      outputFull = false;
    }
  }
  if (lastResult != 0) Fail(Truncated(FFormat));
}

void TSourceDecoder::DecodeXz() {
  std::vector<unsigned char> in(kInputSize), out(kOutputSize);
  lzma_stream strm = LZMA_STREAM_INIT;
  // One stream at a time, without LZMA_CONCATENATED: what follows each one is looked at
  // here, so that data after the end is told from a stream cut short.
  if (lzma_stream_decoder(&strm, UINT64_MAX, 0) != LZMA_OK) return Fail(NoMemory(FFormat));
  struct TEnd {
    lzma_stream& strm;
    ~TEnd() { lzma_end(&strm); }
  } end{strm};
  lzma_action action = LZMA_RUN;
  for (;;) {
    if (strm.avail_in == 0 && action == LZMA_RUN) {
      const long n = ReadSource(in.data(), in.size());
      if (n < 0) return;
      if (n == 0) action = LZMA_FINISH;
      strm.next_in = in.data();
      strm.avail_in = static_cast<std::size_t>(n);
    }
    strm.next_out = out.data();
    strm.avail_out = out.size();
    const lzma_ret ret = lzma_code(&strm, action);
    const std::size_t produced = out.size() - strm.avail_out;
    if (produced > 0 && !WriteOutput(out.data(), produced)) return;
    if (ret == LZMA_OK) continue;
    if (ret != LZMA_STREAM_END) return Fail(XzError(ret));
    std::size_t pos = static_cast<std::size_t>(strm.next_in - in.data()), size = pos + strm.avail_in;
    if (!NextStream(in.data(), in.size(), pos, size)) return;
    // The same decoder, set up again for the next stream.
    if (lzma_stream_decoder(&strm, UINT64_MAX, 0) != LZMA_OK) return Fail(NoMemory(FFormat));
    strm.next_in = in.data() + pos;
    strm.avail_in = size - pos;
    action = LZMA_RUN;
  }
}

void TSourceDecoder::DecodeBzip2() {
  std::vector<char> in(kInputSize), out(kOutputSize);
  bz_stream bz{};
  if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return Fail(NoMemory(FFormat));
  struct TEnd {
    bz_stream& bz;
    ~TEnd() { BZ2_bzDecompressEnd(&bz); }
  } end{bz};
  bool inStream = false;
  bool outputFull = false;
  for (;;) {
    if (bz.avail_in == 0 && !outputFull) {
      const long n = ReadSource(reinterpret_cast<unsigned char*>(in.data()), in.size());
      if (n < 0) return;
      if (n == 0) break;
      bz.next_in = in.data();
      bz.avail_in = static_cast<unsigned int>(n);
    }
    if (bz.avail_in > 0) inStream = true;
    bz.next_out = out.data();
    bz.avail_out = static_cast<unsigned int>(out.size());
    const int ret = BZ2_bzDecompress(&bz);
    const std::size_t produced = out.size() - bz.avail_out;
    outputFull = bz.avail_out == 0;
    if (produced > 0 && !WriteOutput(reinterpret_cast<unsigned char*>(out.data()), produced)) return;
    if (ret == BZ_STREAM_END) {
      // Another stream may follow (parallel compressors write one per piece).
      std::size_t pos = static_cast<std::size_t>(bz.next_in - in.data()), size = pos + bz.avail_in;
      if (!NextStream(reinterpret_cast<unsigned char*>(in.data()), in.size(), pos, size)) return;
      inStream = false;
      outputFull = false;
      BZ2_bzDecompressEnd(&bz);
      bz = bz_stream{};
      if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return Fail(NoMemory(FFormat));
      bz.next_in = in.data() + pos;
      bz.avail_in = static_cast<unsigned int>(size - pos);
    } else if (ret != BZ_OK) {
      return Fail(Bzip2Error(ret));
    }
  }
  if (inStream) Fail(Truncated(FFormat));
}

void TSourceDecoder::DecodeUnicode() {
  const bool wide = FFormat == TSourceFormat::sfUtf32LE || FFormat == TSourceFormat::sfUtf32BE;
  const bool bigEndian = FFormat == TSourceFormat::sfUtf16BE || FFormat == TSourceFormat::sfUtf32BE;
  const std::size_t unit = wide ? 4 : 2;
  std::vector<unsigned char> in(kInputSize + 4);
  std::string out;
  out.reserve(kInputSize * 2 + 16);
  std::size_t carried = 0;      // bytes of an unfinished unit at the start of `in`
  std::size_t markLeft = unit;  // bytes of the byte-order mark still to skip
  char32_t pendingHigh = 0;     // a high surrogate waiting for its partner
  auto put = [&](char32_t u) {
    if (!wide) {
      if (pendingHigh != 0) {
        if (u >= 0xDC00 && u <= 0xDFFF) {
          AppendCodePoint(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (u - 0xDC00));
          pendingHigh = 0;
          return;
        }
        AppendCodePoint(out, 0xFFFD);
        pendingHigh = 0;
      }
      if (u >= 0xD800 && u <= 0xDBFF) {
        pendingHigh = u;
        return;
      }
    }
    AppendCodePoint(out, u);  // a lone low surrogate or a value beyond U+10FFFF: U+FFFD
  };
  for (;;) {
    const long n = ReadSource(in.data() + carried, kInputSize);
    if (n < 0) return;
    if (n == 0) break;
    std::size_t avail = carried + static_cast<std::size_t>(n);
    std::size_t pos = 0;
    if (markLeft > 0) {
      const std::size_t skip = std::min(markLeft, avail);
      pos = skip;
      markLeft -= skip;
    }
    for (; pos + unit <= avail; pos += unit) {
      const unsigned char* b = in.data() + pos;
      char32_t u = 0;
      if (wide) {
        u = bigEndian ? (char32_t(b[0]) << 24 | char32_t(b[1]) << 16 | char32_t(b[2]) << 8 | b[3])
                      : (char32_t(b[3]) << 24 | char32_t(b[2]) << 16 | char32_t(b[1]) << 8 | b[0]);
      } else {
        u = bigEndian ? (char32_t(b[0]) << 8 | b[1]) : (char32_t(b[1]) << 8 | b[0]);
      }
      put(u);
    }
    carried = avail - pos;
    std::memmove(in.data(), in.data() + pos, carried);
    if (!WriteOutput(reinterpret_cast<const unsigned char*>(out.data()), out.size())) return;
    out.clear();
  }
  if (pendingHigh != 0) AppendCodePoint(out, 0xFFFD);
  if (carried > 0) AppendCodePoint(out, 0xFFFD);  // a unit cut off at the end
  WriteOutput(reinterpret_cast<const unsigned char*>(out.data()), out.size());
}

// ---------------------------------------------------------------------------------------
// TSourceReader

namespace {

std::unique_ptr<TLineReader> PlainReader(int fd, bool ownsFd, const std::string& name,
                                         const std::atomic<bool>* stopFlag) {
  auto reader = std::make_unique<TLineReader>(fd, ownsFd, name);
  if (stopFlag != nullptr) reader->SetStopFlag(stopFlag);
  return reader;
}

// The reader of a decoder's text. A JSON source cut off inside its structure fails for
// the decoder's cause (a truncated archive), not for the text it ends with.
std::unique_ptr<TLineReader> DecodedReader(TSourceDecoder& decoder, const std::string& name,
                                           const std::atomic<bool>* stopFlag) {
  auto reader = PlainReader(decoder.OutputFd(), false, name, stopFlag);
  reader->SetEndCheck([&decoder] { decoder.Finish(); });
  return reader;
}

// A source whose first bytes were read already to tell its format: hands them out again
// before it reads on.
class THeadSource : public TByteSource {
 public:
  THeadSource(std::string head, std::unique_ptr<TByteSource> rest) : FHead(std::move(head)), FRest(std::move(rest)) {}

  std::ptrdiff_t Read(char* data, std::size_t size) override {
    if (FTaken == FHead.size()) return FRest->Read(data, size);
    const std::size_t n = std::min(size, FHead.size() - FTaken);
    std::memcpy(data, FHead.data() + FTaken, n);
    FTaken += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  bool WaitsForInput() const override { return FRest->WaitsForInput(); }
  bool Poll(int timeoutMs) override { return FTaken < FHead.size() || FRest->Poll(timeoutMs); }
  std::int64_t Size() const override { return FRest->Size(); }
  int Descriptor() const override { return FRest->Descriptor(); }

 private:
  std::string FHead;
  std::size_t FTaken = 0;
  std::unique_ptr<TByteSource> FRest;
};

}  // namespace

TSourceReader::~TSourceReader() {
  FReader.reset();  // the reader goes first: the decoder owns the pipe it reads
  FDecoder.reset();
}

std::unique_ptr<TSourceReader> TSourceReader::Open(const std::string& fileName, const std::atomic<bool>* stopFlag) {
  std::unique_ptr<TSourceReader> source(new TSourceReader);
  struct stat st {};
  const bool found = ::stat(fileName.c_str(), &st) == 0;
  if (found && S_ISREG(st.st_mode)) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      const TSourceFormat format = PeekFormat(fd, stopFlag);
      if (format != TSourceFormat::sfPlain) {
        source->FDecoder = std::make_unique<TSourceDecoder>(std::make_unique<TDescriptorSource>(fd, true, fileName),
                                                            fileName, format, stopFlag);
        source->FReader = DecodedReader(*source->FDecoder, fileName, stopFlag);
        return source;
      }
      ::close(fd);
    }
  } else if (found && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode))) {
    // Opened once: a pipe's writer must not see its reader come and go.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EFileError(FileErrorText("Cannot open file", fileName, errno));
    return OpenDescriptor(fd, true, fileName, stopFlag);
  }
  // A plain file, or a name that cannot be opened: the reader says why.
  source->FReader = std::make_unique<TLineReader>(fileName);
  if (stopFlag != nullptr) source->FReader->SetStopFlag(stopFlag);
  return source;
}

std::unique_ptr<TSourceReader> TSourceReader::Open(int fd, std::string displayName, const std::atomic<bool>* stopFlag) {
  return OpenDescriptor(fd, false, displayName, stopFlag);
}

std::unique_ptr<TSourceReader> TSourceReader::OpenDescriptor(int fd, bool ownsFd, const std::string& name,
                                                             const std::atomic<bool>* stopFlag) {
  std::unique_ptr<TSourceReader> source(new TSourceReader);
  const TSourceFormat format = PeekFormat(fd, stopFlag);
  if (format == TSourceFormat::sfPlain) {
    source->FReader = PlainReader(fd, ownsFd, name, stopFlag);
  } else {
    // The decoder closes an owned descriptor, also when it cannot start.
    source->FDecoder =
        std::make_unique<TSourceDecoder>(std::make_unique<TDescriptorSource>(fd, ownsFd, name), name, format, stopFlag);
    source->FReader = DecodedReader(*source->FDecoder, name, stopFlag);
  }
  return source;
}

std::unique_ptr<TSourceReader> TSourceReader::Open(std::unique_ptr<TByteSource> byteSource, std::string displayName,
                                                   const std::atomic<bool>* stopFlag) {
  std::string head(kSourceHeadSize, '\0');
  std::size_t got = 0;
  bool whole = false;
  while (got < head.size()) {
    if (stopFlag != nullptr && stopFlag->load(std::memory_order_relaxed)) break;
    if (byteSource->WaitsForInput() && !byteSource->Poll(kPollMs)) continue;
    const std::ptrdiff_t n = byteSource->Read(head.data() + got, head.size() - got);
    whole = n == 0;
    if (n == 0) break;
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  TSourceFormat format = DetectSourceFormat(head);
  if (format == TSourceFormat::sfPlain && whole) format = CutArchiveFormat(head);
  auto source = std::make_unique<THeadSource>(std::move(head), std::move(byteSource));
  std::unique_ptr<TSourceReader> reader(new TSourceReader);
  if (format == TSourceFormat::sfPlain) {
    reader->FReader = std::make_unique<TLineReader>(std::move(source), displayName);
    if (stopFlag != nullptr) reader->FReader->SetStopFlag(stopFlag);
  } else {
    reader->FDecoder = std::make_unique<TSourceDecoder>(std::move(source), displayName, format, stopFlag);
    reader->FReader = DecodedReader(*reader->FDecoder, displayName, stopFlag);
  }
  return reader;
}

std::unique_ptr<TSourceReader> TSourceReader::OpenPlain(std::unique_ptr<TByteSource> byteSource,
                                                        std::string displayName, const std::atomic<bool>* stopFlag) {
  std::unique_ptr<TSourceReader> reader(new TSourceReader);
  reader->FReader = std::make_unique<TLineReader>(std::move(byteSource), std::move(displayName));
  if (stopFlag != nullptr) reader->FReader->SetStopFlag(stopFlag);
  return reader;
}

void TSourceReader::Finish() {
  if (FDecoder) FDecoder->Finish();
}

}  // namespace dunmarrow
