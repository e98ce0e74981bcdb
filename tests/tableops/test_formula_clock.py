"""TODAY() and NOW() in a formula run: the day at midnight and the date-time,
read once per run (a step, a preview, a lazy engine's partitions), the same
value on every row, in every call and on every road."""
import dask.dataframe as dd
import pandas as pd
import pytest
from freezegun import freeze_time

from halvoracore import tableops2
from tests.formula_steps import formula_step
from halvoracore.tableops import TableopsC
from halvoracore.tableops2 import TableopsC2 as T

# Just before midnight, and every reading of the clock a second later than
# the one before: a run that reads it more than once crosses into the next
# day and its seconds differ.
BEFORE_MIDNIGHT = "2026-12-18 23:59:58.5"


def ticking():
    return freeze_time(BEFORE_MIDNIGHT, auto_tick_seconds=1)


def frame():
    return pd.DataFrame({"n": [1, 2, 3, 4], "d": pd.to_datetime(["2026-12-01", "2027-01-01", "2026-12-18", "2000-02-29"])})


step_of = formula_step


def run(df, text, return_type=None):
    return TableopsC().run_step(df, step_of(text, return_type))["out"]


# formula, its value on every row; each read as constants (the column road),
# row by row (ISERR has no column form) and beside a column of the frame.
# The first ones hold at any moment when the step reads the clock once, and
# part when it reads it twice; the others name the moment itself.
READ_ONCE = [
    ("DAYS(TODAY(), TODAY())", 0),
    ("TODAY() == TODAY()", True),
    ("EXACT(TODAY(), TODAY())", True),
    ("EXACT(NOW(), NOW())", True),
    ("DAYS(NOW(), TODAY())", 0),
    ("DAYS(TODAY(), col[d]) - DAYS(TODAY(), col[d])", 0),
]
CLOCK_FORMULAS = READ_ONCE + [
    ("HOUR(TODAY())", 0),
    ("MILLISECOND(TODAY())", 0),
    ("DAY(TODAY())", 18),
    ("SECOND(NOW())", 58),
    ("TEXT(TODAY())", "2026-12-18 00:00:00"),
    ("TEXT(NOW())", "2026-12-18 23:59:58.500000"),
    ("SECOND(NOW()) + col[n] - col[n]", 58),
]


@pytest.mark.parametrize("road", ["{}", "IF(ISERR(), 0, {})"])
@pytest.mark.parametrize("text, want", CLOCK_FORMULAS)
def test_a_step_reads_the_moment_it_runs(text, want, road):
    # A still clock: whatever else in the process read it before the step
    # (a first import, a cache filled on first use), the moment is the same.
    with freeze_time(BEFORE_MIDNIGHT):
        got = run(frame(), road.format(text)).tolist()
    assert got == [want] * 4


@pytest.mark.parametrize("road", ["{}", "IF(ISERR(), 0, {})"])
@pytest.mark.parametrize("text, want", READ_ONCE)
def test_one_reading_of_the_clock_per_step(text, want, road):
    with ticking():
        got = run(frame(), road.format(text)).tolist()
    assert got == [want] * 4


@pytest.mark.parametrize("row_no", [-1, 0, 2])
def test_one_reading_of_the_clock_per_preview(row_no):
    text = "TEXT(TODAY()) + ' ' + TEXT(SECOND(NOW()) + SECOND(NOW())) + ' ' + TEXT(SECOND(NOW()) - SECOND(NOW()))"
    with freeze_time(BEFORE_MIDNIGHT):
        still = TableopsC.instant_eval(text, frame(), row_no)
    with ticking():
        ticked = TableopsC.instant_eval(text, frame(), row_no)
    # Without a row the formula's value is spread over the frame's rows.
    values = lambda got: set(got) if row_no == -1 else {got}  # noqa: E731
    assert values(still) == {"2026-12-18 00:00:00 116 0"}
    assert {v.rsplit(" ", 1)[1] for v in values(ticked)} == {"0"}


def test_today_is_a_date_time_at_midnight_and_now_keeps_its_time():
    with freeze_time("2024-05-06 07:08:09.123456"):
        out = TableopsC().run_step(frame(), step_of("TODAY()"))
        out["now"] = run(frame(), "IF(ISERR(), 0, NOW())")
    assert out["out"].tolist() == [pd.Timestamp("2024-05-06")] * 4
    assert out["now"].tolist() == [pd.Timestamp("2024-05-06 07:08:09.123456")] * 4


def test_outside_a_run_every_call_reads_the_clock_and_a_run_leaves_no_reading_behind():
    with ticking():
        first, second = T.hlv_now(), T.hlv_now()
        assert second - first == pd.Timedelta(seconds=1)
        run(frame(), "NOW()")
        with pytest.raises(Exception):
            run(frame(), "NOW() + col[missing]")
        assert tableops2._formula_clock.get() is None
        assert T.hlv_today() == T.hlv_now().replace(hour=0, minute=0, second=0, microsecond=0)


@pytest.mark.parametrize("text, return_type", [
    ("SECOND(NOW()) * 1000 + DAY(TODAY())", None),  # column road, partition by partition
    ("IF(ISERR(), 0, SECOND(NOW()) * 1000 + DAY(TODAY()))", None),  # row road
    ("IF(ISERR(), 0, SECOND(NOW()) * 1000 + DAY(TODAY()))", "Integer"),
])
def test_dask_partitions_computed_later_take_the_steps_reading(text, return_type):
    # The clock stands still for the step and moves past midnight before the
    # partitions are computed: a partition that read it then would say so.
    # (A ticking clock would count every reading of anything else first, and
    # what reads it varies with what ran before in the process.)
    with freeze_time(BEFORE_MIDNIGHT) as clock:
        lazy = run(dd.from_pandas(frame(), npartitions=3), text, return_type)
        clock.tick(2)
        got = lazy.compute().tolist()
    assert got == [58018] * 4


def test_spark_workers_take_the_steps_reading(ps):
    # The workers' own clock is not frozen: only the step's reading makes 2001.
    with freeze_time("2001-02-03 04:05:06"):
        df = ps.from_pandas(frame())
        columns = run(df, "YEAR(NOW()) * 100 + HOUR(NOW())").to_pandas().tolist()
        rows = run(df, "IF(ISERR(), 0, YEAR(TODAY()) * 100 + HOUR(TODAY()))").to_pandas().tolist()
    assert columns == [200104] * 4
    assert rows == [200100] * 4
