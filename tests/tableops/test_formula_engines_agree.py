"""The catalogue's table of one reading, on Dask and Spark frames: each gives
what pandas gives for the same formula over the same columns."""
import dask.dataframe as dd
import pytest

from halvoracore.steps import Step, StepParam
from halvoracore.tableops import TableopsC
from tests.tableops2 import test_one_reading as table

# Each function once, its first argument of the kind its parameter declares.
DECLARED_KIND = {"Text": "text", "DateTime": "date", "Boolean": "truth"}


def sample():
    seen = set()
    for case in table.cases():
        name, params, i, kind = case.values
        if name in seen or i != 0 or kind != DECLARED_KIND.get(params[0][1], "number"):
            continue
        seen.add(name)
        yield pytest.param(name, params, i, kind, id=name)


def run(frame, text, local):
    step = Step()
    step.step_type = "RUN_FORMULA"
    step.step_params = {StepParam.NEW_COLUMN_NAME: "out", StepParam.FORMULA_EXPRESSION: text}
    try:
        out = local(TableopsC().run_step(frame, step))["out"]
    except Exception as e:  # noqa: BLE001 - the error is the answer here
        return ("error", type(e).__name__, str(e))
    return ("values", [table.reading(v) for v in out])


@pytest.mark.parametrize("name, params, i, kind", list(sample()))
def test_dask_gives_what_pandas_gives(name, params, i, kind):
    text = table.formula(name, params, i, kind, column=True)
    on_dask = run(dd.from_pandas(table.frame(), npartitions=2), text, lambda df: df.compute())
    assert table.same(on_dask, table.run(text)), (on_dask, table.run(text))


# One function of each family, and the formulas of the report.
SPARK_FORMULAS = ["ROUND(col[x], 1)", "SQRT(col[n])", "UPPER(col[s])", "MID(col[s], col[n], 2)", "LEN(col[s])",
                  "IF(col[n] > 2, col[x], col[n])", "NOT(col[b])", "YEAR(col[d])", "DAY_NAME(col[d])",
                  "EDATE_M(col[d], 1)", "IFNA(col[x], 0)"]


@pytest.mark.parametrize("text", SPARK_FORMULAS)
def test_spark_gives_what_pandas_gives(ps, text):
    on_spark = run(ps.from_pandas(table.frame()), text, lambda df: df.to_pandas())
    assert table.same(on_spark, table.run(text)), (on_spark, table.run(text))


def kinds(values):
    """Each value as its kind and value: a truth value is not the number 1."""
    import math

    import pandas as pd

    def one(v):
        if v is None or v is pd.NA or (isinstance(v, float) and math.isnan(v)):
            return ("missing",)
        for kind, types in (("truth", (bool,)), ("number", (int, float)), ("text", (str,))):
            if isinstance(v.item() if hasattr(v, "item") else v, types):
                return (kind, v.item() if hasattr(v, "item") else v)
        return ("other", repr(v))
    return [one(v) for v in values]


# A guard whose branches are of two kinds: over no rows Dask meets no value,
# and the column's kind must come from the partitions' own values.
MIXED_COLUMNS = {
    "boolean": ([True, None, False, True, None, False, True], "boolean"),
    "bool": ([True, False, True, False, True, False, True], "bool"),
    "Int64": ([1, None, 3, -4, None, 2**53 + 1, 0], "Int64"),
    "float": ([1.5, None, 3.0, -0.0, None, 1e308, 2.0], "float64"),
    "text": (["a", None, "b", "", None, "İ", "c"], "object"),
}
MIXED_FORMULAS = ["IF(ISBLANK(col[v]), 0, col[v])", "IF(ISBLANK(col[v]), 'none', col[v])",
                  "IF(ISBLANK(col[v]), col[v], 2.5)"]


@pytest.mark.parametrize("label", list(MIXED_COLUMNS))
def test_a_guard_of_two_kinds_gives_on_dask_what_pandas_gives(label):
    import pandas as pd

    values, dtype = MIXED_COLUMNS[label]
    frame = pd.DataFrame({"v": pd.array(values, dtype=dtype) if dtype != "object" else values})
    for text in MIXED_FORMULAS:
        step = Step("RUN_FORMULA", {StepParam.NEW_COLUMN_NAME: "out", StepParam.FORMULA_EXPRESSION: text})
        want = TableopsC().run_step(frame.copy(), step)["out"]
        for partitions in (1, 3, 7):
            got = TableopsC().run_step(dd.from_pandas(frame, npartitions=partitions), step).compute()["out"]
            assert kinds(got) == kinds(want), (text, partitions, list(got), list(want))
