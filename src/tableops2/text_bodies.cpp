// Bodies of the text formula functions.
//
// Row-wise forms use the methods of Python's own text type (through the C
// API, so there is no Python frame per call); case mapping, character classes
// and slicing are Python's.  Column-wise forms make the text argument a text
// column and call one operation of its `str` accessor, or of the array
// library, for the whole column.
#include "tableops2/bodies.hpp"
#include "tableops2/formula_arrays.hpp"

#include <cmath>

namespace hlv::tableops2 {

namespace {

using namespace pybind11::literals;

py::str name_of(const char* text) { return py::reinterpret_steal<py::str>(own(PyUnicode_InternFromString(text)).release()); }

py::object empty_text() { return own(PyUnicode_FromStringAndSize("", 0)); }

py::object str_type() { return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type)); }

// A method of the text type by name, with the type's own method object for
// exact texts; anything else looks the method up as Python would.
struct TextMethod {
    explicit TextMethod(const char* method)
        : name(name_of(method)), of_str(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type)).attr(name)) {}
    py::str name;
    py::object of_str;
};

// `obj.name(a[from], ..., a[last])`; `of_str`, where given, is the text
// type's own method, called straight away on an exact text.
py::object call_with_slots(py::handle obj, py::handle name, Args& a, std::size_t from, PyObject* of_str = nullptr) {
    PyObject* argv[12] = {obj.ptr()};
    std::size_t n = 1;
    for (std::size_t i = from; i < a.size(); ++i) argv[n++] = a[i].ptr();
    if (of_str && PyUnicode_CheckExact(obj.ptr())) return own(PyObject_Vectorcall(of_str, argv, n, nullptr));
    return own(PyObject_VectorcallMethod(name.ptr(), argv, n, nullptr));
}

py::object call_with_slots(py::handle obj, const TextMethod& method, Args& a, std::size_t from) {
    return call_with_slots(obj, method.name, a, from, method.of_str.ptr());
}

py::object slice(py::handle start, py::handle stop, py::handle step = py::none()) {
    return own(PySlice_New(start.ptr(), stop.ptr(), step.ptr()));
}

// `obj[start:stop]` as the compiled original slices: a value without item
// access fails with "'<type>' object is unsliceable".
py::object slice_of(py::handle obj, py::handle start, py::handle stop) {
    const PyMappingMethods* mp = Py_TYPE(obj.ptr())->tp_as_mapping;
    if (!mp || !mp->mp_subscript) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is unsliceable", Py_TYPE(obj.ptr())->tp_name);
        throw py::error_already_set();
    }
    return own(PyObject_GetItem(obj.ptr(), slice(start, stop).ptr()));
}

py::object add(py::handle x, py::handle y) { return own(PyNumber_Add(x.ptr(), y.ptr())); }
py::object sub(py::handle x, long y) { return own(PyNumber_Subtract(x.ptr(), py::int_(y).ptr())); }

// ------------------------------------------------------------ text columns

// The text column convention: the argument in slot `slot` made a "string"
// column of the frame's length (a column passes unchanged), then its accessor.
py::object text_accessor(Args& a, std::size_t slot) {
    const py::object t2 = tableops();
    const py::object pdx = t2.attr("get_pdx")(a[0]);
    return t2.attr("get_column")(pdx, a[1], "string", a[slot]).attr("str");
}

// Column forms that are one accessor operation with the remaining arguments.
struct AccessorOp {
    const char* name;
    const char* op;
};

const AccessorOp accessor_ops[] = {
    {"proper", "capitalize"}, {"title", "title"},       {"casefold", "casefold"},   {"swapcase", "swapcase"},
    {"isalnum", "isalnum"},   {"isalpha", "isalpha"},   {"isdigit", "isdigit"},     {"isspace", "isspace"},
    {"islower", "islower"},   {"isupper", "isupper"},   {"istitle", "istitle"},     {"isnumeric", "isnumeric"},
    {"isdecimal", "isdecimal"}, {"upper", "upper"},     {"lower", "lower"},         {"len", "len"},
    {"slice", "slice"},       {"slice_repl", "slice_replace"}, {"rjust", "rjust"},  {"ljust", "ljust"},
    {"zfill", "zfill"},       {"pad", "pad"},           {"ltrim", "lstrip"},        {"rtrim", "rstrip"},
    {"contains", "contains"}, {"countt", "count"},      {"startswith", "startswith"}, {"endswith", "endswith"},
    {"rept", "repeat"},
};

// ------------------------------------------------------------ row-wise rules

// Case and class: `str(t).<method>()`; UPPER asks its argument directly.
struct CaseOp {
    const char* name;
    const char* method;
    bool convert;
};

const CaseOp case_ops[] = {
    {"proper", "capitalize", true}, {"title", "title", true},         {"casefold", "casefold", true},
    {"swapcase", "swapcase", true}, {"isalnum", "isalnum", true},     {"isalpha", "isalpha", true},
    {"isdigit", "isdigit", true},   {"isspace", "isspace", true},     {"islower", "islower", true},
    {"isupper", "isupper", true},   {"istitle", "istitle", true},     {"isnumeric", "isnumeric", true},
    {"isdecimal", "isdecimal", true}, {"upper", "upper", false},      {"lower", "lower", true},
};

// Methods that answer an exact float (a missing number) at once.
enum class OnFloat { empty_text, false_value, zero };

struct GuardedOp {
    const char* name;
    const char* method;
    OnFloat on_float;
};

const GuardedOp guarded_ops[] = {
    {"rjust", "rjust", OnFloat::empty_text},         {"ljust", "ljust", OnFloat::empty_text},
    {"zfill", "zfill", OnFloat::empty_text},         {"ltrim", "lstrip", OnFloat::empty_text},
    {"rtrim", "rstrip", OnFloat::empty_text},        {"contains", "__contains__", OnFloat::false_value},
    {"countt", "count", OnFloat::zero},              {"startswith", "startswith", OnFloat::false_value},
    {"endswith", "endswith", OnFloat::false_value},
};

py::object float_answer(OnFloat kind) {
    switch (kind) {
    case OnFloat::empty_text: return empty_text();
    case OnFloat::false_value: return py::bool_(false);
    case OnFloat::zero: break;
    }
    return py::int_(0);
}

py::object pad_of(Args& a) {
    if (exact_float(a[0])) return empty_text();
    static const char* const sides[][2] = {{"right", "ljust"}, {"left", "rjust"}, {"both", "center"}};
    for (const auto& side : sides) {
        const int eq = PyObject_RichCompareBool(a[2].ptr(), py::str(side[0]).ptr(), Py_EQ);
        if (eq < 0) throw py::error_already_set();
        if (eq) return call_method(a[0], py::str(side[1]), a[1], a[3]);
    }
    return empty_text();
}

// Keeps the letters of category Lu and Ll, walking the value itself.
py::object clean_of(py::handle t) {
    const py::object category = module("unicodedata").attr("category");
    py::list kept;
    for (py::handle ch : py::reinterpret_borrow<py::iterable>(t)) {
        if (PyUnicode_CheckExact(ch.ptr()) && PyUnicode_GET_LENGTH(ch.ptr()) == 1 &&
            PyUnicode_READ_CHAR(ch.ptr(), 0) < 128) {
            const Py_UCS4 c = PyUnicode_READ_CHAR(ch.ptr(), 0);
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) kept.append(ch);
            continue;
        }
        const std::string cat = py::str(category(ch));
        if (cat == "Lu" || cat == "Ll") kept.append(ch);
    }
    return empty_text().attr("join")(kept);
}

// SEARCH and SEARCH2 search the upper-cased texts, `within` first.
py::object located(py::handle find, py::handle within, bool upper, const std::function<py::object(py::handle, py::handle)>& search) {
    if (!upper) return search(find, within);
    const py::str up("upper");
    const py::object w = call_method(within, up);
    return search(call_method(find, up), w);
}

// The accessor of the text column `within` and the text sought, both
// upper-cased for SEARCH and SEARCH2.
std::pair<py::object, py::object> search_column(Args& a, bool upper) {
    const py::object col = text_accessor(a, 3);
    if (!upper) return {col, a[2]};
    return {col.attr("upper")().attr("str"), call_method(a[2], py::str("upper"))};
}

py::object find_from_one(py::handle find, py::handle within, py::handle start_num) {
    const py::object found = call_method(within, py::str("find"), find, sub(start_num, 1));
    return add(found, py::int_(1));
}

// SUBSTITUTE: all occurrences, or only the one numbered `instance`.
py::object substitute_of(Args& a) {
    const py::object text = text_of(a[0]);
    const int all = PyObject_RichCompareBool(a[3].ptr(), py::int_(0).ptr(), Py_EQ);
    if (all < 0) throw py::error_already_set();
    if (all) return text.attr("replace")(text_of(a[1]), text_of(a[2]));
    // A count beyond the index range clamps: the search runs out of
    // occurrences long before it.
    const Py_ssize_t count = PyNumber_AsSsize_t(a[3].ptr(), nullptr);
    if (count == -1 && PyErr_Occurred()) throw py::error_already_set();
    py::object pos = py::int_(-1);
    const py::str find("find");
    for (Py_ssize_t i = 0; i < count; ++i) {
        pos = call_method(text, find, a[1], add(pos, py::int_(1)));
        if (pos.cast<Py_ssize_t>() == -1) return text;
    }
    if (pos.cast<Py_ssize_t>() == -1) return text;
    const py::object after = add(pos, py::int_(PyObject_Size(a[1].ptr())));
    return add(add(slice_of(text, py::none(), pos), text_of(a[2])), slice_of(text, after, py::none()));
}

py::object replace_of(Args& a) {
    const py::object text = text_of(a[0]);
    const py::object start = sub(own(PyNumber_Long(a[1].ptr())), 1);
    const py::object count = own(PyNumber_Long(a[2].ptr()));
    return add(add(slice_of(text, py::none(), start), text_of(a[3])), slice_of(text, add(start, count), py::none()));
}

// How many times REPT's loop runs for an exact int or float count: the least
// whole number not below it, none for a count of 0 or below however far
// below.  A count past the index range could never be repeated out.
Py_ssize_t rept_copies(py::handle n) {
    if (PyLong_CheckExact(n.ptr())) {
        int overflow = 0;
        const Py_ssize_t v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow > 0) hlv::raise(PyExc_OverflowError, "REPT count is too large");
        return overflow < 0 || v < 0 ? 0 : v;
    }
    const double copies = std::ceil(PyFloat_AS_DOUBLE(n.ptr()));
    if (copies <= 0) return 0;
    if (copies >= static_cast<double>(PY_SSIZE_T_MAX)) hlv::raise(PyExc_OverflowError, "REPT count is too large");
    return static_cast<Py_ssize_t>(copies);
}

// REPT: one copy for each whole count below `n`.  A count that never ends
// the loop (NaN, an infinity) is refused.
py::object rept_of(py::handle t, py::handle n) {
    if (PyFloat_Check(n.ptr()) && !std::isfinite(PyFloat_AsDouble(n.ptr())))
        hlv::raise(PyExc_ValueError, "REPT count must be a finite number, not " + py::repr(n).cast<std::string>());
    py::object result = empty_text();
    if (PyUnicode_CheckExact(t.ptr()) && (PyFloat_CheckExact(n.ptr()) || PyLong_CheckExact(n.ptr()))) {
        const Py_ssize_t copies = rept_copies(n);
        return copies ? own(PySequence_Repeat(t.ptr(), copies)) : result;
    }
    py::object count = py::int_(0);
    for (;;) {
        const int done = PyObject_RichCompareBool(count.ptr(), n.ptr(), Py_GE);
        if (done < 0) throw py::error_already_set();
        if (done) return result;
        result = own(PyNumber_InPlaceAdd(result.ptr(), t.ptr()));
        count = add(count, py::int_(1));
    }
}

py::object textjoin_of(Args& a) {
    const py::tuple values = a[2];
    py::object result = empty_text();
    if (values.empty()) return result;
    if (!exact_float(values[0])) result = values[0];
    const py::object delimiter = text_of(a[0]);
    for (std::size_t i = 1; i < values.size(); ++i) {
        const py::object v = values[i];
        // A missing number adds the empty text: nothing to a text, a type
        // error to a first value that is not one.
        if (exact_float(v)) {
            result = own(PyNumber_InPlaceAdd(result.ptr(), empty_text().ptr()));
            continue;
        }
        const int ignore_empty = PyObject_IsTrue(a[1].ptr());
        if (ignore_empty < 0) throw py::error_already_set();
        if (ignore_empty && (v.is_none() || py::len(v) == 0)) continue;
        result = own(PyNumber_InPlaceAdd(result.ptr(), add(delimiter, text_of(v)).ptr()));
    }
    return result;
}

py::object first_value(const py::tuple& values) {
    return own(PySequence_GetItem(values.ptr(), 0));
}

py::object joined_texts(const py::tuple& values) {
    py::object result = text_of(first_value(values));
    for (std::size_t i = 1; i < values.size(); ++i)
        result = own(PyNumber_InPlaceAdd(result.ptr(), text_of(values[i]).ptr()));
    return result;
}

// A copy of the first value of a column-wise join, or the value itself when
// it cannot be copied.
py::object copy_of(const py::object& value) {
    try {
        return value.attr("copy")();
    } catch (py::error_already_set&) {
        return value;
    }
}

py::object added_columns(const py::tuple& values) {
    py::object acc = copy_of(first_value(values));
    for (std::size_t i = 1; i < values.size(); ++i) acc = own(PyNumber_InPlaceAdd(acc.ptr(), values[i].ptr()));
    return acc;
}

py::object as_text_values(const py::object& v) {
    return py::hasattr(v, "astype") ? v.attr("astype")(str_type()) : v;
}

py::object concat_columns(const py::tuple& values) {
    const py::object first = first_value(values);
    const py::object add_fn = array_lib(first).attr("add");
    py::object acc = as_text_values(copy_of(first));
    for (std::size_t i = 1; i < values.size(); ++i) acc = add_fn(acc, as_text_values(values[i]));
    return acc;
}

// ------------------------------------------------------------ conversions

py::object t_of(py::handle t) {
    try {
        own(PyNumber_Float(t.ptr()));
        return empty_text();
    } catch (py::error_already_set&) {
        return py::reinterpret_borrow<py::object>(t);
    }
}

py::object chr_of(py::handle n) {
    if (PyLong_CheckExact(n.ptr())) {
        int overflow = 0;
        const long v = PyLong_AsLongAndOverflow(n.ptr(), &overflow);
        if (!overflow && v >= 0 && v <= 0x10ffff) return own(PyUnicode_FromOrdinal(static_cast<int>(v)));
    }
    return module("builtins").attr("chr")(n);
}

py::object chr_fast(Args& a) {
    const py::object lib = array_lib(a[2]);
    py::list chars;
    for (int i = 0; i < 127; ++i) chars.append(own(PyUnicode_FromOrdinal(i)));
    return own(PyObject_GetItem(lib.attr("array")(chars).ptr(), a[2].ptr()));
}

py::object code_of(py::handle t) {
    const py::object first = slice_of(text_of(t), py::none(), py::int_(1));
    const Py_ssize_t len = PyUnicode_GET_LENGTH(first.ptr());
    if (len != 1) {
        PyErr_Format(PyExc_ValueError, "only single character unicode strings can be converted to Py_UCS4, got length %zd", len);
        throw py::error_already_set();
    }
    return py::int_(PyUnicode_READ_CHAR(first.ptr(), 0));
}

py::object isblank_of(py::handle t) {
    if (PyUnicode_Check(t.ptr())) return py::bool_(PyUnicode_GET_LENGTH(t.ptr()) == 0);
    if (t.is_none()) return py::bool_(true);
    return module("halvoracore.tableops2").attr("pd").attr("isna")(t);
}

}  // namespace

void add_text_bodies(Bodies& b) {
    for (const AccessorOp& op : accessor_ops) {
        b[std::string("hlv_") + op.name + "_fast"] = [op = name_of(op.op)](Args& a) {
            return call_with_slots(text_accessor(a, 2), op, a, 3);
        };
    }
    for (const CaseOp& op : case_ops) {
        b[std::string("hlv_") + op.name] = [m = TextMethod(op.method), convert = op.convert](Args& a) {
            return call_with_slots(convert ? text_of(a[0]) : a[0], m, a, 1);
        };
    }
    for (const GuardedOp& op : guarded_ops) {
        b[std::string("hlv_") + op.name] = [m = TextMethod(op.method), on_float = op.on_float](Args& a) {
            return exact_float(a[0]) ? float_answer(on_float) : call_with_slots(a[0], m, a, 1);
        };
    }
    b["hlv_pad"] = pad_of;

    b["hlv_left"] = [](Args& a) { return slice_of(a[0], py::none(), a[1]); };
    b["hlv_left_fast"] = [](Args& a) {
        return own(PyObject_GetItem(text_accessor(a, 2).ptr(), slice(py::none(), a[3]).ptr()));
    };
    b["hlv_right"] = [](Args& a) {
        return slice_of(text_of(a[0]), own(PyNumber_Negative(a[1].ptr())), py::none());
    };
    const auto mid_bounds = [](py::handle start, py::handle how_many) {
        return slice(sub(start, 1), sub(add(start, how_many), 1));
    };
    b["hlv_mid"] = [mid_bounds](Args& a) {
        const py::object s = mid_bounds(a[1], a[2]);
        return slice_of(a[0], s.attr("start"), s.attr("stop"));
    };
    b["hlv_mid_fast"] = [mid_bounds](Args& a) {
        return own(PyObject_GetItem(text_accessor(a, 2).ptr(), mid_bounds(a[3], a[4]).ptr()));
    };
    b["hlv_len"] = [](Args& a) {
        const Py_ssize_t n = PyObject_Size(a[0].ptr());
        if (n < 0) throw py::error_already_set();
        return py::object(py::int_(n));
    };
    b["hlv_slice"] = [](Args& a) {
        if (exact_float(a[0])) return empty_text();
        return own(PyObject_GetItem(a[0].ptr(), slice(a[1], a[2], a[3]).ptr()));
    };
    b["hlv_slice_repl"] = [](Args& a) {
        if (exact_float(a[0])) return empty_text();
        return add(add(slice_of(a[0], py::none(), a[1]), a[3]), slice_of(a[0], a[2], py::none()));
    };

    b["hlv_trim"] = [](Args& a) { return call_method(a[0], py::str("strip")); };
    b["hlv_trim_fast"] = [](Args& a) {
        const py::object lib = array_lib(a[2]);
        if (lib.is(module("numpy"))) {
            // NumPy 2's char.strip has no loop for object arrays (every pandas text
            // column); strip each element as NumPy's char functions did for them.
            const py::object values = lib.attr("asarray")(a[2]);
            if (values.attr("dtype").attr("kind").cast<std::string>() == "O")
                return lib.attr("frompyfunc")(module("operator").attr("methodcaller")("strip"), 1, 1)(values);
        }
        return lib.attr("char").attr("strip")(a[2], "chars"_a = py::none());
    };
    b["hlv_clean"] = [](Args& a) { return clean_of(a[0]); };

    for (const bool upper : {false, true}) {
        const std::string base = upper ? "hlv_search" : "hlv_find";
        b[base] = [upper](Args& a) {
            return located(a[0], a[1], upper, [&](py::handle f, py::handle w) { return find_from_one(f, w, a[2]); });
        };
        b[base + "2"] = [upper](Args& a) {
            return located(a[0], a[1], upper,
                           [&](py::handle f, py::handle w) { return call_method(w, py::str("find"), f, a[2], a[3]); });
        };
        b[base + "_fast"] = [upper](Args& a) {
            const auto [col, find] = search_column(a, upper);
            return add(col.attr("find")(find, sub(a[4], 1)), py::int_(1));
        };
        b[base + "2_fast"] = [upper](Args& a) {
            const auto [col, find] = search_column(a, upper);
            return py::object(col.attr("find")(find, a[4], a[5]));
        };
    }
    b["hlv_exact"] = [](Args& a) { return own(PyObject_RichCompare(a[0].ptr(), a[1].ptr(), Py_EQ)); };
    b["hlv_exact_fast"] = [](Args& a) { return own(PyObject_RichCompare(a[2].ptr(), a[3].ptr(), Py_EQ)); };

    b["hlv_replace"] = replace_of;
    b["hlv_replace2"] = [](Args& a) {
        if (a[3].is_none()) return call_method(a[0], py::str("replace"), a[1], a[2]);
        return call_method(a[0], py::str("replace"), a[1], a[2], a[3]);
    };
    b["hlv_replace2_fast"] = [](Args& a) {
        return py::object(text_accessor(a, 2).attr("replace")(a[3], a[4], "regex"_a = true));
    };
    b["hlv_substitute"] = substitute_of;
    b["hlv_substitute2"] = [](Args& a) { return call_method(a[0], py::str("replace"), a[1], a[2]); };
    b["hlv_substitute2_fast"] = [](Args& a) {
        return py::object(tableops().attr("hlv_replace2_fast")(a[0], a[1], a[2], a[3], a[4]));
    };

    b["hlv_rept"] = [](Args& a) { return rept_of(a[0], a[1]); };
    b["hlv_textjoin"] = textjoin_of;
    for (const char* name : {"hlv_textjoin2", "hlv_textconcat", "hlv_concat", "hlv_concatenate"})
        b[name] = [](Args& a) { return joined_texts(a[0]); };
    for (const char* name : {"hlv_textjoin2_fast", "hlv_textconcat_fast", "hlv_concatenate_fast"})
        b[name] = [](Args& a) { return added_columns(a[2]); };
    b["hlv_concat_fast"] = [](Args& a) { return concat_columns(a[2]); };

    b["hlv_t"] = [](Args& a) { return t_of(a[0]); };
    b["hlv_text"] = [](Args& a) { return text_of(a[0]); };
    b["hlv_text_fast"] = [](Args& a) {
        const py::object t2 = tableops();
        const py::object col = t2.attr("get_column")(t2.attr("get_pdx")(a[0]), a[1], "", a[2]);
        return py::object(col.attr("astype")(str_type()));
    };
    b["hlv_str"] = [](Args& a) { return text_of(a[0]); };
    b["hlv_str_fast"] = [](Args& a) {
        const py::object lib = array_lib(a[2]);
        return py::object(as_array(lib, a[2]).attr("astype")(str_type()));
    };
    for (const char* name : {"hlv_char", "hlv_unichar"}) b[name] = [](Args& a) { return chr_of(a[0]); };
    b["hlv_char_fast"] = chr_fast;
    b["hlv_unichar_fast"] = chr_fast;
    for (const char* name : {"hlv_code", "hlv_unicode"}) b[name] = [](Args& a) { return code_of(a[0]); };
    b["hlv_istext"] = [](Args& a) { return py::object(py::bool_(PyUnicode_Check(a[0].ptr()))); };
    b["hlv_isnontext"] = [](Args& a) { return py::object(py::bool_(!PyUnicode_Check(a[0].ptr()))); };
    b["hlv_isblank"] = [](Args& a) { return isblank_of(a[0]); };
    b["hlv_isblank_fast"] = [](Args& a) {
        return py::object(module("halvoracore.tableops2").attr("pd").attr("isna")(a[2]));
    };
    b["hlv_type"] = [](Args& a) { return py::object(py::type::handle_of(a[0]).attr("__name__")); };
}

}  // namespace hlv::tableops2
