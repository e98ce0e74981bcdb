"""Runs of steps whose reply is lost or says nothing: the handle asks the
worker before its next step, so the worker never runs one step twice and the
recorded steps stay the worker's."""
import pandas as pd
import pytest

from tests.process_api.conftest import sheet


def add_one(proc):
    """A step that shows every extra run: units grow by one each time."""
    proc.run_formula("units", "col[units] + 1")


def plain_steps(steps):
    return [(s.step_type.value, s.get_friendly_name()) for s in steps]


def lose_next_reply(worker, fault):
    if fault == "dropped before the run":
        worker.drop("RunSteps")
    else:
        worker.step_reply_faults = [fault]


@pytest.mark.parametrize("fault, runs", [("lost", 1), ("bare", 1), ("dropped before the run", 2)])
def test_retry_after_a_lost_reply_runs_the_step_once(loaded, worker, csv_path, fault, runs):
    lose_next_reply(worker, fault)
    with pytest.raises(SystemError, match="Error occurred while running step: Could not run RunSteps API"):
        add_one(loaded)
    worker.faults.clear()
    add_one(loaded)
    df = loaded.get_df_copy()
    assert list(df["units"]) == [4, 2, 5, 3]
    assert len(worker.requests_named("RunSteps")) == runs
    assert plain_steps(loaded.sheetmgr.sheetdoc.step_list) == plain_steps(sheet(worker)["steps"])
    assert loaded.sheetmgr.sheetdoc.activity_log_list[-1].activity_text == "Formula: units=col[units] + 1"


def test_next_step_after_a_lost_reply_takes_the_worker_steps_first(loaded, worker):
    worker.step_reply_faults = ["lost"]
    with pytest.raises(SystemError):
        add_one(loaded)
    loaded.rename_column("city", "town")
    assert [t for t, _ in plain_steps(sheet(worker)["steps"])] == ["RUN_FORMULA", "RENAME_COLUMN"]
    assert plain_steps(loaded.sheetmgr.sheetdoc.step_list) == plain_steps(sheet(worker)["steps"])
    df = loaded.get_df_copy()
    assert list(df.columns[:2]) == ["town", "units"] and list(df["units"]) == [4, 2, 5, 3]


def test_state_unreadable_keeps_the_question_open(loaded, worker):
    worker.step_reply_faults = ["lost"]
    with pytest.raises(SystemError):
        add_one(loaded)
    worker.refuse("GetSheetdocState", "state store down")
    with pytest.raises(SystemError, match="Could not load state from Worker. state store down"):
        add_one(loaded)
    worker.faults.clear()
    add_one(loaded)
    assert len(worker.requests_named("RunSteps")) == 1
    assert list(loaded.get_df_copy()["units"]) == [4, 2, 5, 3]


def test_a_step_the_worker_refused_asks_nothing_before_the_next(loaded, worker):
    worker.refuse("RunSteps", "Step failed: no such column")
    with pytest.raises(SystemError, match="no such column"):
        add_one(loaded)
    worker.faults.clear()
    add_one(loaded)
    assert worker.requests_named("GetSheetdocState") == []
    assert [t for t, _ in plain_steps(loaded.sheetmgr.sheetdoc.step_list)] == ["LOAD", "RUN_FORMULA"]
    pd.testing.assert_series_equal(sheet(worker)["df"]["units"], pd.Series([4, 2, 5, 3], name="units"))
