// The path rules of the transfer directions: how a source path becomes its
// target path or key, and the guards on local targets built from remote paths.
#pragma once
#include <string>
#include <unordered_map>

#include "transfer_handlers/support.hpp"

namespace hlv::transfer_handlers {

// One left-to-right pass over non-overlapping occurrences, like str.replace.
std::string replace_all(const std::string& s, const std::string& from, const std::string& to);

// Removes the first occurrence of a set, non-empty cut.
std::string cut_first(std::string s, py::handle cut);

// Removes every occurrence of the cut (str.replace(cut, "")).
std::string cut_every(const std::string& s, py::handle cut);

// posixpath.join of two parts: an absolute `rest` stands alone.
std::string posix_join(const std::string& dir, const std::string& rest);

// os.path.join of this machine.
py::object local_join(py::handle dir, const std::string& rest);

// A handler's sources as targets under its `target_dir_path`, each with
// `source_path_to_cut` removed.
py::list local_targets(py::handle self);

// The local path of a worker path or object key under `client_path`.
py::object path_for_local(py::handle node_path, py::handle client_path, py::handle cut);

// Raises ValueError naming `remote` unless `local` lies strictly inside
// `folder` (or is the folder itself, with `or_at`), compared by the
// components of their normalised absolute paths.  Gives the normalised
// absolute path that passed: a road writes there, not at `local` as given,
// whose ".." would need every folder it climbs out of to exist.
py::object require_inside(py::handle local, py::handle folder, py::handle remote, bool or_at = false);

// Raises ValueError unless the object key begins with one of the prefixes
// that were listed: a listing that names anything else would have the
// transfer write what nobody asked for.
void require_requested(py::handle key, py::handle prefixes);

// Remembers which source each target came from; two sources that map to one
// target are refused with ValueError naming both.
class TargetClaims {
public:
    void claim(const std::string& target, const std::string& source);

private:
    std::unordered_map<std::string, std::string> by_target_;
};

}  // namespace hlv::transfer_handlers
