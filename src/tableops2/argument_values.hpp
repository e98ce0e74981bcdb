// The values a formula function was given, as the binder bound them.
#pragma once
#include "common/callable.hpp"

namespace hlv::tableops2 {

// Calls `f(param, value)` for the arguments from `first` on, a `*args`
// parameter's values one by one; a parameter left at its default (FIND2's
// end_pos=None) was given nothing.
template <typename F>
void each_param_value(Args& a, const std::vector<Param>& params, std::size_t first, F&& f) {
    for (std::size_t i = first; i < a.size(); ++i) {
        const Param& p = params[i];
        if (p.kind == ParamKind::var_positional) {
            for (py::handle v : py::reinterpret_borrow<py::tuple>(a[i])) f(p, v);
        } else if (!(p.default_value && p.default_value.is(a[i]))) {
            f(p, a[i]);
        }
    }
}

// `f(value)` for the same values.
template <typename F>
void each_value(Args& a, const std::vector<Param>& params, std::size_t first, F&& f) {
    each_param_value(a, params, first, [&](const Param&, py::handle v) { f(v); });
}

}  // namespace hlv::tableops2
