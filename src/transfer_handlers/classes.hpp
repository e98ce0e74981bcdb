// The two class families of the module, created in declaration order, and
// the declaration helpers they share.
#pragma once
#include "transfer_handlers/support.hpp"

namespace hlv::transfer_handlers {

void make_loaders(py::module_ m);
void make_handler_base(py::module_ m);
void make_upload_base(py::module_ m);
void make_node_to_local(py::module_ m);
void make_local_to_local(py::module_ m);
void make_upload_kinds(py::module_ m);
void make_cloud_handlers(py::module_ m);
void make_worker_handlers(py::module_ m);

// `__init__(self, <leading...>, <the common tail>)` of a handler.
Fn handler_init(std::initializer_list<std::pair<const char*, const char*>> leading);

// The five arguments of the common tail, from slot `first` of `a` on.
py::tuple common_tail(const Args& a, size_t first);

// A method without arguments besides `self`.
Fn plain(const char* name, const char* returns = "");

// An abstract member: marked with abc.abstractmethod, its body does nothing.
void abstract_method(py::module_ m, ClassBuilder& c, Fn fn);

// The class's bases, as globals of the module being loaded.
py::tuple bases(py::module_ m, std::initializer_list<const char*> names);

// Runs the named base class's `__init__` on `self` with `args`.
void init_base(const char* base, py::handle self, const py::tuple& args);

}  // namespace hlv::transfer_handlers
