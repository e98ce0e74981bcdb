"""Formula steps and the one-row preview on pandas, Dask and the engines told apart by get_eng."""
import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings, strategies as st

from halvoracore import tableops
from halvoracore.core_types import HLVEng
from halvoracore.tableops import TableopsC
from halvoracore.tableops2 import TableopsC2


@pytest.fixture
def frame():
    return pd.DataFrame({"a": [1, -2, 3, -4, 5], "b": [1.5, 2.5, np.nan, 4.5, 5.5], "s": list("vwxyz")})


@pytest.fixture
def formula_step(make_step):
    def make(formula, name="n", **extra):
        return make_step("RUN_FORMULA", NEW_COLUMN_NAME=name, FORMULA_EXPRESSION=formula, **extra)
    return make


@pytest.mark.parametrize("formula, expected", [
    ("col[a] * 2", [2, -4, 6, -8, 10]),
    ("7", [7] * 5),
    ("ABS(col[a]) + 1", [2, 3, 4, 5, 6]),
    ("MAX(col[a], 0)", [1, 0, 3, 0, 5]),
    ("UPPER(col[s])", list("VWXYZ")),
    ("OR(col[a] > 2, XOR(col[a] < 0, col[a] < -3))", [False, True, True, False, True]),
])
def test_formula_step_adds_the_column_in_place(runner, frame, formula_step, formula, expected):
    out = runner.run_step(frame, formula_step(formula))
    assert out is frame
    assert out["n"].tolist() == expected


def test_existing_column_is_replaced_and_return_type_ignored_on_pandas(runner, frame, formula_step):
    out = runner.run_step(frame, formula_step("col[a] + 1", name="a", FORMULA_RETURN_TYPE="Text"))
    assert out["a"].tolist() == [2, -1, 4, -3, 6] and list(out.columns) == ["a", "b", "s"]


def test_per_row_form_uses_row_values(monkeypatch, frame, formula_step):
    calls = []
    real = TableopsC2.hlv_average
    monkeypatch.setattr(TableopsC2, "hlv_average", staticmethod(lambda *v: calls.append(v) or real(*v)))
    TableopsC._step_run_formula(frame, formula_step("AVERAGE(col[a], 3)"))
    assert calls[0] == (1, 3) and len(calls) == 5
    assert frame["n"].tolist() == [2.0, 0.5, 3.0, -0.5, 4.0]


@pytest.mark.parametrize("formula, error", [
    ("len(col[s])", RuntimeError),
    ("col[missing] * 2", KeyError),
    ("AVERAGE(col[missing], 1)", KeyError),
    ("col[a] *", SyntaxError),
])
def test_failures_leave_the_frame_alone(frame, formula_step, formula, error):
    with pytest.raises(error):
        TableopsC._step_run_formula(frame, formula_step(formula))
    assert "n" not in frame.columns


def test_missing_parameter_is_the_maps_key_error(frame, make_step):
    step = make_step("RUN_FORMULA", NEW_COLUMN_NAME="n")
    with pytest.raises(KeyError):
        TableopsC._step_run_formula(frame, step)


def test_syntax_error_names_the_formula_file():
    with pytest.raises(SyntaxError) as caught:
        TableopsC._get_lambda_compiled("df['a'] *")
    assert caught.value.filename == "<formula>"


@pytest.mark.parametrize("return_type, dtype", [
    ("Integer", "int64"), (None, "object"), ("Decimal", "float64"), ("Boolean", "bool"),
])
def test_dask_row_apply_carries_the_mapped_dtype(formula_step, return_type, dtype):
    dd = pytest.importorskip("dask.dataframe")
    ddf = dd.from_pandas(pd.DataFrame({"a": [1, 5, 3], "b": [2, 4, 9]}), npartitions=2)
    extra = {} if return_type is None else {"FORMULA_RETURN_TYPE": return_type}
    formula = "MAX(col[a], col[b]) > 4" if return_type == "Boolean" else "MAX(col[a], col[b])"
    out = TableopsC._step_run_formula(ddf, formula_step(formula, **extra))
    assert str(out.dtypes["n"]) == dtype
    assert out.compute()["n"].tolist() == ([False, True, True] if return_type == "Boolean" else [2, 5, 9])


def test_dask_date_time_formula_gives_a_date_time_column(formula_step):
    dd = pytest.importorskip("dask.dataframe")
    ddf = dd.from_pandas(pd.DataFrame({"y": [2024, 2023], "m": [2, 12]}), npartitions=1)
    out = TableopsC._step_run_formula(ddf, formula_step("DATE(col[y], col[m], MIN(col[m], 1))",
                                                        FORMULA_RETURN_TYPE="Date Time"))
    assert str(out.dtypes["n"]) == "datetime64[ns]"
    assert out.compute()["n"].tolist() == [pd.Timestamp("2024-02-01"), pd.Timestamp("2023-12-01")]


@pytest.mark.parametrize("engine", [HLVEng.SPARK, HLVEng.RAPIDS])
def test_other_engines_refuse_a_typed_per_row_formula(monkeypatch, frame, formula_step, engine):
    monkeypatch.setattr(TableopsC, "get_eng", staticmethod(lambda df: engine))
    with pytest.raises(AttributeError, match=f"^Wrong engine {engine.value}$"):
        TableopsC._step_run_formula(frame, formula_step("MAX(col[a], 0)", FORMULA_RETURN_TYPE="Integer"))


def test_rapids_applies_an_untyped_per_row_formula(monkeypatch, frame, formula_step):
    # pandas-on-Spark runs its batches row by row instead (test_steps_spark).
    monkeypatch.setattr(TableopsC, "get_eng", staticmethod(lambda df: HLVEng.RAPIDS))
    TableopsC._step_run_formula(frame, formula_step("MAX(col[a], 0)"))
    assert frame["n"].tolist() == [1, 0, 3, 0, 5]


@pytest.mark.parametrize("formula, row_no, expected", [
    ("col[a] * 2", 3, -8),
    ("MAX(col[a], 0)", 3, 0),
    ("col[a] * 2", -2, -8),
    ("1 + 2", -1, 3),
    ("PI()", -1, np.pi),
])
def test_preview(frame, formula, row_no, expected):
    assert TableopsC.instant_eval(formula, frame, row_no) == expected
    assert "__HLV_FORMULA_RESULT__" not in frame.columns


@pytest.mark.parametrize("formula, row_no, error", [
    ("col[a] * 2", -1, NameError),
    ("col[a] * 2", 5, IndexError),
    ("MAX(col[a], 0)", 9, IndexError),
])
def test_preview_failures(frame, formula, row_no, error):
    with pytest.raises(error):
        TableopsC.instant_eval(formula, frame, row_no)


# Frames whose row values pandas' apply hands over in different types
# (NumPy ints, ints made floats beside floats, Python ints beside text ...).
# The row loop hands each column's own values, as its `tolist` gives them,
# whatever the other columns hold.
ROW_FRAMES = {
    "ints": pd.DataFrame({"a": [1, 2, 3]}),
    "ints_floats": pd.DataFrame({"a": [1, 2, 3], "b": [0.5, np.nan, 2.0]}),
    "ints_text": pd.DataFrame({"a": [1, 2, 3], "b": ["x", "y", None]}),
    "bools_ints": pd.DataFrame({"a": [1, 2, 3], "b": [True, False, True]}),
    "dates_text": pd.DataFrame({"a": pd.to_datetime(["2024-01-01", "2024-02-29", None]), "b": list("xyz")}),
    "dates_only": pd.DataFrame({"a": pd.to_datetime(["2024-01-01", "2024-02-29", None])}),
    "nullable_ints": pd.DataFrame({"a": pd.array([1, None, 3], dtype="Int64"), "b": [1.0, 2.0, 3.0]}),
    "category": pd.DataFrame({"a": pd.Categorical(["p", "q", "p"]), "b": [1, 2, 3]}),
}


@pytest.mark.parametrize("name", ROW_FRAMES)
def test_row_loop_matches_pandas_apply(monkeypatch, formula_step, name):
    seen = []
    monkeypatch.setattr(TableopsC2, "hlv_median", staticmethod(lambda *v: seen.append(tuple(map(type, v))) or v[-1]))
    df = ROW_FRAMES[name].copy()
    TableopsC._step_run_formula(df, formula_step("MEDIAN(col[a], col[b])" if "b" in df else "MEDIAN(col[a])"))
    ours = list(seen)
    seen.clear()
    cols = [c for c in ("a", "b") if c in df]
    # A nullable column is read as NumPy holds its values: whole numbers, None for the gap.
    values = [(df[c].astype(object).where(df[c].notna(), None) if df[c].dtype == "Int64" else df[c]).tolist()
              for c in cols]
    reference = pd.Series([TableopsC2.hlv_median(*row) for row in zip(*values)], index=df.index)
    assert ours == seen
    pd.testing.assert_series_equal(df["n"], reference, check_names=False)


@settings(max_examples=40, deadline=None)
@given(st.lists(st.tuples(st.integers(-10**6, 10**6), st.floats(-1e6, 1e6, allow_nan=False)), min_size=1, max_size=30),
       st.sampled_from(["ABS(col[a]) + col[b]", "ROUND(col[b], 2) * 2", "IF(col[a] > 0, col[b], col[a])",
                        "SIGN(col[a]) - INT(col[b])", "MOD(col[a], 7) + SQRT(ABS(col[b]))"]))
def test_column_wise_and_per_row_forms_agree(rows, formula):
    df = pd.DataFrame(rows, columns=["a", "b"])
    code_fast = TableopsC._get_lambda_compiled(TableopsC._convert_to_pandas_function(HLVEng.PANDAS, len(df), formula, True))
    code_row = TableopsC._get_lambda_compiled(TableopsC._convert_to_pandas_function(HLVEng.PANDAS, -1, formula, False))
    # The operators the admitted code calls.
    operators = {"__builtins__": {}, "_hlv_ops": tableops._hlv_ops}
    fast = eval(code_fast, operators, {"df": df, "TableopsC2": TableopsC2})
    per_row = df.apply(lambda r: eval(code_row, operators, {"_hlv_row": r, "TableopsC2": TableopsC2}), axis=1)
    np.testing.assert_allclose(np.asarray(fast, dtype=float), per_row.to_numpy(dtype=float), rtol=1e-12)
