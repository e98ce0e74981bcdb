// halvoracore.profiler: HTML profile reports of data frames.  The report
// library, IPython and core_types are imported inside the call, so the module
// loads without them.
#include "common/pyclass.hpp"
#include "profiler/profile_report.hpp"
#include "profiler/report_logo.hpp"

namespace py = pybind11;
using hlv::Fn;

PYBIND11_MODULE(profiler, m) {
    // This is the same module object that the report code imports, so a function replaced on
    // `profiler.os` is replaced there too.
    m.attr("os") = py::module_::import("os");

    hlv::ClassBuilder c(m, "Profiler");
    c.doc("Profile reports of data frames, written as self-contained HTML files.");
    // build_report reads the logo back from the class for each report, so a replaced attribute
    // shows in the next one.
    c.attr("PROFILE_REPORT_LOGO_B64", py::str(hlv::profiler::report_logo_b64));
    // The order must match a[0] to a[4] in profile(). The default file "profile" becomes
    // "profile.html".
    c.static_method(Fn("profile")
                        .arg("df")
                        .arg("df_to_compare", py::none())
                        .arg("title", py::str("Profile"))
                        .arg("file", py::str("profile"))
                        .arg("display_file_link_in_jupyter", py::bool_(true))
                        .doc("Writes the profile report of `df` (compared with `df_to_compare` when given) to `file`; "
                             "on failure writes an error page there instead and raises the failure again."),
                    hlv::profiler::profile);
    c.static_method(Fn("_format_report").arg("profile_file_path").doc("Shrinks the report's footer text in place."),
                    hlv::profiler::format_report);
    c.build();
}
