/*
 * Fills a function object from a catalogue entry, whose items are read by position in the order of
 * kFields, and then rejects the entry if two of its parameters share a display name.
 */
#include "core_types/records.hpp"

#include "common/errors.hpp"

namespace hlv::core_types {

namespace {

const char* const kFields[] = {"category", "name", "description", "example",
                               "help_url", "keywords", "arr_param", "return_type"};

// A parameter's display name without the catalogue's "*" and "!" marks.
py::object bare_param_name(py::handle param) {
    return py::object(param[py::int_(0)]).attr("replace")("*", "").attr("replace")("!", "");
}

}  // namespace

py::object hlv_function_init(Args& a) {
    py::object self = a[0], entry = a[1];
    for (std::size_t i = 0; i < std::size(kFields); ++i) self.attr(kFields[i]) = entry[py::int_(i)];

    py::object params = self.attr("arr_param");
    const std::size_t n = py::len(params);
    // Compares each pair once. Writing i + 1 < n instead of i < n - 1 matters because n is
    // unsigned: for an empty list n - 1 would wrap round to a huge number.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            // Marks do not tell names apart: "*col" and "col!" both become "col" and raise
            // NameError.
            if (bare_param_name(params[py::int_(i)]).equal(bare_param_name(params[py::int_(j)]))) {
                py::object text = py::str("Function %s has two parameters with the same name")
                                      .attr("__mod__")(self.attr("name"));
                raise(PyExc_NameError, text.cast<std::string>());
            }
        }
    }
    return py::none();
}

}  // namespace hlv::core_types
