#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "core/file_id.h"
#include "driver/options.h"

namespace slt {

// The scripts that -file names; those the command line names, in the order given (a folder's
// as discovery finds them, a script named twice kept where first named); or those discovery
// finds under -dir, sorted byte-wise. The error when a folder holds none ("no .test files
// found in <dir>").
Result<std::vector<std::string>> findScripts(const Options& o);

// The scripts whose path -run matches (all without -run) and -skip does not.
std::vector<std::string> applyFilters(std::vector<std::string> files, const Options& o);
bool hasFilters(const Options& o);

// What is said when the filters leave no script: it names their patterns.
std::string noScriptLeftMessage(const Options& o);

// True when `path` names a file that a run could read as a script: it exists (links
// followed) and is not a folder.
bool namesScriptFile(const std::string& path);

// The files the scripts of the run list are (links followed), each with the names that lead
// to it. A script that cannot be found now is left out: its own run says why.
ReachedFiles reachedFiles(const std::vector<std::string>& files);

// The size of the file a path names (links followed); 0 when it cannot be read.
std::uint64_t scriptSize(const std::string& path);
using SizeOf = std::function<std::uint64_t(const std::string&)>;

// Part K of N: the scripts taken largest first (ties by path), each given to the part with
// the fewest bytes so far (ties to the lowest part); the part keeps the run list's order.
std::vector<std::string> shardOf(const std::vector<std::string>& files, Shard shard,
                                 const SizeOf& size = scriptSize);

// The positions of the run list in the order workers take them: largest script first
// (ties in run-list order).
std::vector<std::size_t> largestFirst(const std::vector<std::string>& files,
                                      const SizeOf& size = scriptSize);

}  // namespace slt
