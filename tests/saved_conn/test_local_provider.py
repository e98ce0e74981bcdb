"""Saved connections of an AWS region, kept in the local settings file."""
import base64
import os
import json
import re
import threading

import pytest

from halvoracore import cloud_model as cm
from halvoracore.saved_conn import (DefinedConnectionLocalReaderWriter, DefinedConnectionType,
                                    LocalSavedDefinedConnectionProvider)
from halvoracore.wire_base import DatabaseConnConf, S3ConnConf
from tests.saved_conn.conftest import make_node

UUID_TEXT = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


@pytest.fixture
def region():
    """An AWS region the registry knows, so that saved records find it again."""
    regions = cm.CloudRegions.get_aws_regions()
    cm.CloudRegions._set_region_list(regions[:2])
    yield regions[0]
    cm.CloudRegions.reset_region_list()


@pytest.fixture
def provider(settings, node_list, region):
    return LocalSavedDefinedConnectionProvider(region)


def conf_text(settings):
    try:
        with open(settings.get_config_file_path(), encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def stored_records(settings):
    """The saved connections exactly as core.conf holds them."""
    text = conf_text(settings)
    data = re.search(r"^data = (\S+)$", text, re.M).group(1)
    return json.loads(base64.b64decode(data))


def db_conf(password="s3cret-pw"):
    return DatabaseConnConf(host="db.example", port=5432, username="ana", password=password)


def test_kinds_are_a_plain_enumeration():
    assert DefinedConnectionType.WN_FILE.value == 2 and DefinedConnectionType.OBSERVABILITY.value == 6
    assert DefinedConnectionType.WN_FILE != 2
    assert [k.name for k in DefinedConnectionType] == ["DATA_CONNECTION", "WN_FILE", "MODEL", "WORKFLOW",
                                                       "EXPERIMENT", "OBSERVABILITY"]


def test_building_a_provider_touches_nothing(settings, node_list, region):
    provider = LocalSavedDefinedConnectionProvider(region)
    assert list(vars(provider)) == ["region", "cloud_manager", "conn_reader_writer", "logger"]
    assert provider.region is region and provider.logger.name == "halvora.core"
    assert node_list.reads == 0
    assert "[connections]" not in conf_text(settings)


@pytest.mark.parametrize("tree_path, key", [
    (None, "q3"), ("/team/sales/", "team/sales/q3"), ("team//sales", "team//sales/q3"), ("", "/q3"), ("///", "/q3"),
])
def test_create_key_rule(provider, tree_path, key):
    conn_uuid, result = provider.create("q3", db_conf(), tree_path)
    assert result.success and UUID_TEXT.match(conn_uuid)
    assert [c.key for c in provider.get_conn_list()] == [key]


def test_create_list_update_delete_round_trip(provider, settings, region):
    first, _ = provider.create("sales", db_conf(), "team", can_write=False)
    second, _ = provider.create("sales", db_conf(), "team")
    assert first != second
    listed = provider.get_conn_list(DefinedConnectionType.DATA_CONNECTION)
    assert [(c.uuid, c.key, c.can_write) for c in listed] == [(first, "team/sales", False), (second, "team/sales", True)]
    assert listed[0].region == region and listed[0].editable

    result = provider.update(first, "renamed", db_conf("new-pw"), None, True)
    assert result.success
    entry, found = provider.get_conn(first)
    assert found.success and (entry.key, entry.can_write, entry.conn_conf.password) == ("renamed", True, "new-pw")
    assert [c.uuid for c in provider.get_conn_list()] == [first, second]

    assert provider.delete_conn(first).success
    assert [c.uuid for c in provider.get_conn_list()] == [second]
    assert provider.update("not-stored", "x", db_conf()).success
    assert provider.delete_conn("not-stored").success
    assert [c.uuid for c in provider.get_conn_list()] == [second]


def test_secrets_live_in_the_credential_store_not_in_core_conf(provider, settings, keyring_double):
    conn_uuid, _ = provider.create("lake", S3ConnConf(aws_access_key_id="AKIA1", aws_secret_access_key="wJalr-secret"))
    provider.create("db", db_conf())
    text = conf_text(settings)
    records = stored_records(settings)
    assert "wJalr-secret" not in json.dumps(records) and "s3cret-pw" not in json.dumps(records)
    assert records[0]["conn_conf"]["aws_access_key_id"] == "AKIA1"
    assert "wJalr-secret" not in text
    assert any("wJalr-secret" in value for value in keyring_double.values())

    entry, _ = provider.get_conn(conn_uuid)
    assert entry.conn_conf.aws_secret_access_key == "wJalr-secret"
    provider.delete_conn(conn_uuid)
    assert not any("wJalr-secret" in value for value in keyring_double.values())


def test_records_written_with_inline_secrets_still_read(provider, settings, region):
    record = {"uuid": "old-1", "key": "legacy", "cloud": region.cloud, "region_name": region.name, "can_write": True,
              "owner_email": "a@b.c", "conn_conf": {"conn_type": "S3", "aws_secret_access_key": "inline-secret"}}
    settings.config["connections"] = {"data": base64.b64encode(json.dumps([record]).encode()).decode()}
    entry, result = provider.get_conn("old-1")
    assert result.success and entry.conn_conf.aws_secret_access_key == "inline-secret"
    provider.create("next", db_conf())
    assert "inline-secret" not in json.dumps(stored_records(settings))
    assert provider.get_conn("old-1")[0].conn_conf.aws_secret_access_key == "inline-secret"


def test_listing_worker_nodes_and_filters(provider, node_list, region):
    node_list.nodes = [make_node(region, "a", ready=False), make_node(region, "gone", state=cm.NodeState.TERMINATED),
                       make_node(region, "b", state=cm.NodeState.STOPPED, ready=False)]
    conn_uuid, _ = provider.create("q3", db_conf())
    assert [c.key for c in provider.get_conn_list()] == ["a - Running", "b - Stopped", "q3"]
    assert [c.key for c in provider.get_conn_list(DefinedConnectionType.WN_FILE)] == ["a - Running",
                                                                                     "b - Stopped"]
    reads = node_list.reads
    for other in (DefinedConnectionType.MODEL, DefinedConnectionType.WORKFLOW, DefinedConnectionType.EXPERIMENT,
                  DefinedConnectionType.OBSERVABILITY, 1):
        assert provider.get_conn_list(other) == []
    assert node_list.reads == reads
    entry, result = provider.get_conn("uuid-a")
    assert result.success and entry.node_instance_id == "i-a"


def test_connections_of_other_regions_stay_apart(settings, node_list, region):
    other = cm.CloudRegions.get_aws_regions()[1]
    mine, theirs = LocalSavedDefinedConnectionProvider(region), LocalSavedDefinedConnectionProvider(other)
    theirs_uuid, _ = theirs.create("theirs", db_conf())
    mine.create("mine", db_conf())
    assert [c.key for c in mine.get_conn_list()] == ["mine"]
    entry, result = mine.get_conn(theirs_uuid)
    assert entry is None and not result.success and result.msg == f"Connection with uuid: {theirs_uuid} not found"
    assert mine.delete_conn(theirs_uuid).success
    assert theirs.get_conn_list() == []


def test_failed_write_is_an_error_result(provider, settings, tmp_path):
    os.makedirs(settings.get_config_file_path())
    conn_uuid, result = provider.create("q3", db_conf())
    assert conn_uuid is None and not result.success
    assert result.msg.startswith("Couldn't write conn: q3 to conf file.")
    assert not provider.update("u", "q3", db_conf()).success
    assert provider.update("u", "q3", db_conf()).msg.startswith("Couldn't update conn: q3 ")
    assert provider.delete_conn("u").msg.startswith("Couldn't delete conn with uuid: u ")


def test_store_lock_held_elsewhere_times_out(provider, monkeypatch):
    lock = DefinedConnectionLocalReaderWriter._store_lock
    assert lock.acquire()
    try:
        monkeypatch.setattr("halvoracore.saved_conn.DefinedConnectionLocalReaderWriter._store_lock",
                            _QuickTimeout(lock))
        conn_uuid, result = provider.create("q3", db_conf())
    finally:
        lock.release()
    assert conn_uuid is None and "TimeoutError" in result.msg + (result.details or "")


class _QuickTimeout:
    """The store's lock, refusing at once what would take its 3 s time-out."""

    def __init__(self, lock):
        self._lock = lock

    def acquire(self, blocking=True, timeout=-1):
        return self._lock.acquire(False)

    def release(self):
        self._lock.release()


def test_two_threads_creating_at_once_lose_nothing(provider):
    made = []
    barrier = threading.Barrier(8)

    def create(i):
        barrier.wait()
        made.append(provider.create(f"c{i}", db_conf())[0])

    threads = [threading.Thread(target=create, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(10)
    assert None not in made
    assert sorted(c.uuid for c in provider.get_conn_list()) == sorted(made)


def test_store_warns_on_none(settings, halvora_caplog):
    store = DefinedConnectionLocalReaderWriter()
    store.add_connection(None)
    store.update_connection(None)
    assert [r.getMessage() for r in halvora_caplog.records] == ["Can not add None connection!",
                                                               "Can not update None connection!"]
    assert "[connections]" not in conf_text(settings)
