// The entries of one folder, read straight from the file system.  Plain C++:
// callers may run it with the GIL released.
#pragma once
#include <functional>
#include <string>

namespace hlv {

// Calls `each` with the name of every entry of `folder` but "." and "..", in
// the order the system lists them.  Returns 0, or the errno of opening or of
// reading the folder.  Only a read that failed counts: readdir tells its end
// from its failure by errno alone, and the work of `each` may leave errno set
// although it succeeded (an allocation that could not grow the heap in place
// leaves ENOMEM), so errno is cleared before every read.
int for_each_entry(const std::string& folder, const std::function<void(std::string name)>& each);

// The platform's path join of a folder and an entry name.
std::string join_path(const std::string& folder, const std::string& name);

}  // namespace hlv
