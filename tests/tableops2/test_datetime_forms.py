"""Date-time formula functions: components in both forms, construction, the
clock, spreadsheet serial values and date arithmetic at their edge values."""
import datetime as dt
import math

import numpy as np
import pandas as pd
import pytest
from freezegun import freeze_time

from halvoracore import tableops2
from halvoracore.steps import Step, StepParam
from halvoracore.tableops import TableopsC
from halvoracore.tableops2 import TableopsC2 as T

DATETIME_NAMES = [row[1] for row in T.arr_fn if row[0] == "DATETIME"]
MONDAY = dt.datetime(2024, 1, 1, 13, 5, 9, 123456)


def row(name, *args):
    return getattr(T, "hlv_" + name)(*args)


def col(name, *args, rows=1):
    return getattr(T, "hlv_" + name + "_fast")("PANDAS", rows, *args)


def test_every_datetime_function_has_its_bodies():
    bodies = set(tableops2._body_names)
    assert len(DATETIME_NAMES) == 24
    for name in DATETIME_NAMES:
        assert "hlv_" + name.lower() in bodies
        assert ("hlv_" + name.lower() + "_fast" in bodies) == (name not in {"DATEVALUE", "TIMEVALUE"}), name


# ----------------------------------------------------------------- components

# name, value, field; the column form reads the same field from the same value.
COMPONENTS = [
    ("year", "2021-03-04", 2021),
    ("month", "01/02/2020", 1),  # month first
    ("day", MONDAY, 1),
    ("days_in_month", dt.date(2024, 2, 10), 29),
    ("days_in_month", dt.datetime(1900, 2, 1), 28),
    ("day_of_year", dt.date(2023, 12, 31), 365),
    ("day_of_year", "2024-12-31", 366),
    ("day_of_week", MONDAY, 0),
    ("day_of_week", dt.date(2024, 1, 7), 6),
    ("week_of_year", dt.date(2021, 1, 1), 53),
    ("week_of_year", "2024-12-31", 1),
    ("hour", MONDAY, 13),
    ("minute", MONDAY, 5),
    ("second", MONDAY, 9),
    ("millisecond", MONDAY, 123),
    ("is_leap_year", dt.date(2000, 6, 1), True),
    ("is_leap_year", "1900-06-01", False),
    ("month_name", dt.date(2024, 3, 5), "March"),
    ("day_name", pd.Timestamp(MONDAY), "Monday"),
]


@pytest.mark.parametrize("name, value, want", COMPONENTS)
def test_component_in_both_forms(name, value, want):
    got = row(name, value)
    assert got == want and type(got) is type(want)
    column = col(name, pd.Series([value] * 2) if isinstance(value, str) else pd.Timestamp(value), rows=2)
    assert column.tolist() == [want, want]


def test_text_without_a_date_takes_today():
    assert row("hour", "10:30") == 10
    assert row("year", "10:30") == dt.date.today().year


@pytest.mark.parametrize("name, value, error", [
    ("hour", dt.date(2024, 1, 1), TypeError),  # a date has no hour and is no text
    ("year", 36526, TypeError),  # a serial date is not a date
    ("year", "no date at all", ValueError),
])
def test_scalar_component_errors(name, value, error):
    with pytest.raises(error):
        row(name, value)


def test_a_number_is_no_date_in_either_form():
    with pytest.raises(TypeError):
        row("year", 0)
    with pytest.raises(TypeError):
        col("year", pd.Series([0, 10**18]), rows=2)


def test_week_of_year_column_is_plain_integers_and_keeps_a_gap():
    got = col("week_of_year", pd.Series(["2021-01-01", "2024-12-31"]), rows=2)
    assert got.dtype == np.int64 and got.tolist() == [53, 1]
    assert col("week_of_year", pd.Series([pd.NaT, "2021-01-01"]), rows=2).isna().tolist() == [True, False]
    assert col("year", pd.Series([pd.NaT, "2021-01-01"]), rows=2).isna().tolist() == [True, False]


# ----------------------------------------------------------------- construction

@pytest.mark.parametrize("args, want", [
    ((2024, 2, 29), dt.datetime(2024, 2, 29)),
    ((2024.9, 1, 1), dt.datetime(2024, 1, 1)),
    (("2024", "3", "7"), dt.datetime(2024, 3, 7)),
    ((2023, 2, 29), ValueError),
    ((2024, 13, 1), ValueError),
])
def test_date(args, want):
    if isinstance(want, type):
        with pytest.raises(want):
            T.hlv_date(*args)
    else:
        assert T.hlv_date(*args) == want


def test_date_column_form():
    # Three single values make a column of `row_count` equal dates, checked once.
    made = col("date", 2024, 3, 7, rows=3)
    assert made.dtype.kind == "M" and made.tolist() == [pd.Timestamp(2024, 3, 7)] * 3
    with pytest.raises(ValueError):
        col("date", 2024, 13, 1, rows=3)
    got = col("date", pd.Series([2024, 1999]), pd.Series([3, 12]), 1, rows=2)
    assert got.tolist() == [pd.Timestamp(2024, 3, 1), pd.Timestamp(1999, 12, 1)]


def test_date_column_form_reads_whole_floats_and_refuses_bad_dates():
    assert col("date", pd.Series([2024.0]), 3, 7)[0] == pd.Timestamp(2024, 3, 7)
    with pytest.raises(ValueError):
        col("date", pd.Series([2023, 2024]), 2, 29, rows=2)


def test_date_and_time_column_forms_agree_with_the_row_forms():
    years, months, days = pd.Series([2024, 1999, 2000]), pd.Series([2, 12, 1]), pd.Series([29, 31, 1])
    got = col("date", years, months, days, rows=3)
    assert got.tolist() == [T.hlv_date(*parts) for parts in zip(years, months, days)]
    hours = pd.Series([0, 9, 23])
    got = col("time", hours, 5, 59, rows=3)
    assert got.tolist() == [T.hlv_time(h, 5, 59) for h in hours]
    with pytest.raises(ValueError, match="hour must be in 0..23"):
        col("time", pd.Series([24]), 0, 0)


def test_time():
    assert T.hlv_time(13, 5, 9) == dt.datetime(2000, 1, 1, 13, 5, 9)
    with pytest.raises(ValueError):
        T.hlv_time(24, 0, 0)
    assert col("time", 9, 5, 3, rows=2).tolist() == [pd.Timestamp(2000, 1, 1, 9, 5, 3)] * 2


# ----------------------------------------------------------------- clock

@freeze_time("2024-05-06 07:08:09.123456")
def test_now_and_today_read_the_frozen_clock():
    assert T.hlv_now() == dt.datetime(2024, 5, 6, 7, 8, 9, 123456)
    assert T.hlv_today() == dt.datetime(2024, 5, 6)  # the day, without its time


@freeze_time("2024-05-06 07:08:09.123456")
def test_column_now_and_today_are_the_row_forms_values():
    assert T.hlv_now_fast("PANDAS", 1000) == T.hlv_now() == dt.datetime(2024, 5, 6, 7, 8, 9, 123456)
    assert T.hlv_today_fast("PANDAS", 1000) == T.hlv_today()


# ----------------------------------------------------------------- serial values

@pytest.mark.parametrize("args, want", [
    (("2000-01-01 00:00:00",), 36526),
    (("2000-01-01 23:59:59",), 36526),
    (("1900-01-01 00:00:00",), 2),
    (("1900-02-28 00:00:00",), 60),
    (("1900-03-01 00:00:00",), 61),
    (("1899-12-31 12:00:00",), 1),
    (("2000-01-01",), 36526),  # a date alone, when no format is given
    (("2000-01-01", "%Y-%m-%d"), 36526),
    (("01.01.2000", "%d.%m.%Y"), 36526),
])
def test_datevalue(args, want):
    got = T.hlv_datevalue(*args)
    assert got == want and type(got) is int


@pytest.mark.parametrize("args, error", [
    (("2000-01-01", "%Y-%m-%d %H:%M"), ValueError),  # a format of its own is kept to
    (("01/01/2000",), ValueError),
    ((36526,), TypeError),
])
def test_datevalue_errors(args, error):
    with pytest.raises(error):
        T.hlv_datevalue(*args)


def test_datevalue_error_names_the_default_format():
    with pytest.raises(ValueError, match="%Y-%m-%d %H:%M:%S"):
        T.hlv_datevalue("01/01/2000")


@pytest.mark.parametrize("text, want", [
    ("12:00:00", 0.5000000000000011),
    ("06:00:00", 0.25000000000000056),
    ("00:00:00", 0.0),
    ("23:59:59", 0.9999884259259282),
    ("9:5:3", 32703 * 1.15740740740741e-05),
    ("04:30", 0.18750000000000042),  # seconds may be left out
])
def test_timevalue(text, want):
    got = T.hlv_timevalue(text)
    assert got == want and type(got) is float


@pytest.mark.parametrize("value", ["4", "25:00:00", 1230, "noon"])
def test_timevalue_errors(value):
    with pytest.raises(ValueError):
        T.hlv_timevalue(value)


# ----------------------------------------------------------------- arithmetic

@pytest.mark.parametrize("start, months, want", [
    (dt.datetime(2020, 6, 15, 10, 30), 6, dt.datetime(2020, 12, 15)),
    (dt.datetime(2020, 12, 15), 1, dt.datetime(2021, 1, 15)),
    (dt.datetime(2020, 1, 31), 1, dt.datetime(2020, 2, 29)),
    (dt.datetime(2021, 1, 31), 1, dt.datetime(2021, 2, 28)),
    (dt.datetime(2020, 1, 31), 25.7, dt.datetime(2022, 2, 28)),
    (dt.datetime(2020, 3, 31, 10, 30), -1, dt.datetime(2020, 2, 29, 10, 30)),
    (dt.datetime(2020, 3, 31, 10, 30), 0, dt.datetime(2020, 3, 31, 10, 30)),
])
def test_edate_m(start, months, want):
    got = T.hlv_edate_m(start, months)
    assert got == want and type(got) is dt.datetime


@pytest.mark.parametrize("start, months, error", [
    (dt.datetime(9999, 12, 1), 1, ValueError),
    ("no date", 1, ValueError),
])
def test_edate_m_errors(start, months, error):
    with pytest.raises(error):
        T.hlv_edate_m(start, months)


@pytest.mark.parametrize("name, start, count, want", [
    ("edate_y", dt.datetime(2020, 2, 29), 1, dt.datetime(2021, 2, 28)),
    ("edate_y", "2020-05-01", 1, dt.datetime(2021, 5, 1)),
    ("edate_y", dt.datetime(2020, 5, 1, 8), 2.0, dt.datetime(2022, 5, 1, 8)),
    ("edate_d", "2020-05-01 08:00", 1.5, dt.datetime(2020, 5, 2, 20)),
    ("edate_d", dt.datetime(2020, 2, 28), 1, dt.datetime(2020, 2, 29)),
    ("edate_y", "2020-05-01", 1.5, ValueError),
    ("edate_y", dt.datetime(2020, 5, 1), 1.5, ValueError),  # a date-time is read as it is
    ("edate_d", "no date", 1, ValueError),
])
def test_edate_y_and_d(name, start, count, want):
    if isinstance(want, type):
        with pytest.raises(want):
            row(name, start, count)
    else:
        assert row(name, start, count) == want


def test_edate_column_forms_add_library_spans():
    got = col("edate_d", pd.Series(["2020-02-28", "2020-12-31"]), 1, rows=2)
    assert got.tolist() == [pd.Timestamp(2020, 2, 29), pd.Timestamp(2021, 1, 1)]
    # Months and years are calendar steps, as the row form takes them.
    months = col("edate_m", pd.Series(["2020-01-31", "2021-02-01"]), 1, rows=2)
    assert months.tolist() == [pd.Timestamp(2020, 2, 29), pd.Timestamp(2021, 3, 1)]
    assert col("edate_y", "2020-03-01", 1).tolist() == [pd.Timestamp(2021, 3, 1)]


@pytest.mark.parametrize("end, start, want", [
    (dt.datetime(2020, 3, 1), dt.datetime(2020, 2, 1), 29),
    (dt.datetime(2020, 2, 1), dt.datetime(2020, 3, 1), -29),
    (dt.datetime(2020, 1, 2), dt.datetime(2020, 1, 1, 12), 0),
    (dt.datetime(2020, 1, 1, 12), dt.datetime(2020, 1, 2), -1),
])
def test_days_in_both_forms(end, start, want):
    assert T.hlv_days(end, start) == want
    assert col("days", pd.Timestamp(end), pd.Timestamp(start)) == want
    assert col("days", pd.Series([end]), pd.Timestamp(start)).tolist() == [want]


def test_days_reads_texts_in_both_forms():
    assert T.hlv_days("2020-03-01", "2020-02-01") == 29
    assert col("days", pd.Series(["2020-03-01"]), "2020-02-01").tolist() == [29]


def test_declared_defaults_and_types():
    import inspect

    sig = inspect.signature(T.hlv_datevalue)
    assert sig.parameters["date_format"].default == "%Y-%m-%d %H:%M:%S"
    assert math.isclose(T.hlv_timevalue("04:30"), 0.1875)


# ----------------------------------------------------------------- far dates
# Dates outside what nanoseconds hold (1677-09-21 .. 2262-04-11), as real data
# holds them: a constant never wraps around, and gives what the row form gives.

FAR_CONSTANTS = ["0001-01-02", "1600-01-01", "1677-09-20 23:59:59", "2262-04-12", "2300-05-01 10:30:15.123456",
                 "9999-12-31 23:59:59"]
COMPONENT_NAMES = ["year", "month", "day", "days_in_month", "day_of_year", "day_of_week", "week_of_year", "hour",
                   "minute", "second", "is_leap_year", "month_name", "day_name", "millisecond"]


@pytest.mark.parametrize("name", COMPONENT_NAMES)
def test_far_date_constant_components_agree_with_the_row_form(name):
    for text in FAR_CONSTANTS:
        assert col(name, text, rows=3).tolist() == [row(name, text)] * 3, text


@pytest.mark.parametrize("name", COMPONENT_NAMES)
def test_far_date_columns_agree_with_the_row_form(name):
    stamps = pd.Series([pd.Timestamp(t) for t in FAR_CONSTANTS]).astype("datetime64[us]")
    for unit in ["s", "us"]:
        column = stamps.astype(f"datetime64[{unit}]")
        assert col(name, column, rows=len(column)).tolist() == [row(name, v) for v in column]


@pytest.mark.parametrize("parts", [(1, 1, 1), (1600, 1, 1), (2262, 4, 12), (9999, 12, 31)])
def test_far_date_constructed_from_constants(parts):
    got = col("date", *parts, rows=2)
    assert got.tolist() == [T.hlv_date(*parts)] * 2 == [dt.datetime(*parts)] * 2


def test_days_between_nanosecond_columns_and_far_dates():
    ns = pd.Series(pd.to_datetime(["2000-01-01", "2000-01-01 23:59:59.999999999", "1969-12-31 23:59:59.999999999",
                                   None], format="ISO8601"))
    want = [146097, 146097, (dt.date(1969, 12, 31) - dt.date(1600, 1, 1)).days]
    assert col("days", ns, "1600-01-01", rows=4).tolist()[:3] == want
    assert col("days", ns, dt.datetime(1600, 1, 1), rows=4).tolist()[:3] == want
    assert col("days", "1600-01-01", ns, rows=4).tolist()[:3] == [-d - (i > 0) for i, d in enumerate(want)]
    assert col("days", ns, "1600-01-01", rows=4).isna().tolist() == [False, False, False, True]
    # A column of seconds holding year 1 and year 9999 against nanosecond dates.
    far = pd.Series([pd.Timestamp("0001-01-01"), pd.Timestamp("9999-12-31"), pd.Timestamp("2000-01-01"),
                     pd.Timestamp("2000-01-01")]).astype("datetime64[s]")
    since_year_1 = (dt.date(2000, 1, 1) - dt.date(1, 1, 1)).days
    until_9999 = (dt.date(9999, 12, 31) - dt.date(2000, 1, 1)).days
    assert col("days", ns, far, rows=4).tolist()[:2] == [since_year_1, -until_9999]
    assert col("days", far, "2000-01-01", rows=4).tolist()[:3] == [-since_year_1, until_9999, 0]
    assert col("days", pd.Timestamp("2000-01-01 13:00:00.000000001"), dt.datetime(1600, 1, 1), rows=1) == 146097
    assert col("days", "9999-12-31", "0001-01-01") == T.hlv_days(dt.datetime(9999, 12, 31), dt.datetime(1, 1, 1))


def test_far_date_arithmetic_adds_the_same_spans():
    assert col("edate_d", "1600-01-01", 1).tolist() == [T.hlv_edate_d(dt.datetime(1600, 1, 1), 1)]
    assert col("edate_d", "0001-01-01", pd.Series([1, 400]), rows=2).tolist() == [
        pd.Timestamp("0001-01-02"), pd.Timestamp("0002-02-05")]
    year_1_and_9998 = pd.Series([pd.Timestamp("0001-01-01"), pd.Timestamp("9998-06-30 12:00")]).astype("datetime64[s]")
    assert col("edate_d", year_1_and_9998, 1, rows=2).tolist() == [T.hlv_edate_d(v, 1) for v in year_1_and_9998]
    for name in ["edate_m", "edate_y"]:
        near, far = col(name, "2000-01-31", 1)[0], col(name, "1600-01-31", 1)[0]
        assert far - pd.Timestamp("1600-01-31") == near - pd.Timestamp("2000-01-31")


@pytest.mark.parametrize("formula, want", [
    ("DATE(1600, 1, 1)", pd.Timestamp("1600-01-01")),
    ("DATE(9999, 12, 31)", pd.Timestamp("9999-12-31")),
    ("YEAR('9999-12-31')", 9999),
    ("MONTH_NAME('2300-05-01')", "May"),
    ("DAY('0001-01-02')", 2),
    ("DAYS(col[d], '1600-01-01')", 146097),
    ("DAYS(col[d], DATE(1600, 1, 1))", 146097),
    ("EDATE_D('1600-01-01', 1)", pd.Timestamp("1600-01-02")),
])
def test_far_date_constants_in_column_wise_formula_steps(formula, want):
    step = Step()
    step.step_type = "RUN_FORMULA"
    step.step_params = {StepParam.NEW_COLUMN_NAME: "n", StepParam.FORMULA_EXPRESSION: formula}
    frame = pd.DataFrame({"d": pd.to_datetime(["2000-01-01"] * 3)}, index=[4, 5, 6])
    assert TableopsC().run_step(frame, step)["n"].tolist() == [want] * 3


def test_far_dates_and_nanosecond_dates_meet_in_if_and_ifna_without_wrapping():
    ns = pd.Series(pd.to_datetime(["2000-01-01 00:00:00.000000001", None]))
    far = col("date", 1600, 1, 1, rows=2)
    year_1 = pd.Series([pd.Timestamp("0001-01-01"), pd.NaT]).astype("datetime64[s]")
    pick = pd.Series([True, False])
    assert list(T.hlv_if_fast("PANDAS", 2, pick, ns, far)) == [pd.Timestamp("2000-01-01"), pd.Timestamp("1600-01-01")]
    assert list(T.hlv_if_fast("PANDAS", 2, pick, far, year_1)) == [pd.Timestamp("1600-01-01"), pd.NaT]
    # Units that hold both: the finer one, nothing cut.
    assert list(T.hlv_if_fast("PANDAS", 2, pick, ns, T.hlv_today_fast("PANDAS", 2)))[0] == ns[0]
    assert T.hlv_ifna_fast("PANDAS", 2, ns, far).tolist() == [pd.Timestamp("2000-01-01"), pd.Timestamp("1600-01-01")]
    assert T.hlv_ifna_fast("PANDAS", 2, year_1, ns).tolist() == [pd.Timestamp("0001-01-01"), pd.NaT]


@pytest.mark.parametrize("text", ["10000-01-01", "0000-06-01"])
def test_dates_beyond_years_1_to_9999_get_the_row_forms_error_not_a_wrapped_date(text):
    for name in ["year", "day_name"]:
        with pytest.raises(ValueError) as as_row:
            row(name, text)
        with pytest.raises(type(as_row.value), match=str(as_row.value)):
            col(name, text, rows=2)


def test_far_date_text_columns_are_read_as_the_row_form_reads_them():
    assert col("year", pd.Series(["1600-01-01", "2000-01-01"]), rows=2).tolist() == [1600, 2000]
