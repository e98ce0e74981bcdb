"""The fused column evaluator against the interpreter's evaluation of the same translated formula."""
import warnings

import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, example, given, settings, strategies as st

from halvoracore import tableops
from halvoracore.core_types import HLVEng
from halvoracore.steps import Step, StepParam, StepType
from halvoracore.tableops import TableopsC
from halvoracore.tableops2 import TableopsC2

INT64 = st.one_of(st.integers(-4, 4), st.integers(-2**63, 2**63 - 1))
FLOAT = st.one_of(st.sampled_from([0.0, -0.0, 0.5, -1.5, 3.0, np.nan, np.inf, -np.inf, 1e308, 5e-324]),
                  st.floats(allow_nan=True, allow_infinity=True))
LITERALS = ["0", "1", "2", "3", "-1", "7", "0.5", "-2.5", "1e300", "0.0", "-0.0", "2**70"]
FUNCTIONS = ["ABS", "SQRT", "EXP", "LN", "LOG10", "SIN", "COS", "TANH", "SIGN", "FLOOR2", "CEILING2",
             "SQUARE", "CBRT", "DEGREES", "NEGATIVE", "ARCSINH"]


@st.composite
def frames(draw):
    rows = draw(st.integers(1, 30))
    column = lambda values: draw(st.lists(values, min_size=rows, max_size=rows))
    f, g = column(FLOAT), column(FLOAT)
    if draw(st.booleans()):
        # One 2-D float block: its columns are strided views.
        df = pd.DataFrame(np.column_stack([f, g]), columns=["f", "g"])
    else:
        df = pd.DataFrame({"f": f, "g": g})
    df["i"] = np.array(column(INT64), dtype="int64")
    df["j"] = np.array(column(INT64), dtype="int64")
    df["b"] = np.array(column(st.booleans()), dtype=bool)
    index = draw(st.sampled_from(["range", "reversed", "labels"]))
    if index == "reversed":
        df.index = pd.RangeIndex(rows)[::-1] + 10
    elif index == "labels":
        df.index = [f"r{k % 3}" for k in range(rows)]
    return df


def binary(ops):
    return lambda e: st.tuples(e, st.sampled_from(ops), e).map(lambda t: f"({t[0]} {t[1]} {t[2]})")


leaves = st.sampled_from(["col[i]", "col[j]", "col[f]", "col[g]", "col[b]"] + LITERALS)
formulas = st.recursive(leaves, lambda e: st.one_of(
    binary(["+", "-", "*", "/", "//", "%", "**"])(e),
    binary(["<", "<=", ">", ">=", "==", "!="])(e),
    binary(["&", "|", "^"])(e),
    e.map(lambda x: f"(-{x})"),
    e.map(lambda x: f"(~{x})"),
    st.tuples(st.sampled_from(FUNCTIONS), e).map(lambda t: f"{t[0]}({t[1]})"),
    st.tuples(e, st.integers(-3, 17)).map(lambda t: f"ROUND({t[0]}, {t[1]})"),
    st.tuples(e, e, e).map(lambda t: f"IF({t[0]}, {t[1]}, {t[2]})"),
    st.tuples(st.sampled_from(["ISBLANK", "ISNUMBER", "NOT"]), e).map(lambda t: f"{t[0]}({t[1]})"),
), max_leaves=7)


def outcome(run):
    """("ok", column, warnings) or ("error", type, text, warnings) of one evaluation."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            column = run()
            result = ("ok", column)
        except Exception as error:  # noqa: BLE001 - the comparison is the point
            result = ("error", type(error), str(error))
    # A socket another test left behind may be collected during the run: not the formula's warning.
    return result + (sorted({(w.category.__name__, str(w.message)) for w in caught
                             if not issubclass(w.category, ResourceWarning)}),)


def interpreted(df, formula):
    text = TableopsC._convert_to_pandas_function(HLVEng.PANDAS, len(df), formula, True)
    code = TableopsC._get_lambda_compiled(text)
    out = df.copy()
    out["n"] = eval(code, {"__builtins__": {"__import__": __import__}, "_hlv_ops": tableops._hlv_ops},
                    {"df": out, "TableopsC2": TableopsC2})
    return out["n"]


def stepped(df, formula):
    out = df.copy()
    TableopsC._step_run_formula(out, Step(StepType.RUN_FORMULA, {
        StepParam.NEW_COLUMN_NAME: "n", StepParam.FORMULA_EXPRESSION: formula}))
    return out["n"]


def assert_same_column(ours, ref):
    assert ours.dtype == ref.dtype
    assert ours.index.equals(ref.index)
    a, b = ours.to_numpy(), ref.to_numpy()
    if a.dtype.kind == "f":
        assert np.array_equal(np.isnan(a), np.isnan(b))
        seen = ~np.isnan(a)
        assert np.array_equal(a[seen], b[seen]) and np.array_equal(np.signbit(a[seen]), np.signbit(b[seen]))
    elif a.dtype == object:
        # Exact values of mixed kinds, NaN (pd.NA beside whole numbers) where a row has none.
        missing = lambda v: v is pd.NA or isinstance(v, float) and v != v  # noqa: E731
        assert len(a) == len(b) and all((missing(x) and missing(y)) or (type(x) is type(y) and x == y)
                                        for x, y in zip(a, b))
    else:
        assert np.array_equal(a, b)


def assert_same_outcome(ours, ref):
    assert ours[0] == ref[0] and ours[-1] == ref[-1]
    if ours[0] == "ok":
        assert_same_column(ours[1], ref[1])
    else:
        assert ours[1:3] == ref[1:3]


def past_float_frame():
    """Whole numbers a float64 holds only to the nearest float, beside floats and a zero of each kind."""
    return pd.DataFrame({"f": [0.0, np.nan, -0.0], "g": [0.0, 2.0**60, 0.5], "i": np.array([0, 1, 1]),
                         "j": np.array([0, 2**53 + 1, 0]), "b": [False, True, True]})


@settings(max_examples=250, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(df=frames(), formula=formulas)
# IF's branch of ints past 2**53 beside a float branch: the row form's exact ints, and int 0 negated stays 0.
@example(df=past_float_frame(), formula="(-IF(col[i], ROUND(col[j], 0), col[f]))")
@example(df=past_float_frame(), formula="IF(col[b], (col[j] + 1), 0.5)")
@example(df=past_float_frame(), formula="IF(col[b], 9007199254740993, col[f])")
@example(df=past_float_frame(), formula="IFNA(col[f], 1152921504606846976)")
def test_fused_path_matches_the_interpreter(df, formula):
    ours, ref = outcome(lambda: stepped(df, formula)), outcome(lambda: interpreted(df, formula))
    if ref[0] == "error" and "IF(" in formula:
        # A guarded formula whose column run fails is the row form's to answer
        # (ISERR has no column form); the failed run's warnings are its own.
        ref = outcome(lambda: stepped(df, f"IF(ISERR(), 0, {formula})"))
        ours, ref = ours[:-1] + ([],), ref[:-1] + ([],)
    assert_same_outcome(ours, ref)


@pytest.mark.parametrize("formula", [
    "col[a] * 2 + col[b] / 3",
    "ROUND(col[a] * col[b], 2)",
    "IF(col[a] > 0, col[a], col[b])",
    "((((col[a] + 1) * 2 - col[b]) / 3) + col[a]) * 0.5",
    "SQRT(ABS(col[a])) + EXP(col[a] / 1000) - SIN(col[b])",
    "col[b] // 7 + col[b] % 5 + col[b] ** 2",
    "(col[a] > col[b]) & (col[b] < 500) | (col[a] != col[a])",
])
def test_many_blocks_on_threads_match_the_interpreter(formula):
    rng = np.random.default_rng(3)
    rows = 300_001
    df = pd.DataFrame({"a": rng.normal(size=rows) * 100, "b": rng.integers(1, 1000, size=rows)})
    df.loc[::97, "a"] = np.nan
    assert_same_outcome(outcome(lambda: stepped(df, formula)), outcome(lambda: interpreted(df, formula)))


def fail(*args, **kwargs):
    raise AssertionError("the interpreter's path ran")


@pytest.mark.parametrize("formula, expected", [
    ("col[a] * 2 + col[b] / 3", [2 + 1 / 3, 2 * 2.5 + 2 / 3, np.nan]),
    ("IF(col[a] > 1, col[a], col[b])", [1.0, 2.5, 3.0]),
    ("ROUND(SQRT(col[a]) * 2, 1)", [2.0, 3.2, np.nan]),
    ("col[b] ** 2 + 1", [2, 5, 10]),
])
def test_covered_formulas_never_reach_the_interpreter(monkeypatch, formula, expected):
    df = pd.DataFrame({"a": [1.0, 2.5, np.nan], "b": [1, 2, 3]})
    stepped(df, formula)
    # Once typed, a run calls neither the Series operators nor NumPy's functions.
    for name in ("__add__", "__mul__", "__truediv__", "__gt__", "__radd__", "__rmul__", "__pow__"):
        monkeypatch.setattr(pd.Series, name, fail)
    for name in ("where", "round", "sqrt"):
        monkeypatch.setattr(np, name, fail)
    assert np.allclose(stepped(df, formula), expected, equal_nan=True)


@pytest.mark.parametrize("formula, expected", [
    ("IF(ISBLANK(col[a]), 0, ROUND(col[b] / col[a] * 60, 1))", [60.0, 48.0, 0.0]),
    ("IFNA(col[b] / col[a], 0)", [1.0, 0.8, 0.0]),
    ("IF(ISNUMBER(col[a]), col[a], -1) + ISBLANK(col[b])", [1.0, 2.5, -1.0]),
    ("IF(NOT(ISBLANK(col[a])), col[a], 0)", [1.0, 2.5, 0.0]),
])
def test_missing_value_tests_never_reach_the_interpreter(monkeypatch, formula, expected):
    df = pd.DataFrame({"a": [1.0, 2.5, np.nan], "b": [1, 2, 3]})
    stepped(df, formula)
    for name in ("__add__", "__mul__", "__truediv__", "fillna", "isna"):
        monkeypatch.setattr(pd.Series, name, fail)
    for name in ("where", "round", "isnan"):
        monkeypatch.setattr(np, name, fail)
    monkeypatch.setattr(pd, "isna", fail)
    assert np.allclose(stepped(df, formula), expected, equal_nan=True)


@pytest.mark.parametrize("column, number", [
    ([1.5, np.nan, -0.0, np.inf], 0),
    ([1.5, np.nan, np.nan], -2.5),
    ([1, 2, 3], 0),
    ([True, False], 7),
])
def test_ifna_fills_numbers_with_the_number_and_keeps_the_dtype(column, number):
    df = pd.DataFrame({"a": column})
    ours = stepped(df, f"IFNA(col[a], {number})")
    assert_same_column(ours, df["a"].fillna(number).rename("n"))


def test_a_replaced_column_form_is_called(monkeypatch):
    df = pd.DataFrame({"a": [4.0, 9.0]})
    assert stepped(df, "SQRT(col[a]) + 1").tolist() == [3.0, 4.0]
    monkeypatch.setattr(TableopsC2, "hlv_sqrt_fast", staticmethod(lambda engine, rows, col: col * 0 + 42))
    assert stepped(df, "SQRT(col[a]) + 1").tolist() == [43.0, 43.0]


@pytest.mark.parametrize("column", [
    pd.array([1, 2, None], dtype="Int64"),
    np.array([1.0, 2.0, 3.0], dtype="float32"),
    np.array([1, 2, 3], dtype="int32"),
    np.array(["1", "2", "3"], dtype=object),
])
def test_other_dtypes_take_the_interpreter(column):
    df = pd.DataFrame({"a": column})
    assert_same_outcome(outcome(lambda: stepped(df, "col[a] * 2")), outcome(lambda: interpreted(df, "col[a] * 2")))


@pytest.mark.parametrize("formula", ["col[b] // col[z]", "col[b] % col[z]", "col[b] // 0", "col[b] ** col[neg]"])
def test_integer_rules_of_pandas_are_kept(formula):
    # An integer division by zero is a gap beside whole numbers, which stay
    # whole; a negative integer power is a float, beside which the other
    # powers stay whole (objects).
    df = pd.DataFrame({"b": [7, -7, 0], "z": [2, 0, 0], "neg": [1, -1, 2]})
    ours = outcome(lambda: stepped(df, formula))
    assert_same_outcome(ours, outcome(lambda: interpreted(df, formula)))
    assert ours[0] == "error" or ours[1].dtype == ("object" if "**" in formula else "Int64")


def test_a_failing_column_reference_raises_the_frames_error():
    df = pd.DataFrame({"a": [1.0]})
    with pytest.raises(KeyError):
        stepped(df, "col[missing] * 2 + col[a]")


def test_a_forked_process_runs_fused_formulas_on_threads_of_its_own(python_child):
    import textwrap

    python_child(textwrap.dedent("""
        import os, numpy as np, pandas as pd
        from halvoracore.steps import Step, StepParam, StepType
        from halvoracore.tableops import TableopsC
        df = pd.DataFrame({"a": np.arange(400_000, dtype=float)})
        step = Step(StepType.RUN_FORMULA, {StepParam.NEW_COLUMN_NAME: "n", StepParam.FORMULA_EXPRESSION: "col[a] * 2"})
        TableopsC._step_run_formula(df, step)
        pid = os.fork()
        if pid == 0:
            TableopsC._step_run_formula(df, step)
            os._exit(0 if df["n"].iloc[-1] == 799_998.0 else 1)
        _, status = os.waitpid(pid, 0)
        raise SystemExit(os.waitstatus_to_exitcode(status))
    """))
