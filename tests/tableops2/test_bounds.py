"""Counts and texts that could grow without bound are refused before they are built.

The calls run in a child process under a memory cap and a time limit: before
the bounds, several of them never returned or took gigabytes.
"""
import json
import math

import pytest

from halvoracore.tableops2 import TableopsC2 as T

# The child's head: limits, imports and the call of every case; `described`
# turns a result into the outcome compared.
CHILD_HEAD = """
import json, math, resource
resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
import numpy as np, pandas as pd
from halvoracore.tableops2 import TableopsC2 as T

class Text(str):
    pass

def outcome(call):
    try:
        result = call()
    except Exception as e:
        return [type(e).__name__, str(e)]
    return described(result)
"""
CHILD_TAIL = """
print(json.dumps([outcome(eval("lambda: T." + call)) for call in CALLS]))
"""

CHILD = CHILD_HEAD + """
def described(result):
    if isinstance(result, pd.Series):
        result = [len(v) if isinstance(v, str) else v for v in result]
    return ["len", len(result)] if isinstance(result, str) and len(result) > 20 else ["value", repr(result)]
""" + CHILD_TAIL

TOO_LARGE = "{} result is too large"
TOO_LONG = "{} result would be longer than 32767 characters"

CASES = [
    # Counts past the float range.
    ("hlv_permutationa(2.5, 10**30)", ["OverflowError", TOO_LARGE.format("PERMUTATIONA")]),
    ("hlv_permutationa(2, 1024)", ["OverflowError", TOO_LARGE.format("PERMUTATIONA")]),
    ("hlv_permutationa(2, 1023)", ["value", repr(2**1023)]),
    ("hlv_permutationa(-1, 10**30 + 1)", ["value", "-1"]),
    ("hlv_permutationa(10**30, -2)", ["value", repr(1e-60)]),
    ("hlv_permut(10**9, 2)", ["value", repr(int(float(10**9 * (10**9 - 1))))]),
    ("hlv_permut(10**30, 10**30)", ["OverflowError", TOO_LARGE.format("PERMUT")]),
    ("hlv_permut(5, -10**9)", ["value", "0"]),
    ("hlv_permut(3, 10**9)", ["ValueError", "factorial() not defined for negative values"]),
    ("hlv_fact(10**9)", ["OverflowError", TOO_LARGE.format("FACT")]),
    ("hlv_fact(np.int64(10**18))", ["OverflowError", TOO_LARGE.format("FACT")]),
    ("hlv_multinomial(10**30)", ["value", "1.0"]),
    ("hlv_multinomial(10**9, 1)", ["value", "1000000001.0"]),
    ("hlv_multinomial(10**30, 10**30)", ["OverflowError", TOO_LARGE.format("MULTINOMIAL")]),
    ("hlv_multinomial(500, 500)", ["value", repr(float(math.comb(1000, 500)))]),
    ("hlv_multinomial(600, 600)", ["OverflowError", TOO_LARGE.format("MULTINOMIAL")]),
    ("hlv_multinomial(2, -1)", ["ValueError", "factorial() not defined for negative values"]),
    # Integer powers past the float range: the float reading's infinity,
    # decided before the integer is built.
    ("hlv_power(2**1100, 0)", ["value", "1"]),
    ("hlv_power(2**1100, 1)", ["value", "inf"]),
    ("hlv_power(2**1100, 2)", ["value", "inf"]),
    ("hlv_power(-2**1100, 3)", ["value", "-inf"]),
    ("hlv_power(-2**1100, 2)", ["value", "inf"]),
    ("hlv_power(10**400, 2)", ["value", "inf"]),
    ("hlv_power(2**1100, 10**7)", ["value", "inf"]),
    ("hlv_power(2**1000, 10**7)", ["value", "inf"]),
    ("hlv_power(-2**1000, 10**7 + 1)", ["value", "-inf"]),
    ("hlv_power(2**511, 2)", ["value", repr(2**1022)]),
    ("hlv_power(2**512, 2)", ["value", "inf"]),
    ("hlv_power(-1, 10**30 + 1)", ["value", "-1"]),
    ("hlv_power(2**1100, 2.0)", ["OverflowError", "int too large to convert to float"]),
    ("hlv_power_fast('PANDAS', 3, pd.Series([2**1100, -10**400, 3], dtype=object), 3)", ["value", "[inf, -inf, 27]"]),
    ("hlv_power_fast('PANDAS', 3, pd.Series([2**1100, -10**400, 3], dtype=object), 10**7)",
     ["value", "[inf, inf, inf]"]),
    ("hlv_power_fast('PANDAS', 2, 2**1100, pd.Series([0, 1]))", ["value", "[1.0, inf]"]),
    # Texts past a spreadsheet's longest.
    ("hlv_rept('x', 32767)", ["len", 32767]),
    ("hlv_rept('x', 32768)", ["ValueError", TOO_LONG.format("REPT")]),
    ("hlv_rept('ab', 10**9)", ["ValueError", TOO_LONG.format("REPT")]),
    ("hlv_rept('', 10**9)", ["value", "''"]),
    ("hlv_rept(Text('ab'), np.int64(10**12))", ["ValueError", TOO_LONG.format("REPT")]),
    ("hlv_rept(Text(''), np.int64(10**18))", ["value", "''"]),
    ("hlv_rept_fast('PANDAS', 2, 'x', 10**9)", ["ValueError", TOO_LONG.format("REPT")]),
    ("hlv_rept_fast('PANDAS', 2, pd.Series(['ab', None]), 20000)", ["ValueError", TOO_LONG.format("REPT")]),
    ("hlv_rept_fast('PANDAS', 2, pd.Series(['ab', 'c']), pd.Series([20000, 1]))",
     ["ValueError", TOO_LONG.format("REPT")]),
    ("hlv_rept_fast('PANDAS', 2, pd.Series(['ab', 'c']), pd.Series([1, 20000]))", ["value", "[2, 20000]"]),
    ("hlv_rjust('x', 10**9, ' ')", ["ValueError", TOO_LONG.format("RJUST")]),
    ("hlv_ljust('x', 40000, ' ')", ["ValueError", TOO_LONG.format("LJUST")]),
    ("hlv_zfill('1', 40000)", ["ValueError", TOO_LONG.format("ZFILL")]),
    ("hlv_pad('x', 10**9, 'both', '*')", ["ValueError", TOO_LONG.format("PAD")]),
    ("hlv_rjust('y' * 40000, 40000, ' ')", ["len", 40000]),
    ("hlv_rjust_fast('PANDAS', 2, 'x', 10**9, ' ')", ["ValueError", TOO_LONG.format("RJUST")]),
    ("hlv_zfill_fast('PANDAS', 2, pd.Series(['1', '2']), 40000)", ["ValueError", TOO_LONG.format("ZFILL")]),
    ("hlv_pad_fast('PANDAS', 2, pd.Series(['y' * 40000]), 40000, 'left', ' ')", ["value", "[40000]"]),
    ("hlv_rept(pd.Series(['a']), 10**30)", ["TypeError", 'can only concatenate str (not "Series") to str']),
    ("hlv_replace2('ab, c' * 20000, '', 'x' * 100000, None)", ["ValueError", TOO_LONG.format("REPLACE2")]),
    ("hlv_substitute2('a' * 40000, 'a', 'b' * 40000)", ["ValueError", TOO_LONG.format("SUBSTITUTE2")]),
    ("hlv_substitute2('a,' * 40000, ',', ', ')", ["len", 120000]),
    ("hlv_replace2('a' * 40000, 'a', 'bb', None)", ["len", 80000]),
    # Repetition by MULTIPLY and PRODUCT, row by row.
    ("hlv_multiply('ab', 10**9)", ["ValueError", TOO_LONG.format("MULTIPLY")]),
    ("hlv_multiply(10**15, ['a'])", ["ValueError", TOO_LONG.format("MULTIPLY")]),
    ("hlv_multiply('ab', 3)", ["value", "'ababab'"]),
    ("hlv_product(10**9, 'ab')", ["ValueError", TOO_LONG.format("PRODUCT")]),
    ("hlv_product('ab', 2, 10**4)", ["ValueError", TOO_LONG.format("PRODUCT")]),
    ("hlv_product('', 10**15)", ["value", "''"]),
    # Results only as long as the inputs together stay as they were.
    ("hlv_concatenate('y' * 40000, 'z' * 40000)", ["len", 80000]),
    ("hlv_substitute('a' * 40000, 'a', 'bb', 0)", ["len", 80000]),
]


def test_bounded_counts_and_texts(python_child):
    proc = python_child(f"CALLS = {[call for call, _ in CASES]!r}\n" + CHILD)
    got = json.loads(proc.stdout)
    assert [dict(zip(("call", "outcome"), pair)) for pair in zip([c for c, _ in CASES], got)] == \
        [{"call": call, "outcome": want} for call, want in CASES]


@pytest.mark.parametrize("name", ["hlv_rank_eq", "hlv_rank", "hlv_large", "hlv_percentile", "hlv_quartile_exc"])
def test_a_parameter_argument_that_is_missing_is_an_index_error(name):
    with pytest.raises(IndexError):
        getattr(T, name)()


# Each deviation and the variance it is the root of, read the same way:
# STDEV_S leaves a missing value out.
DEVIATIONS = [("stdev", "var"), ("stdev_s", "var"), ("stdeva", "vara"), ("stdevp", "varp"),
              ("stdev_p", "varpa"), ("stdevpa", "varpa")]


@pytest.mark.parametrize("deviation, variance", DEVIATIONS)
@pytest.mark.parametrize("row", [(1, math.nan, 3), (1, math.inf, 3), (math.inf, -math.inf), (2, 4, 4, 5)])
def test_a_deviation_is_the_root_of_its_variance_on_every_row(deviation, variance, row):
    read = [v for v in row if not math.isnan(v)] if deviation == "stdev_s" else row
    var = getattr(T, "hlv_" + variance)(*read)
    dev = getattr(T, "hlv_" + deviation)(*row)
    assert type(dev) is float
    if math.isnan(var):
        assert math.isnan(dev)
    else:
        assert dev == pytest.approx(math.sqrt(var))


# ROUND and TRUNC to digits far past what a number can show: the
# spreadsheet's answer (0, or the number itself) in bounded time, never 10
# to the power of the digits built as an integer nor NumPy's overflow.
ROUNDING_CHILD = CHILD_HEAD + """
def described(result):
    if isinstance(result, pd.Series):
        return [str(result.dtype), repr(result.tolist())]
    return [type(result).__name__, repr(result)]
""" + CHILD_TAIL

DIGITS = [-10**9, -10**7, -400, -309, -20, -4, -2, 0, 2, 16, 300, 309, 400, 10**7, 10**9]


def by_digits(d, at_most_minus_4, minus_2, zero, two, past_two):
    return at_most_minus_4 if d <= -4 else minus_2 if d == -2 else zero if d == 0 else two if d == 2 else past_two


def rounding_cases(d):
    return [
        (f"hlv_round(1234, {d})", ["int", by_digits(d, "0", "1200", "1234", "1234", "1234")]),
        (f"hlv_round(1234.5, {d})", ["float", by_digits(d, "0.0", "1200.0", "1234.0", "1234.5", "1234.5")]),
        (f"hlv_round(np.int64(1234), {d})", ["int64", by_digits(d, "np.int64(0)", "np.int64(1200)", "np.int64(1234)",
                                                                "np.int64(1234)", "np.int64(1234)")]),
        (f"hlv_round(np.float64(1234.5), {d})",
         ["float64", by_digits(d, "np.float64(0.0)", "np.float64(1200.0)", "np.float64(1234.0)", "np.float64(1234.5)",
                               "np.float64(1234.5)")]),
        (f"hlv_round_fast('PANDAS', 3, pd.Series([1234, -1234, 0]), {d})",
         ["int64", by_digits(d, "[0, 0, 0]", "[1200, -1200, 0]", *["[1234, -1234, 0]"] * 3)]),
        (f"hlv_round_fast('PANDAS', 3, pd.Series([1234.5, -0.25, math.nan]), {d})",
         ["float64", by_digits(d, "[0.0, -0.0, nan]", "[1200.0, -0.0, nan]", "[1234.0, -0.0, nan]",
                               "[1234.5, -0.25, nan]", "[1234.5, -0.25, nan]")]),
        (f"hlv_trunc(1234.5678, {d})", ["float", by_digits(d, "0.0", "1200.0", "1234.0", "1234.56", "1234.5678")]),
        (f"hlv_trunc_fast('PANDAS', 3, pd.Series([1234.5678, -1234.5678, math.nan]), {d})",
         ["float64", by_digits(d, "[0.0, -0.0, nan]", "[1200.0, -1200.0, nan]", "[1234.0, -1234.0, nan]",
                               "[1234.56, -1234.56, nan]", "[1234.5678, -1234.5678, nan]")]),
    ] + ([] if d < 0 else [
        # Scaled past the largest double, a number keeps its value.
        (f"hlv_round_fast('PANDAS', 3, pd.Series([1e300, 0.5]), {d})",
         ["float64", "[1e+300, 0.0]" if d == 0 else "[1e+300, 0.5]"]),
        (f"hlv_trunc(1e300, {d})", ["float", "1e+300"]),
        (f"hlv_trunc_fast('PANDAS', 3, pd.Series([1e300, 0.5]), {d})",
         ["float64", "[1e+300, 0.0]" if d == 0 else "[1e+300, 0.5]"]),
    ])


ROUNDING_CASES = [case for d in DIGITS for case in rounding_cases(d)] + [
    (f"hlv_round_fast('PANDAS', 3, np.array([1234, 2.5], dtype=object), {d})",
     # A column of mixed objects runs row by row: each value keeps its kind.
     ["object", "[0, 0.0]" if d < 0 else "[1234, 2.5]"])
    for d in (-10**9, -400, 400, 10**9)] + [
    ("hlv_round_fast('PANDAS', 3, 5, -10**9)", ["int", "0"]),
    ("hlv_round_fast('PANDAS', 3, 1.5, 10**9)", ["float", "1.5"]),
    ("hlv_round(-6 * 10**30, -31)", ["int", "-10000000000000000000000000000000"]),
    ("hlv_round(10**30, -10**9)", ["int", "0"]),
    ("hlv_round(True, -10**9)", ["int", "0"]),
    ("hlv_round(math.inf, 10**9)", ["float", "inf"]),
    ("hlv_round(1.5, 10**30)", ["float", "1.5"]),
    ("hlv_trunc(math.inf, 10**9)", ["float", "inf"]),
    ("hlv_trunc(math.nan, -10**9)", ["float", "nan"]),
    ("hlv_trunc(1.5, 10**30)", ["float", "1.5"]),
    ("hlv_round('ab', -10**9)", ["TypeError", "type str doesn't define __round__ method"]),
    # Single values: the row form's answer.
    ("hlv_round_fast('PANDAS', 3, 'ab', 10**15)", ["TypeError", "type str doesn't define __round__ method"]),
    # Truth values are no numbers to NumPy's rounding: row by row, as the row form counts them.
    ("hlv_round_fast('PANDAS', 3, pd.Series([True, False]), -10**15)", ["int64", "[0, 0]"]),
]


def test_rounding_to_extreme_digits_gives_the_spreadsheet_answer(python_child):
    proc = python_child(f"CALLS = {[call for call, _ in ROUNDING_CASES]!r}\n" + ROUNDING_CHILD)
    got = json.loads(proc.stdout)
    assert [dict(zip(("call", "outcome"), pair)) for pair in zip([c for c, _ in ROUNDING_CASES], got)] == \
        [{"call": call, "outcome": want} for call, want in ROUNDING_CASES]
