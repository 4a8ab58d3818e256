/*
 * Turns the names a user gave into a flat list of files to read. ExpandSources passes plain names
 * through and hands each folder to AddFolder, which sorts the entries, keeps the files
 * HasJsonSourceSuffix accepts and calls itself for subfolders. Files are appended to the caller's
 * list as they are found, so a failure leaves the earlier ones in it.
 */
#include "engine/SourceList.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dunmarrow {
namespace {

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool IsFolder(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "logs" and "a.json" as "logs/a.json"; "logs/" as "logs/a.json".
std::string Joined(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Appends the JSON files of `folder` (and of its folders when `recursive`); false, with
// `error`, when it cannot be read.
bool AddFolder(const std::string& folder, bool recursive, std::vector<std::string>& files, std::string& error) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    error = "Cannot read folder \"" + folder + "\". " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // is cleared first and saved before closedir can change it.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int readError = errno;
  ::closedir(dir);
  if (readError != 0) {
    error = "Cannot read folder \"" + folder + "\". " + std::strerror(readError);
    return false;
  }
  std::sort(names.begin(), names.end());  // byte order: std::string compares as unsigned char
  for (const std::string& name : names) {
    const std::string path = Joined(folder, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;  // a link that leads nowhere
    if (S_ISREG(st.st_mode) && HasJsonSourceSuffix(name)) {
      files.push_back(path);
    } else if (recursive && S_ISDIR(st.st_mode)) {
      if (!AddFolder(path, recursive, files, error)) return false;
    }
  }
  return true;
}

}  // namespace

bool HasJsonSourceSuffix(std::string_view name) {
  for (std::string_view compression : {".gz", ".zst", ".xz", ".bz2"}) {
    if (EndsWith(name, compression)) {
      name.remove_suffix(compression.size());
      // One compression suffix is taken off at most: "a.json.gz" becomes "a.json" and passes,
      // "a.json.gz.gz" becomes "a.json.gz" and is refused.
      break;
    }
  }
  // The size test refuses a name that is nothing but the suffix, such as ".json".
  for (std::string_view suffix : {".json", ".ndjson", ".jsonl"})
    if (EndsWith(name, suffix) && name.size() > suffix.size()) return true;
  return false;
}

bool ExpandSources(const std::vector<std::string>& names, bool recursive, std::vector<std::string>& files,
                   std::string& error) {
  for (const std::string& name : names) {
    if (name == "-" || !IsFolder(name)) {
      files.push_back(name);
      continue;
    }
    // The list may already hold files from earlier names, so an empty folder shows as an unchanged
    // size.
    const std::size_t before = files.size();
    if (!AddFolder(name, recursive, files, error)) return false;
    if (files.size() == before) {
      error =
          "The folder \"" + name + "\" holds no JSON file (.json, .ndjson or .jsonl, also with .gz, .zst, .xz or .bz2)";
      return false;
    }
  }
  return true;
}

}  // namespace dunmarrow
