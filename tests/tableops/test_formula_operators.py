"""Formula operators: one reading for columns, rows and single values."""
import math

import numpy as np
import pandas as pd
import pytest

from halvoracore.steps import Step, StepParam, StepType
from halvoracore.tableops import TableopsC

BIG = 1234567890123
LEAST = -2**63


def run(df, formula):
    out = df.copy()
    TableopsC._step_run_formula(out, Step(StepType.RUN_FORMULA, {
        StepParam.NEW_COLUMN_NAME: "r", StepParam.FORMULA_EXPRESSION: formula}))
    return out["r"]


def by_rows(df, formula):
    """The same formula row by row: a function without a column form forces the row form."""
    return run(df, f"IF(N(1) == 1, {formula}, None)")


def constant(formula):
    return TableopsC.instant_eval(formula, pd.DataFrame({"a": [1]}), -1)


def missing(v):
    return v is None or v is pd.NaT or v is pd.NA or (isinstance(v, float) and math.isnan(v))


def same(a, b, kinds=True):
    """Equal values, of the same kind unless `kinds` is false (a column with a gap holds its
    whole numbers as floats); every missing value equals every other; -0.0 is not 0.0."""
    if missing(a) or missing(b):
        return missing(a) and missing(b)
    truth = [isinstance(v, (bool, np.bool_)) for v in (a, b)]
    real = [isinstance(v, (float, np.floating)) for v in (a, b)]
    if truth[0] != truth[1] or (kinds and real[0] != real[1]):
        return False
    if any(real):
        return float(a) == float(b) and math.copysign(1, a) == math.copysign(1, b)
    return a == b


# ---- the cases --------------------------------------------------------------------

@pytest.mark.parametrize("formula, n, expected", [
    ("col[n] * col[n]", BIG, BIG * BIG),
    ("col[n] ** 2", 10**9, 10**18),
    ("col[n] ** 3", 10**9, 10**27),
    ("col[n] * 10000000", 10**12, 10**19),
    ("col[n] + col[n]", 2**62, 2**63),
    ("-col[n]", LEAST, 2**63),
    ("col[n] - 1", LEAST, LEAST - 1),
    ("col[n] // -1", LEAST, 2**63),
])
def test_integer_results_never_wrap(formula, n, expected):
    df = pd.DataFrame({"n": np.array([n, 3], dtype="int64")})
    small = eval(formula.replace("col[n]", "3"))
    for column in (run(df, formula), by_rows(df, formula)):
        assert column.tolist() == [expected, small]
        assert (column.dtype == "int64") == (LEAST <= expected < 2**63)
    assert constant(formula.replace("col[n]", f"({n})")) == expected


def test_ordinary_integer_columns_stay_int64():
    df = pd.DataFrame({"n": np.array([1, -2, 3], dtype="int64")})
    for formula in ("col[n] * col[n] + 1", "col[n] ** 2 - col[n] // 2", "-col[n] % 2"):
        assert run(df, formula).dtype == "int64"


def test_truth_values_count_one_and_zero():
    df = pd.DataFrame({"n": [1, 0, 5], "x": [2.0, 3.0, -1.0]})
    expected = [2, 1, 1]
    assert run(df, "(col[n] > 0) + (col[x] > 0)").tolist() == expected
    assert by_rows(df, "(col[n] > 0) + (col[x] > 0)").tolist() == expected
    assert constant("(1 > 0) + (2 > 0)") == 2 and constant("-(1 > 0)") == -1
    # &, | and ~ of truth values stay truth values.
    assert run(df, "(col[n] > 0) & (col[x] > 0)").tolist() == [True, False, False]
    assert run(df, "~(col[n] > 0)").tolist() == [False, True, False]
    assert constant("~(1 > 0)") is False


@pytest.mark.parametrize("formula, x, expected", [
    ("1 / X", 0, math.inf), ("-1 / X", 0, -math.inf), ("0 / X", 0, math.nan), ("1 / X", -0.0, -math.inf),
    ("7 // X", 0, math.nan), ("7 % X", 0, math.nan), ("7.5 // X", 0.0, math.nan), ("-7.5 % X", 0, math.nan),
    ("1e308 * X", 10, math.inf), ("10.0 ** X", 400, math.inf), ("10 ** X", 400, math.inf),
    ("(-10) ** X", 401, -math.inf), ("10 ** 200 * 10 ** 200 / X", 3, math.inf), ("0 ** X", -1, math.inf),
    ("X ** (1 / 3)", -8, math.nan), ("2 ** X", -1, 0.5), ("2 ** X", 63, 2**63), ("X ** -0.0", math.nan, math.nan),
])
def test_zero_divisors_and_overflow_read_as_floats(formula, x, expected):
    df = pd.DataFrame({"x": [x] * 2})
    literal = "(-0.0)" if math.copysign(1, x) < 0 and x == 0 else f"({x!r})" if not math.isnan(x) else "(0.0 * 1e400)"
    for value in (constant(formula.replace("X", literal)), run(df, formula.replace("X", "col[x]"))[0],
                  by_rows(df, formula.replace("X", "col[x]"))[0]):
        assert same(value, expected), (formula, value)


def test_a_tower_of_powers_is_decided_at_once():
    assert constant("9 ** 9 ** 9") == math.inf
    assert run(pd.DataFrame({"a": [9, -9]}), "col[a] ** 9 ** 9").tolist() == [math.inf, -math.inf]


@pytest.mark.parametrize("formula, expected", [
    ("col[o] > 1", [False, False, True, False]),
    ("col[o] == 1", [False, False, False, True]),
    ("col[o] != 1", [True, True, True, False]),
    ("col[o] + 1", [math.nan, math.nan, 4, 2]),
    ("-col[o]", [math.nan, math.nan, -3, -1]),
])
def test_missing_operands_compare_false_and_stay_missing(formula, expected):
    df = pd.DataFrame({"o": pd.Series([None, pd.NA, 3, 1], dtype=object)})
    for column in (run(df, formula), by_rows(df, formula)):
        assert all(same(a, b, kinds=False) for a, b in zip(column.tolist(), expected)), column.tolist()


def test_ordering_a_text_against_a_date_names_operator_and_values():
    df = pd.DataFrame({"s": ["abc", "x"], "d": pd.to_datetime(["2024-02-29", "2024-03-01"])})
    for road in (run, by_rows):
        with pytest.raises(TypeError, match=r"'<' not supported between 'abc' and Timestamp\('2024-02-29"):
            road(df, "col[s] < col[d]")
        assert road(df, "col[s] == col[d]").tolist() == [False, False]
    with pytest.raises(TypeError, match="'>' not supported between 'a' and 1"):
        constant("'a' > 1")


def test_texts_and_dates_keep_their_operators():
    df = pd.DataFrame({"s": ["ab", "c"], "t": ["x", "yz"],
                       "d": pd.to_datetime(["2024-02-29", "2024-12-31"]), "e": pd.to_datetime(["2024-01-01"] * 2)})
    for road in (run, by_rows):
        assert road(df, "col[s] + '-' + col[t]").tolist() == ["ab-x", "c-yz"]
        assert road(df, "col[s] * 2").tolist() == ["abab", "cc"]
        assert road(df, "col[d] - col[e]").tolist() == [pd.Timedelta(days=59), pd.Timedelta(days=365)]
        assert road(df, "col[d] > col[e]").tolist() == [True, True]
        assert road(df, "(col[d] - col[e]) / 2 + col[e]").tolist() == pd.to_datetime(
            ["2024-01-30 12:00", "2024-07-01 12:00"]).tolist()
    with pytest.raises(ValueError, match="longer than 32767"):
        run(df, "col[s] * 20000")


def test_if_row_form_evaluates_only_the_branch_it_takes():
    guarded = pd.DataFrame({"n": [2, 0], "x": [3.0, 1.0]})
    assert run(guarded, "IF(col[n] > 0, col[x] / col[n] + N(0), 'none')").tolist() == [1.5, "none"]
    df = pd.DataFrame({"v": pd.Series([4, "a", None], dtype=object), "w": pd.Series(["no", 2, 3], dtype=object)})
    # 'a' - 1 and 'no' - 1 would fail the rows they stand on.
    assert run(df, "IF(ISNUMBER(col[v]), col[v] - N(1), 'none')").tolist() == [3, "none", "none"]
    assert run(df, "IFNA(col[v], col[w] - N(1))").tolist() == [4, "a", 2]
    assert run(df, "REPLACE_EMPTY_NUM(col[v], col[w] - N(1))").tolist() == [4, "a", 2]
    nested = run(df, "IF(ISNUMBER(col[v]), IFNA(col[v], col[w] - N(1)), IF(ISNUMBER(col[w]), col[w] * N(2), 'x'))")
    assert nested.tolist() == [4, 4, 6]


# ---- the differential table ---------------------------------------------------------------

EDGE_INTS = [0, 1, -1, 2, 3, 7, -7, 2**31, 2**53 + 1, 2**62, 2**63 - 1, LEAST, LEAST + 1, 3037000500]
EDGE_FLOATS = [0.0, -0.0, 0.5, -1.5, 2.675, 45.465, 1e308, -1e308, 5e-324, math.inf, -math.inf, math.nan,
               9007199254740993.0, 3.0]
OBJECTS = [None, 1, 2.5, True, False, "a", "", pd.NA, math.nan, 2**70, -3, 0]


def edge_frame(seed, rows=14):
    rng = np.random.default_rng(seed)
    pick = lambda values: [values[k] for k in rng.integers(0, len(values), rows)]
    with np.errstate(over="ignore"):  # 1e308 is an infinity in float32
        small = np.array(pick(EDGE_FLOATS), dtype="float32")
    return pd.DataFrame({
        "i": np.array(pick(EDGE_INTS), dtype="int64"),
        "j": np.array(pick(EDGE_INTS), dtype="int64"),
        "f": np.array(pick(EDGE_FLOATS), dtype="float64"),
        "g": small,
        "b": np.array(pick([True, False]), dtype=bool),
        "o": pd.Series(pick(OBJECTS), dtype=object),
    })


BINARY = ["+", "-", "*", "/", "//", "%", "**", "<", "<=", ">", ">=", "==", "!=", "&", "|", "^"]
PAIRS = [("i", "j"), ("i", "f"), ("f", "i"), ("f", "g"), ("b", "b"), ("b", "i"), ("f", "b"), ("i", "o"),
         ("o", "f"), ("o", "o"), ("i", "3"), ("2.5", "f"), ("b", "True")]


def outcome(road, df, formula):
    try:
        return "ok", road(df, formula).tolist()
    except Exception as error:  # noqa: BLE001 - the comparison is the point
        return "error", type(error)


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("op", BINARY)
def test_every_operator_reads_columns_as_it_reads_rows(seed, op):
    df = edge_frame(seed)
    for left, right in PAIRS:
        term = lambda x: f"col[{x}]" if x in df.columns else x
        formula = f"{term(left)} {op} {term(right)}"
        columns, rows = outcome(run, df, formula), outcome(by_rows, df, formula)
        assert columns[0] == rows[0], (formula, columns, rows)
        if columns[0] == "error":
            assert columns[1] == rows[1], formula
            continue
        for k, (a, b) in enumerate(zip(columns[1], rows[1])):
            assert same(a, b), (formula, k, df.iloc[k].tolist(), a, b)
        # One row at a time, and the row's values written as constants, give the same value.
        for k in (0, 5):
            one = outcome(run, df.iloc[[k]], formula)
            assert one[0] == "ok" and same(one[1][0], columns[1][k], kinds=False), (formula, k)
            literal = lambda x: repr(df[x].tolist()[k]) if x in df.columns else x
            values = [df[x].tolist()[k] for x in (left, right) if x in df.columns]
            if all(isinstance(v, (int, float)) and math.isfinite(v) for v in values):
                single = constant(f"({literal(left)}) {op} ({literal(right)})")
                assert same(single, rows[1][k], kinds=False), (formula, k, single)


@pytest.mark.parametrize("op", ["-", "~"])
def test_unary_operators_read_columns_as_they_read_rows(op):
    df = edge_frame(4)
    for name in ("i", "f", "b", "o"):
        formula = f"{op}col[{name}]"
        columns, rows = outcome(run, df, formula), outcome(by_rows, df, formula)
        assert columns[0] == rows[0], formula
        if columns[0] == "ok":
            assert all(same(a, b) for a, b in zip(columns[1], rows[1])), formula


# ---- the other engines ----------------------------------------------------------------------

ENGINE_FORMULAS = ["col[i] * col[j]", "(col[i] > 0) + (col[b] | (col[f] > 0))", "col[f] // col[i] + col[f] % 0",
                   "col[o] == 1", "IFNA(col[o], col[i] * N(2))", "IF(col[b], col[i] + N(1), -col[i])"]


@pytest.mark.parametrize("formula", ENGINE_FORMULAS)
def test_dask_gives_what_pandas_gives_after_shipping_to_a_worker(formula):
    import cloudpickle
    import dask.dataframe as dd

    import dask

    df = edge_frame(5).drop(columns="g")
    with dask.config.set({"dataframe.convert-string": False}):  # object columns as pandas holds them
        lazy = run(dd.from_pandas(df, npartitions=3), formula)
    # A distributed scheduler pickles the step's functions, the per-row one included.
    on_dask = cloudpickle.loads(cloudpickle.dumps(lazy)).compute()
    assert all(same(a, b, kinds=False) for a, b in zip(on_dask.tolist(), run(df, formula).tolist())), formula


@pytest.mark.parametrize("formula", ENGINE_FORMULAS[:3])
def test_spark_gives_what_pandas_gives(ps, formula):
    df = edge_frame(6).drop(columns=["g", "o"])
    df = df[df["i"].between(-2**31, 2**31) & df["j"].between(-2**31, 2**31) & df["f"].abs().lt(1e300)]
    on_spark = run(ps.from_pandas(df), formula).to_pandas()
    assert all(same(a, b, kinds=False) for a, b in zip(on_spark.tolist(), run(df, formula).tolist())), formula
