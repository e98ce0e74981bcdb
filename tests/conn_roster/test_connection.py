"""The notebook view of one saved connection."""
import pytest

from halvoracore import cloud_model as cm
from halvoracore.conn_roster import Connection
from halvoracore.core_types import HLVConn
from halvoracore.wire_base import ConnConf

REGION = cm.CloudRegions.get_local_region()


def view(key="Connections/sales", conn_conf=None, can_write=True, owner="ana@example.com", uuid="c-1"):
    return Connection(cm.DefinedConnection(uuid=uuid, key=key, region=REGION, conn_conf=conn_conf, can_write=can_write,
                                           owner_email=owner))


@pytest.mark.parametrize("key, name", [
    ("Connections/sales", "sales"), ("team/sales", "team/sales"), ("Connections/", ""),
    ("Connections/Connections/x", "Connections/x"), ("my Connections/x", "my Connections/x"),
])
def test_name_drops_the_tree_prefix_once(key, name):
    assert view(key).name == name


def test_properties_read_the_record_again():
    conf = ConnConf(HLVConn.POSTGRESQL, host="db")
    v = view(conn_conf=conf)
    assert (v.uuid, v.conn_type, v.can_write, v.owner, v.conn_conf) == ("c-1", "POSTGRESQL", True, "ana@example.com",
                                                                         conf)
    v.saved_conn.key = "Connections/renamed"
    assert v.name == "renamed"
    assert vars(v) == {"saved_conn": v.saved_conn}
    with pytest.raises(AttributeError):
        v.name = "x"


@pytest.mark.parametrize("record, row, lines", [
    (dict(key="Connections/a,b", can_write=False), "a b,,False,ana@example.com,c-1",
     ["name: a b", "conn_type: ", "can_write: False", "owner: ana@example.com", "uuid: c-1"]),
    (dict(key="Connections/x\r\ny"), "x  y,,True,ana@example.com,c-1", None),
    (dict(owner="a,b@example.com"), "sales,,True,a,b@example.com,c-1", "sales,,True,a,b@example.com,c-1"),
])
def test_row_and_representation(record, row, lines, halvora_caplog):
    v = view(**record)
    assert v.get_csv_header() == "name,conn_type,can_write,owner,uuid"
    assert str(v) == row
    if isinstance(lines, list):
        assert repr(v) == "\n".join(lines)
    elif lines is not None:
        assert repr(v) == lines
        assert "Header items do not match string items for Connection" in halvora_caplog.records[-1].getMessage()


def test_logger_and_constructor():
    assert Connection.logger.name == "halvora.core.sdk"
    assert Connection(saved_conn=view().saved_conn).uuid == "c-1"
    with pytest.raises(TypeError):
        Connection()
