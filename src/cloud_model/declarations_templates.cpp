/*
 * Builds the marketplace subscription classes, the two enumerations for pay and subscription
 * types, and InstanceTemplate. MpSubscription is an abstract base that leaves the pay type and the
 * processor type name to its subclasses, and four product classes of identical shape fill them in
 * with their own registered bodies. The base must be bound before those four are declared.
 * InstanceTemplate stands apart from that hierarchy and names the pay type in its signatures.
 */
#include "cloud_model/declarations.hpp"
#include "cloud_model/tables.hpp"

namespace hlv::cloud_model {

namespace {

void declare_text_enum(py::module_& m, Bodies& bodies, const char* name, std::initializer_list<const char*> members) {
    ClassDecl c = ClassDecl::text_enum(m, bodies, name);
    // Name and value are the same text, so InstanceTemplatePayType("DEV") finds the member DEV,
    // and the member also compares equal to "DEV" because the enumeration derives from str.
    // Renaming a member thus changes its value too.
    for (const char* member : members) c.attr(member, py::str(member));
    c.build();
}

void declare_subscription(py::module_& m, Bodies& bodies) {
    // Deriving from ABC is what makes the abstract marks below effective: its metaclass refuses to
    // instantiate a class that still has an abstract method. The module must already hold both ABC
    // and abstractmethod.
    ClassDecl c(m, bodies, "MpSubscription", py::make_tuple(m.attr("ABC")));
    c.method(self_op("get_url").returns("str"));
    c.static_method(Fn("get_product_code").returns("str"));
    c.abstract_method(self_op("get_instance_template_pay_type").returns("InstanceTemplatePayType"));
    c.property(self_op("is_gpu").returns("bool"));
    c.abstract_method(self_op("get_processor_type_name").returns("str"));
    c.build();
}

// One marketplace product: a processor type and a pay type.
void declare_subscription_kind(py::module_& m, Bodies& bodies, const char* name) {
    // Supplies both abstract methods, which makes the class instantiable. get_url is not
    // redeclared, so it runs the body "MpSubscription.get_url" for all four products.
    ClassDecl c(m, bodies, name, py::make_tuple(m.attr("MpSubscription")));
    c.static_method(Fn("get_product_code").returns("str"));
    c.method(self_op("get_instance_template_pay_type").returns("InstanceTemplatePayType"));
    c.property(self_op("is_gpu").returns("bool"));
    c.method(self_op("get_processor_type_name").returns("str"));
    c.build();
}

void declare_instance_template(py::module_& m, Bodies& bodies) {
    ClassDecl c(m, bodies, "InstanceTemplate");
    c.annotations({{"DATE_FORMAT", "str"}});
    c.attr("DATE_FORMAT", py::str(image_date_format));
    c.attr("NAME_GROUP_PROCESSOR_TYPE_INDEX", py::int_(0));
    c.attr("NAME_GROUP_VERSION_INDEX", py::int_(1));
    c.attr("NAME_GROUP_MIN_APP_VERSION_INDEX", py::int_(3));
    c.attr("NAME_GROUP_REC_APP_VERSION_INDEX", py::int_(5));
    // Omitted texts such as `name` and `version` arrive as None, but `startup_script` and
    // `description` arrive as an empty str. The defaults are created once and shared by all calls,
    // which does no harm because they are immutable.
    c.method(self_op("__init__")
                 .arg("instance_template_id", "str")
                 .arg("region", "CloudRegion")
                 .arg("name", py::none(), "Optional[str]")
                 .arg("product_pay_type", py::none(), "Optional[InstanceTemplatePayType]")
                 .arg("created_date", py::none(), "Optional[datetime]")
                 .arg("is_gpu", py::bool_(false), "bool")
                 .arg("version", py::none(), "Optional[str]")
                 .arg("min_app_version", py::none(), "Optional[str]")
                 .arg("rec_app_version", py::none(), "Optional[str]")
                 .arg("startup_script", py::str(""), "str")
                 .arg("order", py::int_(-1000000), "Optional[int]")
                 .arg("description", py::str(""), "str")
                 .returns("None"));
    c.method(self_op("__str__").returns("str"));
    c.property(self_op("friendly_name").returns("str"));
    // Takes the date before the region, whereas the constructor takes the region second. The
    // result may be None, so callers have to check it.
    c.static_method(Fn("create_from")
                        .arg("image_template_id", "str")
                        .arg("image_template_name", "str")
                        .arg("creation_date", "datetime")
                        .arg("region", "CloudRegion")
                        .arg("product_code_id", py::none(), "Optional[str]")
                        .returns("Optional['InstanceTemplate']"));
    // The code may be None but has no default, so it must be passed explicitly.
    c.static_method(Fn("_get_pay_type").arg("product_code_id", "Optional[str]").returns("InstanceTemplatePayType"));
    c.property(self_op("product_url").returns("str"));
    c.build();
}

}  // namespace

void declare_templates(py::module_& m, Bodies& bodies) {
    declare_text_enum(m, bodies, "InstanceTemplatePayType", {"MP_PAYG", "MP_BYOL", "DEV"});
    declare_text_enum(m, bodies, "MPSubscriptionType", {"CPU_PAYG", "GPU_PAYG", "CPU_BYOL", "GPU_BYOL"});
    declare_subscription(m, bodies);
    // Each name serves as class name and as key prefix, for example
    // "CpuByolMpSubscription.is_gpu".
    for (const char* kind : {"CpuPaygMpSubscription", "GpuPaygMpSubscription", "CpuByolMpSubscription",
                             "GpuByolMpSubscription"})
        declare_subscription_kind(m, bodies, kind);
    declare_instance_template(m, bodies);
}

}  // namespace hlv::cloud_model
