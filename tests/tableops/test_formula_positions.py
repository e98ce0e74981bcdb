"""Column-wise formulas line up by position on every engine, whatever the frame's index.

Each formula mixes columns made from single values (indexed 0 ... n-1) with the
frame's own columns, and runs on the same rows under four indexes: 0 ... n-1,
the gaps a filter leaves, a shuffled 0 ... n-1 and text.  Every run must give
the row-by-row evaluation's values, row for row.
"""
import dask
import dask.dataframe as dd
import pandas as pd
import pytest

from halvoracore.core_types import HLVEng
from halvoracore.steps import StepType
from halvoracore import tableops
from halvoracore.tableops import TableopsC
from halvoracore.tableops2 import TableopsC2

ROWS = {
    "a": [1, 2, 3, 4, 5],
    "y": [2020, 2021, 2022, 2023, 2024],
    "d": pd.to_datetime(["2024-01-05", "2024-02-01", "2023-12-31", "2024-03-10", "2024-01-01"]),
    "s": [" ab", "cd ", " e f ", "gh", "ij"],
    "t": ["x", None, "z", None, "w"],
}

INDEXES = {
    "positions": pd.RangeIndex(5),
    "filtered": pd.Index([2, 3, 5, 8, 9]),
    "shuffled": pd.Index([3, 0, 4, 1, 2]),
    "text": pd.Index(list("vwxyz")),
}

# Each formula, and the formula whose row-by-row values it must give: the
# same one, but for DAYS, whose per-row form reads no text.
FORMULAS = {formula: formula for formula in [
    "UPPER('ok')",
    "LEN('abc')",
    "YEAR('2024-01-01')",
    "EDATE_D('2024-01-01', 1)",
    "TIME(9, 5, 3)",
    "TIME(col[a], 0, 0)",
    "DATE(col[y], 3, 7)",
    "DATE(2024, 3, 7)",
    "DATE(col[y], col[a], 7)",
    "DAYS(col[d], DATE(2024, 1, 1))",
    "CONCATENATE(TRIM('  x '), col[s])",
    "CONCATENATE(LEFT('abcdef', 2), col[s])",
    "IFNA(col[t], 'none')",
    "col[a] * 2 + LEN('abc')",
    "PI()",
]} | {"DAYS(col[d], '2024-01-01')": "DAYS(col[d], DATE(2024, 1, 1))"}


def frame(index):
    return pd.DataFrame(ROWS, index=INDEXES[index])


def row_by_row(formula):
    """The per-row form's values over the rows, in order."""
    code = TableopsC._get_lambda_compiled(TableopsC._convert_to_pandas_function(HLVEng.PANDAS, -1, formula, False))
    names = {"__builtins__": {}, "_hlv_ops": tableops._hlv_ops}
    return [eval(code, names, {"_hlv_row": row, "TableopsC2": TableopsC2}) for _, row in frame("positions").iterrows()]


@pytest.fixture(scope="module")
def expected():
    return {formula: row_by_row(reference) for formula, reference in FORMULAS.items()}


@pytest.fixture
def formula_step(make_step):
    return lambda formula: make_step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="n", FORMULA_EXPRESSION=formula)


def check(out, index, formula, expected):
    assert out.index.tolist() == INDEXES[index].tolist()
    assert out["n"].tolist() == expected[formula]
    assert out["n"].notna().all()


@pytest.mark.parametrize("index", INDEXES)
@pytest.mark.parametrize("formula", FORMULAS)
def test_pandas_formulas_line_up_by_position(runner, formula_step, expected, index, formula):
    df = frame(index)
    out = runner.run_step(df, formula_step(formula))
    assert out is df
    check(out, index, formula, expected)


def _refuse_compute(*args, **kwargs):
    raise AssertionError("the step computed the frame")


@pytest.mark.parametrize("index", INDEXES)
@pytest.mark.parametrize("formula", FORMULAS)
def test_dask_formulas_are_lazy_and_line_up_by_position(runner, formula_step, expected, index, formula):
    ddf = dd.from_pandas(frame(index), npartitions=2, sort=False)
    with dask.config.set(scheduler=_refuse_compute):
        out = runner.run_step(ddf, formula_step(formula))
    check(out.compute(), index, formula, expected)


def test_a_dask_formula_with_a_syntax_error_raises_it_unread(runner, formula_step):
    ddf = dd.from_pandas(frame("filtered"), npartitions=2)
    with dask.config.set(scheduler=_refuse_compute), pytest.raises(SyntaxError) as caught:
        runner.run_step(ddf, formula_step("ROUND(col[a], 2"))
    assert "at character 6 of the formula" in str(caught.value)


def test_the_recorded_steps_on_dask_match_pandas(runner, make_step):
    sales = pd.DataFrame({"region": list("nsnsnsns"), "units": [1, 3, 4, 2, 5, 3, 6, 1],
                          "unit_price": [1.255, 2.5, 0.1, 9.0, 1.0, 2.125, 3.3, 4.0]})
    steps = [make_step(StepType.RUN_FILTER, FILTER_EXPRESSION="col[units] >= 3"),
             make_step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="revenue",
                       FORMULA_EXPRESSION="ROUND(col[units] * col[unit_price], 2)"),
             make_step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="tag", FORMULA_EXPRESSION="CONCATENATE('r-', col[region])"),
             make_step(StepType.GROUP_BY, COLUMN_LIST=["tag"], GROUP_BY_AGG_DICT={"revenue": ["sum"]})]
    here, there = sales, dd.from_pandas(sales, npartitions=3)
    for step in steps:
        here, there = runner.run_step(here, step), runner.run_step(there, step)
    there = there.compute().sort_values("tag").reset_index(drop=True)
    pd.testing.assert_frame_equal(there, here, check_dtype=False)
    assert here.values.tolist() == [["r-n", pytest.approx(25.2)], ["r-s", pytest.approx(13.88)]]


@pytest.mark.parametrize("formula", ["UPPER('ok')", "TIME(col[a], 0, 0)", "IFNA(col[t], 'none')",
                                     "DATE(2024, 3, 7)", "col[a] * 2 + LEN('abc')"])
def test_spark_formulas_line_up_by_position(runner, formula_step, expected, ps, formula):
    out = runner.run_step(ps.from_pandas(frame("filtered")), formula_step(formula))
    check(out.to_pandas(), "filtered", formula, expected)
