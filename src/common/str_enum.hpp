// Real `enum.Enum` classes, made through the interpreter's enum module.
#pragma once
#include "common/pyclass.hpp"

namespace hlv {

// An enum with the given (name, value) members in order.  With `str_mixin`
// its bases are (str, Enum), so every member is also a text.
py::object make_enum(py::module_ module, const std::string& name,
                     const std::vector<std::pair<std::string, py::object>>& members, bool str_mixin = true,
                     const std::string& qualprefix = "");

// A (str, Enum) whose members' values equal their names.
py::object make_str_enum(py::module_ module, const std::string& name, const std::vector<std::string>& names,
                         const std::string& qualprefix = "");

// The house look-up: an argument with a `value` attribute is replaced by it,
// its text is upper-cased (not trimmed) and compared with each member's
// upper-cased value in definition order; no match raises ValueError
// "<value> is not a valid <class>".
py::object enum_from_value(py::handle cls, py::handle value);

// Attaches `from_value(cls, value)` as a class method with that look-up.
void add_from_value(py::handle cls, const std::string& annotation = "Union[str, Enum]");

// Attaches `__str__` giving the member's value in upper case.
void add_upper_str(py::handle cls);

}  // namespace hlv
