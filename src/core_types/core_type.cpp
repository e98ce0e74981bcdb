/*
 * Turns a Python type name into the product's own one, trimmed and lowercased before an exact
 * look-up: " INT " gives "Integer", and a name outside the table gives "Any".
 */
#include "core_types/records.hpp"

namespace hlv::core_types {

namespace {

const std::pair<const char*, const char*> kTypeNames[] = {
    {"int", "Integer"}, {"str", "Text"}, {"float", "Decimal"}, {"bool", "Boolean"}, {"datetime", "DateTime"},
};

}  // namespace

py::object python_to_hlv_type(py::handle python_type) {
    py::object name = python_type.attr("strip")().attr("lower")();
    for (const auto& [python_name, hlv_name] : kTypeNames)
        if (name.equal(py::str(python_name))) return py::str(hlv_name);
    return py::str("Any");
}

}  // namespace hlv::core_types
