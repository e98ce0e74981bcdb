// NumPy's own inner loop of a ufunc, for dtypes it resolves.
//
// NumPy picks its loops per machine (SIMD builds of exp, sin, cbrt … that
// differ from the C library's in the last place), so a value computed
// anywhere but in NumPy's loop can disagree with the same value of a column.
// Code that must give a column's bits for one value, or run NumPy's loop
// over its own buffers, asks here.
#pragma once
#include "common/pch.hpp"

#include <cstdint>
#include <optional>

namespace hlv {

namespace py = pybind11;

using StridedLoop = int (*)(void* context, char* const* data, const std::intptr_t* dimensions,
                            const std::intptr_t* strides, void* auxdata);

struct UfuncLoop {
    StridedLoop loop = nullptr;
    void* context = nullptr;
    void* auxdata = nullptr;
    bool requires_pyapi = false;
    bool no_floatingpoint_errors = false;
    py::tuple dtypes;     // the resolved dtypes, inputs then output
    py::object capsule;   // keeps loop, context and auxdata alive
};

// The loop of `ufunc` for `types` (dtypes, or None for the output to be
// resolved), or nullopt where NumPy refuses them or its call information
// has another layout than the one known here.
std::optional<UfuncLoop> ufunc_loop(py::handle ufunc, const py::tuple& types);

// NumPy's `numpy.<name>` of one double, through its float64 loop, found once
// per name for the life of the process.  The C library's function where
// NumPy has no such loop.
double numpy_unary(const char* name, double x, double (*fallback)(double));

}  // namespace hlv
