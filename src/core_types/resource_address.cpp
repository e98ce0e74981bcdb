/*
 * Fills a resource address with its cloud, bucket and key, derives the prefix from the key through
 * ObjectMetaTextUtil, and formats the address as text. The prefix is computed once in the
 * constructor, so changing key later does not update it.
 */
#include "core_types/records.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv::core_types {

namespace {

// `first, _ = pair` with the interpreter's own errors for a wrong count.
py::object first_of_two(py::handle pair) {
    std::vector<py::object> items;
    for (py::handle item : py::iter(pair)) {
        // Stops at the third item, so even an endless iterable fails here instead of being read to
        // its end.
        if (items.size() == 2) raise(PyExc_ValueError, "too many values to unpack (expected 2)");
        items.push_back(py::reinterpret_borrow<py::object>(item));
    }
    if (items.size() < 2) {
        raise(PyExc_ValueError, "not enough values to unpack (expected 2, got " + std::to_string(items.size()) + ")");
    }
    return items[0];
}

}  // namespace

py::object resource_address_init(Args& a) {
    py::object self = a[0];
    self.attr("cloud") = a[1];
    self.attr("bucket") = a[2];
    self.attr("key") = a[3];
    py::object split = import_attr("halvoracore.util", "ObjectMetaTextUtil").attr("split_to_prefix_and_name");
    self.attr("prefix") = first_of_two(split(a[3]));
    return py::none();
}

py::object resource_address_str(py::handle self) {
    return py::str("ResourceAddress - cloud: ") + py::str(self.attr("cloud")) + py::str(" bucket: ") +
           py::str(self.attr("bucket")) + py::str(" key = ") + py::str(self.attr("key"));
}

}  // namespace hlv::core_types
