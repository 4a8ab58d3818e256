/*
 * Checks how the settings folder and the settings file path are chosen from the command-line
 * switches, the environment and the program folder. The scanned switches and the program folder
 * outlive a single test, so the fixture sets both up afresh and the table tests reset the switches
 * again for each row. A test normally hands its arguments to ParseSettingsSwitches first and then
 * asks GetAppSettingsDir or GetSettingsFilePath for a location. The folder tests use real files
 * below a random temporary root, with XDG_CONFIG_HOME and HOME pointed into it.
 */
#include "settings/AppFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace dunmarrow {
namespace {

namespace fs = std::filesystem;

// Keeps an environment variable's value and puts it back when destroyed.
class TEnvGuard {
 public:
  // The value is copied because a later setenv may invalidate the pointer that getenv returned. A
  // null result leaves FValue empty, which keeps "was not set" apart from "was set to an empty
  // text". The name itself is not copied, so it must outlive the guard; the uses here pass
  // literals.
  explicit TEnvGuard(const char* name) : FName(name) {
    if (const char* value = std::getenv(name)) FValue = value;
  }
  ~TEnvGuard() {
    if (FValue)
      setenv(FName, FValue->c_str(), 1);
    else
      unsetenv(FName);
  }
  // A copy would restore the same variable a second time, possibly over a newer value.
  TEnvGuard(const TEnvGuard&) = delete;
  TEnvGuard& operator=(const TEnvGuard&) = delete;

 private:
  const char* FName;
  std::optional<std::string> FValue;
};

// Binary mode writes the bytes as given, so "\r\n" in a test stays exactly that. The stream closes
// on return, so the file is complete before the code under test reads it.
void WriteFile(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A file that cannot be opened reads as an empty text, so a comparison with the expected content
// fails instead of throwing.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder per test with a program folder ("prog") and an empty home ("home");
// XDG_CONFIG_HOME points at "config", which does not exist yet.
class AppFolderTest : public ::testing::Test {
 protected:
  // The two guards are members and so have stored the old values before this changes the
  // variables.
  void SetUp() override {
    std::random_device rd;
    FRoot = fs::temp_directory_path() / ("dunmarrow-appfolder-" + std::to_string(rd()));
    fs::create_directories(FRoot / "prog");
    fs::create_directories(FRoot / "home");
    FProgram = (FRoot / "prog").string();
    FConfigHome = (FRoot / "config").string();
    setenv("XDG_CONFIG_HOME", FConfigHome.c_str(), 1);
    setenv("HOME", (FRoot / "home").c_str(), 1);
    // A scan left by an earlier test would make this test's ParseSettingsSwitches call do nothing.
    ResetSettingsSwitches();
    SetProgramFolder(FProgram);
  }

  void TearDown() override {
    ResetSettingsSwitches();
    std::error_code ec;
    // Full owner rights are given back to the root before it is deleted. The error_code overloads
    // keep a failed cleanup from throwing.
    fs::permissions(FRoot, fs::perms::owner_all, ec);
    fs::remove_all(FRoot, ec);
  }

  // As members, the guards are destroyed after TearDown has run, so the variables return to their
  // old values once the test's folder has been dealt with.
  TEnvGuard FXdgGuard{"XDG_CONFIG_HOME"};
  TEnvGuard FHomeGuard{"HOME"};
  fs::path FRoot;
  std::string FProgram;
  std::string FConfigHome;
};

TEST_F(AppFolderTest, SwitchScanning) {
  const std::string longValue(300, 'x');
  // 259 ASCII characters, then one character outside the BMP (two UTF-16 units).
  const std::string astral = std::string(259, 'a') + "\xF0\x9F\x98\x80";
  // The two-byte character takes bytes 259 and 260, so a cut after 259 bytes would split it and a
  // cut after 260 would lose "bc".
  const std::string accent = std::string(258, 'a') + "\xC3\xA9" + "bc";
  const struct {
    const char* name;
    std::vector<std::string> args;
    TSettingsSwitchState state;
    std::string configPath;
  } cases[] = {
      {"no switches", {"convert", "x.json"}, TSettingsSwitchState::sssScanned, ""},
      {"program folder", {"-appsettingsdir"}, TSettingsSwitchState::sssProgramFolder, ""},
      {"letter case matters", {"-AppSettingsDir", "-Config", "a"}, TSettingsSwitchState::sssScanned, ""},
      {"config value", {"-config", "/etc/a.ini"}, TSettingsSwitchState::sssProgramFolder, "/etc/a.ini"},
      {"config last is ignored", {"x", "-config"}, TSettingsSwitchState::sssScanned, ""},
      {"later config wins", {"-config", "a.ini", "-config", "b.ini"}, TSettingsSwitchState::sssProgramFolder, "b.ini"},
      {"later empty config clears the path",
       {"-config", "a.ini", "-config", ""},
       TSettingsSwitchState::sssProgramFolder,
       ""},
      {"empty config alone selects nothing", {"-config", ""}, TSettingsSwitchState::sssScanned, ""},
      {"value is scanned as a parameter",
       {"-config", "-appsettingsdir"},
       TSettingsSwitchState::sssProgramFolder,
       "-appsettingsdir"},
      {"value is itself a config switch",
       {"-config", "-config", "c.ini"},
       TSettingsSwitchState::sssProgramFolder,
       "c.ini"},
      // Paths have no length limit here: nothing is cut, not at 260 characters nor
      // inside a character.
      {"long value is kept whole", {"-config", longValue}, TSettingsSwitchState::sssProgramFolder, longValue},
      {"character beyond 259 is kept", {"-config", astral}, TSettingsSwitchState::sssProgramFolder, astral},
      {"two-byte character near 260 is kept", {"-config", accent}, TSettingsSwitchState::sssProgramFolder, accent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the reset, the rows after the first would still see the first row's result. The
    // check that follows proves that the reset really returns to the unscanned state.
    ResetSettingsSwitches();
    EXPECT_EQ(SettingsSwitchState(), TSettingsSwitchState::sssNotScanned);
    // A value is also examined as a switch: with "-config", "-config", "c.ini" the first switch
    // takes "-config" as its path, then that same word acts as a switch and replaces the path with
    // "c.ini".
    ParseSettingsSwitches(c.args);
    EXPECT_EQ(SettingsSwitchState(), c.state);
    EXPECT_EQ(SettingsConfigPath(), c.configPath);
  }
}

TEST_F(AppFolderTest, SwitchesAreScannedOncePerProcess) {
  ParseSettingsSwitches({"-config", "/a.ini"});
  // This second call has no effect because no reset comes between the two.
  ParseSettingsSwitches({"-config", "/b.ini"});
  EXPECT_EQ(SettingsConfigPath(), "/a.ini");
}

// SetUp leaves the switches unscanned and nothing is parsed here, so GetSettingsFilePath has to
// trigger the scan itself.
TEST_F(AppFolderTest, FirstLocationCallScansTheProcessCommandLine) {
  // The test program runs without either switch.
  EXPECT_EQ(GetSettingsFilePath("x.ini", "/some/dir"), "/some/dir/x.ini");
  EXPECT_EQ(SettingsSwitchState(), TSettingsSwitchState::sssScanned);
}

TEST_F(AppFolderTest, SettingsFilePath) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string dir;
    std::string expected;
  } cases[] = {
      {"default name in the folder", {}, "/cfg", "/cfg/d.ini"},
      {"no folder: the name alone", {}, "", "d.ini"},
      {"absolute config used unchanged", {"-config", "/etc/a.ini"}, "/prog", "/etc/a.ini"},
      {"relative config inside the folder", {"-config", "sub/a.ini"}, "/prog", "/prog/sub/a.ini"},
      {"empty later config falls back", {"-config", "a", "-config", ""}, "/prog", "/prog/d.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSettingsSwitches();
    ParseSettingsSwitches(c.args);
    // The folders in the table are not created by the test; the result is compared purely as text.
    EXPECT_EQ(GetSettingsFilePath("d.ini", c.dir), c.expected);
  }
}

TEST_F(AppFolderTest, CreatesOwnerOnlyUserFolderAndCopiesMatchingFiles) {
  WriteFile(FRoot / "prog" / "dunmarrow.ini", "SourceFile=/a.json\r\n");
  WriteFile(FRoot / "prog" / "notes.txt", "n");
  WriteFile(FRoot / "prog" / "other.dat", "o");
  WriteFile(FRoot / "prog" / ".hidden.ini", "h");
  fs::create_directory(FRoot / "prog" / "dir.ini");
  // Parsing an empty list marks the switches as scanned, which keeps the test program's own
  // arguments out of the result.
  ParseSettingsSwitches({});

  // The pattern list has blanks around its entries and empty entries at the end; both must be
  // tolerated. Of the five items in "prog", two are copied: "other.dat" matches no pattern,
  // ".hidden.ini" is skipped although it ends in ".ini", and "dir.ini" is a folder.
  const std::string dir = GetAppSettingsDir("Dunmarrow", " *.ini ; notes.txt;;");
  EXPECT_EQ(dir, FConfigHome + "/Dunmarrow");
  // The mask drops bits such as set-group-ID, which a parent folder may pass on, and leaves the
  // nine access bits to compare.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(FConfigHome).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(ReadFile(fs::path(dir) / "dunmarrow.ini"), "SourceFile=/a.json\r\n");
  EXPECT_TRUE(fs::exists(fs::path(dir) / "notes.txt"));
  EXPECT_FALSE(fs::exists(fs::path(dir) / "other.dat"));
  EXPECT_FALSE(fs::exists(fs::path(dir) / ".hidden.ini"));
  EXPECT_FALSE(fs::exists(fs::path(dir) / "dir.ini"));

  // An existing folder is never filled again.
  fs::remove(fs::path(dir) / "dunmarrow.ini");
  EXPECT_EQ(GetAppSettingsDir("Dunmarrow", "*.ini"), dir);
  EXPECT_FALSE(fs::exists(fs::path(dir) / "dunmarrow.ini"));
}

TEST_F(AppFolderTest, SettingsFileNameCopiesOnlyWhenLoading) {
  WriteFile(FRoot / "prog" / "dunmarrow.ini", "x=1\r\n");
  ParseSettingsSwitches({});
  {
    SCOPED_TRACE("saving first: the folder is created empty");
    // An empty pattern list creates the folder but copies nothing into it.
    EXPECT_EQ(GetAppSettingsDir("Dunmarrow", ""), FConfigHome + "/Dunmarrow");
    EXPECT_FALSE(fs::exists(FConfigHome + "/Dunmarrow/dunmarrow.ini"));
  }
  // Copying happens only while the folder is being created, so it has to be gone before the next
  // call can show it.
  fs::remove_all(FConfigHome + "/Dunmarrow");
  EXPECT_EQ(GetAppSettingsDir("Dunmarrow", "dunmarrow.ini"), FConfigHome + "/Dunmarrow");
  EXPECT_TRUE(fs::exists(FConfigHome + "/Dunmarrow/dunmarrow.ini"));
}

TEST_F(AppFolderTest, FolderChoice) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* xdg;  // nullptr: unset; "@": the fixture's folder
    const char* home;
    std::string subFolder;
    std::string expected;  // relative to the test's root; "prog" is the program folder
  } cases[] = {
      {"per-user folder", {}, "@", "@", "Dunmarrow", "config/Dunmarrow"},
      {"sub-folder with its own separator", {}, "@", "@", "/Dunmarrow", "config/Dunmarrow"},
      {"switch selects the program folder", {"-appsettingsdir"}, "@", "@", "Dunmarrow", "prog"},
      {"config selects the program folder", {"-config", "a.ini"}, "@", "@", "Dunmarrow", "prog"},
      {"no sub-folder", {}, "@", "@", "", "prog"},
      {"relative XDG ignored, home used", {}, "rel/cfg", "@", "Dunmarrow", "home/.config/Dunmarrow"},
      {"XDG unset, home used", {}, nullptr, "@", "Dunmarrow", "home/.config/Dunmarrow"},
      {"nothing found", {}, nullptr, nullptr, "Dunmarrow", "prog"},
      {"only one level is created", {}, "@", "@", "a/b", "prog"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSettingsSwitches();
    SetProgramFolder(FProgram);
    std::error_code ec;
    // Folders made by an earlier row would hide whether this row created its own, and would break
    // the check below that no per-user folder exists.
    fs::remove_all(FRoot / "config", ec);
    fs::remove_all(FRoot / "home" / ".config", ec);
    // The marker is compared as text, not by pointer. Passing the temporary path's characters is
    // fine because setenv copies the value.
    const auto setOrUnset = [&](const char* name, const char* value, const fs::path& own) {
      if (!value)
        unsetenv(name);
      else
        setenv(name, std::string(value) == "@" ? own.c_str() : value, 1);
    };
    setOrUnset("XDG_CONFIG_HOME", c.xdg, FRoot / "config");
    setOrUnset("HOME", c.home, FRoot / "home");
    ParseSettingsSwitches(c.args);
    const std::string dir = GetAppSettingsDir(c.subFolder, "");
    EXPECT_EQ(dir, (FRoot / c.expected).string());
    EXPECT_TRUE(fs::is_directory(dir));
    // Falling back to the program folder must not leave a per-user folder behind. In the "a/b"
    // row, "config/a" does not exist, so "b" cannot be made in a single step and "prog" is
    // returned.
    if (c.expected == "prog") {
      EXPECT_FALSE(fs::exists(FRoot / "config" / "Dunmarrow"));
    }
  }
}

TEST_F(AppFolderTest, FolderThatCannotBeCreatedFallsBackToProgramFolder) {
  // A regular file occupies the name of the configuration folder, so creating anything below it
  // fails; the caller gets the program folder and no exception.
  WriteFile(FRoot / "config", "a file where the folder should be");
  ParseSettingsSwitches({});
  EXPECT_EQ(GetAppSettingsDir("Dunmarrow", "*.ini"), FProgram);
}

TEST_F(AppFolderTest, ProgramFolderIsTheExecutablesFolder) {
  // An empty text removes the folder set by SetUp, so the location is worked out from the running
  // executable, which Linux exposes as the link read next.
  SetProgramFolder("");
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(ProgramFolder(), exe.parent_path().string());
}

}  // namespace
}  // namespace dunmarrow
