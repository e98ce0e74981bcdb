"""The converter class: its operations in order, which need an instance, and their parameters."""
import inspect

from halvoracore.k8s_console_api import K8sResponseConverter

OPERATIONS = [
    ("convert_pod_dict_to_compute_node", False,
     "(self, pod, port, region, access_tokens, instance_config=None, additional_params=None)"),
    ("convert_pod_state_to_node_state", True, "(pod_state)"),
    ("convert_worker_node_type_dict_to_instance_type", True, "(wn_type_dict)"),
    ("convert_worker_node_template_dict_to_instance_template", True, "(wn_template_dict, region)"),
    ("convert_conn_dict_to_defined_connection", True, "(conn_dict, region, key_prefix=None)"),
    ("_get_conn_conf_class", True, "(conn_type)"),
    ("get_response_err_details", True, "(response, msg='', details='')"),
    ("get_exception_op_result", False, "(self, response, msg='', details='')"),
    ("convert_model_prefix_dict_to_model_prefix", True, "(model_prefix_dict)"),
    ("convert_app_prefix_dict_to_app_prefix", True, "(app_prefix_dict)"),
    ("convert_model_dict_to_model_meta", False, "(self, model_dict)"),
    ("convert_app_dict_to_app_meta", False, "(self, app_dict)"),
    ("convert_app_version_dict_to_app_version", False, "(self, version_dict)"),
    ("convert_model_version_dict_to_model_version", False, "(self, version_dict)"),
    ("convert_model_deployment_dict_to_model_deployment", True, "(model_depl_dict)"),
    ("convert_app_deployment_setting_dict_to_app_deployment_setting", True, "(app_depl_setting_dict)"),
    ("convert_ext_svc_dict_to_external_svc", False, "(self, ext_svc_dict)"),
]


def strip_annotations(signature):
    return str(signature.replace(parameters=[p.replace(annotation=p.empty) for p in signature.parameters.values()],
                                 return_annotation=signature.empty))


def test_operations_in_class_order_with_their_parameters():
    namespace = vars(K8sResponseConverter)
    names = [name for name in namespace if not name.startswith("__") and name != "logger"]
    assert names == [name for name, _, _ in OPERATIONS]
    for name, static, parameters in OPERATIONS:
        assert isinstance(namespace[name], staticmethod) == static, name
        function = namespace[name].__func__ if static else namespace[name]
        assert strip_annotations(inspect.signature(function)) == parameters, name


def test_plain_stateless_class():
    converter = K8sResponseConverter()
    assert K8sResponseConverter.__bases__ == (object,) and vars(converter) == {}
    assert K8sResponseConverter.__module__ == "halvoracore.k8s_console_api"
