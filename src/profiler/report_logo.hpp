// The logo every profile report carries, as a data URI.
#pragma once

namespace hlv::profiler {

extern const char* const report_logo_b64;

}  // namespace hlv::profiler
