// Byte sources for tests of read failures: bytes held in memory, and a source that hands
// out the first bytes of another and then fails as a disk with a bad sector does.
#ifndef DUNMARROW_TESTS_SUPPORT_FAILINGSOURCE_H_
#define DUNMARROW_TESTS_SUPPORT_FAILINGSOURCE_H_

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "textio/ByteSource.h"
#include "textio/FileError.h"

namespace dunmarrow::test {

// `bytes`, read as a regular file of that size would be.
class TMemorySource : public TByteSource {
 public:
  explicit TMemorySource(std::string bytes) : FBytes(std::move(bytes)) {}
  std::ptrdiff_t Read(char* data, std::size_t size) override {
    const std::size_t n = std::min(size, FBytes.size() - FPos);
    std::memcpy(data, FBytes.data() + FPos, n);
    FPos += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  std::int64_t Size() const override { return static_cast<std::int64_t>(FBytes.size()); }

 private:
  std::string FBytes;
  std::size_t FPos = 0;
};

// The first `failAfter` bytes of `inner`; the read after them throws EFileError ("Cannot
// read file "NAME". strerror(err)"), as every read after that one does.
class TFailingSource : public TByteSource {
 public:
  TFailingSource(std::unique_ptr<TByteSource> inner, std::size_t failAfter, std::string name, int err = EIO)
      : FInner(std::move(inner)), FLeft(failAfter), FName(std::move(name)), FErr(err) {}
  std::ptrdiff_t Read(char* data, std::size_t size) override {
    if (FLeft == 0) throw EFileError(FileErrorText("Cannot read file", FName, FErr));
    const std::ptrdiff_t n = FInner->Read(data, std::min(size, FLeft));
    if (n > 0) FLeft -= static_cast<std::size_t>(n);
    return n;
  }
  bool WaitsForInput() const override { return FInner->WaitsForInput(); }
  bool Poll(int timeoutMs) override { return FLeft == 0 || FInner->Poll(timeoutMs); }
  std::int64_t Size() const override { return FInner->Size(); }
  int Descriptor() const override { return FInner->Descriptor(); }

 private:
  std::unique_ptr<TByteSource> FInner;
  std::size_t FLeft;
  std::string FName;
  int FErr;
};

// A source that fails after the first `failAfter` bytes of `bytes`.
inline std::unique_ptr<TByteSource> FailingAfter(std::string bytes, std::size_t failAfter, std::string name) {
  return std::make_unique<TFailingSource>(std::make_unique<TMemorySource>(std::move(bytes)), failAfter,
                                          std::move(name));
}

}  // namespace dunmarrow::test

#endif  // DUNMARROW_TESTS_SUPPORT_FAILINGSOURCE_H_
