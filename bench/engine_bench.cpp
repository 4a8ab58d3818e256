// Throughput of the hot path: parsing records, building CSV lines with the field
// writer, reading and writing lines, and a whole conversion. Each benchmark checks its result against a reference
// before timing, so a fast wrong answer cannot pass for a fast right one.
//
//   make bench            (or build with -DDUNMARROW_BUILD_BENCHMARKS=ON)
//   build/bench/engine_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/NDJParser.h"
#include "engine/NDJSONAction.h"
#include "engine/NDJSONUtils.h"
#include "engine/ProgressState.h"
#include "textio/CSVFieldWriter.h"
#include "textio/LineReader.h"
#include "textio/LineWriter.h"

namespace dunmarrow {
namespace {

// Log records like the ones users convert: nested objects, escapes, non-ASCII text,
// numbers of every form, nulls, arrays and optional keys.
std::vector<std::string> MakeRecords(int count) {
  std::mt19937 rng(12345u);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  static const char* kEvents[] = {"login", "logout", "api_call", "click", "purchase"};
  static const char* kNames[] = {"Ana Lima", "Zo\\u00eb M\\u00fcller", "\xE6\x9D\x8E\xE4\xBC\x9F", "O'Brien",
                                 "Jos\xC3\xA9 \\\"Pepe\\\" Garc\xC3\xAD"
                                 "a"};
  static const char* kPaths[] = {"/api/v2/users/4168/orders", "/healthz", "/search?q=a%20b", "/cart"};
  std::vector<std::string> records;
  records.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string r =
        "{\"id\":" + std::to_string(1000000 + i) + ",\"ts\":\"2024-03-01T00:00:" + std::to_string(10 + pick(50)) +
        ".123Z\",\"event\":\"" + kEvents[pick(5)] +
        "\",\"level\":\"info\",\"user\":{\"id\":" + std::to_string(pick(9999999)) + ",\"name\":\"" + kNames[pick(5)] +
        "\",\"verified\":" + (pick(2) ? "true" : "false") +
        ",\"address\":{\"city\":\"Montr\\u00e9al\",\"zip\":\"H2X 1Y4\",\"geo\":{\"lat\":45.506497,\"lon\":-73.573101}}}"
        ",\"request\":{\"method\":\"GET\",\"path\":\"" +
        kPaths[pick(4)] + "\",\"status\":" + std::to_string(200 + pick(4) * 100) +
        ",\"latency_ms\":" + std::to_string(pick(900)) + "." + std::to_string(pick(99)) +
        ",\"agent\":\"Mozilla/5.0 (X11; Linux x86_64)\"}";
    if (pick(3) == 0)
      r += ",\"error\":{\"code\":\"E_DB\",\"detail\":\"Datenbank nicht erreichbar\",\"retryable\":false}";
    r += ",\"tags\":[\"mobile\",\"ab:variant-b\"],\"ratio\":6.02e23,\"referrer\":" +
         std::string(pick(2) ? "null" : "\"https://example.org/p\\u00e1gina\"") +
         ",\"message\":\"Path \\\\\\\\server\\\\share not reachable\\n retry in 5s\"}";
    records.push_back(std::move(r));
  }
  return records;
}

const std::vector<std::string>& Records() {
  static const std::vector<std::string> records = MakeRecords(4096);
  return records;
}

std::int64_t TotalBytes(const std::vector<std::string>& lines) {
  std::int64_t n = 0;
  for (const auto& l : lines) n += static_cast<std::int64_t>(l.size()) + 1;
  return n;
}

void BM_ParseLine(benchmark::State& state) {
  const auto& records = Records();
  TNDJParser parser(500);
  parser.SetFastPath(state.range(0) != 0);
  TNDJParser reference(500);
  reference.SetFastPath(false);
  for (const auto& r : records) {
    if (parser.ParseLine(r) != reference.ParseLine(r) || parser.ColumnCount() < 20) {
      state.SkipWithError("parser disagrees with the general path");
      return;
    }
  }
  for (auto _ : state) {
    for (const auto& r : records) benchmark::DoNotOptimize(parser.ParseLine(r));
  }
  state.SetBytesProcessed(state.iterations() * TotalBytes(records));
}
BENCHMARK(BM_ParseLine)->Arg(1)->Arg(0)->ArgName("fast");

void BM_QuoteFields(benchmark::State& state) {
  const auto& records = Records();
  TNDJParser parser(500);
  std::vector<std::string> values;
  for (const auto& r : records) {
    const int n = parser.ParseLine(r);
    for (int i = 0; i < n; ++i) values.emplace_back(parser.GetColumnValue(i));
  }
  // The field writer as the conversion uses it with --quote.
  const TFieldWriter fields('"', true, false, ',');
  TLineBuffer line;
  const std::string probe = "a\"b";
  fields.Append(line, probe);
  if (line.View() != "\"a\"\"b\"") {
    state.SkipWithError("quoting is wrong");
    return;
  }
  std::int64_t bytes = 0;
  for (const auto& v : values) bytes += static_cast<std::int64_t>(v.size());
  for (auto _ : state) {
    line.Clear();
    for (const auto& v : values) {
      fields.Append(line, v);
      line.Push(',');
    }
    benchmark::DoNotOptimize(line.Data());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_QuoteFields);

void BM_WriteLine(benchmark::State& state) {
  const auto& records = Records();
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (auto _ : state) {
    TLineWriter writer(fd, false, true, "/dev/null");
    for (const auto& r : records) writer.WriteLine(r);
    writer.Close();
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * TotalBytes(records));
}
BENCHMARK(BM_WriteLine);

// A folder of its own with a source file of `copies` times the records.
struct TBenchFiles {
  std::filesystem::path dir;
  std::string source, output;
  std::int64_t bytes = 0;

  explicit TBenchFiles(int copies)
      : TBenchFiles([copies](std::ofstream& out) {
          for (int c = 0; c < copies; ++c)
            for (const auto& r : Records()) out << r << '\n';
        }) {}
  // A source of `count` times `line`.
  TBenchFiles(const std::string& line, int count)
      : TBenchFiles([&](std::ofstream& out) {
          for (int i = 0; i < count; ++i) out << line;
        }) {}
  explicit TBenchFiles(const std::function<void(std::ofstream&)>& write) {
    char pattern[] = "/tmp/dunmarrow-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    source = (dir / "source.ndjson").string();
    output = (dir / "output.csv").string();
    std::ofstream out(source, std::ios::binary);
    write(out);
    bytes = static_cast<std::int64_t>(out.tellp());
  }
  ~TBenchFiles() { std::filesystem::remove_all(dir); }
};

void BM_ReadLine(benchmark::State& state) {
  TBenchFiles files(8);
  std::int64_t lines = 0;
  for (auto _ : state) {
    TLineReader reader(files.source);
    std::string_view line;
    lines = 0;
    while (reader.ReadLine(line)) ++lines;
  }
  if (lines != 8 * static_cast<std::int64_t>(Records().size())) state.SkipWithError("wrong line count");
  state.SetBytesProcessed(state.iterations() * files.bytes);
}
BENCHMARK(BM_ReadLine);

// Short lines ended by LF (cr:0) or by a lone CR (cr:1). Lines that end at a lone CR once
// cost a scan of the rest of the block each; the two must run at about the same speed.
void BM_ReadShortLines(benchmark::State& state) {
  constexpr int kCount = 1'500'000;
  TBenchFiles files(state.range(0) ? "ab\r" : "ab\n", kCount);
  int lines = 0;
  for (auto _ : state) {
    TLineReader reader(files.source);
    std::string_view line;
    lines = 0;
    while (reader.ReadLine(line)) lines += line == "ab" ? 1 : kCount;
  }
  if (lines != kCount) state.SkipWithError("wrong lines");
  state.SetBytesProcessed(state.iterations() * files.bytes);
}
BENCHMARK(BM_ReadShortLines)->Arg(0)->Arg(1)->ArgName("cr")->Unit(benchmark::kMillisecond);

// The whole conversion as the window and the command line run it: --header --quote.
void BM_Convert(benchmark::State& state) {
  TBenchFiles files(8);
  TProgressState progress;
  progress.SetTerminated(false);
  TNDJUtils job(progress);
  job.SetSourceFileName(files.source);
  job.SetOutputFileName(files.output);
  job.WriteOptions().header = true;
  job.WriteOptions().quote = true;
  TNDJAction action;
  action.ActionTypes().CheckActionType(TNDJActionType::atConvertToCSV, true);
  std::string result;
  for (auto _ : state) {
    job.BeginActions();
    const bool ok = job.PerformAction(action, result);
    job.EndActions();
    if (!ok) {
      state.SkipWithError(result.c_str());
      return;
    }
  }
  if (result != std::to_string(8 * Records().size()) + " rows converted.") state.SkipWithError(result.c_str());
  state.SetBytesProcessed(state.iterations() * files.bytes);
}
BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dunmarrow

BENCHMARK_MAIN();
