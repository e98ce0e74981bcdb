"""Display names and icon paths of the connection types."""
import pytest

from halvoracore.core_types import HLVConn, HLVConnIcons, HLVConnNames


@pytest.mark.parametrize("value, name", [
    (HLVConn.DISK_FILE, "Local Files"),
    (HLVConn.CUSTOM_DB, "Other DB"),
    (HLVConn.MSSQL, "SQL Server"),
    ("S3", "S3"),
    ("DISK_FILE", "Local Files"),
])
def test_get_name(value, name):
    assert HLVConnNames.get_name(value) == name


@pytest.mark.parametrize("value, name", [
    ("disk_file", "Local Files"), ("DISK_FILE", "Local Files"), ("Disk_File", "Local Files"),
    ("mssql", "SQL Server"), ("cockroachdb", "CockroachDB"), (HLVConn.TRINO, "Trino (Presto)"),
])
def test_get_name_with_str(value, name):
    assert HLVConnNames.get_name_with_str(value) == name


@pytest.mark.parametrize("lookup, value, message", [
    (HLVConnNames.get_name, "disk_file", "disk_file is not a valid connection type"),
    (HLVConnNames.get_name, 5, "5 is not a valid connection type"),
    (HLVConnNames.get_name_with_str, "Local Files", "Local Files is not a valid connection type"),
    (HLVConnNames.get_name_with_str, " s3", " s3 is not a valid connection type"),
    (HLVConnNames.get_name_with_str, "s3 ", "s3  is not a valid connection type"),
    (HLVConnIcons.get_icon_path, "laptop", "laptop is not a valid connection type"),
])
def test_unknown_types(lookup, value, message):
    with pytest.raises(ValueError) as e:
        lookup(value)
    assert str(e.value) == message


@pytest.mark.parametrize("lookup, value", [
    (HLVConnNames.get_name, None),
    (HLVConnNames.get_name, ""),
    (HLVConnNames.get_name_with_str, ""),
    (HLVConnIcons.get_icon_path, None),
])
def test_false_arguments_fail_the_assertion(lookup, value):
    with pytest.raises(AssertionError) as e:
        lookup(value)
    assert e.value.args == ()


def test_get_name_with_str_of_a_number():
    with pytest.raises(AttributeError):
        HLVConnNames.get_name_with_str(3)


def test_icons():
    laptop = ":/rc/img/explorer_types/laptop.png"
    assert HLVConnIcons.get_icon_path(HLVConn.DISK_FILE) == laptop
    assert HLVConnIcons.get_icon_path(HLVConn.IN_MEMORY) == laptop
    assert HLVConnIcons.get_icon_path(HLVConn.S3) == ":/rc/img/explorer_types/s3.svg"
    paths = [p for _, p in HLVConnIcons.icon_path]
    assert all(p.startswith(":/rc/img/explorer_types/") for p in paths)
    assert len(set(paths)) == 23
    assert {p for p in paths if p.endswith(".svg")} == {
        ":/rc/img/explorer_types/s3.svg", ":/rc/img/explorer_types/postgresql.svg"}


def test_table_orders():
    names = [m.name for m, _ in HLVConnNames.name_list]
    icons = [m.name for m, _ in HLVConnIcons.icon_path]
    assert sorted(names) == sorted(icons) == sorted(m.name for m in HLVConn)
    assert names[6:10] == ["REDSHIFT", "TRINO", "DREMIO", "ATHENA"]
    assert icons[6:8] == ["REDSHIFT", "ATHENA"] and icons[13:17] == ["OPENSEARCH", "TRINO", "DREMIO", "HANA"]
    assert [n for n in names if n not in ("TRINO", "DREMIO")] == [n for n in icons if n not in ("TRINO", "DREMIO")]
    assert all(isinstance(pair, tuple) and len(pair) == 2 for pair in HLVConnNames.name_list)
    for member in HLVConn:
        assert HLVConnNames.get_name(member) and HLVConnIcons.get_icon_path(member)


def test_unchecked_under_optimize(python_child):
    code = """
from halvoracore.core_types import HLVConnNames
try:
    HLVConnNames.get_name(None)
except ValueError as e:
    print(e)
"""
    assert python_child(code, "-O").stdout.strip() == "None is not a valid connection type"
