// config_types: the kinds of configuration and the two sides the package runs on.
#include "common/errors.hpp"
#include "common/str_enum.hpp"

namespace py = pybind11;
using hlv::Args;
using hlv::Fn;

namespace {

void add_name_to_lower(py::handle cls) {
    // Uses the member's name, not its number: ConfType.CORE gives "core".
    hlv::add_method(cls, Fn("name_to_lower").arg("self").returns("str"),
                    [](Args& a) -> py::object { return a[0].attr("name").attr("lower")(); });
}

// Each side supports its own kind first, then the shared CORE.
py::list supported_conf_types(py::module_ m, py::handle env) {
    py::object environments = m.attr("HLVEnvironment"), kinds = m.attr("ConfType");
    py::list out;
    // Enum members are single objects, so identity is enough. APP gives [APP, CORE] and NODE gives
    // [NODE, CORE]; anything else raises OSError before a list is returned.
    if (env.is(environments.attr("APP"))) out.append(kinds.attr("APP"));
    else if (env.is(environments.attr("NODE"))) out.append(kinds.attr("NODE"));
    else hlv::raise(PyExc_OSError, "Environment : " + py::str(env.attr("name")).cast<std::string>() + " is not known");
    out.append(kinds.attr("CORE"));
    return out;
}

}  // namespace

PYBIND11_MODULE(config_types, m) {
    // The numbers do not line up with HLVEnvironment, where NODE is 1 and not 2, so convert
    // between the two by member, never by value.
    py::object conf_type =
        hlv::make_enum(m, "ConfType", {{"APP", py::int_(0)}, {"CORE", py::int_(1)}, {"NODE", py::int_(2)}}, false);
    add_name_to_lower(conf_type);

    py::object environment = hlv::make_enum(m, "HLVEnvironment", {{"APP", py::int_(0)}, {"NODE", py::int_(1)}}, false);
    // The lambda holds the module and looks both enums up on it at call time, so they must stay
    // reachable there under these names.
    hlv::add_method(environment, Fn("supported_conf_types").arg("self").returns("List[ConfType]"),
                    [m](Args& a) -> py::object { return supported_conf_types(m, a[0]); });
    add_name_to_lower(environment);
}
