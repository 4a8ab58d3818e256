// The shape decided over a reader, as a conversion decides it: a pretty first document is
// checked to its close however long it is and however the source hands it over, the
// reader's size limit bounds the wait, and NDJSON whose first line is damaged stays
// NDJSON wherever the damage falls. (The rule case by case is in JsonSplitter_test.)
#include "textio/InputDetection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/FailingSource.h"
#include "support/Records.h"
#include "textio/LineReader.h"
#include "textio/RecordReader.h"

namespace dunmarrow {
namespace {

// Hands its bytes over at most `piece` at a time, as a pipe does.
class TPieceSource : public test::TMemorySource {
 public:
  TPieceSource(std::string bytes, std::size_t piece) : TMemorySource(std::move(bytes)), FPiece(piece) {}
  std::ptrdiff_t Read(char* data, std::size_t size) override {
    return TMemorySource::Read(data, std::min(size, FPiece));
  }
  bool WaitsForInput() const override { return true; }
  bool Poll(int /*timeoutMs*/) override { return true; }
  std::int64_t Size() const override { return 0; }

 private:
  std::size_t FPiece;
};

// A pretty document whose members take it past `bytes`: the lines of a nested array,
// then a long string.
std::string LongPrettyDocument(std::size_t bytes) {
  std::string text = "{\n  \"id\": 1,\n  \"list\": [\n";
  for (int i = 0; text.size() < bytes / 2; ++i) text += "    {\"n\": " + std::to_string(i) + ", \"s\": \"a\\\"b\"},\n";
  text += "    null\n  ],\n  \"text\": \"" + std::string(bytes / 2, 'x') + "\"\n}\n";
  return text;
}

TEST(DecideInputKind, LongPrettyFirstDocumentIsReadAsDocuments) {
  const std::string first = LongPrettyDocument(std::size_t{3} << 20);
  const std::string text = first + "{\n  \"id\": 2\n}\n";
  for (const std::size_t piece : {TLineReader::kBlockSize, std::size_t{4093}}) {
    SCOPED_TRACE(piece);
    TLineReader reader(std::make_unique<TPieceSource>(text, piece), "docs.json");
    reader.SetMaxLineSize(std::int64_t{512} << 20);
    TRecordReader records(reader, TRecordFormat{});
    EXPECT_EQ(records.Kind(), TInputKind::ikDocuments);
    std::vector<std::string> read;
    for (std::string_view record; records.Next(record);) read.emplace_back(record);
    ASSERT_EQ(read.size(), 2U);
    EXPECT_TRUE(read[0] + "\n" == first) << read[0].substr(0, 200);  // (not the whole long text)
    EXPECT_EQ(read[1], "{\n  \"id\": 2\n}");
  }
}

// A first document still valid and open at the size limit is taken as documents, whose
// reading then fails naming the record and the source; the reader has not read it whole.
TEST(DecideInputKind, SizeLimitBoundsTheWaitForTheFirstDocument) {
  const std::string text = LongPrettyDocument(std::size_t{8} << 20);
  TLineReader reader(std::make_unique<test::TMemorySource>(text), "long.json");
  reader.SetMaxLineSize(64 * 1024);
  TRecordReader records(reader, TRecordFormat{});
  EXPECT_EQ(records.Kind(), TInputKind::ikDocuments);
  EXPECT_LE(reader.StreamPosition(), static_cast<std::int64_t>(64 * 1024 + 2 * TLineReader::kBlockSize));
  std::string_view record;
  try {
    records.Next(record);
    ADD_FAILURE() << "no error";
  } catch (const ELineTooLongError& error) {
    EXPECT_STREQ(error.what(), "Record 1 (line 1) of \"long.json\" is longer than the line size limit of 64 KiB.");
  }
}

// A minified array is one line: it is taken as one array without being read whole.
TEST(DecideInputKind, OneLineArrayIsNotReadWholeToDecide) {
  std::string text = "[";
  for (int i = 0; text.size() < (std::size_t{8} << 20); ++i) text += "{\"n\":" + std::to_string(i) + "},";
  text += "{}]\n";
  TLineReader reader(std::make_unique<test::TMemorySource>(text), "array.json");
  TRecordReader records(reader, TRecordFormat{});
  EXPECT_EQ(records.Kind(), TInputKind::ikArray);
  EXPECT_LE(reader.StreamPosition(), static_cast<std::int64_t>(kArrayLineBytes + 2 * TLineReader::kBlockSize));
  std::string_view record;
  ASSERT_TRUE(records.Next(record));
  EXPECT_EQ(record, "{\"n\":0}");
}

// NDJSON whose first line is cut short, or lost a byte, anywhere: still NDJSON.
TEST(DecideInputKind, NdjsonWithADamagedFirstLineStaysNdjson) {
  const std::string lines = test::GenerateRecords(40);
  const std::size_t firstEnd = lines.find('\n');
  std::vector<std::string> damaged;
  for (std::size_t at = 1; at < firstEnd; ++at) {
    damaged.push_back(lines.substr(0, at) + lines.substr(firstEnd));
    damaged.push_back(lines.substr(0, at) + lines.substr(at + 1));
  }
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text.substr(0, text.find('\n')));
    TLineReader reader(std::make_unique<test::TMemorySource>(text), "lines.ndjson");
    EXPECT_EQ(DecideInputKind(reader, TRecordFormat{}), TInputKind::ikNDJSON);
  }
}

}  // namespace
}  // namespace dunmarrow
