/*
 * Lists the files under a path, depth first and in sorted name order, with size and modification
 * time. walk sorts each path into missing, folder or file; walk_folder applies the folder rules
 * and calls walk again for each name. Entries and visited folders gather in one Walker, which
 * serves a single walk_tree call.
 */
#include "disk_file/tree_walk.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include "common/folder_entries.hpp"
#include "disk_file/block_file.hpp"

namespace hlv::disk_file {

namespace {

using DirKey = std::pair<dev_t, ino_t>;

std::string base_name(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> sorted_names(const std::string& folder) {
    std::vector<std::string> names;
    if (int error = for_each_entry(folder, [&](std::string name) { names.push_back(std::move(name)); }))
        throw OsFailure{error, folder};
    // Directory order varies by file system; sorting by bytes makes the result repeatable, with
    // "B" before "a".
    std::sort(names.begin(), names.end());
    return names;
}

class Walker {
public:
    explicit Walker(const WalkOptions& options) : options_(options) {}

    void walk(const std::string& path, bool is_top_level) {
        struct stat st {};
        // A path with a NUL byte names nothing, as the existence test says;
        // stat would only see the part before it.
        if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) {
            // A missing path is still reported, by its name alone, and the ignored endings are not
            // applied to it.
            entries_.push_back({path});
            return;
        }
        if (S_ISDIR(st.st_mode)) return walk_folder(path, st, is_top_level);
        for (const auto& ending : options_.ignored_endings) {
            if (ends_with(path, ending)) return;
        }
        entries_.push_back({path, static_cast<std::int64_t>(st.st_size),
                            static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9});
    }

    std::vector<WalkEntry> take() { return std::move(entries_); }

private:
    void walk_folder(const std::string& path, const struct stat& st, bool is_top_level) {
        // Without recursion, the top folder's files are listed and its subfolders are passed over.
        if (!options_.recursive && !is_top_level) return;
        // rfind from position 0 tests for a leading dot; the top folder is tested as well.
        if (options_.skip_hidden_folders && base_name(path).rfind('.', 0) == 0) return;
        // A link back into the tree would otherwise be walked without end.
        if (!visited_.insert({st.st_dev, st.st_ino}).second) return;
        for (const auto& name : sorted_names(path)) walk(join_path(path, name), false);
    }

    // Held by reference, so the options must outlive the walker.
    const WalkOptions& options_;
    std::set<DirKey> visited_;
    std::vector<WalkEntry> entries_;
};

}  // namespace

std::vector<WalkEntry> walk_tree(const std::string& path, bool is_top_level, const WalkOptions& options) {
    Walker walker(options);
    walker.walk(path, is_top_level);
    return walker.take();
}

}  // namespace hlv::disk_file
