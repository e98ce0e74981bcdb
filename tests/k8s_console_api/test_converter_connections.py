"""Saved connections of the console into entries of the connection tree."""
import logging

import pydantic
import pytest

from halvoracore.cloud_model import DefinedConnection, K8sRegion
from halvoracore.console_records import K8sConfig
from halvoracore.k8s_console_api import K8sResponseConverter
from halvoracore.wire_base import DatabaseConnConf

REGION = K8sRegion(K8sConfig(host_url="https://console.example.com", email="me@example.com"))
RECORD = {"uuid": "c-1", "name": "sales", "connection_type": "POSTGRESQL", "can_write": True,
          "owner_email": "me@example.com",
          "conn_conf": {"host": "db.example.com", "port": "5432", "password": "s3cret-pw", "uuid": "other",
                        "unknown_field": 1}}


def convert(key_prefix="Connections", **changes):
    record = {k: v for k, v in {**RECORD, **changes}.items() if v is not ...}
    return K8sResponseConverter.convert_conn_dict_to_defined_connection(record, REGION, key_prefix)


def test_record_becomes_entry_with_validated_configuration():
    entry = convert()
    assert type(entry) is DefinedConnection
    assert (entry.uuid, entry.key, entry.region, entry.can_write, entry.editable, entry.owner_email,
            entry.node_instance_id, entry.ready) == ("c-1", "Connections/sales", REGION, True, True, "me@example.com",
                                                     None, True)
    conf = entry.conn_conf
    assert type(conf) is DatabaseConnConf
    assert (conf.uuid, conf.host, conf.port, conf.password) == ("c-1", "db.example.com", 5432, "s3cret-pw")
    assert not hasattr(conf, "unknown_field")


@pytest.mark.parametrize("changes, key_prefix, key", [
    ({}, "Connections", "Connections/sales"),
    ({"tree_path": "team/db"}, "Connections", "Connections/team/db/sales"),
    ({"tree_path": "team/db/"}, "Connections", "Connections/team/db/sales"),
    ({"tree_path": ""}, "Connections", "Connections/sales"),
    ({"tree_path": None}, "Connections", "Connections/sales"),
    ({"tree_path": "/team"}, "Connections", "Connections//team/sales"),
    ({"tree_path": "Connections/team"}, "Connections", "Connections/team/sales"),
    ({"name": "Connections"}, "Connections", "Connections/Connections"),
    ({"tree_path": "team/db"}, None, "team/db/sales"),
    ({"tree_path": "team/db"}, "", "team/db/sales"),
    ({"name": 7, "tree_path": 3}, "Connections", "Connections/3/7"),
])
def test_key(changes, key_prefix, key):
    assert convert(key_prefix, **changes).key == key


def test_without_key_prefix_as_with_none():
    record = {k: v for k, v in RECORD.items() if k != "conn_conf"}
    assert K8sResponseConverter.convert_conn_dict_to_defined_connection(record, REGION).key == "sales"
    assert K8sResponseConverter().convert_conn_dict_to_defined_connection(conn_dict=record, region=REGION).key == "sales"


@pytest.mark.parametrize("changes, can_write, owner, editable", [
    ({"can_write": ...}, False, "me@example.com", True),
    ({"can_write": None}, None, "me@example.com", True),
    ({"owner_email": ...}, True, "?@?.?", False),
    ({"owner_email": "Me@Example.com"}, True, "Me@Example.com", False),
    ({"owner_email": None}, True, "None", False),
    ({"owner_email": "someone@example.com"}, True, "someone@example.com", False),
])
def test_permissions_and_owner(changes, can_write, owner, editable):
    entry = convert(**changes)
    assert (entry.can_write, entry.owner_email, entry.editable) == (can_write, owner, editable)


def test_without_configuration_only_the_uuid_is_set():
    conf = convert(uuid=42, conn_conf=...).conn_conf
    assert (conf.uuid, conf.host, conf.password) == ("42", None, None)
    assert convert(uuid=42).uuid == "42"


def test_connection_type_in_any_letter_case():
    assert type(convert(connection_type="s3", conn_conf={"bucket": "b"}).conn_conf).__name__ == "ObjectStoreConnConf"


@pytest.mark.parametrize("changes, error", [
    ({"name": ...}, KeyError),
    ({"connection_type": ...}, KeyError),
    ({"uuid": ...}, KeyError),
    ({"connection_type": "NOSUCH"}, ValueError),
    ({"connection_type": "HIVE"}, ValueError),
    ({"conn_conf": None}, AttributeError),
    ({"conn_conf": ["host"]}, AttributeError),
    ({"conn_conf": {"port": "not a port"}}, pydantic.ValidationError),
])
def test_malformed_record_fails(changes, error):
    with pytest.raises(error):
        convert(**changes)


def test_region_without_console_configuration_fails():
    class Bare:
        pass

    with pytest.raises(AttributeError):
        K8sResponseConverter.convert_conn_dict_to_defined_connection(RECORD, Bare(), "Connections")


def test_configuration_class_comes_from_the_factory(monkeypatch):
    import halvoracore.wire_base as wire_base

    asked = []
    monkeypatch.setattr(wire_base.ConnConfClassFactory, "get_conn_conf_class",
                        staticmethod(lambda conn_type: asked.append(conn_type) or DatabaseConnConf))
    assert convert(connection_type="REDSHIFT").conn_conf.host == "db.example.com"
    assert [member.value for member in asked] == ["REDSHIFT"]


def test_nothing_of_the_record_is_logged(halvora_caplog):
    halvora_caplog.set_level(logging.DEBUG)
    convert()
    assert "s3cret-pw" not in halvora_caplog.text
