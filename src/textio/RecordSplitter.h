// Cutting a source into records, in two steps that may run on different threads.
//
// The reading thread reads large blocks and asks the splitter where the last whole
// record of what it read ends (Cut); it hands on the bytes up to there as one block and
// keeps the rest for the next one. The thread that converts a block then takes its
// records one by one (Reset, Next). Each thread uses a splitter of its own (Clone).
//
// TLineSplitter is the splitter of newline-delimited JSON: a record is a line, ending at
// LF, CR LF or a lone CR, exactly as TLineReader::ReadLine ends them.
//
//   TLineSplitter lines;
//   const std::size_t cut = lines.Cut(data, 0, atEnd);  // the block is data[0, cut)
//   lines.Reset(data.substr(0, cut));
//   for (std::string_view line; lines.Next(line);) use(line);
#ifndef DUNMARROW_TEXTIO_RECORDSPLITTER_H_
#define DUNMARROW_TEXTIO_RECORDSPLITTER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace dunmarrow {

// One record a splitter found while it cut: the bytes [begin, end) of its block and the
// source line (from 1) where it starts.
struct TRecordSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::int64_t line = 0;
};

class TRecordSplitter {
 public:
  virtual ~TRecordSplitter() = default;

  // The position just past the last record end in `data`, which starts where a record
  // starts; 0 when no record ends in it yet. The first `known` bytes are known to hold no
  // record end that can be decided (the caller looked at them before and read more), so
  // the search may skip them. `atEnd`: nothing follows `data`, so its rest is a record.
  // A splitter that keeps its state between windows (Advance) may cut further, anywhere
  // outside a record (white space, text it skips), so that only records are carried.
  virtual std::size_t Cut(std::string_view data, std::size_t known, bool atEnd) = 0;
  // Starts on `block`, bytes of whole records as Cut gave them.
  virtual void Reset(std::string_view block) = 0;
  // The next record of the block without what ends it; false when none is left.
  virtual bool Next(std::string_view& record) = 0;
  // A splitter of the same kind for another thread.
  virtual std::unique_ptr<TRecordSplitter> Clone() const = 0;

  // The bytes [0, cut) of the last window, `cut` as the last Cut returned, went into a
  // block: the next window starts at `cut`. A splitter that keeps no state between
  // windows ignores it.
  virtual void Advance(std::size_t cut) { (void)cut; }
  // After a Cut that gave 0 on a window of `avail` bytes: how many of them surely belong
  // to the record still open there, which the size limit counts. For lines, all but a
  // last byte, which may be the CR of a CR LF.
  virtual std::size_t OpenRecordBytes(std::size_t avail) const { return avail > 0 ? avail - 1 : 0; }
  // The source line where that record starts; 0 when the splitter counts no lines.
  virtual std::int64_t OpenRecordLine() const { return 0; }
  // A splitter that finds each record while it cuts (structured text, where a record
  // cannot be found again without the text before it) moves the records of the bytes
  // last handed on by Advance into `spans` and returns true; the block's records are then
  // those spans. False (the default): they are found by Reset and Next.
  virtual bool TakeSpans(std::vector<TRecordSpan>& spans) {
    (void)spans;
    return false;
  }
};

class TLineSplitter final : public TRecordSplitter {
 public:
  std::size_t Cut(std::string_view data, std::size_t known, bool atEnd) override;
  void Reset(std::string_view block) override {
    FBlock = block;
    FPos = 0;
    FNextLf = FNextCr = kUnknown;
  }
  bool Next(std::string_view& record) override;
  std::unique_ptr<TRecordSplitter> Clone() const override { return std::make_unique<TLineSplitter>(); }

 private:
  std::string_view FBlock;
  std::size_t FPos = 0;
  // No LF lies between FPos and FNextLf, and no CR between FPos and FNextCr: a block is
  // searched for each byte once, not to its end once per line (a block of LF lines has
  // no CR, one of lone-CR lines no LF).
  static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
  std::size_t FNextLf = kUnknown;
  std::size_t FNextCr = kUnknown;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_RECORDSPLITTER_H_
