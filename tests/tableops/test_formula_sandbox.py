"""Formulas that try to leave the formula language are refused before anything is evaluated."""
import pandas as pd
import pytest

from halvoracore.tableops import TableopsC
from halvoracore.tableops2 import TableopsC2

# Each attempt starts with a call that would be recorded if evaluation began.
ESCAPES = [
    "ABS(col[a]) + col[a].to_csv('{out}')",
    "ABS(col[a]) + col[a]\t.\t__class__",
    "ABS(col[a]) + col[a].\\\n__class__",
    "ABS(col[a]) + TableopsC2.arr_fn.clear()",
    "ABS(col[a]) + TableopsC2.hlv_abs.__call__(1)",
    "ABS(col[a]) + open('{out}', 'w').write('x')",
    "ABS(col[a]) + getattr(col[a], 'to_csv')('{out}')",
    "ABS(col[a]) + [c for c in 'ab']",
    "ABS(col[a]) + (1 if col[a] else 2)",
    "ABS(col[a]) + col[a][0:1]",
    "ABS(col[a]) + ABS(*col[a])",
    "ABS(col[a]) + ABS(col[a], x=1)",
    "ABS(col[a]) + f'{{1}}'",
    "ABS(col[a]) + (z := 1)",
    "ABS(col[a]) + len('x')",
    "ABS(col[a]) + TableopsC2.get_pdx('PANDAS')",
]


@pytest.fixture
def recorded(monkeypatch):
    calls = []
    for name in ("hlv_abs", "hlv_abs_fast"):
        real = getattr(TableopsC2, name)
        monkeypatch.setattr(TableopsC2, name, staticmethod(lambda *a, _real=real: calls.append(a) or _real(*a)))
    return calls


@pytest.mark.parametrize("attempt", ESCAPES)
@pytest.mark.parametrize("entry", ["step", "preview", "preview_without_row"])
def test_escape_is_refused_before_evaluation(make_step, tmp_path, recorded, attempt, entry):
    formula = attempt.format(out=tmp_path / "leak.csv")
    catalogue = list(TableopsC2.arr_fn)
    df = pd.DataFrame({"a": [1, -2]})
    with pytest.raises((RuntimeError, SyntaxError)):
        if entry == "step":
            TableopsC._step_run_formula(df, make_step("RUN_FORMULA", NEW_COLUMN_NAME="n", FORMULA_EXPRESSION=formula))
        else:
            TableopsC.instant_eval(formula, df, 0 if entry == "preview" else -1)
    assert recorded == []
    assert list(tmp_path.iterdir()) == []
    assert TableopsC2.arr_fn == catalogue
    assert list(df.columns) == ["a"]


@pytest.mark.parametrize("text", [
    "__import__('os')",
    "df.to_csv('x')",
    "_hlv_row",
    "TableopsC2",
    "TableopsC2.hlv_abs",
    "TableopsC2.hlv_no_such_function(1)",
    "df[0]",
])
def test_compile_admits_only_the_formula_forms(text):
    with pytest.raises(RuntimeError, match="^Formula may only use column references, constants, operators and formula functions; found "):
        TableopsC._get_lambda_compiled(text)


@pytest.mark.parametrize("text", [
    "TableopsC2.hlv_round_fast('PANDAS', 10,df['Price'], 2)",
    "TableopsC2.hlv_pi_fast('PANDAS', 10,)",
    "-_hlv_row['a'] ** 2 // 3 % 2 != 1 and not (_hlv_row['b'] in 'xy' or 1 < 2 <= 3)",
    "(df['a'] > 1) & ~(df['b'] < 2) | (df['a'] == None)",
])
def test_compile_admits_translated_forms(text):
    assert TableopsC._get_lambda_compiled(text).co_filename == "<formula>"

