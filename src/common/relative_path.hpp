// Reading a relative path that came from elsewhere.
#pragma once
#include <string>

namespace hlv {

// Whether the "/"-separated relative path `path`, taken component by
// component, ever climbs above where it starts ("a/../.." does, "a/../b"
// does not).
bool climbs_out(const std::string& path);

}  // namespace hlv
