// Bodies of the functions that find, search and compare texts: FIND, FIND2,
// SEARCH, SEARCH2, EXACT, CONTAINS, COUNTT, STARTSWITH and ENDSWITH.
#include "tableops2/text_support.hpp"

#include <algorithm>

namespace hlv::tableops2 {

namespace {

using namespace pybind11::literals;

const AccessorOp accessor_ops[] = {{"startswith", "startswith"}, {"endswith", "endswith"}};

const GuardedOp guarded_ops[] = {
    {"contains", "__contains__", OnFloat::false_value}, {"countt", "count", OnFloat::zero},
    {"startswith", "startswith", OnFloat::false_value}, {"endswith", "endswith", OnFloat::false_value},
};

// A position of Python's find: negative counts from the end, then clamped.
Py_ssize_t find_bound(py::handle bound, Py_ssize_t len, Py_ssize_t missing) {
    if (bound.is_none()) return missing;
    Py_ssize_t b = PyNumber_AsSsize_t(bound.ptr(), PyExc_OverflowError);
    if (b == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (b < 0) b = std::max<Py_ssize_t>(b + len, 0);
    return std::min(b, len);
}

// SEARCH and SEARCH2: the case-insensitive search of `find` (already upper
// case) in `within` from `start` to `end` (Python's find rules), compared by
// upper case.  Where upper-casing lengthens a character ("ß" gives "SS") the
// found place is mapped back, so the position is the one in `within` itself.
Py_ssize_t search_upper(const py::object& find_upper, py::handle within, py::handle start, py::handle end) {
    const py::str up("upper");
    const py::object u = call_method(within, up);
    if (!PyUnicode_Check(within.ptr()) || !PyUnicode_Check(find_upper.ptr()))
        throw py::type_error("SEARCH needs texts to search for and in");
    const Py_ssize_t len = PyUnicode_GET_LENGTH(within.ptr());
    const Py_ssize_t from = find_bound(start, len, 0), to = std::max(from, find_bound(end, len, len));
    if (PyUnicode_GET_LENGTH(u.ptr()) == len) {
        const Py_ssize_t at = PyUnicode_Find(u.ptr(), find_upper.ptr(), from, to, 1);
        if (at == -2) throw py::error_already_set();
        return at;
    }
    // offsets[i]: where character i of `within` begins in the upper-cased text.
    std::vector<Py_ssize_t> offsets(static_cast<std::size_t>(len) + 1, 0);
    for (Py_ssize_t i = 0; i < len; ++i) {
        const py::object one = own(PyUnicode_Substring(within.ptr(), i, i + 1));
        offsets[i + 1] = offsets[i] + PyUnicode_GET_LENGTH(call_method(one, up).ptr());
    }
    const Py_ssize_t at = PyUnicode_Find(u.ptr(), find_upper.ptr(), offsets[from], offsets[to], 1);
    if (at == -2) throw py::error_already_set();
    if (at < 0) return at;
    return static_cast<Py_ssize_t>(std::upper_bound(offsets.begin(), offsets.end(), at) - offsets.begin()) - 1;
}

py::object find_from_one(py::handle find, py::handle within, py::handle start_num) {
    const py::object found = call_method(within, py::str("find"), find, sub(start_num, 1));
    return add(found, py::int_(1));
}

}  // namespace

void add_search_bodies(Bodies& b) {
    add_accessor_ops(b, accessor_ops);
    add_guarded_ops(b, guarded_ops);

    b["hlv_find"] = [](Args& a) { return find_from_one(a[0], a[1], a[2]); };
    b["hlv_find2"] = [](Args& a) { return call_method(a[1], py::str("find"), a[0], a[2], a[3]); };
    b["hlv_find_fast"] = [](Args& a) {
        return add(text_accessor(a, 3).attr("find")(a[2], sub(a[4], 1)), py::int_(1));
    };
    b["hlv_find2_fast"] = [](Args& a) { return py::object(text_accessor(a, 3).attr("find")(a[2], a[4], a[5])); };
    const auto upper = [](py::handle t) { return call_method(t, py::str("upper")); };
    b["hlv_search"] = [upper](Args& a) {
        return py::object(py::int_(search_upper(upper(a[0]), a[1], sub(a[2], 1), py::none()) + 1));
    };
    b["hlv_search2"] = [upper](Args& a) { return py::object(py::int_(search_upper(upper(a[0]), a[1], a[2], a[3]))); };
    b["hlv_search_fast"] = [upper](Args& a) {
        const py::object find = upper(a[2]), start = sub(a[4], 1);
        return map_texts(a, 3, [&](py::handle w) { return py::int_(search_upper(find, w, start, py::none()) + 1); }, false);
    };
    b["hlv_search2_fast"] = [upper](Args& a) {
        const py::object find = upper(a[2]);
        return map_texts(a, 3, [&](py::handle w) { return py::int_(search_upper(find, w, a[4], a[5])); }, false);
    };
    // What to find is plain text in both forms, as the text type's own
    // methods read it: the accessor would read a regular expression.
    b["hlv_contains_fast"] = [](Args& a) { return py::object(text_accessor(a, 2).attr("contains")(a[3], "regex"_a = false)); };
    // The empty text occurs once more than a text has characters, as
    // Python counts it; pyarrow's storage would count bytes.
    b["hlv_countt_fast"] = [](Args& a) {
        const py::object texts = text_accessor(a, 2);
        if (PyUnicode_Check(a[3].ptr()) && PyUnicode_GET_LENGTH(a[3].ptr()) == 0) return add(texts.attr("len")(), py::int_(1));
        return py::object(texts.attr("count")(module("re").attr("escape")(a[3])));
    };
    b["hlv_exact"] = [](Args& a) { return own(PyObject_RichCompare(a[0].ptr(), a[1].ptr(), Py_EQ)); };
    b["hlv_exact_fast"] = [](Args& a) { return own(PyObject_RichCompare(a[2].ptr(), a[3].ptr(), Py_EQ)); };
}

}  // namespace hlv::tableops2
