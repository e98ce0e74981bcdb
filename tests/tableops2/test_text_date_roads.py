"""Patterns, characters, the texts of dates and durations, and texts read as
dates: one answer, or one error, whether the formula step runs column-wise,
row by row, on one-row frames, or the row form is called on a row's values."""
import datetime as dt
import random

import numpy as np
import pandas as pd
import pytest
from dateutil.parser import ParserError

from halvoracore.steps import Step, StepParam
from halvoracore.tableops import TableopsC
from halvoracore.tableops2 import TableopsC2 as T
from tests.tableops2.test_one_reading import reading

# Texts with the characters a regular expression or a replacement reads.
EDGE_TEXTS = ["a.b", "a*b+c", "(x)|y", "[y]?", "back\\slash", "\\1", "$^", "straße", "İstanbul", "", "..",
              "a.b.c", "ÅÅÅ", "日本.語", None]
PATTERNS = [".", "*", "(", "[", "\\", "\\1", "$", "ß", "", "a", ".b", "..", "|", "語"]


def step_values(df, text):
    step = Step()
    step.step_type = "RUN_FORMULA"
    step.step_params = {StepParam.NEW_COLUMN_NAME: "out", StepParam.FORMULA_EXPRESSION: text}
    try:
        return [reading(v) for v in TableopsC().run_step(df.copy(), step)["out"]]
    except Exception as e:  # noqa: BLE001 - the error is the answer here
        return ("error", type(e).__name__, str(e))


def row_form(fn, values):
    try:
        return reading(getattr(T, "hlv_" + fn.lower())(*values))
    except Exception as e:  # noqa: BLE001
        return ("error", type(e).__name__, str(e))


def roads(df, call, fn, rows_values):
    """The answers of every road: the step column-wise and row by row, the
    step on each one-row frame, with the row's text as a constant of the
    formula (where the formula reads one text column), and the row form on
    each row's values."""
    whole = step_values(df, call)
    by_rows = step_values(df, f"IF(ISERR(), 0, {call})")
    one_row = [step_values(df.iloc[[i]], call) for i in range(len(df))]
    constants = [step_values(df.iloc[[i]], call.replace("col[t]", repr(values[0])))
                 if "col[t]" in call and isinstance(values[0], str) else one_row[i]
                 for i, values in enumerate(rows_values)]
    called = [row_form(fn, values) for values in rows_values]
    return whole, by_rows, one_row, constants, called


def assert_one_answer(df, call, fn, rows_values):
    whole, by_rows, one_row, constants, called = roads(df, call, fn, rows_values)
    assert whole == by_rows, (call, whole, by_rows)
    if whole[0] == "error":
        assert whole in one_row and whole[:2] in [c[:2] for c in called], (call, whole, one_row, called)
        return
    for i, values in enumerate(rows_values):
        assert one_row[i] == constants[i] == [whole[i]] == [called[i]], \
            (call, values, whole[i], one_row[i], constants[i], called[i])


def seeded_texts(pat):
    rng = random.Random(PATTERNS.index(pat))
    return rng.sample(EDGE_TEXTS, 12), rng.choice(PATTERNS + ["x", "\\g<0>", "\\\\"])


@pytest.mark.parametrize("pat", PATTERNS)
@pytest.mark.parametrize("fn, extra", [
    ("REPLACE2", "new"), ("REPLACE2", "new, 1"), ("REPLACE2", "new, 0"), ("SUBSTITUTE2", "new"),
    ("CONTAINS", ""), ("COUNTT", ""), ("STARTSWITH", ""), ("ENDSWITH", ""),
])
def test_a_pattern_is_plain_text_on_every_road(fn, extra, pat):
    texts, new = seeded_texts(pat)
    df = pd.DataFrame({"t": pd.Series(texts, dtype=object)})
    args = [pat] + ([new] if extra.startswith("new") else []) + ([int(extra[-1])] if "," in extra else [])
    call = f"{fn}(col[t], {', '.join(repr(a) for a in args)})"
    assert_one_answer(df, call, fn, [[t] + args for t in texts])


@pytest.mark.parametrize("text, want", [
    ("SUBSTITUTE2(col[t], '.', 'x')", ["axb", "(a)x*"]),
    ("SUBSTITUTE2('a.b', '.', 'x')", ["axb", "axb"]),
    ("REPLACE2(col[t], '*', '\\\\1')", ["a.b", "(a).\\1"]),
    ("CONTAINS(col[t], '(a)')", [False, True]),
    ("COUNTT(col[t], '.')", [1, 1]),
    ("IF(ISERR(), 0, COUNTT(col[t], '.'))", [1, 1]),
])
def test_the_reported_patterns(text, want):
    df = pd.DataFrame({"t": ["a.b", "(a).*"]})
    assert [v[-1] for v in step_values(df, text)] == want


# codes, and the dtype a frame of them holds
CODES = [
    ([65, 0, 10, 126, 127, 8364, 0x1F600, 1114111], "int64"),
    ([10.0, np.nan, 0.0, 65.0, 233.0], "float64"),
    ([10.0, 66.0], "float32"),
    ([True, 66, 67.0, None], object),
    ([65, 9, None], "Int64"),
]


@pytest.mark.parametrize("codes, dtype", CODES)
def test_char_reads_every_code_alike_on_every_road(codes, dtype):
    df = pd.DataFrame({"c": pd.Series(codes, dtype=dtype)})
    rows = [[v] for v in df["c"].tolist()]
    assert_one_answer(df, "CHAR(col[c])", "CHAR", rows)
    assert_one_answer(df, "UNICHAR(col[c])", "UNICHAR", rows)


@pytest.mark.parametrize("codes, bad, error, message", [
    ([65, -1], -1, ValueError, "chr() arg not in range(0x110000)"),
    ([-2], -2, ValueError, "chr() arg not in range(0x110000)"),
    ([1114112, 66], 1114112, ValueError, "chr() arg not in range(0x110000)"),
    ([65.0, 2.5], 2.5, TypeError, None),
])
def test_char_refuses_a_code_out_of_range_on_every_road(codes, bad, error, message):
    df = pd.DataFrame({"c": codes})
    for text in ["CHAR(col[c])", "IF(ISERR(), 0, CHAR(col[c]))", f"CHAR({bad})"]:
        with pytest.raises(error) as info:
            TableopsC().run_step(df.copy(), _step(text))
        if message:
            assert str(info.value) == message


def test_char_of_zero_is_the_null_character_and_of_a_whole_float_its_integer():
    df = pd.DataFrame({"c": [0.0, 10.0, np.nan]})
    for text in ["CHAR(col[c])", "IF(ISERR(), 0, CHAR(col[c]))"]:
        got = TableopsC().run_step(df.copy(), _step(text))["out"].tolist()
        assert got[:2] == ["\x00", "\n"] and pd.isna(got[2])
    assert T.hlv_char(0) == T.hlv_char(0.0) == "\x00"


def _step(text):
    step = Step()
    step.step_type = "RUN_FORMULA"
    step.step_params = {StepParam.NEW_COLUMN_NAME: "out", StepParam.FORMULA_EXPRESSION: text}
    return step


SPANS = pd.to_timedelta(["1 days", "1.5s", "-1 hours", None, "0s", "400 days 00:00:00.000001"])
STAMPS = pd.to_datetime(["2024-02-29", "2023-12-31 23:59:59.5", None, "2000-01-01 12:00"], format="mixed")


def time_columns():
    for unit in ["s", "ms", "us", "ns"]:
        yield pytest.param(SPANS.as_unit(unit), id=f"timedelta64[{unit}]")
        yield pytest.param(STAMPS.as_unit(unit), id=f"datetime64[{unit}]")
    yield pytest.param(STAMPS.tz_localize("UTC"), id="datetime64[ns, UTC]")
    far = np.array(["1500-03-01", "2500-12-31T06:00"], dtype="datetime64[s]")
    yield pytest.param(pd.Series(far), id="datetime64[s] far")


@pytest.mark.parametrize("fn", ["STR", "TEXT"])
@pytest.mark.parametrize("values", list(time_columns()))
def test_the_text_of_a_date_or_duration_is_pandas_own_on_every_road(values, fn):
    df = pd.DataFrame({"v": values})
    rows = [[v] for v in df["v"].tolist()]
    assert_one_answer(df, f"{fn}(col[v])", fn, rows)
    texts = [str(v) for v in df["v"].tolist() if not pd.isna(v)]
    assert [v[1] for v in step_values(df, f"{fn}(col[v])") if v[0] == "text"] == texts


def test_the_reported_duration_text():
    df = pd.DataFrame({"v": pd.to_timedelta(["1 days"])})
    assert step_values(df, "STR(col[v])") == step_values(df, "TEXT(col[v])") == [("text", "1 days 00:00:00")]


# Every date function that reads a text as a date, the date its first
# argument, with the rest of its arguments.
DATE_READERS = [(row[1], []) for row in T.arr_fn
                if row[0] == "DATETIME" and len(row[6]) == 1 and row[6][0][1] == "DateTime"]
DATE_READERS += [("DAYS", ["2020-01-01"]), ("EDATE_M", [1]), ("EDATE_Y", [1]), ("EDATE_D", [1])]
LONG_DIGITS = "1" * 100_000
# A date of 64 characters is still read; one more makes it no date.
LONGEST_DATE = "2020-01-31" + " " * 54
DATE_TEXTS = ["2020-01-31", "2024-02-29", "2023-02-28 23:59:59.5", "1500-03-01", "9999-12-31 13:45:10", "2262-04-12",
              "1677-09-20 06:00", LONGEST_DATE, "12/31/1999", "Feb 29 2000", "2021-03-04T05:06:07"]


def reader_call(name, rest, date):
    return f"{name}({', '.join([date] + [repr(r) for r in rest])})"


@pytest.mark.parametrize("name, rest", DATE_READERS)
def test_a_text_too_long_for_a_date_is_refused_at_once_on_every_road(name, rest):
    df = pd.DataFrame({"t": ["2020-01-31", LONG_DIGITS, LONGEST_DATE + " "]})
    errors = set()
    for text in [reader_call(name, rest, "col[t]"), f"IF(ISERR(), 0, {reader_call(name, rest, 'col[t]')})"]:
        for part in [df, df.iloc[[1]], df.iloc[[2]]]:
            with pytest.raises(ParserError) as info:
                TableopsC().run_step(part.copy(), _step(text))
            errors.add(str(info.value)[:40])
    with pytest.raises(ParserError):
        TableopsC().run_step(df.iloc[[0]].copy(), _step(reader_call(name, rest, repr(LONGEST_DATE + " "))))
    assert errors == {("Unknown string format: " + text)[:40] for text in (LONG_DIGITS, LONGEST_DATE)}


@pytest.mark.parametrize("seed", range(2))
@pytest.mark.parametrize("name, rest", DATE_READERS)
def test_date_texts_are_read_alike_on_every_road(name, rest, seed):
    texts = random.Random(seed).sample(DATE_TEXTS, 8)
    assert_one_answer(pd.DataFrame({"t": texts}), reader_call(name, rest, "col[t]"), name, [[t] + rest for t in texts])


@pytest.mark.parametrize("call, error", [
    (lambda t: T.hlv_datevalue(t), "time data '1111111111"),
    (lambda t: T.hlv_datevalue(t, "%Y%m%d"), "time data '1111111111"),
    (lambda t: T.hlv_timevalue(t), "time data '2000-01-01 1111111111"),
])
def test_the_serial_values_refuse_a_text_too_long_for_a_date(call, error):
    with pytest.raises(ValueError) as info:
        call(LONG_DIGITS)
    assert str(info.value).startswith(error) and "does not match format" in str(info.value)


# Dates at the edges a date column holds: month ends, leap days, times of day
# down to the microsecond, and (for the coarser units) years outside what
# nanoseconds hold, up to the first and last days of the date-time range.
NEAR_DATES = ["2024-02-29T10:30:15.123456", "2023-12-31T23:59:59.999999", "2021-01-31", "2000-02-29T00:00:01",
              "1970-01-01", "1677-09-22", "2262-04-10T12:00", "2021-03-04T05:06:07.000250"]
FAR_DATES = ["0001-01-01", "1500-03-01T06:00", "1600-02-29", "2500-12-31", "9999-12-31T13:45:10.5"]
COMPONENTS = ["YEAR", "MONTH", "DAY", "DAYS_IN_MONTH", "DAY_OF_YEAR", "DAY_OF_WEEK", "WEEK_OF_YEAR", "HOUR", "MINUTE",
              "SECOND", "MILLISECOND", "IS_LEAP_YEAR", "MONTH_NAME", "DAY_NAME"]
SHIFTS = [("EDATE_D", n) for n in (1, -1, 366, -3652058, 3652059, 1234567890123)] + \
         [("EDATE_Y", n) for n in (1, -4, 9999)] + [("EDATE_M", n) for n in (1, -13)]


def date_columns(seed, whole_seconds=False):
    """A seeded sample of edge dates in every unit (and with a time zone),
    each column under its own label; nanoseconds hold the first six."""
    rng = random.Random(seed)
    values = np.array(rng.sample(NEAR_DATES, 6) + rng.sample(FAR_DATES, 3), dtype="datetime64[us]")
    if whole_seconds:
        values = values.astype("datetime64[s]").astype("datetime64[us]")
    yield "datetime64[ns]", pd.Series(values[:6].astype("datetime64[ns]"))
    yield "datetime64[ns, UTC]", pd.Series(values[:6].astype("datetime64[ns]")).dt.tz_localize("UTC")
    for unit in ("us", "ms", "s"):
        yield f"datetime64[{unit}]", pd.Series(values.astype(f"datetime64[{unit}]"))


@pytest.mark.parametrize("seed", range(2))
@pytest.mark.parametrize("fn, rest", [(c, []) for c in COMPONENTS] + [(f, [n]) for f, n in SHIFTS] +
                         [("DAYS", ["2000-01-01"])])
def test_a_date_in_any_unit_is_a_date_to_every_date_function(fn, rest, seed):
    call = f"{fn}({', '.join(['col[d]'] + [repr(r) for r in rest])})"
    for _, dates in date_columns(seed):
        df = pd.DataFrame({"d": dates})
        assert_one_answer(df, call, fn, [[v] + rest for v in df["d"].tolist()])
    # The same dates give the same answers in every unit that holds them.
    columns = dict(date_columns(seed, whole_seconds=True))
    want = step_values(pd.DataFrame({"d": columns.pop("datetime64[ns]")}), call)
    columns.pop("datetime64[ns, UTC]")
    for label, dates in columns.items():
        assert step_values(pd.DataFrame({"d": dates[:6]}), call) == want, label


@pytest.mark.parametrize("unit, want", [("s", [15, 0]), ("ms", [15, 123]), ("us", [15, 123]), ("ns", [15, 123])])
def test_the_millisecond_is_the_thousandth_of_a_second_in_every_unit(unit, want):
    df = pd.DataFrame({"d": pd.Series(np.array(["2024-02-29T10:30:15.123456"], dtype=f"datetime64[{unit}]"))})
    for fn in ("SECOND", "MILLISECOND"):
        got = [step_values(df, f"{fn}(col[d])"), step_values(df, f"IF(ISERR(), 0, {fn}(col[d]))")]
        assert got == [[("number", float(want[fn == "MILLISECOND"]))]] * 2
    assert T.hlv_millisecond(dt.datetime(2024, 2, 29, 10, 30, 15, 123456)) == 123


@pytest.mark.parametrize("call, start, error, text", [
    ("EDATE_D(col[d], 1)", "9999-12-31", OverflowError, "date value out of range"),
    ("EDATE_D(col[d], -1)", "0001-01-01", OverflowError, "date value out of range"),
    ("EDATE_D(col[d], 1234567890123)", "2020-01-01", OverflowError, "date value out of range"),
    ("EDATE_Y(col[d], 1)", "9999-02-28", ValueError, "year 10000 is out of range"),
    ("EDATE_Y(col[d], -1)", "0001-12-31", ValueError, "year 0 is out of range"),
])
@pytest.mark.parametrize("unit", ["s", "us"])
def test_a_date_moved_past_the_date_time_range_is_refused_on_every_road(call, start, error, text, unit):
    # A coarser unit would hold the year 3380134096, or wrap around.
    df = pd.DataFrame({"d": pd.Series(np.array([start, "2020-06-30"], dtype=f"datetime64[{unit}]"))})
    for formula in (call, f"IF(ISERR(), 0, {call})"):
        with pytest.raises(error) as info:
            TableopsC().run_step(df.copy(), _step(formula))
        assert str(info.value) == text
    with pytest.raises(error, match=text):
        getattr(T, "hlv_" + call[:7].lower())(pd.Timestamp(start).as_unit(unit), int(call[15:-1]))


def test_a_nanosecond_date_moved_past_2262_keeps_its_day():
    df = pd.DataFrame({"d": pd.to_datetime(["2262-04-10 12:00", "2020-01-01 00:00"])})
    want = [("date", pd.Timestamp("2262-04-13 12:00")), ("date", pd.Timestamp("2020-01-04"))]
    assert step_values(df, "EDATE_D(col[d], 3)") == step_values(df, "IF(ISERR(), 0, EDATE_D(col[d], 3))") == want


@pytest.mark.parametrize("values", [
    [True, False, np.bool_(True), 1, 0.0, "TRUE", None],
    [np.nan, True, pd.NaT, "x"],
])
def test_a_truth_value_is_logical_in_an_object_column(values):
    df = pd.DataFrame({"x": pd.Series(values, dtype=object)})
    rows = [[v] for v in df["x"].tolist()]
    assert_one_answer(df, "ISLOGICAL(col[x])", "ISLOGICAL", rows)
    assert [v[1] for v in step_values(df, "ISLOGICAL(col[x])")] == [isinstance(v, (bool, np.bool_)) for v in values]


@pytest.mark.parametrize("seed", range(4))
def test_slice_repl_slices_as_python_does_on_every_road(seed):
    rng = random.Random(seed)
    texts = rng.sample(EDGE_TEXTS, 10) + [" "]
    start, stop = rng.choice([-2, 0, 1, 3, 10]), rng.choice([-1, 0, 2, 3, 20])
    df = pd.DataFrame({"t": pd.Series(texts, dtype=object)})
    call = f"SLICE_REPL(col[t], {start}, {stop}, '(')"
    assert_one_answer(df, call, "SLICE_REPL", [[t, start, stop, "("] for t in texts])
    assert step_values(df.iloc[[-1]], "SLICE_REPL(col[t], 3, 0, '(')") == [("text", " ( ")]


@pytest.mark.parametrize("dtype", ["string[python]", "string[pyarrow]"])
@pytest.mark.parametrize("fn, pat", [("COUNTT", ""), ("COUNTT", "ß"), ("COUNTT", "."), ("CONTAINS", ""),
                                     ("STARTSWITH", ""), ("ENDSWITH", "e"), ("LEN", None)])
def test_a_text_dtype_answers_as_an_object_column_of_its_texts(fn, pat, dtype):
    texts = ["straße", "", "日本.語", "İstanbul", None, "a.b.c", "😀"]
    call = f"{fn}(col[t])" if pat is None else f"{fn}(col[t], {pat!r})"
    plain = pd.DataFrame({"t": pd.Series(texts, dtype=object)})
    assert step_values(pd.DataFrame({"t": pd.Series(texts, dtype=dtype)}), call) == step_values(plain, call)
    if fn == "COUNTT" and pat == "":
        assert [v[-1] for v in step_values(plain, call)][:2] == ["straße".count(""), 1]


def test_a_count_at_the_int64_limit_moves_no_date_on_any_road():
    # The absolute value of the least int64 wraps around to itself.
    df = pd.DataFrame({"d": pd.to_datetime(["2021-12-31", "2020-01-01"]), "n": [1, -2**63]})
    for formula in ("EDATE_D(col[d], col[n])", "IF(ISERR(), 0, EDATE_D(col[d], col[n]))"):
        for part in (df, df.iloc[[1]]):
            with pytest.raises(OverflowError, match="date value out of range"):
                TableopsC().run_step(part.copy(), _step(formula))


def test_the_leap_year_of_a_missing_date_is_missing_column_wise():
    df = pd.DataFrame({"d": pd.to_datetime(["2024-01-01", None, "2023-01-01"])})
    want = [("truth", True), ("missing",), ("truth", False)]
    assert step_values(df, "IS_LEAP_YEAR(col[d])") == want
    assert [step_values(df.iloc[[i]], "IS_LEAP_YEAR(col[d])")[0] for i in range(3)] == want


def test_the_empty_text_is_not_blank_on_any_road():
    texts = ["", None, "a", " ", np.nan]
    df = pd.DataFrame({"t": pd.Series(texts, dtype=object)})
    assert_one_answer(df, "ISBLANK(col[t])", "ISBLANK", [[t] for t in df["t"].tolist()])
    assert [v[1] for v in step_values(df, "ISBLANK(col[t])")] == [False, True, False, False, True]


@pytest.mark.parametrize("unit", ["s", "us", "ns"])
@pytest.mark.parametrize("name, rest", DATE_READERS)
def test_the_row_forms_read_numpy_date_times_as_the_time_stamps_of_their_unit(name, rest, unit):
    when = np.datetime64("2024-02-29T10:30:15.123456", unit)
    want = row_form(name, [pd.Timestamp(when)] + rest)
    assert want[0] != "error" and row_form(name, [when] + rest) == want
