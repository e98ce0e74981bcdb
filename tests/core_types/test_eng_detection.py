"""HLVEng.get_eng over real frames and GPU-library doubles; full_class_name."""
import pytest

from halvoracore.core_types import HLVEng

UNKNOWN_TAIL = (" unknown.\nPlease use Pandas, DASK, RAPIDS (cudf), RAPIDS+DASK (dask_cudf) "
                "or Spark (Pandas compatible) DataFrames")


def fake_instance(module, name="DataFrame"):
    """An instance of a class that claims to live in `module`, as the RAPIDS classes do."""
    return type(name, (), {"__module__": module})()


@pytest.fixture(scope="module")
def pd():
    return pytest.importorskip("pandas")


def test_pandas_frame(pd):
    assert HLVEng.get_eng(pd.DataFrame({"a": [1]})) is HLVEng.PANDAS


def test_the_class_an_object_reports_decides(pd):
    # A test double specced as a frame (or a proxy) reports the frame's class.
    from unittest import mock
    double = mock.Mock(spec=pd.DataFrame)
    assert HLVEng.full_class_name(double) == "pandas.core.frame.DataFrame"
    assert HLVEng.get_eng(double) is HLVEng.PANDAS


def test_dask_frame(pd):
    dd = pytest.importorskip("dask.dataframe")
    assert HLVEng.get_eng(dd.from_pandas(pd.DataFrame({"a": [1, 2]}), npartitions=1)) is HLVEng.DASK


@pytest.fixture(scope="module")
def spark():
    pytest.importorskip("pyspark")
    from pyspark.sql import SparkSession
    try:
        return SparkSession.builder.master("local[1]").appName("core-types-engines").getOrCreate()
    except Exception as e:  # no usable Java on this machine
        pytest.skip(f"no local Spark session: {e}")


def test_spark_frames(spark, pd):
    ps = pytest.importorskip("pyspark.pandas")
    frame = spark.createDataFrame([(1,)], ["a"])
    assert HLVEng.get_eng(frame) is HLVEng.SPARK
    assert HLVEng.get_eng(ps.DataFrame({"a": [1]})) is HLVEng.SPARK


@pytest.mark.parametrize("module, member", [
    ("dask_cudf.core", HLVEng.RAPIDS_DASK),
    ("cudf.core.dataframe", HLVEng.RAPIDS),
])
def test_gpu_frames(module, member):
    assert HLVEng.get_eng(fake_instance(module)) is member


def test_refusals_name_the_class(pd):
    class Sub(pd.DataFrame):
        pass

    cases = [
        (pd.Series([1]), "pandas.core.series.Series"),
        (Sub({"a": [1]}), f"{__name__}.Sub"),
        ([1, 2], "list"),
        (fake_instance("cudf.core.series", "Series"), "cudf.core.series.Series"),
        (fake_instance("polars.dataframe.frame"), "polars.dataframe.frame.DataFrame"),
    ]
    for frame, full_name in cases:
        with pytest.raises(AttributeError) as e:
            HLVEng.get_eng(frame)
        assert str(e.value) == "DataFrame type " + full_name + UNKNOWN_TAIL


class Outer:
    class Inner:
        pass


@pytest.mark.parametrize("obj, name", [
    (5, "int"),
    ("x", "str"),
    (fake_instance("a.b", "C"), "a.b.C"),
    (Outer.Inner(), f"{__name__}.Inner"),
    (fake_instance(None, "Loose"), "Loose"),
])
def test_full_class_name(obj, name):
    assert HLVEng.full_class_name(obj) == name
