// Writing below a folder without leaving it through a link.
//
// A folder that a transfer writes into may hold a link to a folder elsewhere
// (`dest/sub -> ~/elsewhere`): a file written at `dest/sub/x.csv` would land
// in `~/elsewhere`.  Every road that writes a peer's files below a folder
// makes their folders here, so none passes through a link below the folder
// (the folder itself may be one: that is the user's choice).  A link met on
// the way is a ValueError "Refused to write <remote> through the link <path>".
//
// Paths are absolute, normalised and "/"-separated, `path` below `folder` or
// the folder itself; `remote` is the peer's name of what is written.
//
//   hlv::refuse_links_below(folder, parent, key);  // before anything is written: checks only
//   hlv::make_folders_below(folder, parent, key);  // when writing: makes what is missing
//
// `hlv::make_folder(path)` is `mkdir -p` for a folder that several processes
// may make at the same moment (the per-user folder on a fresh machine).
#pragma once
#include <string>

#include "common/pch.hpp"

namespace hlv {

namespace py = pybind11;

// Makes `path` with its missing parents; true when this call made it.  One
// that another process made first is used (false), once checked to be a
// folder (links followed): anything else there is NotADirectoryError.
bool make_folder(py::handle path);

// Refuses a link among the folders of `path` below `folder`, `path` itself
// included; what does not exist yet is no link.
void refuse_links_below(const std::string& folder, const std::string& path, const std::string& remote);

// Makes `folder` when it is missing, then every missing folder of `path`
// below it, `path` itself included; an existing one that is a link is
// refused, one that is not a folder is NotADirectoryError.
void make_folders_below(const std::string& folder, const std::string& path, const std::string& remote);

}  // namespace hlv
