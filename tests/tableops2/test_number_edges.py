"""Numbers at their edges give one answer on every road: the formula step's
column (the column forms, the fused evaluator) equals the row form called on
each row's values.  Integers never wrap, truth values count 1 and 0, ROUND
is the interpreter's rounding of the stored value, and poles, overflow and
division by zero give the float reading (an integer quotient or remainder by
zero is missing)."""
import math
import random

import numpy as np
import pandas as pd
import pytest

from tests.formula_steps import formula_values
from halvoracore.tableops2 import TableopsC2 as T

ROWS = 16
BIG = 2 ** 63

EDGES = {
    "int": [0, 1, -1, 2, 7, -7, 10 ** 9, 1234567890123, 3037000500, 2 ** 62, BIG - 1, -BIG, -BIG + 1, 2 ** 53 + 1],
    "float": [0.0, -0.0, math.inf, -math.inf, math.nan, 2.675, 45.465, -89.755, 1e308, -1e308, 5e-324, 1.5, -2.5,
              710.0, 1e19, 3.0, 0.5],
    "bool": [True, False],
}
DTYPES = {"int": "int64", "float": "float64", "bool": "bool"}


step = formula_values


def column(rng, kind, values=None):
    return pd.Series([rng.choice(values or EDGES[kind]) for _ in range(ROWS)], dtype=DTYPES[kind])


def answer(fn, *args):
    try:
        return ("value", fn(*args))
    except Exception as e:  # noqa: BLE001 - the error is the answer here
        return ("error", type(e))


def missing(v):
    return v is pd.NA or isinstance(v, float) and math.isnan(v)


def equal(a, b):
    # Whole numbers beside a gap are a nullable column, whose gap is pd.NA.
    if missing(a) or missing(b):
        return missing(a) and missing(b)
    return type(a) is not bool and type(b) is not bool and a == b or (a is b)


def check(df, text, row_fn, names):
    """The step's column against the row form, row by row, or one error."""
    rows = [answer(row_fn, *(df[n].tolist()[i] for n in names)) for i in range(len(df))]
    got = answer(step, df, text)
    errors = {r[1] for r in rows if r[0] == "error"}
    if errors:
        assert got[0] == "error" and got[1] in errors, (text, got, rows)
        return
    assert got[0] == "value", (text, got)
    values = got[1].tolist()
    for i, (r, c) in enumerate(zip(rows, values)):
        assert equal(r[1], c), f"{text} row {i} {[df[n].iloc[i] for n in names]}: row {r[1]!r} column {c!r}"


TWO = ["ADD", "SUBTRACT", "MULTIPLY", "DIVIDE", "REMAINDER", "MOD", "QUOTIENT", "HYPOT", "POWER", "IS_NTH_ELEMENT"]
KIND_PAIRS = [("int", "int"), ("int", "float"), ("float", "float"), ("bool", "int"), ("bool", "bool"), ("float", "int")]


@pytest.mark.parametrize("name", TWO)
@pytest.mark.parametrize("kinds", KIND_PAIRS, ids="-".join)
def test_two_argument_functions_at_the_edges(name, kinds):
    rng = random.Random(f"{name}{kinds}")
    # Truth values beside ints run row by row, where a frame's column of
    # ints with a missing value is float64: ints that it holds exactly.
    small = [0, 1, 2, 3, -1, 7, 10 ** 9] if "bool" in kinds else None
    exponents = [0, 1, 2, 3, -1, 63, 64] if kinds[1] == "int" and name == "POWER" else small
    df = pd.DataFrame({"a": column(rng, kinds[0], small if kinds[0] == "int" else None),
                       "b": column(rng, kinds[1], exponents)})
    with np.errstate(all="ignore"):
        check(df, f"{name}(col[a], col[b])", getattr(T, "hlv_" + name.lower()), ["a", "b"])


@pytest.mark.parametrize("name", ["GCD", "LCM"])
@pytest.mark.parametrize("kind", ["int", "whole"])
def test_gcd_and_lcm_at_the_edges(name, kind):
    rng = random.Random(name + kind)
    whole = [0.0, 6.0, -4.0, 1e19, 2.0 ** 62, math.nan, 9.0]
    df = pd.DataFrame({"a": column(rng, "int") if kind == "int" else column(rng, "float", whole),
                       "b": column(rng, "int")})
    check(df, f"{name}(col[a], col[b])", getattr(T, "hlv_" + name.lower()), ["a", "b"])


ONE = ["ABS", "NEGATIVE", "SQUARE", "COT", "LN", "LOG", "LOG2", "LOG10", "EXP", "COSH", "SINH", "SQRT", "AROUND",
       "FIX", "FLOOR2", "CEILING2", "INT", "INT2", "ARCTANH", "TAN", "TANH", "CBRT", "SIGN"]


@pytest.mark.parametrize("name", ONE)
@pytest.mark.parametrize("kind", ["int", "float", "bool"])
def test_one_argument_functions_at_the_edges(name, kind):
    df = pd.DataFrame({"a": column(random.Random(name + kind), kind)})
    with np.errstate(all="ignore"):
        check(df, f"{name}(col[a])", getattr(T, "hlv_" + name.lower()), ["a"])


@pytest.mark.parametrize("text", ["ATAN(col[a])", "DEGREES(col[a])", "COSH(col[a])", "ACOT(col[a])", "SQRTPI(col[a])",
                                  "LOG(col[a], 3)", "POWER(col[a], 3)", "TRUNC(col[a], 2)", "MOD(col[a], 7)",
                                  "QUOTIENT(col[a], 7)", "ROUND(col[a], 2)", "DIVIDE(col[a], 7)"])
def test_narrow_floats_are_computed_as_the_row_form_reads_them(text):
    a = pd.Series([65.0, 112.13, -301.96, -370.918, 0.1, 2.675], dtype="float32")
    name, rest = text.split("(", 1)
    extra = [int(v) for v in rest.rstrip(")").split(", ")[1:]]
    with np.errstate(all="ignore"):
        check(pd.DataFrame({"a": a}), text, lambda v: getattr(T, "hlv_" + name.lower())(v, *extra), ["a"])


@pytest.mark.parametrize("name", ["SUM", "PRODUCT", "NANSUM", "NANPROD"])
@pytest.mark.parametrize("kinds", [("int", "int", "int"), ("int", "bool", "int"), ("float", "int", "float")],
                         ids="-".join)
def test_aggregates_at_the_edges(name, kinds):
    rng = random.Random(name + "".join(kinds))
    df = pd.DataFrame({c: column(rng, k) for c, k in zip("abc", kinds)})
    check(df, f"{name}(col[a], col[b], col[c])", getattr(T, "hlv_" + name.lower()), ["a", "b", "c"])


@pytest.mark.parametrize("digits", [-20, -19, -3, -1, 0, 1, 2, 3, 17, 400, -400])
@pytest.mark.parametrize("kind", ["int", "float"])
@pytest.mark.parametrize("formula", ["ROUND(col[a], {d})", "ROUND(col[a] * 1, {d})", "TRUNC(col[a], {d})"])
def test_digits_at_the_edges_on_every_road(digits, kind, formula):
    df = pd.DataFrame({"a": column(random.Random(f"{digits}{kind}"), kind)})
    row = getattr(T, "hlv_" + formula.split("(")[0].lower())
    check(df, formula.format(d=digits), lambda v: row(v, digits), ["a"])


@pytest.mark.parametrize("x, want", [(45.465, 45.47), (-89.755, -89.75), (2.675, 2.67), (2.665, 2.67), (1.005, 1.0)])
def test_round_keeps_the_stored_value_on_every_road(x, want):
    df = pd.DataFrame({"x": [x] * 3, "n": [1, 2, 3]})
    for text in ("ROUND(col[x], 2)", "ROUND(col[x] * col[n] / col[n], 2)", f"ROUND({x}, 2)"):
        assert step(df, text).tolist() == [want] * 3, text
    assert T.hlv_round(x, 2) == want


def interpreters_round(x, digits):
    try:
        return round(x, digits)
    except OverflowError:
        return math.copysign(math.inf, x)


def test_round_kernel_is_the_interpreters_round():
    rng = np.random.default_rng(51)
    n = 12_000
    for digits in [*range(-24, 26), -308, 323, 324, -309]:
        # Doubles of every size (slow to round either way), and decimals, where ties lie.
        random_bits = rng.integers(-2 ** 63, 2 ** 63 - 1, n // 8, dtype=np.int64).view(np.float64)
        scale = 10.0 ** rng.integers(-3, 10, n)
        decimals = rng.integers(-10 ** 9, 10 ** 9, n) / 10.0 ** rng.integers(0, 9, n)
        values = np.concatenate([random_bits, decimals, decimals * scale,
                                 [0.0, -0.0, math.inf, -math.inf, math.nan, 1.7976931348623157e308, 5e-324]])
        got = T.hlv_round_fast("PANDAS", len(values), values, digits)
        want = np.array([interpreters_round(x, digits) for x in values.tolist()])
        same = (got.view(np.int64) == want.view(np.int64)) | (np.isnan(got) & np.isnan(want))
        assert same.all(), [(x, digits, g, w) for x, g, w in zip(values[~same], got[~same], want[~same])][:5]


# ------------------------------------------------------- the cases

@pytest.mark.parametrize("text, want", [
    ("MULTIPLY(col[n], col[n])", [1524157875322755800955129, 1]),
    ("POWER(col[n], 2)", [1524157875322755800955129, 1]),
    ("POWER(col[g], 3)", [10 ** 27, 1]),
    ("MULTIPLY(col[g], 10000000000)", [10 ** 19, 10000000000]),
    ("SUM(col[big], col[big])", [2 ** 64 - 2, -2 ** 64]),
    ("PRODUCT(col[g], col[g], col[g])", [10 ** 27, 1]),
    ("ABS(col[big])", [BIG - 1, BIG]),
    ("NEGATIVE(col[big])", [-BIG + 1, BIG]),
    ("QUOTIENT(col[big], -1)", [-BIG + 1, BIG]),
    ("GCD(col[big], 0)", [BIG - 1, BIG]),
    ("LCM(col[big], 2)", [2 * BIG - 2, BIG]),
    ("ROUND(col[big], -1)", [BIG + 2, -BIG - 2]),
    ("ADD(col[t], col[t])", [2, 0]),
    ("SUM(col[t], col[t], 1)", [3, 1]),
    ("MULTIPLY(col[t], 5)", [5, 0]),
])
def test_integers_never_wrap_and_truth_values_count_one(text, want):
    df = pd.DataFrame({"n": [1234567890123, 1], "g": [10 ** 9, 1], "big": [BIG - 1, -BIG], "t": [True, False]})
    got = step(df, text).tolist()
    assert got == want and all(type(v) is int or float(v).is_integer() for v in got), (text, got)


@pytest.mark.parametrize("call, want", [
    (lambda: T.hlv_divide(1, 0), math.inf), (lambda: T.hlv_divide(-1, 0.0), -math.inf),
    (lambda: T.hlv_divide(0, 0), math.nan), (lambda: T.hlv_divide(1, -0.0), -math.inf),
    (lambda: T.hlv_cot(0), math.inf), (lambda: T.hlv_cot(-0.0), -math.inf),
    (lambda: T.hlv_ln(0), -math.inf), (lambda: T.hlv_log(0), -math.inf), (lambda: T.hlv_log2(0), -math.inf),
    (lambda: T.hlv_log10(0), -math.inf), (lambda: T.hlv_log(10, 1), math.inf), (lambda: T.hlv_log(1, 1), math.nan),
    (lambda: T.hlv_log(10, 0), math.nan), (lambda: T.hlv_log(0.5, 0.0), math.nan), (lambda: T.hlv_log(0, 0), math.nan),
    (lambda: T.hlv_exp(1000), math.inf), (lambda: T.hlv_cosh(1000), math.inf), (lambda: T.hlv_sinh(-1000), -math.inf),
    (lambda: T.hlv_arctanh(1), math.inf), (lambda: T.hlv_power(10.0, 400), math.inf),
    (lambda: T.hlv_power(0, -1), math.inf), (lambda: T.hlv_power(-10, 401), -math.inf),
    (lambda: T.hlv_power(9, 9 ** 9), math.inf), (lambda: T.hlv_square(1e200), math.inf),
    (lambda: T.hlv_sumsq(3, 1e200), math.inf), (lambda: T.hlv_trunc(-math.inf, 2), -math.inf),
    (lambda: T.hlv_round(1.7976931348623157e308, -308), math.inf),
    (lambda: T.hlv_quotient(7, 0), math.nan), (lambda: T.hlv_quotient(7.5, 0.0), math.nan),
    (lambda: T.hlv_mod(7, 0), math.nan), (lambda: T.hlv_remainder(7, 0), math.nan),
    (lambda: T.hlv_is_nth_element(4, 0), False), (lambda: T.hlv_around(math.inf), math.inf),
    (lambda: T.hlv_floor2(-math.inf), -math.inf), (lambda: T.hlv_int(math.inf), math.inf),
    (lambda: T.hlv_int2(-math.inf), -math.inf),
])
def test_poles_and_zero_divisors_give_the_float_reading(call, want):
    got = call()
    assert (isinstance(want, float) and math.isnan(want) and math.isnan(got)) or (got == want and type(got) is type(want))


def test_int2_of_whole_floats_past_int64_is_exact():
    got = step(pd.DataFrame({"a": [1e19, -2.5, 3.0]}), "INT2(col[a])").tolist()
    assert got == [10 ** 19, -2, 3] and type(got[0]) is int
    # Whole numbers are their own whole part, never rounded through a float.
    for dtype in ("int64", "Int64", "uint64"):
        whole = [2 ** 63 - 1, 9007199254740993, 5] if dtype != "uint64" else [2 ** 64 - 1, 9007199254740993, 5]
        assert step(pd.DataFrame({"a": pd.Series(whole, dtype=dtype)}), "INT2(col[a])").tolist() == whole, dtype


def test_integer_division_by_zero_is_missing_in_the_column_forms_too():
    df = pd.DataFrame({"a": [7, -7, 6, 2 ** 60 + 1], "b": [0, 2, 0, 3]})
    for name, want in [("QUOTIENT", [math.nan, -3, math.nan, (2 ** 60 + 1) // 3]),
                       ("MOD", [math.nan, 1, math.nan, (2 ** 60 + 1) % 3]),
                       ("REMAINDER", [math.nan, 1, math.nan, (2 ** 60 + 1) % 3])]:
        got = step(df, f"{name}(col[a], col[b])").tolist()
        assert all(equal(g, w) for g, w in zip(got, want)), (name, got)
    assert step(df, "IS_NTH_ELEMENT(col[a], col[b])").tolist() == [False, False, False, False]


# Functions at their limits, one answer on the column road and row by row:
# a base of 0 is outside LOG's domain, a row that skipping leaves too few
# values for has no deviation while the other rows keep theirs, and a text
# is no number to ISEVEN and ISODD, whatever its own % formatting makes of 2.
LIMITS_FRAME = {
    "x": [1.0, 10.0, 0.5, 0.0, math.nan],
    "g": [3.0, math.nan, math.nan, 5.0, math.nan],
    "z": [0, 10, 0, 2, 0],
    "s": ["4", "%d items", "%s", "x", "5"],
    "m": pd.Series([4, "%d", 3.5, None, 7], dtype=object),
    "t": pd.Series(["4", None, "%s", "x", "6"], dtype="string"),
}
NAN = math.nan


def not_a_number(name):
    return ("TypeError", f"{name} needs a number, not str")


@pytest.mark.parametrize("text, want", [
    ("LOG(col[x], 0)", [NAN] * 5),
    ("LOG(col[x], 0.0)", [NAN] * 5),
    ("LOG(col[x], col[z])", [NAN, 1.0, NAN, -math.inf, NAN]),
    ("LOG(8, col[z])", [NAN, math.log(8) / math.log(10), NAN, 3.0, NAN]),
    ("STDEV_S(col[x], col[g])", [math.sqrt(2), NAN, NAN, math.sqrt(12.5), NAN]),
    ("STDEV_S(col[g], col[s])", [math.sqrt(0.5), NAN, NAN, NAN, NAN]),
    ("STDEV_S(col[x], col[g], col[g])", [math.sqrt(4 / 3), NAN, NAN, math.sqrt(25 / 3), NAN]),
    # Too few values given is the formula's fault on every row.
    ("STDEV_S(col[x])", ("StatisticsError", "stdev requires at least two data points")),
    ("ISEVEN(col[x])", [False, True, True, True, None]),
    ("ISEVEN(col[s])", not_a_number("ISEVEN")),
    ("ISODD(col[s])", not_a_number("ISODD")),
    ("ISEVEN(col[m])", not_a_number("ISEVEN")),
    ("ISODD(col[t])", not_a_number("ISODD")),
    ("ISODD('%d items')", not_a_number("ISODD")),
    ("ISEVEN('4')", not_a_number("ISEVEN")),
])
def test_functions_at_their_limits_on_every_road(text, want):
    df = pd.DataFrame(LIMITS_FRAME)
    for formula in (text, f"IF(ISERR(), 0, {text})"):
        try:
            got = step(df, formula).tolist()
        except Exception as e:  # noqa: BLE001 - the error is the answer here
            assert (type(e).__name__, str(e)) == want, formula
            continue
        assert isinstance(want, list), (formula, got)
        assert len(got) == len(want) and all(
            (missing(g) or g is None) if (w is None or missing(w)) else type(w) is not bool and math.isclose(g, w) or g is w
            for g, w in zip(got, want)), (formula, got)


def test_a_zero_base_keeps_the_rows_of_its_column():
    got = T.hlv_log_fast("PANDAS", 3, 8, pd.Series([0, 10, 2], index=[4, 5, 6]))
    assert list(got.index) == [4, 5, 6] and math.isnan(got[4]) and got[6] == 3.0
