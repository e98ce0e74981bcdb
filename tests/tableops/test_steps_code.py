"""Custom-code step: de-indenting, the wrapper, execution in the module namespace, result conversion."""
import base64

import dask.dataframe as dd
import pandas as pd
import pytest

from halvoracore.steps import StepType
from halvoracore.tableops import TableopsC


def _b64(code):
    return base64.b64encode(code.encode("utf-8")).decode("ascii")


@pytest.fixture
def run_code(runner, make_step):
    def run(df, code, **params):
        return runner.run_step(df, make_step(StepType.RUN_CODE, CODE_BLOCK=_b64(code), **params))

    return run


@pytest.mark.parametrize("code, expected", [
    ("    a = 1\n    b = 2", "a = 1\nb = 2\n"),
    ("a = 1\n    b = 2\r\n", "a = 1\n    b = 2\r\n"),
    ("\n   \n  x = 1\n  y\r\n", "\n   \nx = 1\ny\n"),
    ("", ""),
    ("\n  \n", "\n  \n"),
    ("    a = 1\n  b = 2\nc = '    '\n", "a = 1\n  b = 2\nc = ''\n"),
    ("\tif x:\n\t\ty = 1", "if x:\n\ty = 1\n"),
])
def test_remove_indents(code, expected):
    assert TableopsC.remove_indents(code) == expected


def test_frame_result_gets_a_fresh_index(run_code):
    code = "def double(df):\n    df['b'] = df['a'] * 2\n    return df\n"
    result = run_code(pd.DataFrame({"a": [1, 2, 3]}, index=[7, 8, 9]), code)
    assert list(result.columns) == ["a", "b"] and result.index.tolist() == [0, 1, 2]
    # An index that repeats a column is dropped; a named index of its own is data and stays, as a column.
    repeated = run_code(pd.DataFrame({"k": ["x", "y"], "a": [1, 2]}).set_index("k", drop=False), code)
    assert list(repeated.columns) == ["k", "a", "b"] and repeated.index.tolist() == [0, 1]
    indexed = run_code(pd.DataFrame({"k": ["x", "y"], "a": [1, 2]}).set_index("k"), code)
    assert indexed.values.tolist() == [["x", 1, 2], ["y", 2, 4]] and list(indexed.columns) == ["k", "a", "b"]


@pytest.mark.parametrize("body, columns", [
    ("return df.groupby('species')[['mass']].mean()", ["species", "mass"]),
    ("return df.pivot_table(index='month', values='mass', aggfunc='sum')", ["month", "mass"]),
    ("return df.groupby(['species', 'month'])[['mass']].sum()", ["species", "month", "mass"]),
    ("return df[['mass']].groupby(df['month'].values).sum()", ["mass"]),
])
def test_named_index_of_a_result_stays_as_a_column(run_code, body, columns):
    df = pd.DataFrame({"species": ["a", "b", "a"], "month": [1, 1, 2], "mass": [3.0, 4.0, 5.0]})
    result = run_code(df, f"def f(df):\n    {body}\n")
    assert list(result.columns) == columns and result.index.tolist() == list(range(len(result)))


@pytest.mark.parametrize("body, columns, rows", [
    ("return df['a'] + 1", ["index", "result"], [[5, 2], [6, 3], [7, 4]]),
    ("return 5", ["result"], [[5]]),
    ("return None", ["result"], [[None]]),
    ("return [1, 2]", ["result"], [[[1, 2]]]),
    ("return df.groupby(['a', 'k']).sum()", ["a", "k", "v"], [[1, "x", 3], [2, "y", 4]]),
])
def test_result_conversion(run_code, body, columns, rows):
    df = pd.DataFrame({"a": [1, 2, 3], "k": ["x", "y", "x"], "v": [3, 4, 0]}, index=[5, 6, 7])
    if "groupby" in body:
        df = df.iloc[:2]
    result = run_code(df, f"def op(df):\n    {body}\n")
    assert list(result.columns) == columns and result.values.tolist() == rows


def test_dask_frame_result(run_code):
    result = run_code(dd.from_pandas(pd.DataFrame({"a": [1, 2]}), npartitions=1), "def op(df):\n    return df[df.a > 1]\n")
    assert result.compute().values.tolist() == [[2]]


@pytest.mark.parametrize("signature, message", [
    ("op(df, extra)", "The last function in your code op() must take only one parameter named df. It takes 2 parameters. "
                      "E.g. def my_operation(df): ..."),
    ("op()", "The last function in your code op() must take only one parameter named df. It takes 0 parameters. "
             "E.g. def my_operation(df): ..."),
    ("op(data)", "The last function in your code op() must take a param named df. Current param name is data. "
                 "E.g. def my_operation(df): ..."),
])
def test_parameter_checks(run_code, signature, message):
    with pytest.raises(AttributeError) as info:
        run_code(pd.DataFrame(), f"def {signature}:\n    return 1\n")
    assert str(info.value) == message


def test_helpers_imports_and_module_names_are_reachable(run_code):
    code = (
        "    import math\n"
        "    from collections import Counter\n"
        "    def helper(x):\n"
        "        return math.sqrt(x)\n"
        "    def op(df, *args, **kwargs):\n"
        "        df['r'] = [helper(v) for v in df['a']]\n"
        "        df['n'] = len(Counter(df['a'])) + len(TableopsC2.arr_fn) * 0\n"
        "        return pd.DataFrame(df)\n"
    )
    result = run_code(pd.DataFrame({"a": [4, 9]}), code)
    assert result.values.tolist() == [[4, 2.0, 2], [9, 3.0, 2]]


def test_user_errors_pass_and_the_registry_is_invisible(run_code):
    with pytest.raises(ZeroDivisionError):
        run_code(pd.DataFrame(), "def op(df):\n    return 1 / 0\n")
    with pytest.raises(NameError, match="__func_registry"):
        run_code(pd.DataFrame(), "def op(df):\n    return __func_registry\n")
    with pytest.raises(SyntaxError):
        run_code(pd.DataFrame(), "from os import *\ndef op(df):\n    return df\n")


def test_exec_code_refuses_a_registry_without_exactly_one_entry():
    code = "def f(df):\n    return df\n__func_registry.append(f)\n"
    with pytest.raises(SystemError, match=r"^Could not register function f\(\). Please try again$"):
        TableopsC._exec_code(pd.DataFrame(), code, "f")


def test_unconvertible_result_is_reported_on_stderr(run_code, capsys):
    code = "class Series:\n    pass\ndef op(df):\n    return Series()\n"
    result = run_code(pd.DataFrame(), code)
    assert type(result).__name__ == "Series"
    err = capsys.readouterr().err.splitlines()
    assert err[0] == "The result is not a dataframe and could not turn it into one If using all scalar values, you must pass an index"
    assert err[1] == "Could not reset index. 'Series' object has no attribute 'index'"


def test_chained_assignment_warning_is_off_after_a_run(run_code):
    pd.set_option("mode.chained_assignment", "raise")
    run_code(pd.DataFrame({"a": [1]}), "def op(df):\n    return df\n")
    assert pd.get_option("mode.chained_assignment") is None


def test_snippet_step_fills_parameters_and_calls_the_snippet(runner, make_step):
    code = (
        "def scale_col(df, factor: int, label: str = None):\n"
        '    """Scales a column."""\n'
        "    df['scaled'] = df['a'] * factor\n"
        "    df['label'] = label\n"
        "    return df\n"
    )
    params = {"factor": 3}
    step = make_step(StepType.RUN_CODE, CODE_BLOCK=_b64(code), SNIPPET_PATH="/snips/scale_col.py", SNIPPET_PARAMS=params)
    result = runner.run_step(pd.DataFrame({"a": [1, 2]}), step)
    assert result.values.tolist() == [[1, 3, None], [2, 6, None]]
    assert params == {"factor": 3, "label": None}


def test_get_custom_code_block(make_step):
    code = "  def op(df):\n      return df"
    assert TableopsC.get_custom_code_block(make_step(StepType.RUN_CODE, CODE_BLOCK=_b64(code))) == "def op(df):\n    return df\n"
    with pytest.raises(AssertionError):
        TableopsC.get_custom_code_block(make_step(StepType.RUN_SQL, CODE_BLOCK=_b64(code)))
