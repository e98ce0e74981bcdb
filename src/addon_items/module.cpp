// addon_items: `AddOn`, the notebook view of one add-on service of a region.
// Every property reads the service record again.
#include "common/list_view.hpp"
#include "common/pyclass.hpp"
#include "common/pyutil.hpp"

namespace py = pybind11;
using hlv::Args;
using hlv::Fn;

namespace {

// The column order must match the order of the values in `row`; `__repr__` sets the two side by
// side.
constexpr const char* kHeader = "key,name,service_type,url";

py::object service(py::handle self) { return self.attr("external_service"); }

// Goes through the Python properties rather than the service record, so the row shows the
// capitalised service type.
py::str row(py::handle self) {
    return hlv::csv_row({self.attr("key"), self.attr("name"), self.attr("service_type"), self.attr("url")}, 1);
}

// A url of None and an empty one both end in ValueError before the browser helper is reached.
void open_addon(py::handle self) {
    py::object url = self.attr("url");
    if (url.is_none() || !py::bool_(url)) throw py::value_error("Could not locate addon url.");
    hlv::import_attr("halvoracore.util", "BrowserHelper").attr("smart_open")(self.attr("url"));
}

// The lambda keeps the pointer, not a copy of the text, so `field` must live as long as the class;
// the string literals passed below do.
void add_service_property(hlv::ClassBuilder& c, const char* field) {
    c.property(field, [field](Args& a) -> py::object { return service(a[0]).attr(field); });
}

}  // namespace

PYBIND11_MODULE(addon_items, m) {
    // Region of region_hub is named in annotations only: region_hub loads this module.
    m.attr("ExternalService") = hlv::import_attr("halvoracore.console_records", "ExternalService");

    hlv::ClassBuilder c(m, "AddOn");
    c.attr("logger", hlv::get_logger("SDK"));
    c.method(Fn("__init__").arg("self").arg("external_service", "ExternalService").arg("region", "Region"),
             [](Args& a) {
                 // The record itself is kept, and the service properties go through this attribute
                 // on each read, so a record assigned later shows at once.
                 a[0].attr("external_service") = a[1];
                 a[0].attr("region") = a[2];
                 return py::none();
             });
    c.method(Fn("get_csv_header").arg("self").returns("str"), [](Args&) -> py::object { return py::str(kHeader); });
    c.method(Fn("__str__").arg("self").returns("str"), [](Args& a) -> py::object { return row(a[0]); });
    c.method(Fn("__repr__").arg("self").returns("str"), [](Args& a) -> py::object {
        return hlv::column_lines(py::str(kHeader), row(a[0]), a[0].attr("logger"),
                                 "Header items do not match string items for Addon. Will return a simpler "
                                 "representation.");
    });
    add_service_property(c, "key");
    add_service_property(c, "name");
    // Takes the `value` of the service type, not its name. Python's capitalize also lowers the
    // rest of the text: "vector DB" would show as "Vector db".
    c.property("service_type", [](Args& a) -> py::object {
        return py::str(service(a[0]).attr("service_type").attr("value")).attr("capitalize")();
    });
    add_service_property(c, "url");
    c.method(Fn("open").arg("self").returns("None"), [](Args& a) {
        open_addon(a[0]);
        return py::none();
    });
    c.build();
}
