"""Steps and formulas computed by a cluster of two worker processes on
127.0.0.1, where every function and every piece of data reaches a worker
pickled.  Each runs on a frame read by `dd.read_csv` from four files, whose
row labels start again at 0 in every partition, and on the same rows made by
`dd.from_pandas`, and gives what pandas gives on those rows."""
import numpy as np
import pandas as pd
import pytest

from halvoracore.steps import StepType
from halvoracore.wire_base import InMemoryConnConf

FILES = 4
ROWS = 10


def _rows():
    rng = np.random.default_rng(67)
    n = FILES * ROWS
    v = rng.normal(0, 100, n).round(3)
    v[rng.choice(n, 6, replace=False)] = np.nan
    return pd.DataFrame({
        "k": list("ABCA") * (n // 4),
        "s": ["a-b", "c", "d-e-f", "g"] * (n // 4),
        "v": v,
        "q": rng.integers(0, 6, n),
        "name": rng.choice(["Oslo", "Straße", "", "Tromsø", None], n),
        "d": pd.date_range("2024-01-01", periods=n, freq="9h"),
    })


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """The rows in four CSV files, and as pandas reads them one after another."""
    folder = tmp_path_factory.mktemp("parts")
    rows = _rows()
    for i in range(FILES):
        rows.iloc[i * ROWS:(i + 1) * ROWS].to_csv(folder / f"part-{i}.csv", index=False)
    paths = [str(p) for p in sorted(folder.glob("part-*.csv"))]
    assert _lazy("read_csv", paths, None).index.compute(scheduler="sync").tolist() == list(range(ROWS)) * FILES
    return paths, pd.concat([pd.read_csv(p, parse_dates=["d"]) for p in paths], ignore_index=True)


def _lazy(source, paths, pdf):
    """A new Dask frame of the rows each time: a step may add a column to the frame it is given."""
    import dask.dataframe as dd

    if source == "from_pandas":
        return dd.from_pandas(pdf, npartitions=3)
    frame = dd.read_csv(paths, parse_dates=["d"])
    assert frame.npartitions == FILES
    return frame


def _comparable(frame):
    """`frame` with its row labels 0, 1, ... and its texts as objects, gaps None."""
    frame = frame.reset_index(drop=True)
    for c in frame:
        if frame[c].dtype == object or isinstance(frame[c].dtype, pd.StringDtype):
            frame[c] = frame[c].astype(object).where(frame[c].notna(), None)
    return frame


RIGHT = pd.DataFrame({"k": ["A", "C", "D"], "size": [1, 3, 4]})

# (id, steps as (type, parameters), whether pandas fixes the rows' order)
CASES = [
    ("formulas", [
        (StepType.RUN_FORMULA, dict(NEW_COLUMN_NAME="w", FORMULA_EXPRESSION="ROUND(col[v] * 2, 1) + col[q]")),
        (StepType.RUN_FORMULA, dict(NEW_COLUMN_NAME="t", FORMULA_EXPRESSION="IF(col[q] > 3, LEFT(col[s], 1), 'n')")),
        (StepType.RUN_FORMULA, dict(NEW_COLUMN_NAME="m", FORMULA_EXPRESSION="MONTH(col[d]) + DAY(col[d])")),
        (StepType.RUN_FORMULA, dict(NEW_COLUMN_NAME="a", FORMULA_EXPRESSION="AVERAGE(col[v], col[q])",
                                    FORMULA_RETURN_TYPE="Decimal"))], True),
    ("filter-columns-missing-updates", [
        (StepType.RUN_FILTER, dict(FILTER_EXPRESSION="col[q] > 1 and col[k] != 'B'")),
        (StepType.RENAME_COLUMN, dict(FROM_COLUMN_NAME="k", TO_COLUMN_NAME="key")),
        (StepType.DELETE_COLUMNS, dict(COLUMN_LIST=["s"])),
        (StepType.CHANGE_COLUMN_TYPE, dict(COLUMN_NAME="q", COLUMN_TYPE="Decimal")),
        (StepType.HANDLE_MISSING, dict(HANDLE_MISSING_TECHNIQUE="average", COLUMN_LIST=["v"])),
        (StepType.HANDLE_MISSING, dict(HANDLE_MISSING_TECHNIQUE="delete", COLUMN_LIST=["name"])),
        (StepType.UPDATE_VALUES, dict(COLUMN_NAME="name", OLD_VALUE="Oslo", NEW_VALUE="Bergen"))], True),
    ("group-by", [(StepType.GROUP_BY, dict(COLUMN_LIST=["k"], GROUP_BY_AGG_DICT={
        "v": ["sum", "mean", "median", "count"], "q": ["nunique", "max"], "name": ["nunique"]}))], True),
    ("group-by-partials", [(StepType.GROUP_BY, dict(COLUMN_LIST=["k", "name"], GROUP_BY_AGG_DICT={
        "v": ["sum", "mean", "count"], "q": ["max", "first", "size"]}))], True),
    ("time-sample", [(StepType.TIME_SAMPLE, dict(TIME_SAMPLE_DATE_COL="d", TIME_SAMPLE_SUMMARY_COL="q",
                                                 TIME_SAMPLE_AGG_METHOD="nunique", TIME_SAMPLE_FREQUENCY="D"))], True),
    ("categories-and-join", [
        (StepType.CATEGORICAL_MAP, dict(COLUMN_NAME="k", COLUMN_SUFFIX="code")),
        (StepType.JOIN, dict(CONN_CONF=InMemoryConnConf(df=RIGHT), LEFT_KEY_COLUMN_NAME="k",
                             RIGHT_KEY_COLUMN_NAME="k", JOIN_TECHNIQUE="Left", JOIN_SUFFIX_FOR_OVERLAP="_r",
                             JOIN_SUMMARY_COLUMN=False))], False),
]


def _run(runner, make_step, frame, steps):
    for step_type, params in steps:
        if step_type == StepType.JOIN and not isinstance(frame, pd.DataFrame):
            import dask.dataframe as dd

            params = dict(params, CONN_CONF=InMemoryConnConf(df=dd.from_pandas(RIGHT, npartitions=1)))
        frame = runner.run_step(frame, make_step(step_type, **params))
    return frame


@pytest.mark.parametrize("case, steps, ordered", CASES, ids=[c[0] for c in CASES])
@pytest.mark.parametrize("source", ["read_csv", "from_pandas"])
def test_the_cluster_gives_pandas_answer(runner, make_step, dask_client, files, source, case, steps, ordered):
    paths, pdf = files
    expected = _comparable(_run(runner, make_step, pdf.copy(), steps))
    got = _comparable(_run(runner, make_step, _lazy(source, paths, pdf), steps).compute())
    if not ordered:
        expected = expected.sort_values(list(expected.columns), ignore_index=True)
        got = got.sort_values(list(got.columns), ignore_index=True)
    # A sum of doubles over partitions may differ from pandas' in the last bits, never more.
    pd.testing.assert_frame_equal(got, expected, check_dtype=False, check_exact=False, rtol=1e-13, atol=0,
                                  check_categorical=False)
