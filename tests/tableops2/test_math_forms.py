"""Numeric formula functions: scalar results with their exact types, column
forms over Series and arrays, the choice of NumPy or CuPy, and the errors."""
import decimal
import math
import random
import threading

import numpy as np
import pandas as pd
import pytest

from halvoracore import tableops2
from halvoracore.tableops2 import TableopsC2 as T
from tests.fakes.tableops2_formula import check_bodies, column_helpers, cupy_missing, cupy_present, gpu_array  # noqa: F401

NAN = float("nan")

NO_COLUMN_FORM = {"FACT", "SUMSQ", "CEILING", "FLOOR", "MULTINOMIAL", "BASE", "DECIMAL", "RAND",
                  "RANDBETWEEN", "MEDIAN", "N"}


def same(got, want):
    """Equal value and exactly the same type; NaN equals NaN."""
    if type(got) is not type(want):
        return False
    if isinstance(want, float) and math.isnan(want):
        return math.isnan(got)
    return got == want


def test_every_math_function_has_its_bodies():
    check_bodies("MATH", 71, NO_COLUMN_FORM)


@pytest.mark.parametrize("call", [
    lambda: T.hlv_acos(1, 2),
    lambda: T.hlv_acos_fast(0.5),
    lambda: T.hlv_power(2),
    lambda: T.hlv_log(1, 2, 3),
    lambda: T.hlv_pi(1),
    lambda: T.hlv_sum(x=1),
])
def test_wrong_argument_count_fails_before_any_work(call):
    with pytest.raises(TypeError, match="hlv_"):
        call()


# ----------------------------------------------------------------- scalar forms

@pytest.mark.parametrize("fn, args, want", [
    ("acos", (1,), 0.0), ("acos", (-1,), math.pi), ("acot", (0,), 1.5707963267948966),
    ("acot", (1,), math.pi / 4), ("acot", (-1,), 2.356194490192345), ("degrees", (math.pi,), 180.0),
    ("radians", (180,), math.pi), ("tanh", (1000,), 1.0), ("sin", (0,), 0.0),
    ("abs", (-3,), 3), ("abs", (-2.5,), 2.5), ("fact", (5,), 120.0), ("fact", (0,), 1.0),
    ("fact", (170,), 7.257415615307999e+306), ("log", (100,), 2.0), ("log", (1000,), 2.9999999999999996),
    ("log10", (1000,), 3.0), ("log", (8, 2), 3.0), ("sign", (5.5,), 1), ("sign", (-2,), -1),
    ("sign", (0,), 0), ("sqrtpi", (2,), 2.5066282746310002), ("cbrt", (8,), 2.0),
    ("cbrt", (-8,), -2.0), ("cbrt", (64,), 4.0), ("cbrt", (-64,), -4.0),
    ("square", (3,), 9), ("square", (1.5,), 2.25), ("negative", (4,), -4), ("negative", (-2.5,), 2.5),
    ("negative", ("ab",), ""), ("power", (2, 10), 1024), ("power", (2, -1), 0.5), ("ln", (math.e,), 1.0),
    ("int", (-7.9,), -8), ("int2", (-7.9,), -7), ("int2", ("12",), 12), ("trunc", (3.14159, 2), 3.14), ("trunc", (-3.14159, 2), -3.14),
    ("trunc", (1234.5, -2), 1200.0), ("trunc", (7.9,), 7.0), ("trunc", (3.14159, 2.9), 3.14),
    ("fix", (-2.5,), -2), ("fix", (2.5,), 2), ("ceiling2", (-2.5,), -2), ("floor2", (-2.5,), -3),
    ("round", (2.5, 0), 2.0), ("round", (3.5, 0), 4.0), ("round", (1234, -2), 1200),
    ("mod", (-7, 3), 2), ("mod", (7, -3), -2), ("quotient", (-7, 2), -3), ("quotient", (7.5, 2), 3.0),
    ("subtract", (7, 2), 5), ("divide", (7, 2), 3.5), ("divide", (6, 3), 2.0), ("remainder", (-7, 3), 2),
    ("remainder", (7, -3), -2), ("gcd", (-12, 18), 6), ("gcd", (0, 0), 0), ("lcm", (-4, 6), 12),
    ("lcm", (0, 5), 0), ("hypot", (3, 4), 5.0), ("heaviside", (-1, 9), 0), ("heaviside", (0, "x"), "x"),
    ("heaviside", (2, 9), 1), ("add", ("a", "b"), "ab"), ("multiply", ("ab", 2), "abab"),
    ("iseven", (4,), True), ("iseven", (4.0,), True), ("iseven", (-3,), False), ("iseven", (3.5,), False),
    ("isodd", (-3,), True), ("isodd", (3.5,), True),
    ("value", ("12.5",), 12.5), ("float", (7,), 7.0), ("replace_empty_num", (None, 0), 0),
    ("pi", (), 3.141592653589793), ("create_indices", (), 0),
])
def test_scalar_results_and_types(fn, args, want):
    assert same(getattr(T, "hlv_" + fn)(*args), want)


@pytest.mark.parametrize("fn, args, error", [
    ("fact", (-1,), ValueError), ("fact", (171,), OverflowError),
    ("int", ("12.5",), ValueError),
    ("floor2", ("x",), TypeError), ("round", (2.5, 2.1), ValueError),
    ("gcd", (6.5, 3), ValueError),
    ("value", ("abc",), ValueError),
    ("sin", ("a",), TypeError),
])
def test_scalar_errors(fn, args, error):
    with pytest.raises(error):
        getattr(T, "hlv_" + fn)(*args)


@pytest.mark.parametrize("fn, arg", [
    ("sin", 0.3), ("cos", 2), ("tan", -1.2), ("asin", 0.4), ("atan", 7), ("sinh", 3.5), ("arcsinh", -2.0),
    ("arccosh", 5), ("arctanh", 0.3), ("exp", 2.5), ("log2", 1e300), ("log10", 10 ** 400), ("sqrt", 2),
    ("ln", 10 ** 400), ("degrees", 1e308), ("radians", True), ("exp", np.float64(1.5)),
])
def test_scalar_forms_agree_with_math_module(fn, arg):
    # The math module's value to the last place NumPy's own loop may differ
    # by on this machine, and the column form's bits where a float holds it.
    math_name = {"arcsinh": "asinh", "arccosh": "acosh", "arctanh": "atanh", "ln": "log"}.get(fn, fn)
    got, want = getattr(T, "hlv_" + fn)(arg), getattr(math, math_name)(arg)
    assert type(got) is type(want) and (got == want or abs(got - want) <= math.ulp(want))
    if abs(arg) < 2 ** 53:
        column = getattr(T, "hlv_" + fn + "_fast")("PANDAS", 1, pd.Series([arg]))
        assert got == column[0]


def test_power_of_negative_base_to_fraction_is_nan_in_both_forms():
    assert math.isnan(T.hlv_power(-8, 0.5))
    assert math.isnan(T.hlv_power_fast("PANDAS", 1, pd.Series([-8.0]), 0.5)[0])


@pytest.mark.parametrize("n, significance, ceiling, floor", [
    (2.43, 1, 3.0, 2.0), (2.43, 1.0, 3.0, 2.0), (2.43, 0.5, 2.5, 2.0), (2.43, 0, 3.0, 2.0),
    (2.431, 0.05, 2.45, 2.4), (7, 0.3, 7.2, 6.9), (7.9, 0.5, 8.0, 7.5), (-2.43, 1, -2.0, -3.0), (2.43, 0.1, 2.5, 2.4), (2.0, 0.1, 2.0, 2.0),
    (2.675, 0.01, 2.68, 2.67),
])
def test_ceiling_and_floor(n, significance, ceiling, floor):
    assert same(T.hlv_ceiling(n, significance), ceiling)
    assert same(T.hlv_floor(n, significance), floor)


@pytest.mark.parametrize("significance, message", [
    (1.5, "significance > 1 not supported"), (-0.1, "significance < 0 not supported"),
])
def test_ceiling_refuses_significance_outside_zero_to_one(significance, message):
    with pytest.raises(NotImplementedError) as e:
        T.hlv_ceiling(2.0, significance)
    assert str(e.value) == message


@pytest.mark.parametrize("n, significance, error", [
    (2.0, "x", TypeError),
])
def test_ceiling_errors(n, significance, error):
    with pytest.raises(error):
        T.hlv_ceiling(n, significance)


def test_ceiling_and_floor_leave_the_thread_decimal_rounding_alone():
    def run():
        ctx = decimal.getcontext()
        ctx.rounding = decimal.ROUND_HALF_UP
        T.hlv_ceiling(2.43, 0.1)
        T.hlv_floor(2.43, 0.1)
        seen.append(ctx.rounding)

    seen = []
    worker = threading.Thread(target=run)
    worker.start()
    worker.join()
    assert seen == [decimal.ROUND_HALF_UP]


@pytest.mark.parametrize("fn, args", [("acos", (1.0000001,)), ("sin", (math.inf,)), ("arccosh", (0.5,)),
                                      ("ln", (-1,)), ("sqrt", (-1,)), ("sqrtpi", (-1,))])
def test_outside_the_domain_the_answer_is_missing_in_both_forms(fn, args):
    assert math.isnan(getattr(T, f"hlv_{fn}")(*args))
    got = getattr(T, f"hlv_{fn}_fast")("PANDAS", 2, pd.Series(args * 2))
    assert got.isna().all()


@pytest.mark.parametrize("n, want", [
    (1, 1), (2, 2), (3, 3), (2.5, 2), (3.5, 4), (2.9, 3), (3.1, 3), (-1, -1), (-2.5, -2),
])
def test_around_rounds_to_the_nearest_integer_halves_to_even(n, want):
    assert same(T.hlv_around(n), want)
    assert T.hlv_around_fast("PANDAS", 1, pd.Series([float(n)])).tolist() == [want]


# ----------------------------------------------------------------- aggregates

@pytest.mark.parametrize("fn, args, want", [
    ("sum", (), 0), ("nansum", (), 0), ("sumsq", (), 0), ("product", (), 1), ("nanprod", (), 1),
    ("multinomial", (), 1.0), ("sum", (1, 2), 3), ("sum", (1, 2.5), 3.5), ("sum", (1, NAN), NAN),
    ("sum", (True, 2), 3), ("nansum", (1.5, NAN), 1.5), ("nansum", (NAN, NAN), 0), ("nanprod", (NAN,), 1),
    ("product", (2, NAN), NAN), ("product", (2, 3), 6), ("sumsq", (3, 4), 25), ("median", (3, 1, 2), 2),
    ("median", (1, 2, 3, 4), 2.5), ("median", (1, 3), 2.0), ("multinomial", (2, 3), 10.0),
])
def test_aggregate_scalars(fn, args, want):
    assert same(getattr(T, "hlv_" + fn)(*args), want)


@pytest.mark.parametrize("fn, args, error", [
    ("median", (), Exception), ("median", (1, "a"), TypeError), ("multinomial", (2.5, 3), ValueError),
    ("multinomial", (-1,), ValueError), ("nansum", ("a",), TypeError),
    ("sum", (1, "a"), TypeError),
])
def test_aggregate_errors(fn, args, error):
    with pytest.raises(error):
        getattr(T, "hlv_" + fn)(*args)


@pytest.mark.parametrize("fn, want", [
    ("sum", [11.0, np.nan, 13.0]), ("nansum", [11.0, 10.0, 13.0]),
    ("product", [10.0, np.nan, 30.0]), ("nanprod", [10.0, 10.0, 30.0]),
])
def test_aggregate_columns_combine_row_by_row(column_helpers, fn, want):
    col = pd.Series([1.0, np.nan, 3.0], index=[7, 8, 9])
    got = getattr(T, f"hlv_{fn}_fast")("PANDAS", 3, col, 10)
    assert isinstance(got, pd.Series) and got.dtype == np.float64 and list(got.index) == [7, 8, 9]
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("fn, want", [("sum", 0.0), ("nansum", 0.0), ("product", 1.0), ("nanprod", 1.0)])
def test_aggregate_columns_without_arguments(column_helpers, fn, want):
    assert getattr(T, f"hlv_{fn}_fast")("PANDAS", 3) == want


def test_sum_column_over_gpu_columns_uses_numpy(column_helpers, cupy_present):
    got = T.hlv_sum_fast("RAPIDS", 2, gpu_array([1, 2]), gpu_array([3, 4]))
    np.testing.assert_array_equal(got, [4.0, 6.0])
    assert cupy_present.asked == []


# ----------------------------------------------------------------- column forms

IDX = [10, 20, 30]


@pytest.mark.parametrize("fn, extra, values, want", [
    ("acos", (), [1.0, -1.0, 1.0000001], [0.0, np.pi, np.nan]),
    ("cot", (), [0.0, -0.0, np.pi / 4], [np.inf, -np.inf, 1 / np.tan(np.pi / 4)]),
    ("acot", (), [0.0, 1.0, -1.0], [np.pi / 2, np.pi / 4, 2.356194490192345]),
    ("arctanh", (), [1.0, -1.0, 0.0], [np.inf, -np.inf, 0.0]),
    ("sinh", (), [1000.0, -1000.0, 0.0], [np.inf, -np.inf, 0.0]),
    ("log", (), [100.0, 1000.0, 0.0], [2.0, 2.9999999999999996, -np.inf]),
    ("log", (2,), [8.0, 1.0, 4.0], [3.0, 0.0, 2.0]),
    ("sign", (), [5.5, -2.0, 0.0], [1.0, -1.0, 0.0]),
    ("sqrt", (), [4.0, -1.0, 0.0], [2.0, np.nan, 0.0]),
    ("cbrt", (), [64.0, -8.0, 0.0], [4.0, -2.0, 0.0]),
    ("power", (0.5,), [-8.0, 4.0, 9.0], [np.nan, 2.0, 3.0]),
    ("exp", (), [1000.0, 0.0, 1.0], [np.inf, 1.0, np.e]),
    ("int", (), [-7.9, 7.9, 0.5], [-8.0, 7.0, 0.0]),
    ("trunc", (2,), [3.14159, -3.14159, 1.0], [3.14, -3.14, 1.0]),
    ("fix", (), [-2.5, 2.5, 0.0], [-2.0, 2.0, 0.0]),
    ("ceiling2", (), [-2.5, 2.1, 0.0], [-2.0, 3.0, 0.0]),
    ("floor2", (), [-2.5, 2.9, 0.0], [-3.0, 2.0, 0.0]),
    ("around", (), [2.5, 3.5, 2.9], [2.0, 4.0, 3.0]),
    ("round", (0,), [2.5, 3.5, 1.2], [2.0, 4.0, 1.0]),
    ("mod", (3,), [-7.0, 7.0, 0.0], [2.0, 1.0, 0.0]),
    ("quotient", (2,), [-7.0, 7.5, 0.0], [-3.0, 3.0, 0.0]),
    ("replace_empty_num", (0,), [np.nan, np.inf, 1.0], [0.0, np.inf, 1.0]),
])
def test_column_forms_keep_the_series_index(fn, extra, values, want):
    with np.errstate(all="ignore"):
        got = getattr(T, f"hlv_{fn}_fast")("PANDAS", 3, pd.Series(values, index=IDX), *extra)
    if isinstance(got, pd.Series):
        assert list(got.index) == IDX
    np.testing.assert_allclose(np.asarray(got, dtype=float), want, rtol=1e-15)


def test_int2_column_gives_integers_and_reads_decimal_texts():
    got = T.hlv_int2_fast("PANDAS", 2, pd.Series(["12.5", "-7.9"]))
    assert got.dtype.kind == "i" and list(got) == [12, -7]


@pytest.mark.parametrize("fn, a, b, want", [
    ("subtract", [7, 1], [2, 1], [5.0, 0.0]), ("add", [1, 2], [3, 4], [4.0, 6.0]),
    ("divide", [7, 0], [2, 0], [3.5, np.nan]), ("remainder", [-7, 7], [3, -3], [2.0, -2.0]),
    ("gcd", [-12, 0], [18, 0], [6, 0]), ("lcm", [-4, 0], [6, 5], [12, 0]), ("hypot", [3, 5], [4, 12], [5.0, 13.0]),
    ("heaviside", [-1.0, 0.0], [9.0, 9.0], [0.0, 9.0]), ("multiply", [2, 3], [4, 5], [8.0, 15.0]),
])
def test_two_column_forms(fn, a, b, want):
    with np.errstate(all="ignore"):
        got = getattr(T, f"hlv_{fn}_fast")("PANDAS", 2, pd.Series(a, index=[4, 5]), pd.Series(b, index=[4, 5]))
    assert list(got.index) == [4, 5]
    # Integers stay exact integers, as the row form gives them.
    assert got.dtype == (np.float64 if fn in ("divide", "hypot", "heaviside") else np.int_)
    np.testing.assert_array_equal(got, want)


def test_gcd_column_reads_whole_floats_and_refuses_fractions():
    got = T.hlv_gcd_fast("PANDAS", 3, pd.Series([6.0, NAN, 9.0]), pd.Series([4, 5, 6]))
    np.testing.assert_array_equal(got, [2.0, NAN, 3.0])
    with pytest.raises(ValueError, match="GCD needs a whole number"):
        T.hlv_gcd_fast("PANDAS", 1, pd.Series([6.5]), pd.Series([3.0]))


@pytest.mark.parametrize("fn, args, want", [
    ("abs", (-5,), 5), ("sin", (0,), 0.0), ("subtract", (7, 2), 5.0), ("iseven", (4,), True),
    ("pi", (), np.pi), ("value", ("12.5",), 12.5),
])
def test_column_forms_of_single_values_give_single_values(fn, args, want):
    got = getattr(T, f"hlv_{fn}_fast")("SPARK", 99, *args)
    assert np.ndim(got) == 0 and got == want


def test_column_form_ignores_engine_and_row_count():
    col = pd.Series([0.1, 0.2])
    pd.testing.assert_series_equal(T.hlv_tan_fast("PANDAS", 2, col), T.hlv_tan_fast("DASK", 0, col))


@pytest.mark.parametrize("values, even", [
    ([4, 3, -3], [True, False, False]), ([4.0, 3.5, -2.0], [True, False, True]),
])
def test_parity_columns_use_the_column_operators(values, even):
    col = pd.Series(values, index=[1, 2, 3])
    assert list(T.hlv_iseven_fast("PANDAS", 3, col)) == even
    assert list(T.hlv_isodd_fast("PANDAS", 3, col)) == [not e for e in even]


def test_create_indices_and_pi_columns():
    got = T.hlv_create_indices_fast("PANDAS", 3)
    assert got.shape == (3, 1) and got.dtype == np.int_ and got[:, 0].tolist() == [0, 1, 2]
    assert T.hlv_create_indices_fast("PANDAS", 0).shape == (0, 1)
    assert T.hlv_pi_fast("PANDAS", 5) == math.pi


# ----------------------------------------------------------------- NumPy or CuPy

@pytest.mark.parametrize("module", ["cudf.core.series", "cupy._core.core"])
def test_gpu_columns_compute_with_cupy(cupy_present, module):
    got = T.hlv_acos_fast("RAPIDS", 2, gpu_array([1.0, 0.0], module))
    np.testing.assert_allclose(got, [0.0, np.pi / 2])
    assert cupy_present.asked == ["arccos"]


def test_gpu_columns_fall_back_to_numpy_without_cupy(cupy_missing):
    np.testing.assert_allclose(T.hlv_acos_fast("RAPIDS", 2, gpu_array([1.0, 0.0])), [0.0, np.pi / 2])


@pytest.mark.parametrize("col1_gpu, col2_gpu, cupy_used", [(True, True, True), (True, False, False),
                                                             (False, True, False)])
def test_two_column_forms_use_cupy_only_when_both_are_gpu(cupy_present, col1_gpu, col2_gpu, cupy_used):
    col1 = gpu_array([7, 1]) if col1_gpu else pd.Series([7.0, 1.0])
    col2 = gpu_array([2, 1]) if col2_gpu else pd.Series([2.0, 1.0])
    np.testing.assert_array_equal(np.asarray(T.hlv_subtract_fast("RAPIDS", 2, col1, col2)), [5.0, 0.0])
    assert ("subtract" in cupy_present.asked) == cupy_used


def test_only_the_first_argument_chooses_the_library(cupy_present):
    T.hlv_power_fast("RAPIDS", 2, pd.Series([2.0]), gpu_array([3.0]))
    assert cupy_present.asked == []
    T.hlv_power_fast("RAPIDS", 2, gpu_array([2.0]), 3)
    assert cupy_present.asked == ["power"]


# ----------------------------------------------------------------- number tests

@pytest.mark.parametrize("x, want", [
    ("1,234.5", True), ("-12", True), ("1e5", True), ("1.2.3", False), ("--1", False), ("1-2", False), ("e5", False),
    (12, True), (12.5, True), (0.00001, True), ("\u0663\u0662", True), ("\u0663\u00b2", False), ("+1", True),
    (" 1", False), ("", False), ("-", False), ("e", False), ("1,23", False), ("12,345,678.5", True), (".5", True),
    ("nan", False), (None, False), (True, False), (NAN, False), (np.int64(3), True), (np.float32(2.5), True),
])
def test_isnumber(x, want):
    assert T.hlv_isnumber(x) is want


def test_isnumber_column():
    values = ["1,234.5", "+1", "e5", "", None, "1.2.3"]
    got = T.hlv_isnumber_fast("PANDAS", 6, pd.Series(values, index=range(10, 16)))
    assert got.tolist() == [T.hlv_isnumber(v) for v in values] == [True, True, False, False, False, False]
    assert list(got.index) == list(range(10, 16))


@pytest.mark.parametrize("x, want", [
    (True, 1), (False, 0), (12, 12), (12.5, 12.5), (3.0, 3), ("12", 12), (" 12.5 ", 12.5), ("1e3", 1000),
    ("1900-01-01 00:00:00", 2), ("1900-03-01 00:00:00", 61), ("1899-12-31 12:00:00", 1),
    ("2020-01-01 00:00:00", 43831), ("2020-01-01 23:59:59", 43831), ("2020-01-01", None), (None, None),
    (NAN, None), ("nan", None), ("inf", None), ("abc", None),
])
def test_n(x, want):
    assert same(T.hlv_n(x), want)


def test_n_of_a_datetime_value_is_none():
    assert T.hlv_n(tableops2.datetime(2020, 1, 1)) is None


# ----------------------------------------------------------------- bases, random

@pytest.mark.parametrize("number, radix, want", [
    (255, 16, "FF"), (10, 2, "1010"), (0, 2, "0"), (-5, 2, "-101"), (-255, 16, "-FF"), (5.9, 2, "101"),
    ("12", 16, "C"), (10, 2.0, "1010"),
])
def test_base(number, radix, want):
    assert T.hlv_base(number, radix) == want


@pytest.mark.parametrize("args, message", [
    ((10, 8), "Only binary and hex (2 and 16) radix is supported"),
    ((10, 2, 0), "min_length is not supported"), ((10, 8, 0), "min_length is not supported"),
])
def test_base_refusals(args, message):
    with pytest.raises(NotImplementedError) as info:
        T.hlv_base(*args)
    assert str(info.value) == message


@pytest.mark.parametrize("t, radix, want", [("FF", 16, 255), ("ff", 16, 255), ("0xff", 16, 255), ("101", 2, 5),
                                            ("-101", 2, -5), (" 1_0 ", 10, 10), ("0b11", 0, 3)])
def test_decimal(t, radix, want):
    assert same(T.hlv_decimal(t, radix), want)


@pytest.mark.parametrize("t, radix, error", [(255, 16, TypeError), ("12", 1, ValueError), ("2", 2, ValueError)])
def test_decimal_errors(t, radix, error):
    with pytest.raises(error):
        T.hlv_decimal(t, radix)


@pytest.mark.parametrize("ours, reference", [
    (lambda: T.hlv_rand(), lambda: random.uniform(0, 1)),
    (lambda: T.hlv_randbetween(1, 6), lambda: float(random.randint(1, 6))),
    (lambda: T.hlv_randbetween(1.5, 6.5), lambda: float(random.randint(2, 6))),
])
def test_random_draws_match_random_uniform_after_the_same_seed(ours, reference):
    random.seed(1234)
    got = [ours() for _ in range(5)]
    random.seed(1234)
    assert got == [reference() for _ in range(5)]
    assert all(isinstance(x, (int, float)) for x in got)


@pytest.mark.parametrize("bottom, top, drawn", [
    (5, 5, {5}), (1, 3, {1, 2, 3}), (3, 1, {1, 2, 3}), (6.5, 1.5, {2, 3, 4, 5, 6}), (-1.5, -3, {-3, -2}),
])
def test_randbetween_draws_every_whole_number_between_the_bounds(bottom, top, drawn):
    assert {T.hlv_randbetween(bottom, top) for _ in range(300)} == drawn


def test_randbetween_of_bad_bounds():
    for bottom, top in [(2.2, 2.8), (2.8, 2.2)]:
        with pytest.raises(ValueError, match=f"no whole number lies between {bottom} and {top}"):
            T.hlv_randbetween(bottom, top)
    with pytest.raises(TypeError):
        T.hlv_randbetween("a", 5)


# ------------------------------------------------- mended functions, both forms

def agree(row_values, column_values):
    assert len(row_values) == len(column_values)
    for r, c in zip(row_values, column_values):
        assert (isinstance(r, float) and math.isnan(r) and pd.isna(c)) or (c is not pd.NA and r == c), (r, c)


@pytest.mark.parametrize("fn, values, extra, want", [
    ("int", [-7.9, 7.9, -0.5, 3.0], (), [-8, 7, -1, 3]),
    ("quotient", [-7, 7, -8, 1], (2,), [-3, 3, -4, 0]),
    ("quotient", [-7.5, 7.5, NAN], (2,), [-3.0, 3.0, NAN]),
    ("trunc", [0.29, 4.35, -4.35, 3.14159, 1234.5, NAN], (2,), [0.29, 4.35, -4.35, 3.14, 1234.5, NAN]),
    ("trunc", [1234.5, 0.1 + 0.2], (-2,), [1200.0, 0.0]),
    ("iseven", [2.5, 3.5, -2.5, 4], (), [True, False, True, True]),
    ("isodd", [2.5, 3.5, -3.5, 4], (), [False, True, True, False]),
    ("power", [-8.0, 4.0, NAN], (0.5,), [NAN, 2.0, NAN]),
    ("power", [2, 9, -3], (3,), [8, 729, -27]),
    ("power", [2, 3], (-1,), [0.5, 1 / 3]),
    ("power", [2, 9], (63,), [2 ** 63, 9 ** 63]),
    ("round", [2.567, NAN, -1.25], (2.0,), [2.57, NAN, -1.25]),
])
def test_row_and_column_forms_agree(fn, values, extra, want):
    rows = [getattr(T, "hlv_" + fn)(v, *extra) for v in values]
    agree(rows, want)
    dtype = float if any(isinstance(v, float) for v in values) else int
    col = getattr(T, f"hlv_{fn}_fast")("PANDAS", len(values), pd.Series(values, dtype=dtype, index=range(3, 3 + len(values))), *extra)
    agree(rows, list(col))
    if hasattr(col, "index"):
        assert list(col.index) == list(range(3, 3 + len(values)))


def test_power_of_integers_is_exact_up_to_the_float_range_in_both_forms():
    assert T.hlv_power(2, 64) == 2 ** 64 and type(T.hlv_power(2, 64)) is int
    assert T.hlv_power(2, 1023) == 2 ** 1023 and T.hlv_power(2, 1024) == math.inf
    assert T.hlv_power(9, 9 ** 9) == math.inf and T.hlv_power(-3, 9 ** 9) == -math.inf
    got = T.hlv_power_fast("PANDAS", 2, pd.Series([2, 10]), 64)
    assert got.dtype == object and list(got) == [2 ** 64, 10 ** 64]
    assert T.hlv_power_fast("PANDAS", 2, pd.Series([2, 10]), 3).dtype == np.int64


@pytest.mark.parametrize("fn, args, want", [
    ("fact", (5.0,), 120.0), ("fact", (5.7,), 120.0), ("round", (2.567, 2.0), 2.57), ("gcd", (12.0, 18), 6),
    ("lcm", (4, 6.0), 12), ("gcd", (NAN, 18), NAN), ("multinomial", (2.0, 3), 10.0),
])
def test_whole_numbers_held_as_floats(fn, args, want):
    agree([getattr(T, "hlv_" + fn)(*args)], [want])


@pytest.mark.parametrize("fn, args, message", [
    ("round", (2.5, 1.5), "ROUND needs a whole number, not 1.5"),
    ("gcd", (6.5, 3), "GCD needs a whole number, not 6.5"),
    ("lcm", (4, 0.5), "LCM needs a whole number, not 0.5"),
    ("multinomial", (2, 1.5), "MULTINOMIAL needs a whole number, not 1.5"),
    ("fact", (math.inf,), "FACT needs a finite number, not inf"),
])
def test_fractions_where_whole_numbers_are_needed(fn, args, message):
    with pytest.raises(ValueError, match=message):
        getattr(T, "hlv_" + fn)(*args)


def test_lcm_column_of_whole_floats_with_a_missing_value():
    got = T.hlv_lcm_fast("PANDAS", 3, pd.Series([4.0, 6.0, NAN]), pd.Series([6.0, NAN, 2.0]))
    rows = [T.hlv_lcm(a, b) for a, b in [(4.0, 6.0), (6.0, NAN), (NAN, 2.0)]]
    agree(rows, list(got))
    assert list(got) [:1] == [12.0]
