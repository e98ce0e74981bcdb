"""Statistics formula functions: the four readings of the values, results with
their exact types, the fixed messages, and agreement with `statistics`."""
import math
import statistics

import numpy as np
import pandas as pd
import pytest
from hypothesis import given
from hypothesis import strategies as st

from halvoracore import tableops2
from halvoracore.tableops2 import TableopsC2 as T

NAN = float("nan")
STATS_NAMES = [row[1] for row in T.arr_fn if row[0] == "STATISTICS"]


def call(name, *args):
    return getattr(T, "hlv_" + name)(*args)


def test_every_statistics_function_has_a_row_body_only():
    bodies = set(tableops2._body_names)
    assert len(STATS_NAMES) == 34
    for name in STATS_NAMES:
        assert "hlv_" + name.lower() in bodies
        assert "hlv_" + name.lower() + "_fast" not in bodies


# name, arguments, result (compared with its type) or (error type, message or None)
CASES = [
    ("max", (), None),
    ("min", (), None),
    ("maxa", (), None),
    ("mina", (), None),
    ("max", (3, 7), 7.0),
    ("max", ("2.5", True), 2.5),
    ("min", (3, 7, -1.5), -1.5),
    ("max", (None, 1), 1.0),
    ("max", ("x", 1), (ValueError, None)),
    ("min", ("abc", 1), (ValueError, None)),
    ("maxa", (None, -1), 0.0),
    ("mina", ("abc", 1), 0.0),
    ("maxa", (True, 0.5), 1.0),
    ("mina", ("abc", 2), 0.0),
    ("mina", ("1.5", 2), 1.5),
    ("mina", (False, 3), 0.0),
    ("large", (3, 9, 5, 1), 9),
    ("large", (3, 9, 5, 3), 3),
    ("small", (3, 9, 5, 1), 3),
    ("small", ("b", "a", 2), "b"),
    ("large", (3, 9, 5, 4), (ValueError, "Wrong Kth largest: 4")),
    ("small", (3, 9, 5, 4), (ValueError, "Wrong Kth smallest: 4")),
    ("large", (3, 9, 5, 0), (ValueError, "Wrong Kth largest: 0")),
    ("large", (1,), (ValueError, "Wrong Kth largest: 1")),
    ("small", (2.5,), (ValueError, "SMALL needs a whole number, not 2.5")),
    ("small", (2.0,), (ValueError, "Wrong Kth smallest: 2")),
    ("large", (3, 9, 5, 2.0), 5),
    ("small", (3, 9, 5, 1.0), 3),
    ("large", (3, 9, 5, 1.5), (ValueError, "LARGE needs a whole number, not 1.5")),
    ("large", (3, "x", 5, 1), (TypeError, None)),
    ("large", (), (IndexError, None)),
    ("permut", (5, 2), 20),
    ("permut", (5.9, 2.2), 20),
    ("permut", (2, 5), (ValueError, None)),
    ("permut", (-1, 0), (ValueError, None)),
    ("permutationa", (3, 2), 9),
    ("permutationa", (2, -1), 0.5),
    ("average", (1, 2, 4), 7 / 3),
    ("average", ("1", 2), 1.5),
    ("average", (), (ZeroDivisionError, None)),
    ("average", (True, False, "x"), (ValueError, None)),
    ("averagea", (True, False, "x"), 1 / 3),
    ("averagea", ("x", "2.5"), 1.25),
    ("mode", (1, 2, 2, 3, 3), 2),
    ("mode_sngl", ("a", "b", "b"), "b"),
    ("mode", (1, 1.0, 2), 1),
    ("mode", (), (statistics.StatisticsError, None)),
    ("harmean", (1, 4, 4), 2.0),
    ("harmean", (), (statistics.StatisticsError, None)),
    ("percentile", (1, 2, 3, 4, 0.5), 2.5),
    ("percentile_inc", (1, 2, 3, 4, "0.25"), 1.75),
    ("percentile_exc", (1, 2, 3, 4, 0.5), 2.5),
    ("percentile_exc", (1, 2, 3, 4, 0.4), 2.0),
    ("percentile_exc", (1, 2, 3, 4, 0), (ValueError, "Wrong % argument 0.0")),
    ("percentile_exc", (1, 2, 3, 4, 1), (ValueError, "Wrong % argument 1.0")),
    ("percentile_exc", (1, 2, 3, 4, 0.1), (ValueError, "Wrong % argument 0.1 for 4 values")),
    ("percentile", (1, 2, 3, 4, 1.5), (ValueError, "Wrong % argument 1.5")),
    ("percentile", (1, 2, 3, 4, 50), (ValueError, "Wrong % argument 50.0")),
    ("percentile", (1, 2, 3, 4, -0.1), (ValueError, "Wrong % argument -0.1")),
    ("percentile", (1, 2, "x", 0.5), (ValueError, None)),
    ("percentile", (), (IndexError, None)),
    ("percentile", (1, 2, "k"), (ValueError, None)),
    ("quartile", (1, 2, 3, 4, 1), 1.75),
    ("quartile_inc", (1, 2, 3, 4, 2.0), 2.5),
    ("quartile_exc", (1, 2, 3, 4, 5, 6, 7, 1), 2.0),
    ("quartile_exc", (1, 2, 3, 4, 5, 6, 7, 3), 6.0),
    ("quartile_exc", (1, 2, 3, 4, 4), (ValueError, "Wrong quart argument, requires 1,2,3. Got 4.0")),
    ("quartile_exc", (1, 2, 3, 4, 0), (ValueError, "Wrong quart argument, requires 1,2,3. Got 0.0")),
    ("quartile", (1, 2, 3, 4, 0), 1.0),
    ("quartile", (1, 2, 3, 4, 5), (ValueError, "Wrong quart argument, requires 0,1,2,3,4. Got 5.0")),
    ("quartile", (1, 2, 3, 4, 1.5), (ValueError, "Wrong quart argument, requires 0,1,2,3,4. Got 1.5")),
    ("quartile", (), (IndexError, None)),
    ("rank", (9, 3, 9, 5), 1),
    ("rank", (3, 3, 9, 5), 3),
    ("rank", (5, 3, 9, 5, 5, 1), 2),
    ("rank", (5.0, 3, 9, 5), 2),
    ("rank", (4, 3, 9, 5), (ValueError, "RANK: 4 is not among the values")),
    ("rank", (), (IndexError, None)),
    ("rank", (1, 3, "x"), (TypeError, None)),
    ("rank_eq", (5, 3, 9, "5"), 2),
    ("rank_eq", ("9", 3, 9, 9), 1),
    ("rank_eq", (1, 3, "x"), (ValueError, None)),
    ("avedev", (1, 2, 3, 4), 1.0),
    ("avedev", (), (ZeroDivisionError, None)),
    ("stdev", (2, 4, 4, 4, 5, 5, 7, 9), statistics.stdev([2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0])),
    ("stdevp", (2, 4, 4, 4, 5, 5, 7, 9), 2.0),
    ("stdev", (1, 2, 3), 1.0),
    ("stdev_s", (1, 2, 3, "x"), 1.0),
    ("stdeva", (1, 2, 3, "x"), statistics.stdev([1.0, 2.0, 3.0, 0])),
    ("stdev_p", (1, "x"), 0.5),
    ("stdevpa", (True, False), 0.5),
    ("var_p", (1, "x"), (ValueError, None)),
    ("stdev", (1,), (statistics.StatisticsError, None)),
    ("var", (), (statistics.StatisticsError, None)),
    ("vara", (True,), (statistics.StatisticsError, None)),
    ("varp", (), (statistics.StatisticsError, None)),
    ("var", (1, 2, 3, 4), statistics.variance([1.0, 2.0, 3.0, 4.0])),
    ("var_s", (1, 2, 3, 4), statistics.variance([1.0, 2.0, 3.0, 4.0])),
    ("vara", (True, False, True, "x"), statistics.variance([1, 0, 1, 0])),
    ("vara", (True, False), 0.5),
    ("varp", (1, 3), 1.0),
    ("varpa", (True, "abc"), statistics.pvariance([1, 0])),
    ("varpa", (True, True), 0),  # all whole numbers: statistics answers with an int
]


@pytest.mark.parametrize("name, args, want", CASES)
def test_statistics_functions(name, args, want):
    if isinstance(want, tuple):
        error, message = want
        with pytest.raises(error) as e:
            call(name, *args)
        if message is not None:
            assert str(e.value) == message
        return
    got = call(name, *args)
    assert got == want
    if want is not None:
        assert type(got) is type(want) or (isinstance(want, float) and isinstance(got, np.floating))


def test_raw_values_come_back_as_the_very_objects():
    a, b = [3], [9]
    assert T.hlv_large(a, b, 1) is b


@pytest.mark.parametrize("name", ["max", "min"])
def test_extremes_skip_missing_values_in_any_order(name):
    want = 2.0 if name.startswith("max") else 1.0
    for args in [(NAN, 1, 2), (1, NAN, 2), (2, None, 1), (None, NAN, 1, 2), (np.float64("nan"), 2, 1)]:
        assert call(name, *args) == want
    assert math.isnan(call(name, NAN, None))
    assert call(name) is None


@pytest.mark.parametrize("name, want", [("maxa", 0.0), ("mina", 0.0)])
def test_counting_extremes_count_every_missing_value_0_in_any_order(name, want):
    sign = -1 if name == "maxa" else 1
    for args in [(NAN, 1, 2), (1, pd.NaT, 2), (2, None, 1), (pd.NA, NAN, 1, 2), (np.datetime64("NaT"), 2, 1)]:
        assert call(name, *(sign * v if isinstance(v, int) else v for v in args)) == want
    assert call(name, NAN, None) == 0.0


@pytest.mark.parametrize("name", ["average", "avedev"])
def test_nan_carries_through_means(name):
    assert math.isnan(call(name, 1, NAN))


def test_huge_integers_fail_in_the_plain_reading_and_count_as_zero():
    with pytest.raises(OverflowError):
        T.hlv_max(10**400)
    assert T.hlv_maxa(10**400, -1) == 0.0


def test_permut_beyond_the_float_range_overflows():
    with pytest.raises(OverflowError):
        T.hlv_permut(400, 200)


@pytest.mark.parametrize("call_", [
    lambda: T.hlv_max(x=1),
    lambda: T.hlv_permut(1),
    lambda: T.hlv_permut(1, 2, 3),
])
def test_argument_binding(call_):
    with pytest.raises(TypeError):
        call_()


def test_permut_takes_keywords():
    assert T.hlv_permut(y=2, x=5) == 20


def test_the_statistics_module_is_used_at_call_time(monkeypatch):
    monkeypatch.setattr(statistics, "pstdev", lambda values: ("seen", values))
    assert T.hlv_stdev_p(True, "x", 2) == ("seen", [1, 0, 2.0])


finite = st.floats(min_value=-1e6, max_value=1e6, allow_nan=False)
numbers = st.lists(st.one_of(finite, st.integers(-10**6, 10**6)), min_size=2, max_size=30)


@given(numbers)
def test_average_stdev_var_agree_with_statistics(values):
    floats = [float(v) for v in values]
    assert T.hlv_average(*values) == sum(floats) / len(floats)
    assert math.isclose(T.hlv_average(*values), statistics.fmean(floats), rel_tol=1e-9, abs_tol=1e-6)
    assert T.hlv_stdev(*values) == statistics.stdev(floats)
    assert T.hlv_var(*values) == statistics.variance(floats)
    assert T.hlv_varp(*values) == statistics.pvariance(floats)
