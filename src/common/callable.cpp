/*
 * Turns a C++ callable and its declaration into a Python object that behaves like a function
 * written in Python. An `Fn` collects the parameters, and `make_function` freezes them into a
 * layout and a garbage-collected `FunctionObject`. Each call enters `fn_vectorcall`, which tries
 * two quick ways of binding before the full `bind`, runs the `Impl` on the bound arguments and
 * turns C++ exceptions into Python ones. The defaults live on the object, not in the declaration,
 * so a caller that replaces `__defaults__` or `__kwdefaults__` changes both later calls and the
 * signature built from them.
 */
#include "common/callable.hpp"

#include <structmember.h>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include <stdexcept>

namespace hlv {

// ---------------------------------------------------------------- *args

VarArgs::VarArgs(const py::object& values) {
    // Checked here once, because the other methods use the unchecked tuple macros on `values_`.
    if (!PyTuple_Check(values.ptr())) throw py::type_error("the values of *args are a tuple");
    values_ = py::reinterpret_borrow<py::tuple>(values);
}

// Indexes as Python does: a negative `i` counts from the end, so with 3 values -1 gives item 2 and
// -4 throws. The handle is borrowed from the tuple, so a caller that keeps the item beyond the
// tuple's life must take its own reference.
py::handle VarArgs::operator[](Py_ssize_t i) const {
    const Py_ssize_t n = PyTuple_GET_SIZE(values_.ptr());
    if (i < 0) i += n;
    if (i < 0 || i >= n) throw py::index_error("tuple index out of range");
    return PyTuple_GET_ITEM(values_.ptr(), i);
}

// The bounds are clamped by `PyTuple_GetSlice`, not checked: with 3 values, `slice(1, 10)` gives
// the last two and `slice(5, 10)` an empty tuple.
py::tuple VarArgs::slice(std::size_t from, std::size_t to) const {
    PyObject* part = PyTuple_GetSlice(values_.ptr(), static_cast<Py_ssize_t>(from), static_cast<Py_ssize_t>(to));
    if (!part) throw py::error_already_set();
    return py::reinterpret_steal<py::tuple>(part);
}

// ---------------------------------------------------------------- the declaration

Fn& Fn::add(std::string name, ParamKind kind, py::object default_value, const char* annotation) {
    // Every public declaring method ends here. A null `default_value` means the parameter is
    // required, while `None` as a default is an ordinary object. Only positionals must keep
    // defaults at the end: `a=1` followed by `b` throws, but a keyword-only parameter without a
    // default may follow one that has it.
    const bool positional = kind == ParamKind::positional_only || kind == ParamKind::positional_or_keyword;
    if (positional && !default_value && !params_.empty()) {
        // Looking at the last parameter is enough, since each earlier pair of neighbours was
        // checked when it was added. Without this rule the defaults tuple, which is matched to the
        // trailing positionals, would give values to the wrong parameters.
        const Param& last = params_.back();
        const bool last_positional =
            last.kind == ParamKind::positional_only || last.kind == ParamKind::positional_or_keyword;
        if (last_positional && last.default_value)
            throw std::logic_error(name_ + ": parameter without a default follows one with a default");
    }
    params_.push_back(Param{std::move(name), kind, std::move(default_value), annotation});
    return *this;
}

Fn& Fn::arg(std::string name, const char* annotation) {
    return add(std::move(name), ParamKind::positional_or_keyword, py::object(), annotation);
}
Fn& Fn::arg(std::string name, py::object default_value, const char* annotation) {
    return add(std::move(name), ParamKind::positional_or_keyword, std::move(default_value), annotation);
}
Fn& Fn::pos_only(std::string name, const char* annotation) {
    return add(std::move(name), ParamKind::positional_only, py::object(), annotation);
}
Fn& Fn::pos_only(std::string name, py::object default_value, const char* annotation) {
    return add(std::move(name), ParamKind::positional_only, std::move(default_value), annotation);
}
Fn& Fn::var_args(std::string name, const char* annotation) {
    return add(std::move(name), ParamKind::var_positional, py::object(), annotation);
}
Fn& Fn::kw_only(std::string name, const char* annotation) {
    return add(std::move(name), ParamKind::keyword_only, py::object(), annotation);
}
Fn& Fn::kw_only(std::string name, py::object default_value, const char* annotation) {
    return add(std::move(name), ParamKind::keyword_only, std::move(default_value), annotation);
}
Fn& Fn::var_kwargs(std::string name, const char* annotation) {
    return add(std::move(name), ParamKind::var_keyword, py::object(), annotation);
}

// ---------------------------------------------------------------- binding

namespace {

// The layout of a function as CPython keeps it in a code object: named
// positionals first, then keyword-only ones, then the two collectors.
struct Layout {
    // For `f(a, /, b, *args, c, **kw)` this is {0, 1, 3}, with `posonly` 1, `argcount` 2,
    // `var_pos` 2 and `var_kw` 4. A position in `named` is a slot number in `bind`; the value
    // there is the parameter's index in declaration order.
    std::vector<std::size_t> named;     // indexes into params: positionals, then keyword-only
    std::size_t posonly = 0;            // leading positional-only count
    std::size_t argcount = 0;           // all positionals
    std::optional<std::size_t> var_pos, var_kw;
};

// The defaults in force, as a Python function keeps them: __defaults__, a
// tuple for the trailing positionals (or null), and __kwdefaults__, a dict
// for the keyword-only ones (or null).  Callers may replace either.
struct Defaults {
    PyObject* positional;
    PyObject* keyword;
};

// The trailing positional defaults: the last `count` items of the tuple,
// as CPython takes them when the tuple is longer than the positionals.
struct PositionalDefaults {
    PyObject* const* items = nullptr;
    std::size_t count = 0;
};

// Points into the tuple without copying or taking references, so the result is good only while the
// tuple lives. With 3 defaults and 2 positionals it skips the first item and gives the last two;
// with 1 default and 2 positionals it gives that one, for the second positional.
PositionalDefaults positional_defaults(PyObject* tuple, std::size_t argcount) {
    if (!tuple) return {};
    const std::size_t size = PyTuple_GET_SIZE(tuple);
    const std::size_t count = std::min(size, argcount);
    return {reinterpret_cast<PyTupleObject*>(tuple)->ob_item + (size - count), count};
}

// What one function object owns on the C++ side. It is built in `make_function`, deleted in
// `fn_dealloc`, and not changed by calls, which take the defaults from the `FunctionObject`
// instead.
struct FnData {
    Fn spec;
    Impl impl;
    Layout layout;
    std::vector<py::str> names;         // interned, parallel to layout.named
    py::str qualname;
};

// Keyword-only indexes are gathered apart and appended last, so slots below `argcount` are
// positionals and the rest keyword-only, whatever stood between them in the declaration. `posonly`
// is a mere count that `find_keyword` uses as a starting slot, so positional-only parameters must
// be declared before the other positionals.
Layout layout_of(const std::vector<Param>& params) {
    Layout l;
    std::vector<std::size_t> kwonly;
    for (std::size_t i = 0; i < params.size(); ++i) {
        switch (params[i].kind) {
        case ParamKind::positional_only: ++l.posonly; [[fallthrough]];
        case ParamKind::positional_or_keyword:
            l.named.push_back(i);
            ++l.argcount;
            break;
        case ParamKind::keyword_only: kwonly.push_back(i); break;
        case ParamKind::var_positional: l.var_pos = i; break;
        case ParamKind::var_keyword: l.var_kw = i; break;
        }
    }
    l.named.insert(l.named.end(), kwonly.begin(), kwonly.end());
    return l;
}

[[noreturn]] void type_error(const std::string& text) { throw py::type_error(text); }

// The name a binding error starts with: CPython names the qualified name,
// compiled extension functions their plain name.
const std::string& error_name(const FnData& d) { return d.spec.compiled_arity() ? d.spec.name() : d.spec.qualname(); }

// "f() takes exactly 2 positional arguments (1 given)", as compiled
// extension functions word a wrong count of positional arguments.
[[noreturn]] void raise_compiled_arity(const FnData& d, std::size_t pos_defaults, std::size_t found) {
    const Layout& l = d.layout;
    // With 3 positionals of which 1 has a default, `least` is 2: one argument gives "at least 2
    // positional arguments (1 given)", four give "at most 3 positional arguments (4 given)".
    // "exactly" is used only with no defaults and no `*args`.
    const std::size_t least = l.argcount - pos_defaults;
    const bool exact = !l.var_pos && pos_defaults == 0;
    const std::size_t expected = found < least ? least : l.argcount;
    const char* bound = exact ? "exactly" : found < least ? "at least" : "at most";
    type_error(d.spec.name() + "() takes " + bound + " " + std::to_string(expected) + " positional argument" +
               (expected == 1 ? "" : "s") + " (" + std::to_string(found) + " given)");
}

std::string repr_text(const py::handle& h) { return py::repr(h).cast<std::string>(); }

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'", as CPython lists missing names.
std::string join_missing(const std::vector<std::string>& names) {
    // Needs at least one name: the general case below reads the last two entries, which exist only
    // from three names on once one and two are dealt with.
    if (names.size() == 1) return names[0];
    if (names.size() == 2) return names[0] + " and " + names[1];
    std::string out;
    for (std::size_t i = 0; i + 2 < names.size(); ++i) out += (i ? ", " : "") + names[i];
    return out + ", " + names[names.size() - 2] + ", and " + names.back();
}

void raise_missing(const FnData& d, PyObject* const* slots, std::size_t start, std::size_t end,
                   const char* kind) {
    // Lists each empty slot in [start, end), not just the first. Callers come here only after
    // finding one empty, which `join_missing` relies on.
    std::vector<std::string> missing;
    for (std::size_t j = start; j < end; ++j)
        if (!slots[j]) missing.push_back(repr_text(d.names[j]));
    type_error(error_name(d) + "() missing " + std::to_string(missing.size()) + " required " + kind +
               " argument" + (missing.size() == 1 ? "" : "s") + ": " + join_missing(missing));
}

void raise_too_many(const FnData& d, std::size_t pos_defaults, PyObject* const* slots, std::size_t nslots,
                    std::size_t given) {
    const Layout& l = d.layout;
    // Keyword-only arguments count only if they were passed, so this must run before their
    // defaults are filled in. For `f(a, b=1, *, k)` called as `f(1, 2, 3, k=4)` the text is "f()
    // takes from 1 to 2 positional arguments but 3 positional arguments (and 1 keyword-only
    // argument) were given".
    std::size_t kwonly_given = 0;
    for (std::size_t j = l.argcount; j < nslots; ++j) kwonly_given += slots[j] != nullptr;
    std::string sig = pos_defaults
        ? "from " + std::to_string(l.argcount - pos_defaults) + " to " + std::to_string(l.argcount)
        : std::to_string(l.argcount);
    const bool plural = pos_defaults ? true : l.argcount != 1;
    std::string kwonly_sig;
    if (kwonly_given)
        kwonly_sig = std::string(" positional argument") + (given != 1 ? "s" : "") + " (and " +
                     std::to_string(kwonly_given) + " keyword-only argument" + (kwonly_given != 1 ? "s" : "") + ")";
    type_error(error_name(d) + "() takes " + sig + " positional argument" + (plural ? "s" : "") + " but " +
               std::to_string(given) + kwonly_sig + " " + (given == 1 && !kwonly_given ? "was" : "were") + " given");
}

// Identity first, as it settles the usual case without a comparison. The comparison may run Python
// code when a key is of a `str` subclass with its own `__eq__`, and may therefore raise.
bool same_name(PyObject* a, PyObject* b) {
    if (a == b) return true;
    const int cmp = PyObject_RichCompareBool(a, b, Py_EQ);
    if (cmp < 0) throw py::error_already_set();
    return cmp > 0;
}

// Returns quietly when no positional-only name was used as a keyword; the caller then raises its
// own error about the unexpected keyword. Several names share one pair of quotes, as in 'a, b'.
void raise_posonly_as_keyword(const FnData& d, PyObject* kwnames) {
    std::vector<std::string> hit;
    for (std::size_t k = 0; k < d.layout.posonly; ++k)
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i)
            if (same_name(d.names[k].ptr(), PyTuple_GET_ITEM(kwnames, i))) hit.push_back(d.names[k].cast<std::string>());
    if (hit.empty()) return;
    std::string joined;
    for (std::size_t i = 0; i < hit.size(); ++i) joined += (i ? ", " : "") + hit[i];
    type_error(error_name(d) + "() got some positional-only arguments passed as keyword arguments: '" + joined +
               "'");
}

// Gives a slot number, not a parameter index. The first pass compares pointers only, which is
// enough when the caller's keyword is interned like `names`; the second pass compares by value for
// keys that are equal but distinct objects. Both start past the positional-only names, so with
// `**kwargs` such a name lands in the collector and does not clash with the parameter.
std::optional<std::size_t> find_keyword(const FnData& d, PyObject* key) {
    for (std::size_t j = d.layout.posonly; j < d.names.size(); ++j)
        if (d.names[j].ptr() == key) return j;
    for (std::size_t j = d.layout.posonly; j < d.names.size(); ++j)
        if (same_name(key, d.names[j].ptr())) return j;
    return std::nullopt;
}

// Binds a vectorcall onto one slot a parameter, following CPython's order of
// checks so that the first error raised is the one CPython would raise.
void bind(const FnData& d, Defaults defaults, PyObject* const* args, std::size_t nargs, PyObject* kwnames,
          Args& out) {
    const Layout& l = d.layout;
    const PositionalDefaults pos_defaults = positional_defaults(defaults.positional, l.argcount);
    // Up to 16 named parameters are bound in an array on the stack, without an allocation. Slots
    // hold borrowed pointers and start as null, which is how every later step recognises a
    // parameter that has no value yet.
    constexpr std::size_t kInline = 16;
    PyObject* inline_slots[kInline] = {};
    std::vector<PyObject*> heap_slots;
    if (l.named.size() > kInline) heap_slots.assign(l.named.size(), nullptr);
    PyObject** slots = l.named.size() > kInline ? heap_slots.data() : inline_slots;

    const bool compiled = d.spec.compiled_arity();
    // Compiled wording complains of extra positionals before any keyword is looked at; the other
    // wording waits until after the keyword loop. A function with compiled wording therefore never
    // reaches `raise_too_many`.
    if (compiled && nargs > l.argcount && !l.var_pos) raise_compiled_arity(d, pos_defaults.count, nargs);
    const std::size_t n = std::min(nargs, l.argcount);
    for (std::size_t i = 0; i < n; ++i) slots[i] = args[i];

    // Stays a null object when there is no `**kwargs`, so that a call to such a function does not
    // create a dict it has no use for.
    py::dict kwdict = l.var_kw ? py::dict() : py::reinterpret_steal<py::dict>(py::handle());
    const Py_ssize_t kwcount = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < kwcount; ++i) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, i);
        // In a vectorcall the keyword values follow the positional ones in the same array, in the
        // order of `kwnames`: for `f(1, 2, k=3)` `nargs` is 2 and the value of `k` is `args[2]`.
        PyObject* value = args[nargs + i];
        if (!PyUnicode_Check(key)) type_error(error_name(d) + "() keywords must be strings");
        const auto j = find_keyword(d, key);
        if (!j) {
            if (!l.var_kw) {
                if (l.posonly) raise_posonly_as_keyword(d, kwnames);
                type_error(error_name(d) + "() got an unexpected keyword argument '" +
                           py::reinterpret_borrow<py::str>(key).cast<std::string>() + "'");
            }
            kwdict[key] = value;
            continue;
        }
        // The slot is already taken either by a positional argument, as in `f(1, a=2)`, or by an
        // earlier keyword of the same name.
        if (slots[*j])
            type_error(error_name(d) + "() got multiple values for " +
                       (d.spec.compiled_arity() ? "keyword argument '" : "argument '") +
                       py::reinterpret_borrow<py::str>(key).cast<std::string>() + "'");
        slots[*j] = value;
    }

    // Kept after the keyword loop for two reasons: an unknown or repeated keyword is reported
    // ahead of the count, and `raise_too_many` can see which keyword-only slots were filled.
    if (nargs > l.argcount && !l.var_pos) raise_too_many(d, pos_defaults.count, slots, l.named.size(), nargs);

    // The number of leading positionals without a default in force. It comes from the current
    // `__defaults__`, so shortening that tuple makes more parameters required.
    const std::size_t required = l.argcount - pos_defaults.count;
    if (nargs < l.argcount) {
        for (std::size_t j = nargs; j < required; ++j)
            if (!slots[j]) {
                // The count reported is the index of the first empty slot, not `nargs`: with three
                // required parameters, one given by position and the second by keyword, `j` is 2
                // and the text says "(2 given)".
                if (compiled) raise_compiled_arity(d, pos_defaults.count, j);
                raise_missing(d, slots, 0, required, "positional");
            }
        // Starts no earlier than `required`, so the index into the defaults cannot go below zero.
        // With 3 positionals and 2 defaults `required` is 1, and slot 2 takes default item 1.
        // Slots filled by keyword are left alone.
        for (std::size_t j = std::max(nargs, required); j < l.argcount; ++j)
            if (!slots[j]) slots[j] = pos_defaults.items[j - required];
    }
    bool kw_missing = false;
    for (std::size_t j = l.argcount; j < l.named.size(); ++j) {
        if (slots[j]) continue;
        if (defaults.keyword) {
            // A borrowed reference, or null both for an absent key and for a failed look-up; only
            // the error indicator tells the two apart.
            slots[j] = PyDict_GetItemWithError(defaults.keyword, d.names[j].ptr());
            if (!slots[j] && PyErr_Occurred()) throw py::error_already_set();
            // Held at once: the next look-up may run a key's __eq__, which may change the dict.
            if (slots[j]) out[l.named[j]] = py::reinterpret_borrow<py::object>(slots[j]);
        }
        // Noted and not raised at once, so that the error names all the missing keyword-only
        // arguments together.
        kw_missing = kw_missing || !slots[j];
    }
    if (kw_missing) raise_missing(d, slots, l.argcount, l.named.size(), "keyword-only");

    // Here slot order becomes declaration order and the borrowed pointers become owned references,
    // which keep the arguments alive while the implementation runs.
    for (std::size_t j = 0; j < l.named.size(); ++j) out[l.named[j]] = py::reinterpret_borrow<py::object>(slots[j]);
    if (l.var_pos) {
        const std::size_t extra = nargs > l.argcount ? nargs - l.argcount : 0;
        // Made even when nothing is left over, so the implementation finds an empty tuple rather
        // than a null object. `PyTuple_SET_ITEM` takes over a reference, hence the borrow followed
        // by `release`.
        py::tuple packed(extra);
        for (std::size_t i = 0; i < extra; ++i)
            PyTuple_SET_ITEM(packed.ptr(), i, py::reinterpret_borrow<py::object>(args[l.argcount + i]).release().ptr());
        out[*l.var_pos] = std::move(packed);
    }
    if (l.var_kw) out[*l.var_kw] = std::move(kwdict);
}

// ---------------------------------------------------------------- the type

struct FunctionObject {
    // The Python object itself. The `PyObject*` fields are owned references or null, and each must
    // appear in `fn_traverse` and `fn_clear`; a new field must also be set in `make_function`,
    // because `PyObject_GC_New` does not zero the memory.
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* dict;
    PyObject* signature;
    PyObject* annotations;
    PyObject* defaults;      // __defaults__: a tuple, or null for None
    PyObject* kwdefaults;    // __kwdefaults__: a dict, or null for None
    bool signature_given;    // __signature__ assigned by a caller, not built here
    FnData* data;
};

// The common call: every parameter a plain positional one, all passed by position.
bool exact_positional(const FnData& d, std::size_t nargs, PyObject* kwnames) {
    // Equal sizes mean that no parameter is keyword-only or a collector, so argument `i` belongs
    // to parameter `i` and can be copied straight across.
    return !kwnames && nargs == d.layout.argcount && d.spec.params().size() == d.layout.argcount;
}

// The next most common: plain positionals, by position, the rest from the
// positional defaults (a formula function called without its optional
// arguments).  False, with nothing bound, when the call is any other.
bool positional_with_defaults(const FunctionObject& f, PyObject* const* args, std::size_t nargs, PyObject* kwnames,
                              Args& out) {
    const Layout& l = f.data->layout;
    if (kwnames || nargs > l.argcount || f.data->spec.params().size() != l.argcount) return false;
    const PositionalDefaults defaults = positional_defaults(f.defaults, l.argcount);
    const std::size_t required = l.argcount - defaults.count;
    // Too few arguments are left to `bind`, which words the error. All the tests that can fail
    // come before the first write to `out`, so the full binding starts from empty places.
    if (nargs < required) return false;
    for (std::size_t i = 0; i < nargs; ++i) out[i] = py::reinterpret_borrow<py::object>(args[i]);
    for (std::size_t i = nargs; i < l.argcount; ++i)
        out[i] = py::reinterpret_borrow<py::object>(defaults.items[i - required]);
    return true;
}

void bind_any(const FunctionObject& f, PyObject* const* args, std::size_t nargs, PyObject* kwnames, Args& out) {
    // Without keywords no Python code runs while binding: the defaults stay as they are.
    if (!kwnames && !f.kwdefaults) return bind(*f.data, Defaults{f.defaults, nullptr}, args, nargs, nullptr, out);
    // Held for the binding: a keyword's or a key's __eq__ could replace them meanwhile.
    py::object defaults = py::reinterpret_borrow<py::object>(f.defaults);
    py::object kwdefaults = py::reinterpret_borrow<py::object>(f.kwdefaults);
    bind(*f.data, Defaults{defaults.ptr(), kwdefaults.ptr()}, args, nargs, kwnames, out);
}

PyObject* fn_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    // The argument count of a vectorcall may carry a flag bit, which `PyVectorcall_NARGS` strips;
    // `nargsf` itself must not be used as a length.
    const std::size_t nargs = PyVectorcall_NARGS(nargsf);
    try {
        Args bound(f->data->spec.params().size());
        if (exact_positional(*f->data, nargs, kwnames)) {
            for (std::size_t i = 0; i < nargs; ++i) bound[i] = py::reinterpret_borrow<py::object>(args[i]);
        } else if (!positional_with_defaults(*f, args, nargs, kwnames, bound)) {
            bind_any(*f, args, nargs, kwnames, bound);
        }
        py::object result = f->data->impl(bound);
        return result.release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind&) {
        // A daemon thread that re-enters a finalizing interpreter is ended by
        // pthread_exit; its unwind must run on, as pybind11's dispatcher lets it.
        throw;
#endif
    } catch (...) {
        // Hands any other C++ exception to pybind11's registered translators, which set the Python
        // error that a null return promises to the interpreter.
        py::detail::try_translate_exceptions();
    }
    return nullptr;
}

// The default of parameter `i` as the defaults in force give it, or null.
PyObject* default_of(const FunctionObject& f, std::size_t i) {
    const FnData& d = *f.data;
    const Param& p = d.spec.params()[i];
    if (p.kind == ParamKind::keyword_only) {
        if (!f.kwdefaults) return nullptr;
        PyObject* value = PyDict_GetItemWithError(f.kwdefaults, py::str(p.name).ptr());
        if (!value && PyErr_Occurred()) throw py::error_already_set();
        return value;
    }
    if (p.kind == ParamKind::var_positional || p.kind == ParamKind::var_keyword) return nullptr;
    const PositionalDefaults defaults = positional_defaults(f.defaults, d.layout.argcount);
    // Uses `i`, a declaration index, as a positional index too, which holds as long as positionals
    // are declared before the other kinds. With 3 positionals and 1 default, parameters 0 and 1
    // give null and parameter 2 gives item 0.
    const std::size_t required = d.layout.argcount - defaults.count;
    return i < required ? nullptr : defaults.items[i - required];
}

py::object build_signature(const FunctionObject& f) {
    const FnData& d = *f.data;
    py::module_ inspect = py::module_::import("inspect");
    py::object parameter = inspect.attr("Parameter");
    // Indexed by the numeric value of `ParamKind`, so the order here must follow that of its
    // enumerators.
    static const char* kind_names[] = {"POSITIONAL_ONLY", "POSITIONAL_OR_KEYWORD", "VAR_POSITIONAL", "KEYWORD_ONLY",
                                       "VAR_KEYWORD"};
    py::list params;
    for (std::size_t i = 0; i < d.spec.params().size(); ++i) {
        const Param& p = d.spec.params()[i];
        py::dict kw;
        // An absent default or annotation is left out of the keywords rather than passed as
        // `None`, which `inspect` would show as a real value.
        if (PyObject* value = default_of(f, i)) kw["default"] = py::reinterpret_borrow<py::object>(value);
        if (!p.annotation.empty()) kw["annotation"] = py::str(p.annotation);
        params.append(parameter(p.name, parameter.attr(kind_names[static_cast<int>(p.kind)]), **kw));
    }
    py::dict kw;
    if (!d.spec.returns().empty()) kw["return_annotation"] = py::str(d.spec.returns());
    return inspect.attr("Signature")(params, **kw);
}

py::object build_annotations(const FunctionObject& f) {
    const FnData& d = *f.data;
    py::dict out;
    for (const Param& p : d.spec.params())
        if (!p.annotation.empty()) out[py::str(p.name)] = py::str(p.annotation);
    if (!d.spec.returns().empty()) out["return"] = py::str(d.spec.returns());
    return std::move(out);
}

template <py::object (*Build)(const FunctionObject&), PyObject* FunctionObject::*Slot>
PyObject* cached_get(PyObject* self, void*) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    try {
        // Built on first read and then kept, so later reads give the same object. Setting the slot
        // to null is all it takes to have it built again.
        if (!(f->*Slot)) f->*Slot = Build(*f).release().ptr();
        Py_INCREF(f->*Slot);
        return f->*Slot;
    } catch (py::error_already_set& e) {
        e.restore();
        return nullptr;
    }
}

template <PyObject* FunctionObject::*Slot>
int cached_set(PyObject* self, PyObject* value, void*) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    // `value` is null when the attribute is deleted, which empties the slot and makes the next
    // read build it anew. `Py_XSETREF` stores the new value before it releases the old one, since
    // that release may run Python code that reads this attribute.
    Py_XINCREF(value);
    Py_XSETREF(f->*Slot, value);
    return 0;
}

// __defaults__ and __kwdefaults__ read and set as on a Python function: None
// or a tuple (a dict), the same object each read; setting one drops the
// cached __signature__, which is built again from the defaults in force.
template <PyObject* FunctionObject::*Slot>
PyObject* defaults_get(PyObject* self, void*) {
    PyObject* value = reinterpret_cast<FunctionObject*>(self)->*Slot;
    if (!value) Py_RETURN_NONE;
    Py_INCREF(value);
    return value;
}

template <PyObject* FunctionObject::*Slot, int (*Check)(PyObject*)>
int defaults_set(PyObject* self, PyObject* value, const char* message) {
    // `None` is stored as null, and a deletion arrives as null already, so both mean "no defaults"
    // to the binding code.
    if (value == Py_None) value = nullptr;
    if (value && !Check(value)) {
        PyErr_SetString(PyExc_TypeError, message);
        return -1;
    }
    auto* f = reinterpret_cast<FunctionObject*>(self);
    Py_XINCREF(value);
    Py_XSETREF(f->*Slot, value);
    // A signature that a caller assigned survives a change of defaults; only one built here is
    // dropped.
    if (!f->signature_given) Py_CLEAR(f->signature);
    return 0;
}

int set_signature(PyObject* self, PyObject* value, void* closure) {
    // True for any assigned value, `None` included; deleting `__signature__` makes it false, so
    // the signature is built and kept in step with the defaults again.
    reinterpret_cast<FunctionObject*>(self)->signature_given = value != nullptr;
    return cached_set<&FunctionObject::signature>(self, value, closure);
}

// The C API checks may be macros, which cannot be template arguments; these wrappers can.
int tuple_check(PyObject* o) { return PyTuple_Check(o); }
int dict_check(PyObject* o) { return PyDict_Check(o); }

int set_defaults(PyObject* self, PyObject* value, void*) {
    return defaults_set<&FunctionObject::defaults, tuple_check>(self, value, "__defaults__ must be set to a tuple object");
}
int set_kwdefaults(PyObject* self, PyObject* value, void*) {
    return defaults_set<&FunctionObject::kwdefaults, dict_check>(self, value,
                                                                  "__kwdefaults__ must be set to a dict object");
}

PyObject* text_get(const std::string& text) { return PyUnicode_FromStringAndSize(text.data(), text.size()); }

PyObject* get_name(PyObject* self, void*) { return text_get(reinterpret_cast<FunctionObject*>(self)->data->spec.name()); }
PyObject* get_qualname(PyObject* self, void*) {
    return text_get(reinterpret_cast<FunctionObject*>(self)->data->spec.qualname());
}
PyObject* get_module(PyObject* self, void*) {
    const std::string& m = reinterpret_cast<FunctionObject*>(self)->data->spec.module();
    if (m.empty()) Py_RETURN_NONE;
    return text_get(m);
}
PyObject* get_doc(PyObject* self, void*) {
    const std::string& doc = reinterpret_cast<FunctionObject*>(self)->data->spec.doc();
    if (doc.empty()) Py_RETURN_NONE;
    return text_get(doc);
}

// Gives methods their `self`: looked up through an instance, the function comes back as a bound
// method that passes the instance first. Looked up on the class there is no instance, and the
// function itself is returned.
PyObject* fn_descr_get(PyObject* self, PyObject* obj, PyObject*) {
    if (!obj || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, obj);
}

PyObject* fn_repr(PyObject* self) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    return PyUnicode_FromFormat("<function %s at %p>", f->data->spec.qualname().c_str(), self);
}

int fn_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    // Instances of a type made at run time hold a reference to it, so the collector has to be told
    // of the type too.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->dict);
    Py_VISIT(f->signature);
    Py_VISIT(f->annotations);
    Py_VISIT(f->defaults);
    Py_VISIT(f->kwdefaults);
    // The declaration keeps its own references to the defaults, besides those in the `defaults`
    // tuple and the `kwdefaults` dict, so they are reported separately.
    for (const Param& p : f->data->spec.params()) Py_VISIT(p.default_value.ptr());
    return 0;
}

int fn_clear(PyObject* self) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->signature);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->kwdefaults);
    return 0;
}

void fn_dealloc(PyObject* self) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    PyTypeObject* type = Py_TYPE(self);
    // Untracked first, so that a collection set off by the releases below cannot traverse a
    // half-destroyed object. The type is released last, because `tp_free` is still read from it.
    PyObject_GC_UnTrack(self);
    fn_clear(self);
    delete f->data;
    type->tp_free(self);
    Py_DECREF(type);
}

// An entry with a null setter is read-only from Python.
PyGetSetDef fn_getset[] = {
    {"__name__", get_name, nullptr, nullptr, nullptr},
    {"__qualname__", get_qualname, nullptr, nullptr, nullptr},
    {"__module__", get_module, nullptr, nullptr, nullptr},
    {"__doc__", get_doc, nullptr, nullptr, nullptr},
    {"__signature__", cached_get<build_signature, &FunctionObject::signature>, set_signature, nullptr, nullptr},
    {"__annotations__", cached_get<build_annotations, &FunctionObject::annotations>,
     cached_set<&FunctionObject::annotations>, nullptr, nullptr},
    {"__defaults__", defaults_get<&FunctionObject::defaults>, set_defaults, nullptr, nullptr},
    {"__kwdefaults__", defaults_get<&FunctionObject::kwdefaults>, set_kwdefaults, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A type made from a spec learns these two offsets through members with these special names.
// Without the first, the interpreter would not find `vectorcall` in the object; the second is what
// makes the instance `__dict__` work.
PyMemberDef fn_members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(FunctionObject, vectorcall), READONLY, nullptr},
    {"__dictoffset__", T_PYSSIZET, offsetof(FunctionObject, dict), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject* function_type() {
    // Made on the first call and kept for the life of the process. If making it throws, the static
    // stays uninitialised and the next call tries again.
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
            {Py_tp_descr_get, reinterpret_cast<void*>(fn_descr_get)},
            {Py_tp_repr, reinterpret_cast<void*>(fn_repr)},
            {Py_tp_traverse, reinterpret_cast<void*>(fn_traverse)},
            {Py_tp_clear, reinterpret_cast<void*>(fn_clear)},
            {Py_tp_dealloc, reinterpret_cast<void*>(fn_dealloc)},
            {Py_tp_getset, fn_getset},
            {Py_tp_members, fn_members},
            {0, nullptr},
        };
        // The method-descriptor flag lets the interpreter call a method with the instance as first
        // argument, without creating a bound method. Instantiation from Python is barred, since
        // only `make_function` fills in `data`.
        PyType_Spec spec = {"halvoracore.native_function", sizeof(FunctionObject), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                                Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                            slots};
        PyObject* t = PyType_FromSpec(&spec);
        if (!t) throw py::error_already_set();
        return reinterpret_cast<PyTypeObject*>(t);
    }();
    return type;
}

// The defaults as declared: a tuple of the positional ones and a dict of the
// keyword-only ones, each null when there are none (None, as in Python).
std::pair<py::object, py::object> declared_defaults(const std::vector<Param>& params) {
    py::list positional;
    py::dict keyword;
    for (const Param& p : params) {
        if (!p.default_value) continue;
        if (p.kind == ParamKind::keyword_only) keyword[py::str(p.name)] = p.default_value;
        else positional.append(p.default_value);
    }
    return {py::len(positional) ? py::object(py::tuple(positional)) : py::object(),
            py::len(keyword) ? py::object(keyword) : py::object()};
}

}  // namespace

py::object make_function(Fn fn, Impl impl) {
    // Taken before `fn` is moved into the `FnData` below.
    auto [defaults, kwdefaults] = declared_defaults(fn.params());
    PyTypeObject* type = function_type();
    auto* f = PyObject_GC_New(FunctionObject, type);
    if (!f) throw py::error_already_set();
    Py_INCREF(type);
    f->vectorcall = fn_vectorcall;
    f->dict = f->signature = f->annotations = f->defaults = f->kwdefaults = nullptr;
    f->signature_given = false;
    f->data = new FnData{std::move(fn), std::move(impl), {}, {}, {}};
    f->data->layout = layout_of(f->data->spec.params());
    f->defaults = defaults.release().ptr();
    f->kwdefaults = kwdefaults.release().ptr();
    // Follows `layout.named` so that a slot number also finds its name. Interning makes the
    // pointer comparison in `find_keyword` succeed for keywords that are interned too.
    for (std::size_t i : f->data->layout.named) {
        py::str name(f->data->spec.params()[i].name);
        PyUnicode_InternInPlace(&name.ptr());
        f->data->names.push_back(std::move(name));
    }
    // Only now may the collector see the object: `fn_traverse` reads `data` and the reference
    // fields, which must all be set by then.
    PyObject_GC_Track(reinterpret_cast<PyObject*>(f));
    return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(f));
}

py::object static_method(Fn fn, Impl impl) {
    return py::reinterpret_steal<py::object>(PyStaticMethod_New(make_function(std::move(fn), std::move(impl)).ptr()));
}

// The class arrives as the first positional argument, so the declaration must have a parameter for
// it. A static method gets no such extra argument.
py::object class_method(Fn fn, Impl impl) {
    return py::reinterpret_steal<py::object>(PyClassMethod_New(make_function(std::move(fn), std::move(impl)).ptr()));
}

// Without a setter `fset` is `None`, and assigning to the property raises `AttributeError`. The
// getter is called with the instance, the setter with the instance and the new value, so both
// declarations must include the instance.
py::object property(Fn getter, Impl get, std::optional<std::pair<Fn, Impl>> setter) {
    py::object fget = make_function(std::move(getter), std::move(get));
    py::object fset = setter ? make_function(std::move(setter->first), std::move(setter->second)) : py::none();
    return py::module_::import("builtins").attr("property")(fget, fset);
}

}  // namespace hlv
