// Machine-image templates and the marketplace products their images are
// published under.
#include "cloud_model/bodies.hpp"
#include "common/pyutil.hpp"

namespace hlv::cloud_model {

namespace {

using namespace pybind11::literals;

// The product pages of the marketplace: this prefix and the product code.
const char* const kProductPagePrefix = "https://aws.amazon.com/marketplace/pp?sku=";

// Image names: "<pattern part> <date part>", e.g.
// "HALVORA_AI_GPU_v_24.8.2_min_app_v_24.1.0_rec_app_v_24.8.0 2024-08-20_13_45_00".
const char* const kNamePattern =
    R"(HALVORA_AI_(CPU|GPU)_v_([0-9]+(\.[0-9]+)+)_min_app_v_([0-9]+(\.[0-9]+)+)_rec_app_v_([0-9]+(\.[0-9]+)+))";
// The whole stamp is one capturing group, which date_of reads as group 1. The pattern only finds
// the digits; whether they form a real date is left to strptime.
const char* const kDatePattern = R"((\d+-\d+-\d+_\d+_\d+_\d+))";

// One marketplace product. `kind` is the Python class name that prefixes the product's body keys,
// and `pay_type` is a member name of InstanceTemplatePayType, looked up only when a body runs.
struct Product {
    const char* kind;
    const char* code;
    const char* pay_type;
    bool gpu;
};

// The rows need static lifetime, because the bodies registered in add_product_bodies keep
// references to them. The class names are also spelled out in get_pay_type and product_url, so a
// renamed product has to be changed there too.
const Product products[] = {
    {"CpuPaygMpSubscription", "hlvcpupayg7f3k2m9q", "MP_PAYG", false},
    {"GpuPaygMpSubscription", "hlvgpupayg4d8n1x6w", "MP_PAYG", true},
    {"CpuByolMpSubscription", "hlvcpubyol2h5r8t3z", "MP_BYOL", false},
    {"GpuByolMpSubscription", "hlvgpubyol9c1v6j4p", "MP_BYOL", true},
};

// Called only from inside bodies, so registering them does not need the Python classes to exist
// yet.
py::object model(const char* name) { return hlv::import_attr("halvoracore.cloud_model", name); }

py::object pay_type(const char* member) { return model("InstanceTemplatePayType").attr(member); }

py::str product_page(py::handle code) { return py::str(kProductPagePrefix + std::string(py::str(code))); }

// Asks the class itself, with no instance, so get_product_code has to stay callable without
// arguments.
py::object product_code_of(const char* kind) { return model(kind).attr("get_product_code")(); }

// ------------------------------------------------------------ templates

const char* const template_fields[] = {"is_gpu", "version", "min_app_version", "rec_app_version",
                                       "startup_script", "order", "description"};

// The slots are fixed: self, id, region, name, pay type, creation date, then the template_fields
// in their order from slot 6 to slot 12. The constructor's declared parameters must keep this
// order.
py::object template_init(Args& a) {
    py::handle self = a[0];
    self.attr("instance_template_id") = a[1];
    // The fallback goes by truth value, so an empty name is replaced by the id just as None is.
    self.attr("name") = py::bool_(a[3]) ? a[3] : a[1];
    self.attr("product_pay_type") = py::bool_(a[4]) ? a[4] : pay_type("DEV");
    // The default is read at each construction and is local time without a zone.
    self.attr("created_date") = py::bool_(a[5]) ? a[5] : hlv::import_attr("datetime", "datetime").attr("now")();
    self.attr("region") = a[2];
    std::size_t slot = 6;
    for (const char* field : template_fields) self.attr(field) = a[slot++];
    return py::none();
}

py::object template_str(Args& a) {
    py::handle self = a[0];
    const py::object pay = self.attr("product_pay_type");
    // A template whose pay type is None prints an empty text here instead of failing on `name`.
    const py::object pay_name = py::bool_(pay) ? py::str(pay.attr("name")) : py::str("");
    return py::str("InstanceTemplate: id:{} , pay_type : {},  version : {} ,  name: {}")
        .format(py::str(self.attr("instance_template_id")), pay_name, py::str(self.attr("version")),
                py::str(self.attr("name")));
}

// The creation date carried by the date part of an image name; `fallback`
// when it has none or it does not parse.
py::object date_of(py::handle date_part, py::object fallback) {
    try {
        const py::object found = hlv::import_attr("re", "search")(kDatePattern, date_part);
        if (found.is_none()) return fallback;
        const py::object date_format = model("InstanceTemplate").attr("DATE_FORMAT");
        // DATE_FORMAT has to accept what kDatePattern captures. If the two drift apart, strptime
        // raises and each date quietly becomes the fallback.
        return hlv::import_attr("datetime", "datetime").attr("strptime")(found.attr("group")(1), date_format);
    } catch (py::error_already_set& e) {
        // Interrupts and interpreter exit do not derive from Exception, so they still reach the
        // caller.
        if (!e.matches(PyExc_Exception)) throw;
        return fallback;
    }
}

// Args: image_template_id, image_template_name, creation_date, region,
// product_code_id.  A name outside the convention gives None; a name whose
// parts cannot be read gives a template without versions.
py::object create_from(Args& a) {
    const py::object template_class = model("InstanceTemplate");
    py::object creation_date = a[2];
    // Captures creation_date by reference, so a date read from the name after this point is used
    // by both calls of build below.
    const auto build = [&](py::dict fields) {
        return template_class("instance_template_id"_a = a[0], "region"_a = a[3], "name"_a = a[1],
                              "product_pay_type"_a = template_class.attr("_get_pay_type")(a[4]),
                              "created_date"_a = creation_date, **fields);
    };
    try {
        // A name without a space yields one part, so reading parts[1] raises IndexError. The
        // handler then lets the template be built without versions and with the caller's creation
        // date.
        const py::list parts = a[1].attr("split")(" ");
        creation_date = date_of(parts[1], creation_date);
        const py::object found = hlv::import_attr("re", "search")(kNamePattern, parts[0]);
        // This return skips the fallback at the end: a name with two parts that does not match
        // gives None, not a bare template.
        if (found.is_none()) return py::none();
        const py::tuple groups = found.attr("groups")();
        // groups() counts from 0 and includes the nested repeat groups. The name
        // "HALVORA_AI_GPU_v_24.8.2_min_app_v_24.1.0_rec_app_v_24.8.0" gives ("GPU", "24.8.2",
        // ".2", "24.1.0", ".0", "24.8.0", ".0"), with the useful parts at 0, 1, 3 and 5. The index
        // constants on the class must follow any change to the pattern's groups.
        const auto group = [&](const char* index) { return groups[template_class.attr(index)]; };
        py::dict fields;
        fields["is_gpu"] = py::bool_(py::object(group("NAME_GROUP_PROCESSOR_TYPE_INDEX")).equal(py::str("GPU")));
        fields["version"] = group("NAME_GROUP_VERSION_INDEX");
        fields["min_app_version"] = group("NAME_GROUP_MIN_APP_VERSION_INDEX");
        fields["rec_app_version"] = group("NAME_GROUP_REC_APP_VERSION_INDEX");
        // Still inside the try: if the constructor raises here, the template is built once more
        // without the version fields.
        return build(fields);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
    // Reached only after a caught error. The creation date may already come from the name, since
    // it is replaced before the name pattern is tried.
    return build(py::dict());
}

// Takes the product code as its first argument, with no self. The two licence products give
// MP_BYOL, an empty or None code gives DEV, and any other code counts as MP_PAYG, even one that is
// not in the product table.
py::object get_pay_type(Args& a) {
    const py::object code = a[0];
    if (code.equal(product_code_of("CpuByolMpSubscription")) || code.equal(product_code_of("GpuByolMpSubscription")))
        return pay_type("MP_BYOL");
    return pay_type(py::bool_(code) ? "MP_PAYG" : "DEV");
}

// The marketplace product that fits the template: pay-as-you-go for
// MP_PAYG, bring-your-own-licence for every other pay type.
py::object product_url(Args& a) {
    const bool gpu = py::bool_(a[0].attr("is_gpu"));
    const bool payg = py::object(a[0].attr("product_pay_type")).equal(pay_type("MP_PAYG"));
    const char* kind = gpu ? (payg ? "GpuPaygMpSubscription" : "GpuByolMpSubscription")
                           : (payg ? "CpuPaygMpSubscription" : "CpuByolMpSubscription");
    return product_page(product_code_of(kind));
}

// ------------------------------------------------------------ products

void add_product_bodies(Bodies& b) {
    // The code is asked of the object itself, so a product class that overrides get_product_code
    // gets its own page from this shared body.
    b["MpSubscription.get_url"] = [](Args& a) { return product_page(a[0].attr("get_product_code")()); };
    b["MpSubscription.get_product_code"] = [](Args&) { return py::none(); };
    b["MpSubscription.get_instance_template_pay_type"] = [](Args&) { return py::none(); };
    // Unlike the other base bodies, which answer None, this one raises, so a product class has to
    // define is_gpu before it can be asked.
    b["MpSubscription.is_gpu"] = [](Args&) -> py::object {
        PyErr_SetNone(PyExc_NotImplementedError);
        throw py::error_already_set();
    };
    b["MpSubscription.get_processor_type_name"] = [](Args&) { return py::none(); };

    for (const Product& p : products) {
        const std::string kind = p.kind;
        b[kind + ".get_product_code"] = [&p](Args&) { return py::str(p.code); };
        b[kind + ".get_instance_template_pay_type"] = [&p](Args&) { return pay_type(p.pay_type); };
        b[kind + ".is_gpu"] = [&p](Args&) { return py::bool_(p.gpu); };
        b[kind + ".get_processor_type_name"] = [&p](Args&) { return py::str(p.gpu ? "GPU" : "CPU"); };
    }
}

}  // namespace

void add_template_bodies(Bodies& b) {
    add_product_bodies(b);
    b["InstanceTemplate.__init__"] = template_init;
    b["InstanceTemplate.__str__"] = template_str;
    b["InstanceTemplate.friendly_name"] = [](Args& a) { return a[0].attr("name"); };
    b["InstanceTemplate.create_from"] = create_from;
    b["InstanceTemplate._get_pay_type"] = get_pay_type;
    b["InstanceTemplate.product_url"] = product_url;
}

}  // namespace hlv::cloud_model
