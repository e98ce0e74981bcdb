"""Steps on nullable, pyarrow and category columns give what they give on the
NumPy columns of the same values, on pandas and Dask."""
import dask.dataframe as dd
import numpy as np
import pandas as pd
import pytest

from halvoracore.steps import StepType
from halvoracore.wire_base import InMemoryConnConf

N = pd.NA
DAYS = ["2024-01-01", None, "2023-12-31", "2023-12-31", "2024-01-02", None]
HOURS = ["2023-12-31 10:00", None, "2023-12-31 12:00", "2024-01-02 08:00", "2024-01-02 09:00", None]
SPARSE_DAYS = ["2024-01-01", None, "2024-01-05", "2024-01-01", "2024-01-08", None]


def _ts(values, dtype):
    return pd.Series(pd.to_datetime(pd.Series(values)), dtype=dtype)


# Each frame beside its NumPy twin: the same values in int64/float64/object/datetime64 columns.
FRAMES = {
    "Int64": (lambda: pd.DataFrame({"n": pd.array([1, 2, N, 2, 5, N], dtype="Int64"), "k": list("aabbcc")}),
              lambda: pd.DataFrame({"n": [1, 2, np.nan, 2, 5, np.nan], "k": list("aabbcc")})),
    "Int32 pyarrow": (lambda: pd.DataFrame({"n": pd.array([1, 2, N, 2, 5, N], dtype="int32[pyarrow]"),
                                            "k": list("aabbcc")}),
                      lambda: pd.DataFrame({"n": [1, 2, np.nan, 2, 5, np.nan], "k": list("aabbcc")})),
    "Float64": (lambda: pd.DataFrame({"n": pd.array([1.5, 2, N, 2, -0.0, N], dtype="Float64"), "k": list("aabbcc")}),
                lambda: pd.DataFrame({"n": [1.5, 2, np.nan, 2, -0.0, np.nan], "k": list("aabbcc")})),
    "boolean": (lambda: pd.DataFrame({"n": pd.array([True, False, N, True, False, N], dtype="boolean"),
                                      "k": list("aabbcc")}),
                lambda: pd.DataFrame({"n": pd.Series([True, False, None, True, False, None], dtype=object),
                                      "k": list("aabbcc")})),
    "bool pyarrow": (lambda: pd.DataFrame({"n": pd.array([True, False, N, True, False, N], dtype="bool[pyarrow]"),
                                           "k": list("aabbcc")}),
                     lambda: pd.DataFrame({"n": pd.Series([True, False, None, True, False, None], dtype=object),
                                           "k": list("aabbcc")})),
    "category": (lambda: pd.DataFrame({"n": pd.Series(["Rome", "Oslo", None, "Bergen", "Åsa", None], dtype="category"),
                                       "k": list("aabbcc")}),
                 lambda: pd.DataFrame({"n": pd.Series(["Rome", "Oslo", None, "Bergen", "Åsa", None], dtype=object),
                                       "k": list("aabbcc")})),
    "string pyarrow": (lambda: pd.DataFrame({"n": pd.Series(["a b", "", None, "c", "d e f", None],
                                                            dtype="string[pyarrow]"), "k": list("aabbcc")}),
                       lambda: pd.DataFrame({"n": pd.Series(["a b", "", None, "c", "d e f", None], dtype=object),
                                             "k": list("aabbcc")})),
    "timestamp pyarrow": (lambda: pd.DataFrame({"n": _ts(DAYS, "timestamp[us][pyarrow]"), "v": [3, 4, 5, 6, 7, 8]}),
                          lambda: pd.DataFrame({"n": _ts(DAYS, "datetime64[us]"), "v": [3, 4, 5, 6, 7, 8]})),
    "double pyarrow": (lambda: pd.DataFrame({"n": pd.array([0.0, -0.0, 2.5, N, 1.0, 2.5], dtype="double[pyarrow]"),
                                             "k": list("aabbcc")}),
                       lambda: pd.DataFrame({"n": [0.0, -0.0, 2.5, np.nan, 1.0, 2.5], "k": list("aabbcc")})),
    "category bool": (lambda: pd.DataFrame({"c": pd.Series(list("xyxzyx"), dtype="category"),
                                            "b": pd.array([True, True, False, False, True, True], dtype="boolean"),
                                            "v": [1, 2, 3, 4, 5, 6]}),
                      lambda: pd.DataFrame({"c": list("xyxzyx"), "b": [True, True, False, False, True, True],
                                            "v": [1, 2, 3, 4, 5, 6]})),
    "category order": (lambda: pd.DataFrame({"n": pd.Categorical(["b", "a", None, "c"], categories=["c", "b", "a"]),
                                             "v": pd.array([1, None, 3, 4], dtype="Int64")}),
                       lambda: pd.DataFrame({"n": pd.Series(["b", "a", None, "c"], dtype=object),
                                             "v": [1, np.nan, 3, 4]})),
    "zoned": (lambda: pd.DataFrame({"n": _ts(HOURS, "datetime64[ns, UTC]"), "v": [3, 4, 5, 6, 7, 8]}),
              lambda: pd.DataFrame({"n": _ts(HOURS, "datetime64[ns, UTC]"), "v": [3, 4, 5, 6, 7, 8]})),
    "durations": (lambda: pd.DataFrame({"n": _ts(SPARSE_DAYS, "timestamp[ns][pyarrow]"),
                                        "v": pd.to_timedelta([1, 2, 3, 4, 5, 6], unit="h")}),
                  lambda: pd.DataFrame({"n": _ts(SPARSE_DAYS, "datetime64[ns]"),
                                        "v": pd.to_timedelta([1, 2, 3, 4, 5, 6], unit="h")})),
}
RIGHT = pd.DataFrame({"n": pd.to_datetime(["2024-01-01", "2024-01-03", "2024-01-09"]), "w": [10, 30, 90]})


def _filter(expression):
    return StepType.RUN_FILTER, {"FILTER_EXPRESSION": expression}


def _missing(technique, columns=None, **params):
    if columns is not None:
        params["COLUMN_LIST"] = columns
    return StepType.HANDLE_MISSING, {"HANDLE_MISSING_TECHNIQUE": technique, **params}


def _update(new):
    return StepType.UPDATE_VALUES, {"COLUMN_NAME": "n", "OLD_VALUE": None, "NEW_VALUE": new}


def _time_sample(method, date="n"):
    return StepType.TIME_SAMPLE, {"TIME_SAMPLE_DATE_COL": date, "TIME_SAMPLE_SUMMARY_COL": "v",
                                  "TIME_SAMPLE_AGG_METHOD": method, "TIME_SAMPLE_FREQUENCY": "D"}


# (frame, step): the step on the frame equals the step on its twin.
CASES = [
    ("Int64", _filter("col[n] != 2")),
    ("Int32 pyarrow", _filter("not (col[n] > 1)")),
    ("Float64", _filter("col[n] != 2")),
    ("boolean", _filter("col[n] != True")),
    ("bool pyarrow", _filter("not (col[n] == True)")),
    ("timestamp pyarrow", _filter("not (col[n] > '2024-01-01')")),
    ("category", _filter("col[n] > 'Oslo'")),
    ("Int64", _missing("average", ["n"])),
    ("Int32 pyarrow", _missing("maximum", ["n"])),
    ("Float64", _missing("polynomial", ["n"])),
    ("double pyarrow", _missing("minimum", ["n", "k"])),
    ("boolean", _missing("minimum", ["n"])),
    ("timestamp pyarrow", _missing("average", ["n"])),
    ("category", _missing("custom", ["n"], HANDLE_MISSING_CUSTOM_VALUE="Oslo")),
    ("boolean", _missing("custom", ["n"], HANDLE_MISSING_CUSTOM_VALUE="1")),
    ("string pyarrow", _missing("custom", ["n"], HANDLE_MISSING_CUSTOM_VALUE="n/a")),
    ("Int64", _missing("custom", ["n"], HANDLE_MISSING_CUSTOM_VALUE="n/a")),
    ("boolean", _missing("custom")),
    ("Int64", _update("0")),
    ("Float64", _update("0")),
    ("bool pyarrow", _update("false")),
    ("boolean", _update("false")),
    ("category", _update("unknown")),
    ("timestamp pyarrow", (StepType.CATEGORICAL_MAP, {"COLUMN_NAME": "n", "COLUMN_SUFFIX": "code"})),
    ("double pyarrow", (StepType.CATEGORICAL_MAP, {"COLUMN_NAME": "n", "COLUMN_SUFFIX": "code"})),
    ("double pyarrow", (StepType.ONE_HOT, {"COLUMN_NAME": "n", "COLUMN_PREFIX": "p"})),
    ("category bool", (StepType.GROUP_BY, {"COLUMN_LIST": ["c", "b"], "GROUP_BY_AGG_DICT": {"v": ["sum"]}})),
    ("timestamp pyarrow", _time_sample("sum")),
    ("category order", (StepType.SORT, {"COLUMN_LIST": ["n"]})),
    ("zoned", _time_sample("sum")),
    ("zoned", _time_sample("mean")),
    ("zoned", _time_sample("count")),
    ("durations", _time_sample("sum")),
    ("timestamp pyarrow", (StepType.JOIN, {"CONN_CONF": InMemoryConnConf(df=RIGHT), "LEFT_KEY_COLUMN_NAME": "n",
                                           "RIGHT_KEY_COLUMN_NAME": "n", "JOIN_TECHNIQUE": "Inner",
                                           "JOIN_SUFFIX_FOR_OVERLAP": "_r", "JOIN_SUMMARY_COLUMN": False})),
    ("Int64", (StepType.CHANGE_COLUMN_TYPE, {"COLUMN_NAME": "n", "COLUMN_TYPE": "Boolean"})),
    ("Float64", (StepType.CHANGE_COLUMN_TYPE, {"COLUMN_NAME": "n", "COLUMN_TYPE": "Boolean"})),
    ("boolean", (StepType.CHANGE_COLUMN_TYPE, {"COLUMN_NAME": "n", "COLUMN_TYPE": "Boolean"})),
    ("bool pyarrow", (StepType.CHANGE_COLUMN_TYPE, {"COLUMN_NAME": "n", "COLUMN_TYPE": "Boolean"})),
    ("string pyarrow", (StepType.SPLIT_COLUMN, {"COLUMN_NAME": "n", "SPLIT_USING": " ", "NUMBER_OF_SPLITS": 2})),
]


def _step(make_step, case):
    step_type, params = case
    return make_step(step_type, **{key: (dict(v) if isinstance(v, dict) else v) for key, v in params.items()})


def _values(frame):
    """Columns, row labels and values with every missing value as None."""
    frame = frame.reset_index(drop=True) if not isinstance(frame.index, pd.RangeIndex) else frame
    rows = [[None if v is None or (not isinstance(v, (list, tuple)) and pd.isna(v)) else v for v in frame[c].tolist()]
            for c in frame.columns]
    return [str(c) for c in frame.columns], frame.index.tolist(), rows


def _rows(frame):
    """The rows in any order, numbers compared by value."""
    def number(v):
        return float(v) + 0.0 if isinstance(v, (int, float)) and not isinstance(v, bool) else v
    names, _, columns = _values(frame)
    return names, sorted(repr(tuple(map(number, row))) for row in zip(*columns))


KIND = {"int": "number", "float": "number", "Timestamp": "date", "datetime": "date", "Timedelta": "duration",
        "timedelta": "duration"}


def _kinds(frame):
    """The kinds of values column by column: a number, a truth value, a text, a date or a duration."""
    return [sorted({KIND.get(type(v).__name__, type(v).__name__) for v in frame[c].dropna().tolist()})
            for c in frame.columns]


def _gaps_apart(df):
    """The rows reordered so that the gaps of the first column come second, and the divisions that give
    those gaps a partition of their own."""
    gaps = df[df.columns[0]].isna().to_numpy()
    kept, holes = np.flatnonzero(~gaps), np.flatnonzero(gaps)
    order = np.concatenate([kept[:1], holes, kept[1:]])
    return order, sorted({0, 1, 1 + len(holes), len(df) - 1})


def _partitions(df, divisions):
    return dd.from_pandas(df, npartitions=1).repartition(divisions=divisions)


@pytest.mark.parametrize("distributed", [False, True], ids=["pandas", "dask"])
@pytest.mark.parametrize("frame, case", CASES, ids=[f"{f}-{c[0].name}-{i}" for i, (f, c) in enumerate(CASES)])
def test_step_on_extension_dtypes_is_the_step_on_the_twin(runner, make_step, frame, case, distributed):
    make, twin = FRAMES[frame]
    df, plain = make(), twin()
    if distributed:
        order, divisions = _gaps_apart(df)
        plain = plain.iloc[order].reset_index(drop=True)
        df = _partitions(df.iloc[order].reset_index(drop=True), divisions)
    expected = runner.run_step(plain, _step(make_step, case))
    got = runner.run_step(df, _step(make_step, case))
    if distributed:  # Dask may give the rows in another order
        got = got.compute()
        assert _rows(got) == _rows(expected)
    else:
        assert _values(got) == _values(expected)
    assert _kinds(got) == _kinds(expected)


@pytest.mark.parametrize("method", ["sum", "count", "mean", "max"])
def test_dask_time_sample_of_a_zoned_date_column_is_pandas_own(runner, make_step, method):
    df = pd.DataFrame({"d": pd.to_datetime(["2023-12-31 10:00", "2023-12-31 12:00", "2024-01-02 00:00"]).tz_localize(
        "UTC"), "v": [3, 4, 5]})
    step = _step(make_step, _time_sample(method, date="d"))
    expected = runner.run_step(df, step)
    got = runner.run_step(dd.from_pandas(df, npartitions=2), step).compute()
    assert _values(got) == _values(expected) and str(got["d"].dtype) == "datetime64[ns, UTC]"
