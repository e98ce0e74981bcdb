"""Patterns, characters, the texts of dates and durations, and texts read as
dates: one answer, or one error, whether the formula step runs column-wise,
row by row, on one-row frames, or the row form is called on a row's values."""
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
