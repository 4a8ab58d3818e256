#include "engine/NDJSONUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/ColumnDiscovery.h"
#include "textio/StrUtils.h"
#include "textio/CSVFieldWriter.h"
#include "textio/LineReaderWriter.h"
#include "textio/Utf8.h"

namespace dunmarrow {
namespace {

constexpr std::string_view kConvertingStatus = "Convering Newline Delimited JSON to CSV...";
constexpr std::string_view kTempSubFolder = "Brackwater";

std::string SystemText(std::string_view what, int err) { return std::string(what) + std::strerror(err); }

bool PathExists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename is already done
  ::close(fd);
}

// The permissions a new output gets: those of the file it replaces, else the usual ones
// for a new file under the current umask (the temporary file itself is owner-only).
mode_t OutputMode(const std::string& outputFileName) {
  struct stat st{};
  if (::stat(outputFileName.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The temporary file of one conversion: deleted when the conversion ends, unless it was
// moved into place (the path is then empty).
class TTempFile {
 public:
  TTempFile() = default;
  ~TTempFile() {
    if (FFd >= 0) ::close(FFd);
    if (!FPath.empty()) ::unlink(FPath.c_str());
  }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  std::string& Path() { return FPath; }
  int& Fd() { return FFd; }

 private:
  std::string FPath;
  int FFd = -1;
};

}  // namespace

// The working data of one conversion.
class TNDJUtils::TConversion {
 public:
  explicit TConversion(TNDJUtils& job)
      : FJob(job),
        FFields(job.FQuoteChar, job.FQuoteColumns, job.FQuoteEmptyColumn,
                job.FColumnDelimiter),
        FMapper(FColumns) {}

  // Output columns: a discovered column's position, or -1 for one that has none.
  void ChooseColumns() {
    FSlots.clear();
    const TNDJColumnList* selection = FJob.FSrcSelectColumns;
    if (selection == nullptr) {
      for (int i = 0; i < FColumns.Count(); ++i) FSlots.push_back(i);
      return;
    }
    for (int i = 0; i < selection->Count(); ++i) {
      const TNDJColumnItem& item = selection->Items(i);
      if (!item.Checked()) continue;
      FSlots.push_back(item.ColumnIndex() >= 0 && item.ColumnIndex() < FColumns.Count() ? item.ColumnIndex() : -1);
    }
  }

  std::string_view HeaderLine() {
    FLine.Clear();
    const TNDJColumnList* selection = FJob.FSrcSelectColumns;
    int n = 0;
    // `name` is none for a selected column beyond the discovered ones. A column without
    // a name is headed by its output position; a quoted empty name counts as a name.
    auto add = [&](std::optional<std::string_view> name) {
      ++n;
      if (n > 1) FLine.Push(FJob.FColumnDelimiter);
      const std::size_t start = FLine.Size();
      if (name) FFields.Append(FLine, *name);
      if (FLine.Size() == start) FFields.Append(FLine, "Column " + std::to_string(n));
    };
    if (selection == nullptr) {
      for (const std::string& name : FColumns.Names()) add(name);
    } else {
      for (int i = 0; i < selection->Count(); ++i) {
        const TNDJColumnItem& item = selection->Items(i);
        if (!item.Checked()) continue;
        if (!item.ColumnName().empty()) {
          add(item.ColumnName());
        } else if (item.ColumnIndex() >= 0 && item.ColumnIndex() < FColumns.Count()) {
          add(FColumns.Names()[static_cast<std::size_t>(item.ColumnIndex())]);
        } else {
          add(std::nullopt);
        }
      }
    }
    MapCase();
    return FLine.View();
  }

  // The CSV line of the record in the parser, valid until the next call. Empty only
  // when it has one empty field (or none), in which case nothing is written.
  std::string_view DataLine(const TNDJParser& parser) {
    FMapper.Map(parser);
    FLine.Clear();
    bool first = true;
    for (int slot : FSlots) {
      if (!first) FLine.Push(FJob.FColumnDelimiter);
      first = false;
      const int pair = FMapper.PairOf(slot);
      if (pair >= 0) FFields.Append(FLine, parser.GetColumnValue(pair));
      else FFields.Append(FLine, {});
    }
    MapCase();
    return FLine.View();
  }

  TColumnDiscovery& Columns() { return FColumns; }

 private:
  void MapCase() {
    if (FJob.FOutUpperCase) {
      UpperCaseAscii(FLine.Data(), FLine.Size());
    } else if (FJob.FOutLowerCase) {
      LowerCaseAscii(FLine.Data(), FLine.Size());
    }
  }

  TNDJUtils& FJob;
  TColumnDiscovery FColumns;
  TFieldWriter FFields;
  TRecordMapper FMapper;
  std::vector<int> FSlots;
  TLineBuffer FLine;
};

TNDJUtils::TNDJUtils(TProgressState& progress) : FProgress(progress) {}

void TNDJUtils::BeginActions() {
  FSrcFileName = FSourceFileName;
  FSrcSelectColumns = FSourceSelectAllColumns ? nullptr : &FSourceSelectColumns;
}

void TNDJUtils::EndActions() {
  FSrcFileName.clear();
  FSrcSelectColumns = nullptr;
}

bool TNDJUtils::PerformAction(const TNDJAction& action, std::string& resultText) {
  resultText.clear();
  const TNDJActionTypeList& types = action.ActionTypes();
  for (int i = 0; i < types.Count(); ++i) {
    const TNDJActionTypeItem& item = types.Items(i);
    if (!item.Checked()) continue;
    std::string text;
    const bool ok = item.ActionType() == TNDJActionType::atConvertToCSV ? ConvertToCSV(action, text)
                                                                          : ActionNotImplemented(action, text);
    if (!ok) {
      resultText = text;
      return false;
    }
    if (!text.empty()) resultText = resultText.empty() ? text : resultText + ", " + text;
  }
  if (!resultText.empty() && LastChar(resultText) != U'.') resultText.push_back('.');
  return true;
}

bool TNDJUtils::ActionNotImplemented(const TNDJAction&, std::string& resultText) {
  resultText = "Action is not implemented";
  return false;
}

bool TNDJUtils::ConvertToCSV(const TNDJAction& action, std::string& resultText) {
  resultText.clear();
  FProgress.SetStatus("Action: " + action.ActionName());
  FProgress.SetPosition(0);
  FProgress.SetMax(100);
  FProgress.SetProcessed(0);
  if (FProgress.Terminated()) {
    FProgress.SetPosition(FProgress.Max());
    return false;
  }

  FSourceNDJParser.Clear();
  TNDJParser& parser = FSourceNDJParser;
  TTempFile temp;
  const bool toDescriptor = FOutputFd >= 0;
  std::unique_ptr<TLineWriter> writer;
  if (toDescriptor) {
    writer = std::make_unique<TLineWriter>(FOutputFd, false, true, "standard output");
  } else {
    temp.Path() = CreateTempFile("", temp.Fd());
    writer = std::make_unique<TLineWriter>(temp.Fd(), false, false, temp.Path());
  }
  writer->SetWriteBOM(FOutFileFormat == TOutFileFormat::offUTF8BOM);
  if (FOutFileEndings == TOutFileEndings::ofeUnix) writer->SetLineBreak("\n");

  std::unique_ptr<TLineReader> reader =
      FSourceFd >= 0 ? std::make_unique<TLineReader>(FSourceFd, false, "standard input")
                     : std::make_unique<TLineReader>(FSrcFileName);
  reader->SetStopFlag(&FProgress.TerminatedFlag());

  FProgress.SetStatus(kConvertingStatus);
  FProgress.SetMax(reader->StreamSize());
  auto updateProgress = [&] {
    FProgress.SetPosition(reader->StreamPosition());
    FProgress.SetProcessed(reader->LineIndex());
    return !FProgress.Terminated();
  };
  updateProgress();

  TConversion conversion(*this);
  std::vector<std::string> buffered;
  std::int64_t rows = 0;
  bool stopped = !DiscoverColumns(*reader, FPreviewLines, parser, conversion.Columns(), &buffered, updateProgress);
  // A stop while the reader waited for input ends the input early: still a stop during
  // discovery, so no header and no row.
  stopped = stopped || FProgress.Terminated();
  TNDJColumnList chosen;
  // The hook's selection serves this conversion only: never leave the job pointing at it.
  struct TForgetChosen {
    const TNDJColumnList*& working;
    const TNDJColumnList* before;
    const TNDJColumnList* chosen;
    ~TForgetChosen() {
      if (working == chosen) working = before;
    }
  } forgetChosen{FSrcSelectColumns, FSrcSelectColumns, &chosen};
  if (!stopped && FSelectColumnsHook) {
    if (!FSelectColumnsHook(conversion.Columns(), chosen, resultText)) {
      FProgress.SetPosition(FProgress.Max());
      return false;
    }
    FSrcSelectColumns = &chosen;
  }
  if (!stopped) {
    conversion.ChooseColumns();
    if (FOutHeader) {
      const std::string_view header = conversion.HeaderLine();
      if (!header.empty()) writer->WriteLine(header);
    }
    for (const std::string& line : buffered) {
      parser.ParseLine(line);
      const std::string_view out = conversion.DataLine(parser);
      if (out.empty()) continue;
      ++rows;
      writer->WriteLine(out);
    }
    buffered.clear();
    buffered.shrink_to_fit();
    std::string_view line;
    while (reader->ReadLine(line)) {
      parser.ParseLine(line);
      const std::string_view out = conversion.DataLine(parser);
      if (!out.empty()) {
        ++rows;
        writer->WriteLine(out);
      }
      if (!updateProgress()) {
        stopped = true;
        break;
      }
    }
  }

  reader.reset();
  if (stopped) {
    writer.reset();  // the temporary file goes with `temp`
    FProgress.SetPosition(FProgress.Max());
    return false;
  }
  writer->Flush();
  if (!toDescriptor && ::fsync(temp.Fd()) != 0 && errno != EINVAL)
    throw std::runtime_error(FileErrorText("Cannot write file", temp.Path(), errno));
  writer->Close();
  writer.reset();
  if (!toDescriptor) {
    const int fd = std::exchange(temp.Fd(), -1);
    if (::close(fd) != 0) throw std::runtime_error(FileErrorText("Cannot close file", temp.Path(), errno));
  }
  // A stop that came after the last line was read still keeps the old output.
  if (FProgress.Terminated()) {
    FProgress.SetPosition(FProgress.Max());
    return false;
  }
  if (!toDescriptor) {
    if (!ReplaceOutputFile(temp.Path())) {
      resultText = FOutputTempFileError;
      FProgress.SetPosition(FProgress.Max());
      return false;
    }
  }
  resultText = std::to_string(rows) + " rows converted";
  FProgress.SetPosition(FProgress.Max());
  return true;
}

std::string TNDJUtils::CreateTempFile(std::string_view prefix, int& fd) const {
  std::string dir;
  if (FTempDirectory.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    dir = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    if (dir.back() != '/') dir.push_back('/');
    dir += kTempSubFolder;
    // A private folder: created owner-only, and refused when someone else could have
    // planted files or links in it.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error(SystemText("CreateDirectory failed. ", errno));
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) throw std::runtime_error(SystemText("CreateDirectory failed. ", errno));
    if (!S_ISDIR(st.st_mode))
      throw std::runtime_error("CreateDirectory failed. \"" + dir + "\" exists and is not a directory");
    if (st.st_uid != ::geteuid())
      throw std::runtime_error("CreateDirectory failed. \"" + dir + "\" belongs to another user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      throw std::runtime_error("CreateDirectory failed. \"" + dir + "\" can be written by other users");
    dir.push_back('/');
  } else {
    dir = std::string(Utf16Prefix(FTempDirectory, 259));
    if (dir.back() != '/' && dir.back() != '\\') dir.push_back('/');
  }
  std::string path = dir + std::string(prefix) + "XXXXXX.tmp";
  // Created exclusively and owner-only.
  fd = ::mkostemps(path.data(), 4, O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(SystemText("GetTempFileName failed. ", errno));
  return path;
}

bool TNDJUtils::ReplaceOutputFile(std::string& tempFileName) {
  const std::string failed = "Unable to rename \"" + tempFileName + "\" to \"" + FOutputFileName + "\"";
  if (!PathExists(tempFileName)) {
    FOutputTempFileError = "File does not exist: \"" + tempFileName + "\"";
    return false;
  }
  ::chmod(tempFileName.c_str(), OutputMode(FOutputFileName));
  // One rename replaces the old output, so it is never missing or half-written.
  if (::rename(tempFileName.c_str(), FOutputFileName.c_str()) != 0) {
    if (errno != EXDEV) {
      FOutputTempFileError = failed;
      return false;
    }
    // Another file system: copy next to the output first, then rename there.
    TTempFile copy;
    copy.Path() = FOutputFileName + ".XXXXXX";
    copy.Fd() = ::mkostemp(copy.Path().data(), O_CLOEXEC);
    if (copy.Fd() < 0) {
      copy.Path().clear();
      FOutputTempFileError = failed;
      return false;
    }
    bool ok = true;
    try {
      CopyFileInto(tempFileName, copy.Fd(), copy.Path());
    } catch (const EFileError&) {
      ok = false;  // reported as the failed rename; the copy goes with `copy`
    }
    ok = ok && ::fchmod(copy.Fd(), OutputMode(FOutputFileName)) == 0 && ::fsync(copy.Fd()) == 0;
    const int fd = std::exchange(copy.Fd(), -1);
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(copy.Path().c_str(), FOutputFileName.c_str()) != 0) {
      FOutputTempFileError = failed;
      return false;
    }
    copy.Path().clear();
    ::unlink(tempFileName.c_str());
  }
  SyncDirectory(DirectoryOf(FOutputFileName));
  tempFileName.clear();
  FSrcFileName = FOutputFileName;
  FSrcSelectColumns = nullptr;
  FOutputTempFileError.clear();
  return true;
}

void TNDJUtils::DeleteTempFile(std::string& tempFileName) {
  if (!tempFileName.empty()) ::unlink(tempFileName.c_str());
  tempFileName.clear();
}

std::string TNDJUtils::GetSafeFileName(std::string_view name, const std::bitset<128>& unsafeChars) {
  std::string repaired;
  const std::string_view fileName = WellFormedUtf8(name, repaired);
  std::string out;
  out.reserve(fileName.size());
  std::size_t pos = 0;
  while (pos < fileName.size()) {
    const char32_t cp = DecodeUtf8At(fileName, pos);
    if (cp < 33 || cp > 127 || unsafeChars.test(cp)) {
      out.append(cp >= 0x10000 ? 2 : 1, '_');  // a supplementary character is two UTF-16 units
    } else {
      out.push_back(static_cast<char>(cp));
    }
  }
  return out;
}

}  // namespace dunmarrow
