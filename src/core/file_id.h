#pragma once

#include <sys/types.h>

#include <compare>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace slt {

// Which file a stamp, a path or a descriptor belongs to.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    auto operator<=>(const FileId&) const = default;
};

// The files a run reaches and the names by which it reaches each: the scripts of the run
// list, and whatever else the run reads as part of a script. A file reached more than once
// (a symbolic link beside its target, two hard links, one name given twice) is one file
// whatever the run does to it.
class ReachedFiles {
  public:
    void add(FileId id, std::string name) { names_[id].push_back(std::move(name)); }

    // The names by which the run reaches `id`, in the order they were added; none when it
    // does not reach it.
    std::span<const std::string> namesOf(FileId id) const {
        const auto it = names_.find(id);
        if (it == names_.end()) return {};
        return it->second;
    }

  private:
    std::map<FileId, std::vector<std::string>> names_;
};

}  // namespace slt
