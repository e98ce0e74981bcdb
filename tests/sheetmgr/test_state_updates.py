"""Frame, row totals and step updates under the busy flag."""
import logging

import pandas as pd
import pytest

from halvoracore.steps import Step, StepParam, StepType

P = StepParam


def rename(a, b):
    return Step(StepType.RENAME_COLUMN, {P.FROM_COLUMN_NAME: a, P.TO_COLUMN_NAME: b})


def test_reset_steps_keeps_load_steps_and_copies_the_original(loaded):
    doc = loaded.sheetdoc
    load = doc.step_list[0]
    doc.step_list += [rename("a", "b"), load, Step(StepType.RUN_FILTER, {P.FILTER_EXPRESSION: "x"})]
    doc.df = None
    loaded.reset_steps()
    assert doc.step_list == [load, load] and doc.df.equals(doc.original_df) and doc.df is not doc.original_df
    doc.df.iloc[0, 1] = 99
    assert doc.original_df.iloc[0, 1] == 3
    assert [v.col_name for v in doc.col_view_stat_list] == ["name", "qty", "price"]


def test_reset_without_original_leaves_the_frame_removed(loaded):
    loaded.sheetdoc.original_df = None
    with pytest.raises(AssertionError):
        loaded.reset_steps()
    assert not hasattr(loaded.sheetdoc, "df")


@pytest.mark.parametrize("meta, expected", [
    ({"DF_WORKER_ROWS": "500", "DF_TOTAL_ROWS": "10000"}, (500, "kept", None)),
    ({"DF_TOTAL_ROWS": 10000}, (10000, None, None)),
    ({}, (None, "kept", None)),
    ({"DF_TOTAL_ROWS_IS_ESTIMATED": "TRUE"}, (None, "kept", True)),
    ({"DF_TOTAL_ROWS_IS_ESTIMATED": True}, (None, "kept", True)),
    ({"DF_TOTAL_ROWS_IS_ESTIMATED": "1"}, (None, "kept", False)),
    ({"DF_TOTAL_ROWS_IS_ESTIMATED": "yes"}, (None, "kept", False)),
])
def test_row_totals_from_the_metadata(loaded, frame, meta, expected):
    settings = loaded.sheetdoc.sampling_settings
    settings.total_rows, settings.total_size_in_bytes, settings.total_rows_is_estimated = None, "kept", None
    loaded.update_df(frame, meta)
    assert loaded.df_meta is meta
    assert (settings.total_rows, settings.total_size_in_bytes, settings.total_rows_is_estimated) == expected


def test_update_df_without_meta_keeps_the_old_meta(loaded, frame):
    loaded.df_meta = {"DF_TOTAL_ROWS": 1}
    loaded.update_df(frame)
    assert loaded.sheetdoc.df is frame and loaded.df_meta == {"DF_TOTAL_ROWS": 1}
    with pytest.raises(AssertionError, match="Dataframe to update = None"):
        loaded.update_df(None)
    with pytest.raises(ValueError):
        loaded.update_df(frame, {"DF_TOTAL_ROWS": "1.5"})
    assert loaded.sheetdoc.busy is False


@pytest.mark.parametrize("busy", [False, True])
def test_busy_flag_is_put_back(loaded, frame, busy):
    doc = loaded.sheetdoc
    doc.busy = busy
    seen = []
    real = doc.load_df

    def spy(**kw):
        seen.append(doc.busy)
        raise RuntimeError("boom")

    doc.load_df = spy
    with pytest.raises(RuntimeError):
        loaded.load_df(frame)
    doc.load_df = real
    assert seen == [True] and doc.busy is busy
    loaded.update_steps([])
    assert doc.busy is busy


class StuckLock:
    """A busy lock that another thread holds for longer than any wait."""

    def __init__(self):
        self.timeouts = []

    def acquire(self, timeout=-1):
        self.timeouts.append(timeout)
        return False

    def release(self):
        raise AssertionError("never held")


def test_busy_lock_time_out(loaded, frame):
    lock = loaded.sheetdoc.busy_internal_lock = StuckLock()
    df = loaded.sheetdoc.df
    for change in (lambda: loaded.load_df(frame), lambda: loaded.update_df(frame), lambda: loaded.update_steps([])):
        with pytest.raises(TimeoutError):
            change()
    assert lock.timeouts == [3.0] * 3 and loaded.sheetdoc.df is df


def test_update_steps_copies_the_list(loaded):
    steps = [rename("a", "b")]
    loaded.update_steps(steps)
    steps.append(rename("b", "c"))
    assert len(loaded.sheetdoc.step_list) == 1 and loaded.sheetdoc.step_list[0] is steps[0]


def test_steps_to_and_from_dicts(loaded, halvora_caplog):
    dicts = loaded.get_steps_dict()
    dicts[0]["run_on_node"] = True
    assert loaded.sheetdoc.step_list[0].run_on_node is True
    good = vars(rename("a", "b"))
    bad = {"step_type": "RENAME_COLUMN", "step_params": {"FROM_COLUMN_NAME": "a"}, "run_on_node": None}
    steps = loaded.get_steps_from_dict([good, bad, good])
    assert [s.step_params for s in steps] == [good["step_params"]] * 2
    assert [r.getMessage() for r in halvora_caplog.records if r.levelno == logging.ERROR] == ["Could not load step from dict"]
    assert loaded.get_steps_from_dict(None) == []


@pytest.mark.parametrize("tab, name", [(None, "Sheet"), ("Sales 2024", "Sales_2024")])
def test_code_friendly_name(manager, tab, name):
    manager.tab_name = tab
    assert manager.get_code_friendly_sheetdoc_name() == name


def test_delete_releases_only_the_data(loaded):
    steps = list(loaded.sheetdoc.step_list)
    loaded.delete()
    assert loaded.sheetdoc.df.empty and loaded.sheetdoc.original_df.empty and loaded.sheetdoc.step_list == steps
