"""What a step hands back is a frame of its own, and a pandas user's steps load no other engine."""
import textwrap
import warnings

import numpy as np
import pandas as pd
import pytest

from halvoracore.steps import StepType
from halvoracore.tableops import TableopsC


@pytest.fixture
def kept():
    """The frame a user keeps (say `df = sheet.sheetdoc.df`) before running steps on it."""
    return pd.DataFrame({"a": [1.0, -2.0, np.nan, 4.0], "s": ["x", None, "y", "x"], "i": [1, 2, 3, 4]})


ROW_STEPS = {
    "filter": lambda make: make(StepType.RUN_FILTER, FILTER_EXPRESSION="col[i] > 1"),
    "filter by a text test": lambda make: make(StepType.RUN_FILTER, FILTER_EXPRESSION="col[s].startswith('x')"),
    "drop missing of a column": lambda make: make(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="delete",
                                                  COLUMN_LIST=["a"]),
    "drop missing anywhere": lambda make: make(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="delete"),
}


@pytest.mark.parametrize("first", ROW_STEPS)
def test_steps_after_a_row_selection_never_meet_pandas_copy_warning(runner, make_step, kept, first):
    before = kept.copy()
    later = [
        make_step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="b", FORMULA_EXPRESSION="col[i] * 2"),
        make_step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="b", FORMULA_EXPRESSION="col[i] + 1"),
        make_step(StepType.UPDATE_VALUES, COLUMN_NAME="s", OLD_VALUE="x", NEW_VALUE="z"),
        make_step(StepType.CHANGE_COLUMN_TYPE, COLUMN_NAME="i", COLUMN_TYPE="Decimal"),
        make_step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="custom", COLUMN_LIST=["s"],
                  HANDLE_MISSING_CUSTOM_VALUE="none"),
    ]
    # "raise": pandas' copy warning fails the step, whatever another test left the option at.
    with pd.option_context("mode.chained_assignment", "raise"), warnings.catch_warnings():
        warnings.simplefilter("error")
        df = runner.run_step(kept, ROW_STEPS[first](make_step))
        for step in later:
            df = runner.run_step(df, step)
        df.loc[df.index[0], "i"] = 0.0
    pd.testing.assert_frame_equal(kept, before)
    assert list(df["b"]) == [i + 1 for i in before.loc[df.index, "i"]]


@pytest.mark.parametrize("rows", [
    pytest.param(lambda df: df.iloc[1:], id="a view of the rows"),
    pytest.param(lambda df: df[df["i"] > 1], id="a copy of the rows"),
])
def test_a_runner_that_returns_some_of_its_rows_hands_back_a_frame_of_its_own(make_step, kept, rows):
    class Derived(TableopsC):
        @staticmethod
        def _step_sort(df, step):
            return rows(df)

    before = kept.copy()
    with pd.option_context("mode.chained_assignment", "raise"):
        df = Derived().run_step(kept, make_step(StepType.SORT, COLUMN_LIST=["i"], ASCENDING_LIST=[True]))
        df["b"] = 1
        df.iloc[0, 0] = 99.0
    pd.testing.assert_frame_equal(kept, before)
    assert df.iloc[0, 0] == 99.0 and len(df) == 3


# The first step of every type, each in a fresh interpreter's one session.
FIRST_STEPS = textwrap.dedent("""
    import os, sys, tempfile, types
    sys.path[:0] = [os.path.join({tests!r}, "tableops"), {tests!r}]
    import test_steps_engines as cases
    from halvoracore.steps import Step, StepParam
    from halvoracore.tableops import TableopsC

    def step(step_type, **params):
        made = Step()
        made.step_type = step_type
        made.step_params = {{StepParam[k]: v for k, v in params.items()}}
        return made

    folder = tempfile.mkdtemp()
    runner = TableopsC()
    for name, steps, *_ in cases.CASES:
        tools = types.SimpleNamespace(step=step, right=cases.RIGHT.copy(), path=os.path.join(folder, name + ".csv"))
        df = cases.BASE.copy()
        for one in steps(tools):
            df = runner.run_step(df, one)
    engines = ("dask", "distributed", "pyspark", "py4j", "cudf", "dask_cudf", "cupy", "dask_cuda")
    print(sorted({{m.split(".")[0] for m in sys.modules}} & set(engines)))
""")


def test_a_pandas_users_steps_load_no_other_engine(python_child):
    import pathlib

    tests = str(pathlib.Path(__file__).resolve().parent.parent)
    out = python_child(FIRST_STEPS.format(tests=tests))
    assert out.stdout.strip().splitlines()[-1] == "[]"


def test_steps_on_extension_columns_warn_of_nothing(runner, make_step):
    # Recorded, not raised: a warning raised inside an attribute look-up with
    # a default would be swallowed there and never seen.
    df = pd.DataFrame({"s": pd.array(["b", None, "a"], dtype="string[pyarrow]"),
                       "t": pd.array(["b", None, "a"], dtype="string[python]"),
                       "n": pd.array([2, None, 1], dtype="Int64"),
                       "f": pd.array([2.5, None, 1.0], dtype="double[pyarrow]")})
    steps = [make_step(StepType.SORT, COLUMN_LIST=["s"]), make_step(StepType.SORT, COLUMN_LIST=["n", "t"]),
             make_step(StepType.RUN_FILTER, FILTER_EXPRESSION="col[s] != 'a'"),
             make_step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="delete"),
             make_step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="custom", COLUMN_LIST=["n", "f", "s"]),
             make_step(StepType.HANDLE_MISSING, HANDLE_MISSING_TECHNIQUE="average", COLUMN_LIST=["n", "f"]),
             make_step(StepType.UPDATE_VALUES, COLUMN_NAME="t", OLD_VALUE="a", NEW_VALUE="z"),
             make_step(StepType.UPDATE_VALUES, COLUMN_NAME="n", OLD_VALUE="2", NEW_VALUE="5")]
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        for step in steps:
            runner.run_step(df.copy(), step)
    assert [str(w.message) for w in seen] == []
