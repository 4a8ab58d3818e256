// The sources a run reads, as the user named them: files, standard input ("-") and
// folders. A folder stands for the JSON files in it: its regular files whose names end
// in .json, .ndjson or .jsonl, each optionally followed by .gz, .zst, .xz or .bz2, in
// byte order of their names; with `recursive` its folders too, each in its place among
// the names (a folder's entries sorted as names, then each folder descended in turn).
// A file found in a folder is named by the folder as given joined with its name.
//
//   std::vector<std::string> files;
//   if (!ExpandSources({"logs", "extra.ndjson"}, false, files, error)) fail(error);
#ifndef DUNMARROW_ENGINE_SOURCELIST_H_
#define DUNMARROW_ENGINE_SOURCELIST_H_

#include <string>
#include <string_view>
#include <vector>

namespace dunmarrow {

// Whether `name` ends in a JSON suffix, optionally followed by a compression's.
bool HasJsonSourceSuffix(std::string_view name);

// Appends to `files` every name of `names` (a file, "-" or a name that leads nowhere,
// which its opening reports) and the JSON files of each folder among them. False, with
// `error` naming it, for a folder that holds no such file or cannot be read.
bool ExpandSources(const std::vector<std::string>& names, bool recursive, std::vector<std::string>& files,
                   std::string& error);

}  // namespace dunmarrow

#endif  // DUNMARROW_ENGINE_SOURCELIST_H_
