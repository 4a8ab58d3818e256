// A conversion job in a private temporary folder of its own, for the engine's tests
// that run whole conversions: the job writes "out.csv" there, its temporary files go to
// the folder's "tmp", and its one action converts to CSV. The folder is removed after
// the test.
#ifndef DUNMARROW_TESTS_SUPPORT_JOBFIXTURE_H_
#define DUNMARROW_TESTS_SUPPORT_JOBFIXTURE_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "engine/NDJSONAction.h"
#include "engine/NDJSONUtils.h"
#include "engine/ProgressState.h"

namespace dunmarrow::test {

class TJobTest : public ::testing::Test {
 protected:
  // `folderPrefix` names the temporary folder ("dunmarrow_threads").
  explicit TJobTest(std::string folderPrefix) : FFolderPrefix(std::move(folderPrefix)) {}

  void SetUp() override {
    std::string dir = (std::filesystem::temp_directory_path() / (FFolderPrefix + "_XXXXXX")).string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    FDir = dir;
    std::filesystem::create_directory(FDir / "tmp");
    FProgress.SetTerminated(false);
    FJob.WriteOptions().tempDirectory = (FDir / "tmp").string();
    FJob.SetOutputFileName(Output().string());
    FAction.SetChecked(true);
    FAction.ActionTypes().CheckActionType(TNDJActionType::atConvertToCSV, true);
  }
  void TearDown() override {
    std::error_code ec;
    if (!FDir.empty()) std::filesystem::remove_all(FDir, ec);
  }

  std::filesystem::path Output() const { return FDir / "out.csv"; }

  std::filesystem::path FDir;
  TProgressState FProgress;
  TNDJUtils FJob{FProgress};
  TNDJAction FAction;

 private:
  std::string FFolderPrefix;
};

}  // namespace dunmarrow::test

#endif  // DUNMARROW_TESTS_SUPPORT_JOBFIXTURE_H_
