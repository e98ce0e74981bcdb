/*
 * Supplies the pieces from which the transfer classes are declared: signatures, abstract members,
 * base tuples and the call to a base's `__init__`. The slots of `handler_init` and `common_tail`
 * have to agree: `self` is slot 0 and the leading arguments follow, so with three of them the tail
 * starts at slot 4. Bases are read as attributes of the module, so a base must be built before the
 * classes that derive from it.
 */
#include "transfer_handlers/classes.hpp"

namespace hlv::transfer_handlers {

Fn handler_init(std::initializer_list<std::pair<const char*, const char*>> leading) {
    Fn fn("__init__");
    fn.arg("self");
    for (const auto& [name, annotation] : leading) fn.arg(name, annotation);
    fn.arg("source_path_list", "List[str]")
        .arg("target_dir_path", "str")
        .arg("on_file_package_transferred", py::none(), "Optional[Callable[[str, int], None]]")
        .arg("source_path_to_cut", py::none(), "Optional[str]")
        .arg("skip_unmodified_files", py::bool_(true));
    return fn;
}

py::tuple common_tail(const Args& a, size_t first) {
    return py::make_tuple(a[first], a[first + 1], a[first + 2], a[first + 3], a[first + 4]);
}

Fn plain(const char* name, const char* returns) {
    Fn fn(name);
    fn.arg("self");
    if (*returns) fn.returns(returns);
    return fn;
}

void abstract_method(py::module_ m, ClassBuilder& c, Fn fn) {
    // Copied before `fn` is moved from, as the namespace entry is looked up by it afterwards.
    const std::string name = fn.name();
    c.method(std::move(fn), [](Args&) { return py::none(); });
    // The mark has to be set before the class is created, because Python's abc machinery collects
    // abstract members at that moment.
    py::dict& ns = c.namespace_dict();
    ns[py::str(name)] = m.attr("abstractmethod")(ns[py::str(name)]);
}

py::tuple bases(py::module_ m, std::initializer_list<const char*> names) {
    py::list out;
    for (const char* name : names) out.append(m.attr(name));
    return py::tuple(out);
}

void init_base(const char* base, py::handle self, const py::tuple& args) {
    py::tuple full(py::len(args) + 1);
    full[0] = self;
    for (size_t i = 0; i < py::len(args); ++i) full[i + 1] = args[i];
    global(base).attr("__init__")(*full);
}

}  // namespace hlv::transfer_handlers
