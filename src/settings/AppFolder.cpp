#include "settings/AppFolder.h"

#include <fnmatch.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace dunmarrow {

namespace fs = std::filesystem;

namespace {

struct TSwitchScan {
  TSettingsSwitchState State = TSettingsSwitchState::sssNotScanned;
  std::string ConfigPath;
  std::string ProgramFolderOverride;
};

TSwitchScan& Scan() {
  static TSwitchScan scan;
  return scan;
}

// The process's parameters as the kernel holds them, without the program name.
std::vector<std::string> ProcessArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

void EnsureScanned() {
  if (Scan().State == TSettingsSwitchState::sssNotScanned) ParseSettingsSwitches(ProcessArguments());
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Copies the ordinary, non-hidden files of `from` that match one of the ";"-separated
// masks into `to`, keeping any file `to` already has. Every failure is ignored: the
// folder is usable without the copies.
void CopyMatchingFiles(const std::string& from, const std::string& to, std::string_view masks) {
  if (from.empty()) return;
  while (!masks.empty()) {
    const std::size_t semicolon = masks.find(';');
    const std::string mask(Trim(masks.substr(0, semicolon)));
    masks = semicolon == std::string_view::npos ? std::string_view() : masks.substr(semicolon + 1);
    if (mask.empty()) continue;
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code fileEc;
      if (name.empty() || name.front() == '.' || !it->is_regular_file(fileEc)) continue;
      if (fnmatch(mask.c_str(), name.c_str(), FNM_PERIOD) != 0) continue;
      fs::copy_file(it->path(), fs::path(to) / name, fs::copy_options::none, fileEc);
    }
  }
}

// Creates one folder level readable by its owner only; false when it could not be
// created or is not a folder afterwards.
bool CreateOwnerOnlyFolder(const std::string& folder) {
  std::error_code ec;
  if (!fs::create_directory(folder, ec) || ec) return false;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  return !ec;
}

}  // namespace

void ParseSettingsSwitches(const std::vector<std::string>& args) {
  TSwitchScan& scan = Scan();
  if (scan.State != TSettingsSwitchState::sssNotScanned) return;
  scan.State = TSettingsSwitchState::sssScanned;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-appsettingsdir") {
      scan.State = TSettingsSwitchState::sssProgramFolder;
    } else if (args[i] == "-config" && i + 1 < args.size()) {
      // The value is not skipped: the loop looks at it next like any parameter. An
      // empty value clears the path but leaves the program folder selected.
      scan.ConfigPath = args[i + 1];  // whole: paths have no length limit here
      if (!scan.ConfigPath.empty()) scan.State = TSettingsSwitchState::sssProgramFolder;
    }
  }
}

TSettingsSwitchState SettingsSwitchState() { return Scan().State; }

const std::string& SettingsConfigPath() { return Scan().ConfigPath; }

void ResetSettingsSwitches() { Scan() = TSwitchScan(); }

std::string ProgramFolder() {
  if (!Scan().ProgramFolderOverride.empty()) return Scan().ProgramFolderOverride;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

void SetProgramFolder(std::string_view folder) { Scan().ProgramFolderOverride = folder; }

std::string UserConfigFolder() {
  std::string folder;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    folder = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    folder = home;
    if (folder.back() != '/') folder += '/';
    folder += ".config";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string GetAppSettingsDir(std::string_view subFolder, std::string_view copyFileMasks) {
  const std::string programFolder = ProgramFolder();
  EnsureScanned();
  if (Scan().State == TSettingsSwitchState::sssProgramFolder) return programFolder;
  const std::string base = UserConfigFolder();
  if (base.empty() || subFolder.empty()) return programFolder;

  std::string dir = base;
  if (subFolder.front() != '/') dir += '/';
  dir += subFolder;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return dir;
  // A fresh account may not have its configuration folder yet; it is made owner-only
  // like the folder below it.
  if (!fs::is_directory(base, ec) && !CreateOwnerOnlyFolder(base)) return programFolder;
  if (!CreateOwnerOnlyFolder(dir)) return programFolder;
  // Only the call that creates the folder fills it.
  CopyMatchingFiles(programFolder, dir, copyFileMasks);
  return dir;
}

std::string GetSettingsFilePath(std::string_view defaultFileName, std::string_view settingsDir) {
  EnsureScanned();
  const std::string& configPath = Scan().ConfigPath;
  std::string name(configPath.empty() ? defaultFileName : std::string_view(configPath));
  if (settingsDir.empty() || (!name.empty() && name.front() == '/')) return name;
  std::string path(settingsDir);
  path += '/';
  path += name;
  return path;
}

}  // namespace dunmarrow
