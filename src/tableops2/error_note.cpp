/*
 * Wraps a formula body so that a Python error leaving it gains the function's name and argument
 * values, then travels on as the same exception.
 */
#include "tableops2/error_note.hpp"

#include "common/error_note.hpp"

#include "tableops2/argument_values.hpp"
#include "tableops2/formula_arrays.hpp"

namespace hlv::tableops2 {

namespace {

std::string values_text(Args& a, const std::vector<Param>& params, std::size_t first) {
    std::string out;
    each_value(a, params, first, [&](py::handle v) { out += (out.empty() ? "" : ", ") + noted_value(v); });
    return out;
}

}  // namespace

Impl errors_named(const Row& row, const std::vector<Param>& params, std::size_t first, Impl body) {
    // The closure holds its own copies, so it needs neither the row nor the parameter list once
    // this returns.
    return [name = std::string(row.name), params, first, body = std::move(body)](Args& a) -> py::object {
        try {
            return body(a);
        } catch (py::error_already_set& e) {
            // KeyboardInterrupt and SystemExit are not Exception subclasses, so they pass without
            // a note.
            if (!e.matches(PyExc_Exception)) throw;
            std::string values;
            try {
                values = values_text(a, params, first);
            } catch (py::error_already_set&) {
                // Values that cannot even be described: the name alone.
            }
            add_error_note(e, name, values);
            throw;
        }
    };
}

}  // namespace hlv::tableops2
