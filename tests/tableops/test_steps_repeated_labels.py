"""Every step gives, row for row, on rows whose labels repeat what it gives on
the same rows under unique labels.

A Dask frame read from files starts its row labels again at 0 in every
partition, and a pandas frame after `concat` repeats them the same way.  The
rows of four files of ten rows, from CSV and from Parquet, run each step
list three ways: as the pandas concat of the files (labels 0 to 9 four
times), as that frame's rows under the labels 0 to n-1 step by step with the
labels put back after each step (the answer), and as the Dask frame of the
files.  The pandas road must give the answer's values, row count, row order
and labels; the Dask road the pandas road's, and so does a pandas-on-Spark
frame of the concat (one case per step type).  Steps whose rows are new
(group-by, time sample, SQL, join) are compared by their rows alone; custom
code's result and a prediction's are renumbered from 0 as their steps do."""
import base64
import csv
import glob
import io
import math
import os
import pickle

import dask.dataframe as dd
import numpy as np
import pandas as pd
import pytest
from werkzeug.wrappers import Response

from halvoracore.steps import StepType
from halvoracore.wire_base import InMemoryConnConf, LocalFileConnConf

FILES, ROWS = 4, 10
N = FILES * ROWS


def base():
    """40 rows: a key A, B, C, A ..., texts to split, decimals with gaps (two in
    the second file, a whole file of values around them), small whole numbers,
    dates of three weeks and texts with gaps."""
    rng = np.random.default_rng(67)
    v = np.round(rng.normal(10, 3, N), 3)
    v[[3, 7, 12, 13, 25, 38]] = np.nan
    return pd.DataFrame({
        "k": ["A", "B", "C", "A"] * (N // 4),
        "s": ["a-b", "c", "d-e-f", "g"] * (N // 4),
        "v": v,
        "n": rng.integers(-5, 6, N),
        "d": pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 21 * 24, N), unit="h"),
        "t": [None if i % 7 == 3 else f"t{i % 5}" for i in range(N)],
    })


@pytest.fixture(scope="module")
def sources(tmp_path_factory):
    """A reader of each source, CSV files and a Parquet folder: a new Dask
    frame of the files at each call (steps change the frame they are given)."""
    folder = tmp_path_factory.mktemp("parts")
    df = base()
    os.makedirs(folder / "parquet")
    for i in range(FILES):
        part = df.iloc[i * ROWS:(i + 1) * ROWS].reset_index(drop=True)
        part.to_csv(folder / f"part-{i}.csv", index=False)
        part.to_parquet(folder / "parquet" / f"part-{i}.parquet", index=False)
    return {"csv": lambda: dd.read_csv(str(folder / "part-*.csv"), parse_dates=["d"]),
            "parquet": lambda: dd.read_parquet(str(folder / "parquet"))}


def _b64(text):
    return base64.b64encode(text.encode()).decode()


RIGHT = pd.DataFrame({"k": ["A", "B", "B", "D"], "size": [1, 2, 3, 4]})

# What a step list does to the rows: keeps some of them, in an order it fixes,
# with their labels; keeps them so, renumbered from 0; or makes new ones.
KEPT, RENUMBERED, NEW = "kept", "renumbered", "new"

# (id, steps given the case's tools, what they do to the rows, whether Dask takes part).
CASES = [
    ("columns", lambda s: [s.step(StepType.DELETE_COLUMNS, COLUMN_LIST=["t"]),
                           s.step(StepType.RENAME_COLUMN, FROM_COLUMN_NAME="s", TO_COLUMN_NAME="parts"),
                           s.step(StepType.RENAME_COLUMNS, COLUMNS_DICT={"v": "value", "n": "count"})], KEPT, True),
    ("types", lambda s: [s.step(StepType.CHANGE_COLUMN_TYPE, COLUMN_NAME="v", COLUMN_TYPE="Text"),
                         s.step(StepType.CHANGE_COLUMN_TYPE, COLUMN_NAME="n", COLUMN_TYPE="Decimal"),
                         s.step(StepType.CHANGE_COLUMN_TYPE, COLUMN_NAME="n", COLUMN_TYPE="Boolean")], KEPT, True),
    ("dates-and-integers", lambda s: [s.step(StepType.CHANGE_COLUMN_TYPE, COLUMN_NAME="d", COLUMN_TYPE="Text"),
                                      s.step(StepType.CHANGE_COLUMN_TYPE, COLUMN_NAME="d", COLUMN_TYPE="Date Time"),
                                      s.step(StepType.CHANGE_COLUMN_TYPE, COLUMN_NAME="n", COLUMN_TYPE="Integer")],
     KEPT, True),
    # pandas refuses whole numbers of a column with gaps.
    ("integers-of-gaps", lambda s: [s.step(StepType.CHANGE_COLUMN_TYPE, COLUMN_NAME="v", COLUMN_TYPE="Integer")],
     KEPT, True),
    ("filter", lambda s: [s.step(StepType.RUN_FILTER, FILTER_EXPRESSION="col[v] > 9 and col[k] != 'B'")], KEPT, True),
    ("filter-texts", lambda s: [s.step(StepType.RUN_FILTER, FILTER_EXPRESSION=(
        "col[t] == BLANK or col[s].startswith('d') or not col[t].contains('1')"))], KEPT, True),
    ("formula-texts-dates", lambda s: [s.step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="w", FORMULA_EXPRESSION=(
        "CONCATENATE(UPPER(col[s]), '-', TEXT(DAY(col[d])))")),
                                       s.step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="b",
                                              FORMULA_EXPRESSION="ISBLANK(col[t])")], KEPT, True),
    ("formula-columns", lambda s: [s.step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="w",
                                          FORMULA_EXPRESSION="ROUND(col[v] * 2, 1) + col[n]")], KEPT, True),
    ("formula-rows", lambda s: [s.step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="w",
                                       FORMULA_EXPRESSION="AVERAGE(col[v], col[n])")], KEPT, True),
    ("formula-after-filter", lambda s: [s.step(StepType.RUN_FILTER, FILTER_EXPRESSION="col[n] > 0"),
                                        s.step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="w",
                                               FORMULA_EXPRESSION="IF(col[k] == 'A', col[v], LEN(col[s]))")],
     KEPT, True),
    ("one-hot", lambda s: [s.step(StepType.ONE_HOT, COLUMN_NAME="k", COLUMN_PREFIX="k")], KEPT, True),
    ("one-hot-after-filter", lambda s: [s.step(StepType.RUN_FILTER, FILTER_EXPRESSION="col[n] > -2"),
                                        s.step(StepType.ONE_HOT, COLUMN_NAME="t", COLUMN_PREFIX="p")], KEPT, True),
    ("categorical-map-after-filter", lambda s: [s.step(StepType.RUN_FILTER, FILTER_EXPRESSION="col[n] != 0"),
                                                s.step(StepType.CATEGORICAL_MAP, COLUMN_NAME="k", COLUMN_SUFFIX="code")],
     KEPT, True),
    ("split", lambda s: [s.step(StepType.SPLIT_COLUMN, COLUMN_NAME="s", SPLIT_USING="-")], KEPT, True),
    ("split-once-after-filter", lambda s: [s.step(StepType.RUN_FILTER, FILTER_EXPRESSION="col[v] < 12"),
                                           s.step(StepType.SPLIT_COLUMN, COLUMN_NAME="s", SPLIT_USING="-",
                                                  NUMBER_OF_SPLITS=1)], KEPT, True),
    ("delete-gaps", lambda s: [s.step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="delete",
                                      COLUMN_LIST=["t"]),
                               s.step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="delete")], KEPT, True),
    ("fills", lambda s: [s.step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="average", COLUMN_LIST=["v", "t"]),
                         s.step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="custom")], KEPT, True),
    ("polynomial", lambda s: [s.step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="polynomial",
                                     COLUMN_LIST=["v"])], KEPT, True),
    ("polynomial-after-filter", lambda s: [s.step(StepType.RUN_FILTER, FILTER_EXPRESSION="col[k] != 'C'"),
                                           s.step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="polynomial",
                                                  COLUMN_LIST=["v", "n"])], KEPT, True),
    ("update", lambda s: [s.step(StepType.UPDATE_VALUES, COLUMN_NAME="k", OLD_VALUE="A", NEW_VALUE="Z"),
                          s.step(StepType.UPDATE_VALUES, COLUMN_NAME="v", OLD_VALUE=None, NEW_VALUE="0"),
                          s.step(StepType.UPDATE_VALUES, COLUMN_NAME="s", OLD_VALUE="c", NEW_VALUE=None)], KEPT, True),
    ("code-column", lambda s: [s.step(StepType.RUN_CODE, CODE_BLOCK=_b64(
        "def twice(df):\n    df['w'] = df['v'] * 2\n    return df\n"))], RENUMBERED, True),
    ("code-summary", lambda s: [s.step(StepType.RUN_CODE, CODE_BLOCK=_b64(
        "def means(df):\n    return df.groupby('k')[['v']].mean()\n"))], NEW, True),
    ("sql", lambda s: [s.step(StepType.RUN_SQL, TABLE_NAME="t1", CODE_BLOCK=_b64(
        "SELECT k, count(*) AS c, sum(v) AS total FROM t1 GROUP BY k"))], NEW, True),
    ("sort", lambda s: [s.step(StepType.SORT, COLUMN_LIST=["k", "n"], ASCENDING_LIST=[True, False])], KEPT, False),
    ("group-by", lambda s: [s.step(StepType.GROUP_BY, COLUMN_LIST=["k"],
                                   GROUP_BY_AGG_DICT={"v": ["sum", "max"], "n": ["count"]})], NEW, True),
    ("time-sample", lambda s: [s.step(StepType.TIME_SAMPLE, TIME_SAMPLE_DATE_COL="d", TIME_SAMPLE_SUMMARY_COL="v",
                                      TIME_SAMPLE_AGG_METHOD="sum", TIME_SAMPLE_FREQUENCY="W")], NEW, True),
    ("join-left", lambda s: [s.step(StepType.JOIN, CONN_CONF=InMemoryConnConf(df=s.right), LEFT_KEY_COLUMN_NAME="k",
                                    RIGHT_KEY_COLUMN_NAME="k", JOIN_TECHNIQUE="Left", JOIN_SUFFIX_FOR_OVERLAP="_r",
                                    JOIN_SUMMARY_COLUMN=True)], NEW, True),
    # The prediction is renumbered from 0 as its step does; the model answers each row with the row it was sent.
    ("predict", lambda s: [s.step(StepType.RUN_FILTER, FILTER_EXPRESSION="col[n] > -3"),
                           s.step(StepType.PREDICT_API, PREDICT_API_URL=s.model_url, PREDICT_API_TOKEN="token",
                                  NEW_COLUMN_NAME="pred")], RENUMBERED, False),
    ("save", lambda s: [s.step(StepType.SAVE, CONN_CONF=LocalFileConnConf(file_path=s.path)),
                        s.step(StepType.RUN_FILTER, FILTER_EXPRESSION="col[n] > 0")], KEPT, True),
]
class Tools:
    def __init__(self, make_step, path, right, model_url=None):
        self.step, self.path, self.right, self.model_url = make_step, path, right, model_url


@pytest.fixture
def model_url(request):
    """A model host on loopback that answers each row with the row it was sent."""
    if "predict" not in request.node.name:
        return None
    server = request.getfixturevalue("httpserver")

    def answer_rows(request):
        sent = list(csv.reader(io.StringIO(request.get_data().decode())))[1:]
        return Response(pd.DataFrame({"prediction": ["|".join(row) for row in sent]}).to_csv(index=False))
    server.expect_request("/predict", method="POST").respond_with_handler(answer_rows)
    return server.url_for("/predict")


def run(runner, frame, recorded, under_positions=False, rows=KEPT):
    """The steps run on `frame`; with `under_positions` each on its input's
    rows under the labels 0 to n-1, with the labels put back after it."""
    for step in recorded:
        if under_positions:
            labels = frame.index
            frame = runner.run_step(frame.reset_index(drop=True), step)
            if rows == KEPT:
                frame.index = labels[frame.index]
        else:
            frame = runner.run_step(frame, step)
    return frame.compute() if hasattr(frame, "compute") else frame


def read_back(path):
    """What a save wrote: one CSV, or a folder of parts."""
    parts = sorted(glob.glob(os.path.join(path, "*"))) if os.path.isdir(path) else [path]
    return pd.concat([pd.read_csv(p) for p in parts if not os.path.basename(p).startswith(("_", "."))],
                     ignore_index=True)


def values(frame):
    """The frame's columns as lists of plain values: numbers as floats (truth
    values as 0 and 1), a gap as None, categories as their values."""
    out = {}
    for name in frame.columns:
        column = frame[name]
        if isinstance(column.dtype, pd.CategoricalDtype):
            column = column.astype(column.dtype.categories.dtype if len(column.dtype.categories) else object)
        if pd.api.types.is_bool_dtype(column.dtype) or pd.api.types.is_numeric_dtype(column.dtype):
            column = column.astype("float64")
        out[str(name)] = [None if pd.isna(v) else v for v in column.astype(object).tolist()]
    return out


def close(x, y):
    if isinstance(x, float) and isinstance(y, float):
        return math.isclose(x, y, rel_tol=1e-12)
    return x == y


def assert_same(got, expected, rows, labels=True):
    """`got` holds the values of `expected`: row for row and, where the steps
    keep the rows and `labels` asks it, under the same labels; new rows as a
    set of rows, whose sums may add their terms in another order."""
    assert [str(c) for c in got.columns] == [str(c) for c in expected.columns]
    assert len(got) == len(expected)
    if rows == NEW:
        ordered = lambda f: sorted(zip(*values(f).values()),
                                   key=lambda row: repr([f"{v:.9g}" if isinstance(v, float) else v for v in row]))
        for a, b in zip(ordered(got), ordered(expected)):
            assert len(a) == len(b) and all(close(x, y) for x, y in zip(a, b)), (a, b)
        return
    assert values(got) == values(expected)
    if labels:
        assert got.index.tolist() == expected.index.tolist()


def outcome(call):
    """The frame `call` gives, or the error it raises."""
    try:
        return call()
    except Exception as error:  # noqa: BLE001 - the roads are compared by it
        return error


def same_refusal(got, expected):
    """Whether both roads refused, alike; a road that refuses alone fails."""
    if isinstance(expected, Exception) or isinstance(got, Exception):
        assert type(got) is type(expected), f"{got!r} where the answer is {expected!r}"
        return True
    return False


def pieces(got, expected):
    """Dask asks a split without a count for 10 splits and keeps the empty pieces."""
    extra = [c for c in got.columns if c not in expected.columns]
    assert all(got[c].isna().all() for c in extra)
    return got.drop(columns=extra)


def repeated(source):
    """The pandas concat of the Dask frame's partitions: the labels 0 to 9, four times."""
    frame = pd.concat([source.get_partition(i).compute() for i in range(source.npartitions)])
    assert frame.index.tolist() == list(range(ROWS)) * FILES
    return frame


CASE_PARAMS = [pytest.param(*c[:3], id=c[0]) for c in CASES]


@pytest.mark.parametrize("source", ["csv", "parquet"])
@pytest.mark.parametrize("case, steps, rows", CASE_PARAMS)
def test_pandas_rows_whose_labels_repeat_get_the_answer_of_unique_labels(runner, make_step, sources, tmp_path,
                                                                         model_url, source, case, steps, rows):
    frame = repeated(sources[source]())
    labels = frame.index.tolist()
    unique = Tools(make_step, str(tmp_path / "unique.csv"), RIGHT, model_url)
    expected = outcome(lambda: run(runner, frame.copy(), steps(unique), under_positions=True, rows=rows))
    got = outcome(lambda: run(runner, frame, steps(Tools(make_step, str(tmp_path / "repeated.csv"), RIGHT,
                                                         model_url))))
    if same_refusal(got, expected):
        return
    assert_same(got, expected, rows)
    if case == "save":
        assert open(tmp_path / "unique.csv").read() == open(tmp_path / "repeated.csv").read()
    assert frame.index.tolist() == labels


@pytest.mark.parametrize("source", ["csv", "parquet"])
@pytest.mark.parametrize("case, steps, rows", [p for p, c in zip(CASE_PARAMS, CASES) if c[3]])
def test_a_dask_frame_read_from_files_gets_pandas_answer_row_for_row(runner, make_step, sources, tmp_path, source,
                                                                     case, steps, rows):
    expected = outcome(lambda: run(runner, repeated(sources[source]()),
                                   steps(Tools(make_step, str(tmp_path / "pandas.csv"), RIGHT))))
    got = outcome(lambda: run(runner, sources[source](), steps(Tools(make_step, str(tmp_path / "dask.csv"),
                                                                     dd.from_pandas(RIGHT, npartitions=2)))))
    if same_refusal(got, expected):
        return
    if case == "split":
        got = pieces(got, expected)
    # Dask renumbers each partition from 0.
    assert_same(got, expected, rows, labels=rows == KEPT)
    if case == "save":
        pd.testing.assert_frame_equal(read_back(str(tmp_path / "dask.csv")), read_back(str(tmp_path / "pandas.csv")))


def nan_inside(dtype, data):
    """`data` in `dtype`, its NaN held as a value that the dtype does not count missing."""
    if dtype == "Float64":
        return pd.arrays.FloatingArray(data, np.zeros(len(data), dtype=bool))
    import pyarrow as pa

    return pd.arrays.ArrowExtensionArray(pa.array(data, from_pandas=False))


@pytest.mark.parametrize("dtype", ["Float64", "double[pyarrow]"])
@pytest.mark.parametrize("params", [{}, {"COLUMN_LIST": ["x"]}])
def test_delete_on_dask_drops_a_nan_held_as_a_value_as_the_pandas_road_does(runner, make_step, tmp_path, dtype,
                                                                            params):
    data = np.arange(30, dtype=float)
    data[[2, 9, 10, 17, 25, 28]] = np.nan
    df = pd.DataFrame({"x": nan_inside(dtype, data), "n": range(30)})
    assert not df["x"].isna().any()
    step = make_step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="delete", **params)
    expected = runner.run_step(df.copy(), step)
    assert len(expected) == 24
    folder = tmp_path / "parts"
    dd.from_pandas(df, npartitions=3).to_parquet(str(folder), write_index=False)
    for frame in (dd.from_pandas(df, npartitions=3), dd.read_parquet(str(folder))):
        # As a cluster's workers receive it.
        got = pickle.loads(pickle.dumps(runner.run_step(frame, step))).compute()
        assert got["n"].tolist() == expected["n"].tolist()
        assert str(got["x"].dtype) == dtype



# One case per step type: a Spark case costs seconds.
SPARK_CASES = ["columns", "types", "filter", "formula-columns", "one-hot", "categorical-map-after-filter",
               "split", "polynomial", "update", "code-column", "sql", "sort", "group-by", "time-sample",
               "join-left", "save"]


@pytest.mark.parametrize("case, steps, rows", [p for p, c in zip(CASE_PARAMS, CASES) if c[0] in SPARK_CASES])
def test_a_spark_frame_whose_labels_repeat_gets_pandas_answer_row_for_row(runner, make_step, sources, tmp_path, ps,
                                                                          case, steps, rows):
    frame = repeated(sources["csv"]())
    expected = outcome(lambda: run(runner, frame.copy(), steps(Tools(make_step, str(tmp_path / "pandas.csv"), RIGHT))))
    given = ps.from_pandas(frame)
    got = outcome(lambda: run(runner, given, steps(Tools(make_step, str(tmp_path / "spark.csv"),
                                                        ps.from_pandas(RIGHT)))))
    if same_refusal(got, expected):
        return
    got = got.to_pandas()
    if case == "join-left":
        # pandas-on-Spark's merge has no summary column.
        expected = expected.drop(columns="_join_summary")
    assert_same(got, expected, rows, labels=rows == KEPT)
    assert given.index.to_numpy().tolist() == frame.index.tolist()
    if case == "save":
        # Spark's CSV writer spells time stamps its own way.
        pd.testing.assert_frame_equal(read_back(str(tmp_path / "spark.csv")).drop(columns="d"),
                                      read_back(str(tmp_path / "pandas.csv")).drop(columns="d"))
