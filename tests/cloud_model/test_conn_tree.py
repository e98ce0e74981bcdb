"""Connection-tree entries: kinds, keys and names, stable identities and the saved form."""
import hashlib
import re
import uuid

import pytest

from halvoracore import cloud_model as cm
from halvoracore.conn_config_model import DefinedConnectionConfiguration
from halvoracore.console_records import K8sConfig
from halvoracore.wire_base import ConnConf, WorkerFileConnConf

UUID_TEXT = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
PREDICATES = ["is_model_connection", "is_workflow_connection", "is_experiment_connection",
              "is_observability_connection", "is_worker_node", "is_local_files"]


def k8s_region(host="https://console.one.example"):
    return cm.K8sRegion(K8sConfig(host_url=host, username="ana", region_name="eu", cluster_name="one"), "eu")


@pytest.fixture
def local_region():
    return cm.CloudRegions.get_local_region()


@pytest.fixture
def known_region():
    """A Kubernetes region that the registry knows, for reading saved entries back."""
    region = k8s_region()
    cm.CloudRegions._set_region_list([region])
    yield region
    cm.CloudRegions.reset_region_list()


def node(region, ready, state=None):
    n = cm.CloudNode(region, "i-0abc", None, "node-uuid-1", "worker-7", "10.0.0.7", state=state or cm.NodeState.RUNNING)
    n.ready = ready
    return n


def md5_uuid(text):
    return str(uuid.UUID(hashlib.md5(text.encode("utf-8")).hexdigest()))


def test_a_plain_entry_and_its_defaults(local_region):
    entry = cm.DefinedConnection("u", "Saved/db", local_region)
    assert vars(entry) == {"uuid": "u", "conn_conf": None, "key": "Saved/db", "region": local_region,
                           "node_instance_id": None, "can_write": True, "editable": False, "ready": True,
                           "owner_email": "?@?.?"}
    assert not entry.has_conn_conf
    assert [getattr(entry, p) for p in PREDICATES] == [False] * 6


@pytest.mark.parametrize(
    "key, name, tree_path",
    [("Local Files", "Local Files", None),
     ("Workflow Services/etl", "etl", "Workflow Services/"),
     ("a/b/c", "c", "a/b/"),
     ("a/b/", "", "a/b/"),
     ("", "", None),
     ("x/ä/ö", "ö", "x/ä/")],
)
def test_names_and_tree_paths(local_region, key, name, tree_path):
    entry = cm.DefinedConnection("u", key, local_region)
    assert (entry.name, entry.tree_path) == (name, tree_path)


def test_an_entry_needs_a_region():
    with pytest.raises(AssertionError, match="^You must provide region for DefinedConnection$"):
        cm.DefinedConnection("u", "k", None)


def test_local_files(local_region):
    conf = ConnConf("DISK_FILE")
    entry = cm.LocalFileConnection(conf)
    assert entry.uuid == "11111111-1111-1111-1111-111111111111"
    assert (entry.key, entry.conn_conf, entry.region) == ("Local Files", conf, local_region)
    assert entry.friendly_desc == "Local File System / Local Files"
    assert (entry.can_write, entry.editable, entry.ready, entry.has_conn_conf) == (True, False, True, True)
    assert entry.is_local_files and not entry.is_worker_node


@pytest.mark.parametrize(
    "ready, state, key",
    [(True, "RUNNING", "worker-7 Files"),
     (False, "STOPPED", "worker-7 - Stopped"),
     (False, "SHUTTING_DOWN", "worker-7 - Shutting Down")],
)
def test_worker_files_follow_the_node(local_region, ready, state, key):
    n = node(local_region, ready, cm.NodeState[state])
    entry = cm.DefinedConnection.from_node(n)
    assert type(entry) is cm.WorkerFileConnection and isinstance(entry, cm.DefinedConnection)
    assert (entry.uuid, entry.key, entry.region, entry.node_instance_id) == ("node-uuid-1", key, local_region, "i-0abc")
    assert (entry.ready, entry.can_write, entry.editable) == (ready, True, False)
    assert type(entry.conn_conf) is WorkerFileConnConf
    assert entry.is_worker_node
    assert [p for p in PREDICATES if getattr(entry, p)] == ["is_worker_node"]


def test_a_worker_file_entry_needs_a_node_and_its_instance_id(local_region):
    with pytest.raises(AssertionError, match="^Node can not be None for a WorkerFileConnection$"):
        cm.WorkerFileConnection(WorkerFileConnConf(), None)
    n = node(local_region, True)
    n.instance_id = None
    with pytest.raises(AssertionError, match="^Worker Node Connections must have node_instance_id$"):
        cm.WorkerFileConnection(WorkerFileConnConf(), n)
    assert cm.DefinedConnection("u", "k", local_region).node_instance_id is None


def test_a_worker_file_entry_keeps_what_the_node_was(local_region):
    n = node(local_region, True)
    entry = cm.DefinedConnection.from_node(n)
    n.ready = False
    assert (entry.key, entry.ready) == ("worker-7 Files", True)


SERVICE_KINDS = [
    (cm.WorkflowsConnection, "-workflow-", "workflow_svc_key", "is_workflow_connection", "Workflow Services/etl"),
    (cm.ExperimentConnection, "-experiment-", "experiment_svc_key", "is_experiment_connection",
     "Experiment Services/etl"),
    (cm.ObservabilityConnection, "-observability-", "observability_svc_key", "is_observability_connection",
     "Observability Services/etl"),
]


@pytest.mark.parametrize("kind, infix, svc_field, predicate, key", SERVICE_KINDS)
def test_service_entries(kind, infix, svc_field, predicate, key):
    region = k8s_region()
    entry = kind(region, key, "svc-etl", "https://etl.example")
    assert entry.uuid == md5_uuid(region.hash_text + infix + key)
    assert entry.uuid == kind._create_uuid(region, key) == entry._create_uuid(region, key)
    assert (entry.key, entry.region, entry.conn_conf, getattr(entry, svc_field), entry.url) == (
        key, region, None, "svc-etl", "https://etl.example")
    assert entry.name == "etl"
    assert [p for p in PREDICATES if getattr(entry, p)] == [predicate]
    assert kind(k8s_region(), key, "other", "other").uuid == entry.uuid
    assert kind(k8s_region("https://console.two.example"), key, "svc-etl", "u").uuid != entry.uuid


def test_service_kinds_with_one_key_have_different_identities():
    region = k8s_region()
    uuids = {kind(region, "Services/etl", "s", "u").uuid for kind, *_ in SERVICE_KINDS}
    assert len(uuids) == 3


def test_models_entry():
    region = k8s_region()
    entry = cm.ModelsConnection(region)
    assert entry.uuid == md5_uuid(region.hash_text + "-models") == cm.ModelsConnection(k8s_region()).uuid
    assert cm.ModelsConnection(k8s_region("https://console.two.example")).uuid != entry.uuid
    assert (entry.key, entry.conn_conf, entry.is_model_connection, entry.tree_path) == ("Models", None, True, None)


def test_derived_identities_keep_the_digest_bits():
    # Texts whose digest's 13th hex digit is not 4 show that no version is forced.
    region = k8s_region()
    digits = {cm.WorkflowsConnection._create_uuid(region, f"Workflow Services/s{i}")[14] for i in range(40)}
    assert len(digits) > 1
    for i in range(5):
        assert UUID_TEXT.match(cm.ExperimentConnection._create_uuid(region, f"k{i}"))


def test_the_saved_form_round_trip(known_region):
    conf = ConnConf("POSTGRESQL", host="db.example")
    entry = cm.DefinedConnection("saved-1", "Databases/sales", known_region, conf, node_instance_id="i-9",
                                 can_write=False, editable=False, ready=False)
    saved = entry.to_saved_conn_conf()
    assert type(saved) is DefinedConnectionConfiguration
    assert saved.to_dict() == {"uuid": "saved-1", "conn_conf": conf, "key": "Databases/sales", "cloud": "k8s",
                               "region_name": "eu", "can_write": False, "owner_email": "?@?.?"}
    again = cm.DefinedConnection.from_saved_conn_conf(saved)
    assert type(again) is cm.DefinedConnection
    assert (again.uuid, again.key, again.region, again.can_write, again.owner_email) == (
        "saved-1", "Databases/sales", known_region, False, "?@?.?")
    assert (again.editable, again.ready, again.node_instance_id) == (True, True, None)
    assert again.conn_conf is conf


def test_a_worker_file_entry_reads_back_as_a_plain_entry(known_region):
    saved = cm.DefinedConnection.from_node(node(known_region, True)).to_saved_conn_conf()
    again = cm.DefinedConnection.from_saved_conn_conf(saved)
    assert type(again) is cm.DefinedConnection and not again.is_worker_node
    assert (again.uuid, again.key) == ("node-uuid-1", "worker-7 Files")


def test_entries_without_configuration_have_no_saved_form():
    with pytest.raises(AssertionError) as err:
        cm.ModelsConnection(k8s_region()).to_saved_conn_conf()
    assert err.value.args == ()


def test_reading_back_an_unknown_region_fails():
    saved = DefinedConnectionConfiguration(uuid="u", conn_conf={"conn_type": "S3"}, key="k", cloud="k8s",
                                           region_name="nowhere", can_write=True, owner_email="a@b.c")
    with pytest.raises(SystemError, match="^Could not find k8s nowhere$"):
        cm.DefinedConnection.from_saved_conn_conf(saved)
