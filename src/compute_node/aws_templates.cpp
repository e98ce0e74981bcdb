// AWSNodeManager.list_instance_templates: the platform's machine images of
// the region, by their name pattern, as instance templates.
#include "common/pyutil.hpp"
#include "compute_node/support.hpp"

namespace hlv::compute_node {

namespace {

py::object product_code_of(py::handle image) {
    // A missing key and an empty list both give None; with several codes, the first one counts.
    if (!image.contains("ProductCodes")) return py::none();
    py::object codes = image["ProductCodes"];
    if (!truthy(codes)) return py::none();
    return py::str(codes[py::int_(0)]["ProductCodeId"]);
}

py::object list_instance_templates(Args& a) {
    py::object self = a[0];
    py::object client = self.attr("_get_client")();
    py::list filters;
    filters.append(ec2_filter("name", py::str("HALVORA_AI_*")));
    // A false flag adds no filter at all, so it widens the list to public and private images
    // instead of selecting the private ones.
    if (truthy(a[1])) filters.append(ec2_filter("is-public", py::str("true")));
    SdkPayloadRedaction quiet;
    py::object response = client.attr("describe_images")(py::arg("Filters") = filters);
    py::list templates;
    // An answer without the key counts as a successful empty list, not as an error.
    if (!response.contains("Images")) return py::make_tuple(templates, success_result());
    py::object parse = import_attr("dateutil.parser", "parse");
    py::object create_from = global("InstanceTemplate").attr("create_from");
    for (py::handle image : response["Images"]) {
        // EC2 reports UTC; the zone goes, the wall-clock time stays.
        py::object created = parse(image["CreationDate"]).attr("replace")(py::arg("tzinfo") = py::none());
        py::object template_ = create_from(py::arg("image_template_id") = image["ImageId"],
                                           py::arg("image_template_name") = image["Name"],
                                           py::arg("creation_date") = created, py::arg("region") = self.attr("region"),
                                           py::arg("product_code_id") = product_code_of(image));
        // create_from may answer None for an image, which is then left out. The rest keep EC2's
        // order, and that order matters: the default choice in CloudManager takes the first
        // template that fits.
        if (!template_.is_none()) templates.append(template_);
    }
    return py::make_tuple(templates, success_result());
}

}  // namespace

void add_aws_templates(ClassBuilder& c) {
    // The signature comes from a shared helper that K8sNodeManager uses too, which keeps the call
    // the same for both kinds of region.
    c.method(list_instance_templates_fn(), list_instance_templates);
}

}  // namespace hlv::compute_node
