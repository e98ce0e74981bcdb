"""The declared form of every operation: kind, signature text, annotations."""
import inspect

import pytest

# (class, operation, kind, signature as inspect shows it)
DECLARED = [
    ("CloudRegion", "__init__", "method", "(self, cloud: 'str', name: 'str', long_name: 'str', short_name: 'str')"),
    ("CloudRegion", "from_dict", "static", "(d: 'dict') -> \"'CloudRegion'\""),
    ("CloudRegion", "hash_key", "property", "(self) -> 'str'"),
    ("LocalRegion", "__init__", "method", "(self, k8s_config: 'K8sConfig | None' = None)"),
    ("K8sRegion", "__init__", "method", "(self, k8s_config: 'K8sConfig', name: 'Optional[str]' = None, "
     "long_name: 'Optional[str]' = None, short_name: 'Optional[str]' = None)"),
    ("K8sRegion", "__str__", "method", "(self)"),
    ("CloudRegions", "find", "static", "(cloud: 'str', region_name: 'str') -> 'CloudRegion'"),
    ("CloudRegions", "_set_region_list", "static", "(region_list: 'List[CloudRegion]')"),
    ("CloudInstanceFamily", "to_list", "class", "(cls) -> \"List['CloudInstanceFamily']\""),
    ("CloudInstanceTypeDef", "is_free_tier", "property", "(self) -> 'bool'"),
    ("CloudInstances", "filter", "class", "(cls, family: 'CloudInstanceFamily', region_name: 'Optional[str]' = None, "
     "include_development_instances=False) -> 'List[CloudInstanceTypeDef]'"),
    ("CloudInstances", "get_default_instance_type_def", "static",
     "(cloud: 'str', is_gpu: 'bool') -> 'CloudInstanceTypeDef'"),
    ("CloudInstanceConfig", "get_safe_instance_profile_name", "method", "(self) -> 'str'"),
    ("CloudAuthFactory", "from_dict", "static", "(d: 'dict') -> 'Union[AWSCloudAuth, LocalCloudAuth]'"),
    ("AWSCloudAuth", "aws_session_token", "property", "(self) -> 'Optional[str]'"),
    ("NodeState", "from_k8s_value", "class", "(cls, k8s_value) -> \"'NodeState'\""),
    ("AdditionalParams", "__init__", "method", "(self, initial_dict: 'Optional[dict]' = None) -> 'None'"),
    ("AdditionalParams", "set_bypass_ssl_verification", "method", "(self, bypass: 'bool' = False)"),
    ("CloudNode", "get_process_stat", "method",
     "(self, process_id: 'int') -> 'Tuple[Optional[int], Optional[int]]'"),
    ("CloudNode", "has_local_dns", "method", "(self) -> 'bool'"),
    ("LocalCloudNode", "cpu_cores", "property", "(self) -> 'Optional[int]'"),
    ("K8sCloudNode", "get_jwt_access_token", "method",
     "(self, token_validity_sec: 'Optional[int]' = None) -> 'Optional[str]'"),
    ("SecurityGroupRule", "__eq__", "method", "(self, other) -> 'bool'"),
    ("MpSubscription", "get_product_code", "static", "() -> 'str'"),
    ("InstanceTemplate", "create_from", "static", "(image_template_id: 'str', image_template_name: 'str', "
     "creation_date: 'datetime', region: 'CloudRegion', product_code_id: 'Optional[str]' = None) "
     "-> \"Optional['InstanceTemplate']\""),
    ("DefinedConnection", "__init__", "method", "(self, uuid: 'str', key: 'str', region: 'CloudRegion', "
     "conn_conf: 'Optional[ConnConf]' = None, node_instance_id: 'Optional[str]' = None, can_write=True, "
     "editable: 'bool' = False, ready: 'bool' = True, owner_email: 'str' = '?@?.?') -> 'None'"),
    ("WorkflowsConnection", "_create_uuid", "static", "(region: 'K8sRegion', key: 'str') -> 'str'"),
    ("ModelsConnection", "_create_uuid", "static", "(region: 'K8sRegion') -> 'str'"),
]
KINDS = {"method": lambda o: callable(o) and not isinstance(o, (staticmethod, classmethod, property)),
         "static": lambda o: isinstance(o, staticmethod), "class": lambda o: isinstance(o, classmethod),
         "property": lambda o: isinstance(o, property)}


def function_of(entry):
    return entry.fget if isinstance(entry, property) else getattr(entry, "__func__", entry)


@pytest.mark.parametrize("cls, op, kind, signature", DECLARED, ids=[f"{c}.{o}" for c, o, _, _ in DECLARED])
def test_operation_declared_with_kind_and_signature(cm, cls, op, kind, signature):
    entry = vars(getattr(cm, cls))[op]
    assert KINDS[kind](entry)
    fn = function_of(entry)
    assert str(inspect.signature(fn)) == signature
    assert (fn.__qualname__, fn.__module__, fn.__doc__) == (f"{cls}.{op}", "halvoracore.cloud_model", None)


def test_every_function_in_a_class_namespace_is_named_after_its_class(cm):
    classes = [n for n, v in vars(cm).items() if isinstance(v, type) and v.__module__ == cm.__name__]
    assert len(classes) == 36
    for name in classes:
        for op, entry in vars(getattr(cm, name)).items():
            parts = [entry.fget, entry.fset] if isinstance(entry, property) else [function_of(entry)]
            for fn in filter(None, parts):
                if isinstance(fn, type(cm.static_init)):
                    assert fn.__qualname__ == f"{name}.{fn.__name__}", (name, op)


def test_node_state_default_is_the_member_read_at_load(cm):
    for cls in ("CloudNode", "LocalCloudNode", "AWSCloudNode", "K8sCloudNode"):
        state = inspect.signature(getattr(cm, cls).__init__).parameters["state"]
        assert state.default is cm.NodeState.UNKNOWN and state.annotation == "NodeState"


def test_ready_is_the_one_property_with_a_setter(cm):
    ready = vars(cm.CloudNode)["ready"]
    assert ready.fset.__annotations__ == {"ready": "bool"} and ready.fdel is None
    others = [n for n, e in vars(cm.CloudNode).items() if isinstance(e, property) and e.fset and n != "ready"]
    assert others == []


@pytest.mark.parametrize("cls, abstract", [
    ("CloudAuth", {"to_dict", "get_ready", "is_ready"}),
    ("MpSubscription", {"get_instance_template_pay_type", "get_processor_type_name"}),
    ("CloudNode", set()), ("LocalCloudAuth", set()), ("GpuByolMpSubscription", set()),
])
def test_abstract_operations(cm, cls, abstract):
    assert set(getattr(cm, cls).__abstractmethods__) == abstract


def test_partial_credential_kind_stays_abstract(cm):
    Half = type("Half", (cm.CloudAuth,), {"to_dict": lambda self: {}, "get_ready": lambda self: None})
    with pytest.raises(TypeError, match="is_ready"):
        Half()


@pytest.mark.parametrize("cls", ["CloudRegion", "K8sRegion", "CloudNode", "AWSCloudNode", "SecurityGroupRule"])
def test_classes_with_equality_are_unhashable(cm, cls):
    assert getattr(cm, cls).__hash__ is None


def test_node_state_creates_members_through_its_own_new(cm):
    new = cm.NodeState.__new_member__
    sig = inspect.signature(new)
    assert str(sig) == ("(cls, title: 'str', display_title: 'str', aws_state: 'Optional[str]' = None, "
                        "k8s_state: 'Optional[str]' = None) -> \"'NodeState'\"")
    with pytest.raises(TypeError):
        new(cm.NodeState, "Only")


@pytest.mark.parametrize("cls, doc", [("LocalRegion", "\n    Local file system, the most primitive region\n    "),
                                      ("LocalCloudNode", "\n    Used for code that runs inside a K8s Worker\n    "),
                                      ("CloudNode", None), ("CloudInstances", None)])
def test_documentation_texts(cm, cls, doc):
    assert getattr(cm, cls).__doc__ == doc


def test_class_annotations(cm):
    assert cm.NodeState.__annotations__ == {"display_title": "str", "aws_state": "Optional[str]",
                                            "k8s_state": "Optional[str]"}
    assert "__annotations__" not in vars(cm.AdditionalParams)


@pytest.mark.parametrize("call", [
    lambda cm: cm.CloudInstances.get_default_instance_type_def("AWS"),
    lambda cm: cm.CloudRegions.find("AWS"),
    lambda cm: cm.CloudInstanceConfig(nonsense=1),
    lambda cm: cm.LocalCloudAuth(1),
    lambda cm: cm.ModelsConnection(),
])
def test_bad_calls_are_refused_before_any_body_runs(cm, call):
    with pytest.raises(TypeError):
        call(cm)
