// What a region's cluster is and offers: its definition, worker sizes and
// worker images.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "k8s_console_api/client.hpp"

namespace hlv::k8s_console_api {

namespace {

// Keys that the answer lacks leave the record's own defaults in place; a key that is present is
// copied even if its value is null.
py::object cluster_definition(py::object response) {
    py::object body = response.attr("json")();
    py::object definition = import_attr("halvoracore.console_records", "K8sClusterDefinition")();
    if (body.contains("NAME")) definition.attr("name") = body["NAME"];
    if (body.contains("REGION_NAME")) definition.attr("region_name") = body["REGION_NAME"];
    return definition;
}

// A region login reads this first: any failure, the console being out of
// reach included, comes back as a result that names the host.
py::object get_cluster_definition(Args& a) {
    // The URL is built before the try block, so an error there still propagates. Inside it,
    // `call_pair` covers the request and also the conversion, so an answer that is not JSON ends
    // in the handler too. A refused answer raises nothing: it returns through `call_pair` with the
    // converter's failure and the other message.
    py::object self = a[0];
    py::object url = api_url(self, py::str("central/clusterdefinition/"));
    try {
        return call_pair(self, Call{"get", url}, "Could not get kubernetes cluster metadata.",
                         cluster_definition);
    } catch (py::error_already_set& e) {
        HandledException scope(e);
        std::string dns = py::str(self.attr("region").attr("k8s_config").attr("host_dns"));
        py::dict log_kw;
        log_kw["exc_info"] = py::bool_(true);
        logger(self).attr("error")("Could not load k8s details for " + dns, **log_kw);
        py::dict kw;
        // Built while the `HandledException` scope is open, since exc_info refers to the exception
        // being handled.
        kw["error"] = py::bool_(true);
        kw["msg"] = py::str("Could not load Halvora AI service information for " + dns);
        kw["exc_info"] = py::bool_(true);
        kw["exc_msg_in_details_only"] = py::bool_(true);
        return py::make_tuple(py::none(), import_attr("halvoracore.core_types", "OPResult")(**kw));
    }
}

// The converter method is looked up once, before the request, so a missing one fails without any
// network traffic. The lambda may capture it by reference because `call_list` is done with it
// before it returns.
py::object list_instance_types(Args& a) {
    py::object self = a[0];
    py::object convert = converter(self, "convert_worker_node_type_dict_to_instance_type");
    return call_list(self, api_url(self, py::str("workernode/workernodetype/")), "Could not get Worker types.",
                     [&](py::handle record) {
                         // The key is added to the decoded record itself, ahead of the conversion:
                         // {"name": "m"} reaches the converter as {"name": "m", "default": False}.
                         // A "default" that is already there, even null, stays as it is.
                         if (!record.contains("default")) record[py::str("default")] = py::bool_(false);
                         return convert(record);
                     });
}

// Each template is converted together with the client's region, the same object for the whole
// list.
py::object list_instance_templates(Args& a) {
    py::object self = a[0];
    py::object convert = converter(self, "convert_worker_node_template_dict_to_instance_template");
    py::object region = self.attr("region");
    return call_list(self, api_url(self, py::str("workernode/workernodetemplate/")),
                     "Could not get current available Worker versions. ",
                     [&](py::handle record) { return convert(record, region); });
}

}  // namespace

// The shape on a refused answer differs: the two list calls give an empty list beside the failure,
// while the cluster definition gives none.
void add_catalogue_calls(ClassBuilder& cls) {
    cls.method(Fn("get_cluster_definition").arg("self").returns("Tuple[Optional[K8sClusterDefinition], OPResult]"),
               get_cluster_definition);
    cls.method(Fn("list_instance_types").arg("self").returns("Tuple[List[CloudInstanceTypeDef], OPResult]"),
               list_instance_types);
    cls.method(Fn("list_instance_templates").arg("self").returns("Tuple[List[InstanceTemplate], OPResult]"),
               list_instance_templates);
}

}  // namespace hlv::k8s_console_api
