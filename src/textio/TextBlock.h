// TTextBlock: a run of source bytes in a buffer of its own, read straight into it by
// TLineReader::ReadBlock and handed on whole, so a block of records reaches the thread
// that converts it without a copy.
//
// Every buffer a block or a reader holds has kPadding bytes past its capacity, and the
// kPadding bytes after the data are written (zeros, or the start of the next record that
// the reader carried on): a 16- or 32-byte load that starts inside the data never leaves
// the allocation nor reads bytes never written, so the wide scans of the parser and the
// field writer stay quiet under memory checkers.
#ifndef DUNMARROW_TEXTIO_TEXTBLOCK_H_
#define DUNMARROW_TEXTIO_TEXTBLOCK_H_

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace dunmarrow {

class TTextBlock {
 public:
  static constexpr std::size_t kPadding = 64;

  TTextBlock() = default;
  ~TTextBlock() { std::free(FData); }
  TTextBlock(TTextBlock&& other) noexcept { Swap(other); }
  TTextBlock& operator=(TTextBlock&& other) noexcept {
    Swap(other);
    return *this;
  }
  TTextBlock(const TTextBlock&) = delete;
  TTextBlock& operator=(const TTextBlock&) = delete;

  std::string_view View() const { return std::string_view(FData + FBegin, FEnd - FBegin); }
  std::size_t Size() const { return FEnd - FBegin; }
  bool Empty() const { return FEnd == FBegin; }
  // The bytes the buffer holds room for, held even while the block is empty.
  std::size_t Capacity() const { return FCapacity; }
  void Clear() { FBegin = FEnd = 0; }
  // Clears the block and gives its buffer back.
  void Release() {
    std::free(FData);
    FData = nullptr;
    FCapacity = FBegin = FEnd = 0;
  }

  void Swap(TTextBlock& other) noexcept {
    std::swap(FData, other.FData);
    std::swap(FCapacity, other.FCapacity);
    std::swap(FBegin, other.FBegin);
    std::swap(FEnd, other.FEnd);
  }

 private:
  friend class TLineReader;

  char* FData = nullptr;
  std::size_t FCapacity = 0;  // allocated: FCapacity + kPadding
  std::size_t FBegin = 0;
  std::size_t FEnd = 0;
};

// Pads `text` as a block's buffer is padded: kPadding zeros past its end, inside its
// capacity. Call it again once the text has grown.
inline void PadText(std::string& text) {
  const std::size_t size = text.size();
  text.append(TTextBlock::kPadding, '\0');
  text.resize(size);
}

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_TEXTBLOCK_H_
