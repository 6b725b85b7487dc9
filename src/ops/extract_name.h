// The working files: the names the tool must not extract onto or take as input.
#pragma once
#include <string>

enum class WorkingFiles {
    of_reading_runs,     // a run that only lists and extracts
    of_editing_runs,     // a run that may add, place or release
    replaced_by_adding,  // the same without the default inputs' payload files
};
// The working file of the set that `path` is, or would create, or null.
const char* working_file_named(const std::string& path, WorkingFiles set);
