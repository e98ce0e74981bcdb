"""The string enums: members, text forms, from_value look-ups and their refusals."""
import inspect
import types
from enum import Enum
from pathlib import Path

import pytest

from halvoracore.core_types import HLVConn, HLVEng, HLVFileType, ModelType, OPResultErrorCode


class Other(str, Enum):
    HIVE = "hive"


@pytest.mark.parametrize("cls", [HLVEng, HLVConn, HLVFileType, OPResultErrorCode])
def test_str_enums_with_values_equal_to_names(cls):
    assert cls.__bases__ == (str, Enum)
    assert cls.__module__ == "halvoracore.core_types"
    assert all(m.value == m.name and m == m.name for m in cls)


def test_member_order():
    assert [m.name for m in HLVEng] == ["AUTO", "PANDAS", "DASK", "RAPIDS", "RAPIDS_DASK", "SPARK"]
    conns = [m.name for m in HLVConn]
    assert (len(conns), conns[0], conns[-1]) == (24, "DISK_FILE", "IN_MEMORY")
    assert [m.name for m in HLVFileType] == ["CSV", "PART", "PARQUET"]


@pytest.mark.parametrize("member, text", [
    (HLVEng.RAPIDS_DASK, "RAPIDS_DASK"), (HLVEng.AUTO, "AUTO"),
    (HLVConn.CUSTOM_DB, "CUSTOM_DB"), (HLVConn.DISK_FILE, "DISK_FILE"),
])
def test_text_form_is_the_upper_case_value(member, text):
    assert (str(member), f"{member}", f"[{member:>12}]") == (text, text, f"[{text:>12}]")


@pytest.mark.parametrize("cls, value, member", [
    (HLVEng, "pandas", HLVEng.PANDAS),
    (HLVEng, "Pandas", HLVEng.PANDAS),
    (HLVEng, "PANDAS", HLVEng.PANDAS),
    (HLVEng, "rapids_dask", HLVEng.RAPIDS_DASK),
    (HLVEng, "AUTO", HLVEng.AUTO),
    (HLVEng, HLVEng.SPARK, HLVEng.SPARK),
    (HLVEng, types.SimpleNamespace(value="dask"), HLVEng.DASK),
    (HLVConn, "s3", HLVConn.S3),
    (HLVConn, "Redshift", HLVConn.REDSHIFT),
    (HLVConn, "disk_file", HLVConn.DISK_FILE),
    (HLVConn, "custom_db", HLVConn.CUSTOM_DB),
    (HLVConn, HLVConn.S3, HLVConn.S3),
    (HLVConn, Other.HIVE, HLVConn.HIVE),
])
def test_from_value_finds_members(cls, value, member):
    assert cls.from_value(value) is member


@pytest.mark.parametrize("cls, value, message", [
    (HLVEng, "spark3", "spark3 is not a valid <enum 'HLVEng'>"),
    (HLVEng, " pandas", " pandas is not a valid <enum 'HLVEng'>"),
    (HLVEng, "", " is not a valid <enum 'HLVEng'>"),
    (HLVEng, None, "None is not a valid <enum 'HLVEng'>"),
    (HLVConn, "s3 ", "s3  is not a valid <enum 'HLVConn'>"),
    (HLVConn, "Local Files", "Local Files is not a valid <enum 'HLVConn'>"),
    (HLVConn, HLVEng.PANDAS, "PANDAS is not a valid <enum 'HLVConn'>"),
    (HLVConn, ModelType.REGRESSION, "REGRESSION is not a valid <enum 'HLVConn'>"),
])
def test_from_value_refusals(cls, value, message):
    with pytest.raises(ValueError) as e:
        cls.from_value(value)
    assert str(e.value) == message


def test_from_value_signature():
    sig = inspect.signature(HLVEng.from_value)
    assert str(sig) == "(value: 'Union[str, Enum]') -> 'HLVEng'"


def test_connection_classifications():
    assert {m for m in HLVConn if not m.is_relational} == {
        HLVConn.DISK_FILE, HLVConn.WORKER_FILE, HLVConn.S3, HLVConn.IN_MEMORY}
    assert {m.name for m in HLVConn if m.is_extension} == {
        "ATHENA", "HIVE", "OPENSEARCH", "ELASTICSEARCH", "HANA", "TERADATA", "DB2", "DYNAMODB", "COCKROACHDB",
        "CLOUDERA"}
    assert all(m.is_relational for m in HLVConn if m.is_extension)


@pytest.mark.parametrize("member, name", [
    (HLVConn.DB2, "db2"), (HLVConn.ELASTICSEARCH, "elasticsearch"), (HLVConn.S3, "s3"),
    (HLVConn.IN_MEMORY, "in_memory"),
])
def test_extension_name(member, name):
    assert member.extension_name == name


@pytest.mark.parametrize("path, member", [
    ("data/x.csv", HLVFileType.CSV),
    (".csv", HLVFileType.CSV),
    ("part-0001.part", HLVFileType.PART),
    ("t.parquet", HLVFileType.PARQUET),
    ("folder.parquet", HLVFileType.PARQUET),
    ("x.CSV", None),
    ("x.Parquet", None),
    ("x.csv ", None),
    ("x.csv.gz", None),
    ("", None),
])
def test_file_type_from_path(path, member):
    assert HLVFileType.from_path(path) is member


@pytest.mark.parametrize("path, error", [(b"x.csv", TypeError), (Path("x.csv"), AttributeError)])
def test_file_type_wants_text(path, error):
    with pytest.raises(error):
        HLVFileType.from_path(path)
