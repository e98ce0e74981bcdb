"""SQL (DuckDB), sort, group-by and time-sample steps."""
import base64

import dask.dataframe as dd
import pandas as pd
import pytest

from halvoracore.steps import StepType
from tests.tableops import step_frames


@pytest.fixture
def sales():
    return pd.DataFrame({"city": ["Oslo", "Rome", "Oslo", "Rome"], "year": [1, 1, 2, 1],
                         "price": [10.0, 20.0, 30.0, 40.0], "qty": [1, 2, 3, 4]})


def _sql(make_step, sql, table="sales"):
    return make_step(StepType.RUN_SQL, CODE_BLOCK=base64.b64encode(sql.encode()).decode(), TABLE_NAME=table)


@pytest.mark.parametrize("sql, rows", [
    ("select city, price from sales where qty > 2 order by price", [["Oslo", 30.0], ["Rome", 40.0]]),
    ("select city, sum(qty) as q from sales group by city order by city", [["Oslo", 4], ["Rome", 6]]),
    ('select a.qty, b.qty from "sales" a join sales b on a.qty = b.qty + 1 order by 1', [[2, 1], [3, 2], [4, 3]]),
])
def test_sql_reads_the_frame_by_its_table_name(runner, make_step, sales, sql, rows):
    before = sales.copy()
    result = runner.run_step(sales, _sql(make_step, sql))
    assert isinstance(result, pd.DataFrame) and result.values.tolist() == rows
    pd.testing.assert_frame_equal(sales, before)


def test_bad_sql_gives_duckdb_error(runner, make_step, sales):
    import duckdb

    with pytest.raises(duckdb.Error, match="syntax error"):
        runner.run_step(sales, _sql(make_step, "selec city from sales"))


def test_sql_hands_the_decoded_statement_on(runner, make_step, monkeypatch):
    from halvoracore.uncompiled import SQLHelper
    from halvoracore.util import SQLUtil

    seen = {}
    monkeypatch.setattr(SQLUtil, "prepare_sql_table_name", staticmethod(lambda sql, table_name: seen.update(
        sql=sql, table_name=table_name) or "prepared"))
    monkeypatch.setattr(SQLHelper, "run_sql", staticmethod(lambda **kw: kw))
    frame = pd.DataFrame()
    result = runner.run_step(frame, _sql(make_step, "select 1 from t", table=7))
    assert seen == {"sql": "select 1 from t", "table_name": "7"}
    assert result["table__4__sql"] is frame and result["sql"] == "prepared" and result["query"].__name__ == "query"


@pytest.mark.parametrize("params, order", [
    ({"ASCENDING_LIST": [True, False]}, [1, 0, 2, 3]),
    ({}, [0, 1, 2, 3]),
    ({"ASCENDING_LIST": []}, [0, 1, 2, 3]),
])
def test_sort_keeps_row_labels(runner, make_step, params, order):
    df = pd.DataFrame({"a": [1, 1, 2, 3], "b": [1, 2, 0, 0]})
    result = runner.run_step(df, make_step(StepType.SORT, COLUMN_LIST=["a", "b"], **params))
    assert result.index.tolist() == order


@pytest.mark.parametrize("library", ["dask", "dask_cudf"])
def test_sort_on_distributed_engines_only_says_so(runner, make_step, capsys, gpu, library):
    frame = pd.DataFrame({"a": [2, 1]})
    df = dd.from_pandas(frame, npartitions=1) if library == "dask" else gpu[library].DataFrame(frame)
    assert runner.run_step(df, make_step(StepType.SORT, COLUMN_LIST=["a"])) is df
    assert capsys.readouterr().out == "DASK engine does not support sorting\n"


def test_sort_on_cudf_and_length_mismatch(runner, make_step, gpu):
    df = gpu["cudf"].DataFrame({"a": [2, 1]})
    assert runner.run_step(df, make_step(StepType.SORT, COLUMN_LIST=["a"]))["a"].tolist() == [1, 2]
    with pytest.raises(ValueError):
        runner.run_step(df, make_step(StepType.SORT, COLUMN_LIST=["a"], ASCENDING_LIST=[True, False]))


@pytest.mark.parametrize("distributed", [False, True])
@pytest.mark.parametrize("by, agg, columns, rows", [
    (["city"], {"price": ["sum", "mean"], "qty": ["max"]}, ["city", "price_sum", "price_mean", "qty_max"],
     [["Oslo", 40.0, 20.0, 3], ["Rome", 60.0, 30.0, 4]]),
    (["city", "year"], {"qty": ["sum"]}, ["city", "year", "qty_sum"], [["Oslo", 1, 1], ["Oslo", 2, 3], ["Rome", 1, 6]]),
])
def test_group_by_flattens_the_columns(runner, make_step, sales, distributed, by, agg, columns, rows):
    df = dd.from_pandas(sales, npartitions=2) if distributed else sales
    result = runner.run_step(df, make_step(StepType.GROUP_BY, COLUMN_LIST=by, GROUP_BY_AGG_DICT=agg))
    result = result.compute().sort_values(by).reset_index(drop=True) if distributed else result
    assert list(result.columns) == columns and result.values.tolist() == rows
    assert result.index.tolist() == list(range(len(rows)))


@pytest.mark.parametrize("dtype, top", [("int64", 2**63 - 1), ("Int64", 2**63 - 1), ("uint64", 2**64 - 1),
                                        ("UInt64", 2**64 - 1)])
def test_group_by_sums_whole_numbers_past_their_dtype_without_wrapping(runner, make_step, dtype, top):
    df = pd.DataFrame({"k": ["a", "a", "b"], "w": pd.array([top, top - 1, 5], dtype=dtype)})
    result = runner.run_step(df, make_step(StepType.GROUP_BY, COLUMN_LIST=["k"],
                                           GROUP_BY_AGG_DICT={"w": ["sum", "max", "mean"]}))
    assert result.values.tolist() == [["a", 2 * top - 1, top, float(top)], ["b", 5, 5, 5.0]]


def test_group_by_with_a_text_in_place_of_a_list_fails_on_the_names(runner, make_step, sales):
    with pytest.raises(ValueError, match="Length mismatch"):
        runner.run_step(sales, make_step(StepType.GROUP_BY, COLUMN_LIST=["city"], GROUP_BY_AGG_DICT={"qty": "sum"}))


def test_time_sample_per_day(runner, make_step):
    df = pd.DataFrame({"d": pd.to_datetime(["2024-01-01 10:00", "2024-01-01 12:00", "2024-01-03 00:00"]),
                       "v": [1, 2, 5], "other": ["x", "y", "z"]})
    step = make_step(StepType.TIME_SAMPLE, TIME_SAMPLE_DATE_COL="d", TIME_SAMPLE_SUMMARY_COL="v",
                     TIME_SAMPLE_AGG_METHOD="sum", TIME_SAMPLE_FREQUENCY="D")
    result = runner.run_step(df, step)
    assert list(result.columns) == ["d", "v"] and result["v"].tolist() == [3, 0, 5]
    assert result["d"].dt.day.tolist() == [1, 2, 3] and list(df.columns) == ["d", "v", "other"]
    # Dask resamples only a sorted index; the step gives the same periods without one.
    lazy = runner.run_step(dd.from_pandas(df, npartitions=2), step)
    assert lazy.compute().values.tolist() == result.values.tolist()


def _labels_repeated(ddf):
    """`ddf` with each partition's row labels starting again at 0, as a frame read from several files has them."""
    return ddf.clear_divisions().map_partitions(lambda part: part.reset_index(drop=True))


# The seeded frames of every dtype: medians and counts of distinct values beside
# the methods Dask reduces partition by partition, by one key and by two.
@pytest.mark.parametrize("label", [*step_frames.DTYPES, *step_frames.ZONED])
def test_dask_group_by_and_time_sample_beside_median_and_nunique_give_pandas_answer(runner, make_step, label):
    table = step_frames.ZONED if label in step_frames.ZONED else step_frames.DTYPES
    df = step_frames.frame(label, table)
    numbers = step_frames.kind_of(label, table) in ("integer", "number")
    agg = ({"v": ["sum", "median", "nunique"], "w": ["mean", "median", "count"], "n": ["nunique"]} if numbers
           else {"v": ["nunique", "count"], "w": ["nunique", "max"], "n": ["median", "sum"]})
    steps = [make_step(StepType.GROUP_BY, COLUMN_LIST=["k"], GROUP_BY_AGG_DICT=agg),
             make_step(StepType.GROUP_BY, COLUMN_LIST=["k", "n"],
                       GROUP_BY_AGG_DICT={c: m for c, m in agg.items() if c != "n"}),
             *[make_step(StepType.TIME_SAMPLE, TIME_SAMPLE_DATE_COL="d", TIME_SAMPLE_SUMMARY_COL=column,
                         TIME_SAMPLE_AGG_METHOD=method, TIME_SAMPLE_FREQUENCY="D")
               for column, method in [("v", "nunique"), ("n", "median")]]]
    lazy = step_frames.dask_frame(df)
    for step in steps:
        expected = runner.run_step(df.copy(), step)
        for frame in (lazy, _labels_repeated(lazy)):
            got = runner.run_step(frame, step).compute()
            # Dask reads a nullable dtype as it would read it in any partition, gaps or none.
            pd.testing.assert_frame_equal(got, expected, check_dtype=False, check_exact=True)
            if step.step_type == StepType.TIME_SAMPLE:
                assert got.dtypes.tolist() == expected.dtypes.tolist()


@pytest.mark.parametrize("method", ["skew", "all"])
def test_dask_names_an_aggregation_it_does_not_compute(runner, make_step, sales, method):
    df = dd.from_pandas(sales.assign(day=pd.date_range("2024-01-01", periods=4)), npartitions=2)
    for step in (make_step(StepType.GROUP_BY, COLUMN_LIST=["city"], GROUP_BY_AGG_DICT={"price": [method, "median"]}),
                 make_step(StepType.TIME_SAMPLE, TIME_SAMPLE_DATE_COL="day", TIME_SAMPLE_SUMMARY_COL="price",
                           TIME_SAMPLE_AGG_METHOD=method, TIME_SAMPLE_FREQUENCY="D")):
        with pytest.raises(ValueError) as caught:
            runner.run_step(df, step)
        assert str(caught.value) == f"Dask does not compute the aggregation '{method}'"


def _whole(values):
    """Whole numbers as Python ints, a gap as None: what a column holds, whatever its dtype."""
    return [None if pd.isna(v) else int(v) for v in values]


# Whole numbers a double cannot hold, of a nullable or pyarrow dtype, with
# and without gaps: picked out of their groups or periods on Dask, they keep
# every digit, as on pandas.
@pytest.mark.parametrize("dtype", ["Int64", "int64[pyarrow]", "UInt64"])
@pytest.mark.parametrize("gaps", [False, True])
def test_dask_picks_whole_numbers_past_a_double_exactly(runner, make_step, dtype, gaps):
    low = 7 if dtype == "UInt64" else -9007199254740995
    values = [9007199254740993, low, 3, low, 9007199254740993, 5, low, 9007199254740993]
    if gaps:
        values[2] = values[5] = None
    df = pd.DataFrame({"k": list("ABABABAB"), "v": pd.array(values, dtype=dtype),
                       "d": pd.date_range("2024-01-01", periods=8, freq="12h")})
    methods = ["min", "max", "first", "last", "count"]
    steps = [make_step(StepType.GROUP_BY, COLUMN_LIST=["k"], GROUP_BY_AGG_DICT={"v": methods}),
             *[make_step(StepType.TIME_SAMPLE, TIME_SAMPLE_DATE_COL="d", TIME_SAMPLE_SUMMARY_COL="v",
                         TIME_SAMPLE_AGG_METHOD=method, TIME_SAMPLE_FREQUENCY="D") for method in methods]]
    lazy = dd.from_pandas(df, npartitions=3)
    for step in steps:
        expected = runner.run_step(df.copy(), step)
        for frame in (lazy, _labels_repeated(lazy)):
            got = runner.run_step(frame, step).compute()
            assert got.columns.tolist() == expected.columns.tolist()
            for name in expected.columns[1:]:
                assert _whole(got[name]) == _whole(expected[name]), (step.step_type, name)
