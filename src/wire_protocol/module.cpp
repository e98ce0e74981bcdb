// halvoracore.wire_protocol: the footer of worker messages and the names of
// the worker's system commands and statistics.
#include "common/pyclass.hpp"
#include "wire_protocol/api_footer.hpp"
#include "wire_protocol/sys_cmd.hpp"

namespace py = pybind11;
namespace wp = hlv::wire_protocol;
using hlv::Args;
using hlv::Fn;

namespace {

void bind_api_footer(py::module_& m) {
    hlv::ClassBuilder c(m, "APIFooter");
    for (const std::string& key : wp::kFooterKeys) c.attr(key, py::str(key));
    c.attr("NO_BODY", py::str(wp::kNoBody));
    // Static methods have no self, so a[0] is already the first declared argument.
    c.static_method(Fn("generate").arg("footer_dict").returns("str"), [](Args& a) { return wp::generate(a[0]); });
    c.static_method(Fn("locate").arg("message"), [](Args& a) { return wp::locate(a[0]); });
    c.build();
}

void bind_sys_cmd(py::module_& m) {
    hlv::ClassBuilder c(m, "SysCmd");
    // The values arrive as finished Python objects, str or int, and are bound unchanged.
    for (const auto& [name, value] : wp::sys_cmd_constants()) c.attr(name, value);
    c.build();
}

}  // namespace

PYBIND11_MODULE(wire_protocol, m) {
    m.doc() = "Worker message protocol: message footer, system command and statistic names.";
    // search_limit reads CoreDef back from this module at each locate call, so the attribute must
    // stay under this name; replacing it here changes the limit that locate uses.
    m.attr("CoreDef") = py::module_::import("halvoracore.core_types").attr("CoreDef");
    bind_api_footer(m);
    bind_sys_cmd(m);
}
