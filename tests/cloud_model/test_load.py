"""What importing the cloud model leaves in its namespace, and how a failed load reads."""
import pytest

IMPORTED = {"base64", "os", "datetime", "hashlib", "threading", "ABC", "abstractmethod", "copy", "Enum", "List",
            "Optional", "Union", "Tuple", "cast", "Any", "uuid4", "UUID", "WorkerFileConnConf", "ConnConf",
            "ConnConfFactory", "K8sConfig", "DefinedConnectionConfiguration", "core_settings_glbl", "LogManager",
            "K8sTokenManager", "SSOError", "SysCmd"}
CLASSES = ["CloudRegion", "AWSRegion", "LocalRegion", "K8sRegion", "CloudRegions", "CloudInstanceFamily",
           "CloudInstanceTypeDef", "CloudInstances", "CloudInstanceConfig", "CloudAuth", "LocalCloudAuth",
           "AWSCloudAuth", "CloudAuthFactory", "NodeState", "AdditionalParams", "CloudNode", "LocalCloudNode",
           "AWSCloudNode", "K8sCloudNode", "SecurityGroupRule", "SecurityGroupRules", "InstanceTemplatePayType",
           "MPSubscriptionType", "MpSubscription", "CpuPaygMpSubscription", "GpuPaygMpSubscription",
           "CpuByolMpSubscription", "GpuByolMpSubscription", "InstanceTemplate", "DefinedConnection",
           "LocalFileConnection", "WorkerFileConnection", "ModelsConnection", "WorkflowsConnection",
           "ExperimentConnection", "ObservabilityConnection"]


def test_namespace_holds_the_imports_the_classes_static_init_and_test_marker(cm):
    own = {n for n in vars(cm) if not (n.startswith("__") and n.endswith("__"))}
    assert own == IMPORTED | set(CLASSES) | {"static_init"}
    assert cm.__test__ == {}
    assert len(CLASSES) == 36


def test_classes_belong_to_the_module_under_their_plain_names(cm):
    for name in CLASSES:
        cls = getattr(cm, name)
        assert (cls.__name__, cls.__qualname__, cls.__module__) == (name, name, "halvoracore.cloud_model")


def test_catalogue_is_filled_and_is_the_class_itself(cm):
    cls = cm.CloudInstances
    assert type(cls) is type and cls.__bases__ == (object,) and cls.__doc__ is None
    assert len(cls.instance_type_list) == 69
    assert list(cls.__annotations__) == ["instance_type_def_list", "instance_type_list"]


def test_static_init_calls_a_true_initialiser_once_and_returns_the_class(cm):
    calls = []
    with_init = type("WithInit", (), {"static_init": staticmethod(lambda: calls.append(1) or "ignored")})
    assert cm.static_init(with_init) is with_init and calls == [1]
    for cls in (type("Plain", (), {}), type("FalseInit", (), {"static_init": None})):
        assert cm.static_init(cls) is cls


def test_static_init_lets_other_lookup_errors_through(cm):
    class Meta(type):
        def __getattr__(cls, name):
            raise KeyError(name)

    with pytest.raises(KeyError):
        cm.static_init(Meta("Odd", (), {}))


def test_region_list_starts_empty_with_one_unlocked_lock(cm):
    lock = cm.CloudRegions._region_list_lock
    assert cm.CloudRegions.__annotations__ == {"_region_list": "Optional[List[CloudRegion]]"}
    assert lock is cm.CloudRegions._region_list_lock
    assert lock.acquire(blocking=False)
    lock.release()


@pytest.mark.parametrize("neighbour", ["halvoracore.access_tokens", "halvoracore.wire_protocol",
                                       "halvoracore.console_records"])
def test_a_neighbour_that_fails_to_load_fails_the_import(python_child, neighbour):
    code = f"""
import sys, traceback
sys.modules[{neighbour!r}] = None
try:
    import halvoracore.cloud_model
except ImportError:
    text = traceback.format_exc()
    assert "init halvoracore.cloud_model" in text, text
    assert "halvoracore.cloud_model" not in sys.modules
    print("refused")
"""
    assert python_child(code).stdout.strip() == "refused"


def test_no_thread_is_started_by_the_load(python_child):
    code = "import threading, halvoracore.cloud_model; print(threading.active_count())"
    assert python_child(code).stdout.strip() == "1"
