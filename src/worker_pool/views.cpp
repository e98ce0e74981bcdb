// WorkerSize and WorkerImage: read-only views of an instance type and of a
// machine-image template, read through at every access.
#include "worker_pool/worker.hpp"

#include "common/list_view.hpp"

namespace hlv::worker_pool {

namespace {

// Headers and rows are matched by position, so a column added here also has to be added at the
// same place in the row that the class writes.
constexpr const char* size_header = "name,cpu_cores,memory_gb,gpu_cores,default,distributed";
constexpr const char* image_header = "url,name,order,version,min_client_v,recommended_client_v,description";

// Links a property of the view to an attribute of the wrapped record. The two names can differ:
// WorkerSize.name reads instance_type, and WorkerImage.url reads instance_template_id.
struct Field {
    const char* property;
    const char* hint;
    const char* record_field;
};

void add_fields(ClassBuilder& c, const char* record, std::initializer_list<Field> fields) {
    for (const Field& f : fields) {
        // The getter lives on in the class after this loop has ended, so it captures its own
        // copies of both names.
        std::string source = f.record_field;
        std::string held = record;
        typed_property(c, f.property, f.hint, [held, source](Args& a) { return a[0].attr(held.c_str()).attr(source.c_str()); });
    }
}

void add_listing(ClassBuilder& c, const char* header, const char* class_name, Impl row) {
    // Here header and class_name are captured as bare pointers, so they must point to text that
    // lives as long as the class, as literals do.
    c.method(method("get_csv_header").returns("str"), [header](Args&) -> py::object { return py::str(header); });
    c.method(method("__str__"), std::move(row));
    // list_view calls str(self), so __repr__ shows the same values as the row function, set out by
    // column.
    c.method(method("__repr__"), [header, class_name](Args& a) { return list_view(a[0], header, class_name); });
}

void bind_size(py::module_& m) {
    ClassBuilder c(m, "WorkerSize");
    c.attr("logger", get_logger("SDK"));
    c.method(method("__init__").arg("instance_type", "'CloudInstanceTypeDef'"), [](Args& a) {
        // Stores a reference, not a copy, so later changes to the record show up in the
        // properties.
        a[0].attr("_instance_type") = a[1];
        return py::none();
    });
    add_listing(c, size_header, "WorkerSize", [](Args& a) {
        // No free-text column is named, so the default index applies, which matches none of the
        // six.
        return attribute_row(a[0], {"name", "cpu_cores", "memory_gb", "gpu_cores", "default", "distributed"});
    });
    add_fields(c, "_instance_type", {{"name", "str", "instance_type"},
                                     {"cpu_cores", "float", "cpu_cores"},
                                     {"memory_gb", "float", "memory_gb"},
                                     {"gpu_cores", "float", "gpu_cores"},
                                     {"default", "bool", "default"},
                                     {"distributed", "bool", "distributed"}});
    c.build();
}

void bind_image(py::module_& m) {
    ClassBuilder c(m, "WorkerImage");
    c.attr("logger", get_logger("SDK"));
    c.method(method("__init__").arg("instance_template", "'InstanceTemplate'"), [](Args& a) {
        a[0].attr("_instance_template") = a[1];
        return py::none();
    });
    // The name and the description are free text: their commas become blanks.
    add_listing(c, image_header, "WorkerImage", [](Args& a) {
        py::object self = a[0], description = self.attr("description");
        std::vector<py::object> values{self.attr("url"), self.attr("name")};
        for (const char* name : {"order", "version", "min_client_v", "recommended_client_v"}) values.push_back(self.attr(name));
        // A description that is None or empty gives an empty column rather than the word None.
        // Otherwise each comma becomes one blank, so "a,b" turns into "a b".
        values.push_back(truthy(description) ? py::object(py::str(description).attr("replace")(",", " ")) : py::str(""));
        // Index 1 is the name. Only one index can be passed, which is why the description had its
        // commas replaced beforehand; a comma left in either would add an eighth column to the
        // seven in the header.
        return csv_row(values, 1);
    });
    add_fields(c, "_instance_template", {{"url", "str", "instance_template_id"},
                                         {"name", "str", "name"},
                                         {"description", "str", "description"},
                                         {"order", "int | None", "order"},
                                         {"version", "str | None", "version"},
                                         {"min_client_v", "str | None", "min_app_version"},
                                         {"recommended_client_v", "str | None", "rec_app_version"}});
    c.build();
}

}  // namespace

void bind_views(py::module_& m) {
    bind_size(m);
    bind_image(m);
}

}  // namespace hlv::worker_pool
