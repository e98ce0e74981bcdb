// Python-visible functions whose bodies are C++.
//
// A `Fn` describes a function the way `def` would: parameter names, kinds,
// defaults and annotations.  `make_function` turns it into a callable object
// that binds arguments exactly as CPython does (same TypeError texts), is a
// descriptor (so it becomes a method when placed in a class namespace), and
// carries __name__, __qualname__, __module__, __doc__, __annotations__,
// __defaults__ and __kwdefaults__ (which callers may replace, as on a Python
// function) and a lazily built __signature__ that follows them.  Calls go
// through vectorcall.
#pragma once
#include "common/pch.hpp"

#include <algorithm>
#include <stdexcept>

namespace hlv {

namespace py = pybind11;

enum class ParamKind { positional_only, positional_or_keyword, var_positional, keyword_only, var_keyword };

struct Param {
    std::string name;
    ParamKind kind = ParamKind::positional_or_keyword;
    py::object default_value;   // null handle: required
    std::string annotation;     // empty: none
};

// Bound arguments, one slot a parameter in declaration order.  *args is a
// tuple and **kwargs a dict; every other slot holds the passed or default value.
// Small argument lists live inline: a call allocates nothing but its result.
class Args {
public:
    explicit Args(std::size_t n) : size_(n) {
        if (n > kInline) heap_.reset(new py::object[n]);
        data_ = n > kInline ? heap_.get() : reinterpret_cast<py::object*>(inline_);
        if (n <= kInline)
            for (std::size_t i = 0; i < n; ++i) new (&data_[i]) py::object();
    }
    ~Args() {
        if (size_ <= kInline)
            for (std::size_t i = 0; i < size_; ++i) data_[i].~object();
    }
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;

    // Checked: a body that reads past its parameters raises IndexError
    // instead of reading memory that is not an argument.
    py::object& operator[](std::size_t i) { return data_[checked(i)]; }
    const py::object& operator[](std::size_t i) const { return data_[checked(i)]; }
    std::size_t size() const { return size_; }
    bool is_none(std::size_t i) const { return data_[i].is_none(); }

private:
    std::size_t checked(std::size_t i) const {
        if (i >= size_) throw std::out_of_range("argument " + std::to_string(i) + " of " + std::to_string(size_));
        return i;
    }

    static constexpr std::size_t kInline = 8;
    std::size_t size_;
    alignas(py::object) unsigned char inline_[kInline * sizeof(py::object)];
    std::unique_ptr<py::object[]> heap_;
    py::object* data_;
};

// The values a `*args` parameter received, read only with bounds checks:
// a body that asks for a value the call did not pass raises IndexError, as
// indexing the tuple in Python would.  Ranges are clamped to the values there are.
class VarArgs {
public:
    explicit VarArgs(const py::object& values);

    std::size_t size() const { return static_cast<std::size_t>(PyTuple_GET_SIZE(values_.ptr())); }
    bool empty() const { return size() == 0; }
    // Python's indexing: negative counts from the end.
    py::handle operator[](Py_ssize_t i) const;
    // values[from:to] as a new tuple.
    py::tuple slice(std::size_t from, std::size_t to) const;
    // The values from `from` up to (not including) `to`, each at most once.
    template <typename F>
    void each(std::size_t from, std::size_t to, F&& f) const {
        for (std::size_t i = from; i < std::min(to, size()); ++i) f(py::handle(PyTuple_GET_ITEM(values_.ptr(), i)));
    }
    const py::tuple& tuple() const { return values_; }

private:
    py::tuple values_;
};

using Impl = std::function<py::object(Args&)>;

class Fn {
public:
    explicit Fn(std::string name) : name_(std::move(name)) {}

    Fn& arg(std::string name, const char* annotation = "");
    Fn& arg(std::string name, py::object default_value, const char* annotation = "");
    Fn& pos_only(std::string name, const char* annotation = "");
    Fn& pos_only(std::string name, py::object default_value, const char* annotation = "");
    Fn& var_args(std::string name = "args", const char* annotation = "");
    Fn& kw_only(std::string name, const char* annotation = "");
    Fn& kw_only(std::string name, py::object default_value, const char* annotation = "");
    Fn& var_kwargs(std::string name = "kwargs", const char* annotation = "");
    Fn& returns(std::string annotation) { returns_ = std::move(annotation); return *this; }
    Fn& doc(std::string text) { doc_ = std::move(text); return *this; }
    Fn& qualname(std::string text) { qualname_ = std::move(text); return *this; }
    Fn& module(std::string text) { module_ = std::move(text); return *this; }
    // Argument errors in the wording of compiled extension functions:
    // "f() takes exactly 1 positional argument (2 given)", named by __name__.
    Fn& compiled_arity(bool on = true) { compiled_arity_ = on; return *this; }

    const std::string& name() const { return name_; }
    const std::string& qualname() const { return qualname_.empty() ? name_ : qualname_; }
    const std::string& module() const { return module_; }
    const std::string& doc() const { return doc_; }
    const std::string& returns() const { return returns_; }
    const std::vector<Param>& params() const { return params_; }
    bool compiled_arity() const { return compiled_arity_; }

private:
    Fn& add(std::string name, ParamKind kind, py::object default_value, const char* annotation);

    std::string name_, qualname_, module_, doc_, returns_;
    std::vector<Param> params_;
    bool compiled_arity_ = false;
};

// The callable object for `fn`, running `impl` with the bound arguments.
py::object make_function(Fn fn, Impl impl);

// Shorthands for the common wrappers of class namespaces.
py::object static_method(Fn fn, Impl impl);
py::object class_method(Fn fn, Impl impl);
py::object property(Fn getter, Impl get, std::optional<std::pair<Fn, Impl>> setter = std::nullopt);

}  // namespace hlv
