#include "profiler/report_logo.hpp"

namespace hlv::profiler {

// A 32x32 PNG: the light "H" mark on the slate of the report's navigation bar.
const char* const report_logo_b64 =
    "data:image/png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAASElEQVR42mPQsQv4P5CYYdQBow7AJfHhwwcMTKyhpOgddcCoA0YdMOoAkhxACR51wPBwwGguGHXAqANGHUBXB4z2C0YdQC8MAFTpAuAp7FyNAAAAAElFTkSuQmCC";

}  // namespace hlv::profiler
