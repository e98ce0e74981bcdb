// Shared precompiled header: pybind11 and the standard headers every module uses.
#pragma once
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A module whose load fails raises the failing step's own exception, as a
// Python module would, rather than pybind11's ImportError("initialization failed").
#undef PYBIND11_CATCH_INIT_EXCEPTIONS
#define PYBIND11_CATCH_INIT_EXCEPTIONS                      \
    catch (pybind11::error_already_set & e) {               \
        e.restore();                                        \
    }                                                       \
    catch (pybind11::builtin_exception & e) {               \
        e.set_error();                                      \
    }                                                       \
    catch (const std::exception& e) {                       \
        ::pybind11::set_error(PyExc_ImportError, e.what()); \
    }
