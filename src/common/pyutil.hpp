// Small conveniences over the interpreter: output, logging, JSON, imports.
#pragma once
#include "common/pch.hpp"

namespace hlv {

namespace py = pybind11;

// `print(*args, file=sys.stdout)`, the stream looked up at call time.
void print_out(const py::args& args);
void print_out(const std::string& text);
// `print(*args, file=sys.stderr)`.
void print_err(const py::args& args);
void print_err(const std::string& text);

// The package's logger for one area of `Log` ("CORE", "SDK", ...).
py::object get_logger(const char* area);

// `json.dumps(obj, **kwargs)` / `json.loads(text)`.
py::object json_dumps(py::handle obj, const py::dict& kwargs = py::dict());
py::object json_loads(py::handle text);

// hasattr(obj, name): only an AttributeError means "absent"; any other error
// of the look-up propagates (py::hasattr would swallow it).
bool has_attr(py::handle obj, py::handle name);
bool has_attr(py::handle obj, const char* name);

// The attribute `name` of module `module`, imported on each call (a dict
// look-up once loaded), so tests can replace module attributes.
py::object import_attr(const char* module, const char* name);

// The interned str of a C text, made once for the texts a program names.  A
// name looked up through it needs no decoding and hashes once, and dicts
// find it by identity.
py::str interned(const char* text);

// isinstance(x, module.type), the type looked up as import_attr does; false,
// without importing it, while `module` is not loaded.
bool instance_of(py::handle x, const char* module, const char* type);

// A path (str, bytes or path object) as a text that messages can carry and
// any stream can write: the bytes of a name that are not UTF-8 (legal on
// POSIX, kept by `os.fsdecode` as escapes) are shown as \xNN.
py::str path_text(py::handle path);

}  // namespace hlv
