/*
 * Makes enum classes by calling Python's `enum.Enum` with a list of name and value pairs, and
 * attaches look-up and text methods to finished classes. `make_str_enum` goes through `make_enum`,
 * and the method that `add_from_value` attaches passes its arguments on to `enum_from_value`.
 */
#include "common/str_enum.hpp"

#include "common/pyutil.hpp"

namespace hlv {

py::object make_enum(py::module_ module, const std::string& name,
                     const std::vector<std::pair<std::string, py::object>>& members, bool str_mixin,
                     const std::string& qualprefix) {
    py::list items;
    for (const auto& [member, value] : members) items.append(py::make_tuple(member, value));
    py::dict kw;
    // Pickle finds a member's class by module and qualified name, and a call from C++ leaves
    // `Enum` no Python frame of this module to take them from.
    kw["module"] = module.attr("__name__");
    kw["qualname"] = qualprefix.empty() ? name : qualprefix + "." + name;
    if (str_mixin) kw["type"] = py::module_::import("builtins").attr("str");
    py::object cls = py::module_::import("enum").attr("Enum")(name, items, **kw);
    if (qualprefix.empty()) module.attr(name.c_str()) = cls;
    return cls;
}

py::object make_str_enum(py::module_ module, const std::string& name, const std::vector<std::string>& names,
                         const std::string& qualprefix) {
    std::vector<std::pair<std::string, py::object>> members;
    members.reserve(names.size());
    for (const auto& n : names) members.emplace_back(n, py::str(n));
    return make_enum(std::move(module), name, members, true, qualprefix);
}

py::object enum_from_value(py::handle cls, py::handle value) {
    py::object probe = has_attr(value, "value") ? value.attr("value") : py::reinterpret_borrow<py::object>(value);
    py::object wanted = py::str(probe).attr("upper")();
    // Iterating an enum skips aliases, which loses no match: an alias shares its value with the
    // member it stands for.
    for (py::handle member : cls) {
        if (py::str(member.attr("value")).attr("upper")().equal(wanted))
            return py::reinterpret_borrow<py::object>(member);
    }
    throw py::value_error(py::str(value).cast<std::string>() + " is not a valid " + py::str(cls).cast<std::string>());
}

void add_from_value(py::handle cls, const std::string& annotation) {
    const std::string returns = cls.attr("__name__").cast<std::string>();
    add_class_method(cls, Fn("from_value").arg("cls").arg("value", annotation.c_str()).returns(returns),
                     [](Args& a) { return enum_from_value(a[0], a[1]); });
}

void add_upper_str(py::handle cls) {
    // Only the text changes: a member whose value is `red` prints as `RED`, while its `value`
    // stays `red`.
    add_method(cls, Fn("__str__").arg("self"),
               [](Args& a) -> py::object { return py::str(a[0].attr("value")).attr("upper")(); });
}

}  // namespace hlv
