/*
 * Tracks the depth below the start, component by component, without touching the file system.
 */
#include "common/relative_path.hpp"

namespace hlv {

bool climbs_out(const std::string& path) {
    long depth = 0;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            // Tested at each step, since `../a` climbs out yet ends at depth 0.
            if (--depth < 0) return true;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace hlv
