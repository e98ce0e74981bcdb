"""The connection tree of a Kubernetes region, through its console."""
import pytest

from halvoracore import cloud_model as cm
from halvoracore.saved_conn import (DefinedConnectionProviderFactory, DefinedConnectionType,
                                    K8sDefinedConnectionProvider, LocalSavedDefinedConnectionProvider)
from halvoracore.wire_base import DatabaseConnConf
from tests.saved_conn.conftest import make_node

SERVICES = [
    {"service_type": "AIRFLOW", "key": "wf-1", "name": "flows", "url": "https://flows.example"},
    {"service_type": "MLFLOW", "key": "ex-1", "name": "runs", "url": "https://runs.example"},
    {"service_type": "GRAFANA", "key": "ob-1", "name": "dash", "url": "https://dash.example"},
]


@pytest.fixture
def provider(k8s_region, node_list, settings):
    return K8sDefinedConnectionProvider(k8s_region)


def conf():
    return DatabaseConnConf(conn_type="POSTGRESQL", host="db.example", port=5432, username="ana", password="pw")


def test_listing_order_and_kinds(provider, console, node_list, k8s_region):
    node_list.nodes = [make_node(k8s_region, n, ready=r, state=cm.NodeState.RUNNING if r else cm.NodeState.STOPPED)
                       for n, r in (("A", False), ("B", True), ("C", False), ("D", True))]
    node_list.nodes.append(make_node(k8s_region, "E", ready=False, state=cm.NodeState.TERMINATED))
    console.state["services"] = SERVICES
    conn_uuid, result = provider.create("sales", conf(), "team")
    assert result.success

    entries = provider.get_conn_list()
    assert [type(e).__name__ for e in entries] == ["WorkerFileConnection"] * 5 + [
        "ModelsConnection", "WorkflowsConnection", "ExperimentConnection", "ObservabilityConnection",
        "DefinedConnection"]
    assert [e.node_instance_id for e in entries[:5]] == ["i-B", "i-D", "i-A", "i-C", "i-E"]
    assert [e.key for e in entries[6:9]] == ["Workflow Services/flows", "Experiment Services/runs",
                                             "Observability Services/dash"]
    assert (entries[6].workflow_svc_key, entries[6].url) == ("wf-1", "https://flows.example")
    assert (entries[-1].uuid, entries[-1].key) == (conn_uuid, "Connections/team/sales")


def test_narrowed_listings_ask_only_what_they_need(provider, console):
    console.state["services"] = SERVICES
    console.requests.clear()
    models = provider.get_conn_list(DefinedConnectionType.MODEL)
    assert [type(e).__name__ for e in models] == ["ModelsConnection"] and models[0].region is provider.region
    assert provider.get_conn_list(3) == [] and provider.get_conn_list(DefinedConnectionType.WN_FILE) == []
    assert console.requests == []
    assert [e.key for e in provider.get_conn_list(DefinedConnectionType.EXPERIMENT)] == ["Experiment Services/runs"]
    assert len(console.requests) == 1


def test_a_failed_console_list_leaves_its_kinds_out(provider, console, node_list, k8s_region):
    node_list.nodes = [make_node(k8s_region, "A")]
    console.fail_next = [(401, {"detail": "expired"})] * 3
    entries = provider.get_conn_list()
    assert [type(e).__name__ for e in entries] == ["WorkerFileConnection", "ModelsConnection"]


def test_a_service_without_address_ends_the_listing(provider, console):
    console.state["services"] = [{**SERVICES[0], "url": ""}]
    with pytest.raises(AssertionError):
        provider.get_conn_list(DefinedConnectionType.WORKFLOW)


def test_changes_go_to_the_console(provider, console):
    conn_uuid, created = provider.create("sales", conf())
    assert created.success and "tree_path" not in str(console.state["connections"][conn_uuid]["tree_path"] or "")
    assert provider.update(conn_uuid, "renamed", conf(), "team", can_write=False).success
    entry, found = provider.get_conn(conn_uuid)
    assert found.success and (entry.key, entry.can_write) == ("Connections/team/renamed", False)
    assert provider.delete_conn(conn_uuid).success
    entry, missing = provider.get_conn(conn_uuid)
    assert entry is None and missing.msg == "Could not get defined connection."
    with pytest.raises(AssertionError, match="^conn_uuid must be provided to update$"):
        provider.update("", "x", conf())


def test_refused_create_passes_the_console_result_on(provider, console):
    console.fail_next = [(400, {"detail": "bad"})]
    conn_uuid, result = provider.create("sales", conf())
    assert conn_uuid is None and result.msg == "Could not create connection"


def test_factory_picks_by_region_type(k8s_region, node_list, settings):
    aws = cm.CloudRegions.get_aws_regions()[0]
    first = DefinedConnectionProviderFactory.get_saved_conn_provider(k8s_region)
    second = DefinedConnectionProviderFactory.get_saved_conn_provider(k8s_region)
    assert type(first) is K8sDefinedConnectionProvider and first.region is k8s_region
    assert first is not second and first.conn_reader_writer is not second.conn_reader_writer
    assert type(DefinedConnectionProviderFactory.get_saved_conn_provider(aws)) is LocalSavedDefinedConnectionProvider
    with pytest.raises(NotImplementedError,
                       match="^Unable to create DefinedConnectionProvider for region type: LocalRegion$"):
        DefinedConnectionProviderFactory.get_saved_conn_provider(cm.CloudRegions.get_local_region())
    with pytest.raises(AssertionError):
        K8sDefinedConnectionProvider(aws)
