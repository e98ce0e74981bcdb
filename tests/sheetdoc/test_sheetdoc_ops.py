"""Worksheet data, view states, activity text and code review."""
import base64
from datetime import datetime

import pandas as pd
import pytest

from halvoracore.sheetdoc import ActivityLog, ActivityState, ColViewStat, Worksheet
from halvoracore.steps import Step, StepParam, StepType
from halvoracore.wire_base import EngConf

P = StepParam


def load_step():
    return Step(StepType.LOAD, {P.CONN_CONF: {"conn_type": "LOCAL_FILE"}})


def test_load_df_keeps_the_original_and_records_the_step():
    sheet = Worksheet()
    frame = pd.DataFrame({"a": [1], "b": ["x"]})
    first, second = load_step(), load_step()
    second.step_params[P.DF_DTYPE_DICT] = {"kept": "as is"}
    sheet.load_df(frame, first)
    sheet.load_df(frame, load_step=second)
    assert sheet.df is frame and sheet.original_df is not frame and sheet.original_df.equals(frame)
    assert sheet.step_list == [first, second] and sheet.load_step is first
    assert first.step_params[P.DF_DTYPE_DICT] == {"a": "int64", "b": "object"}
    assert second.step_params[P.DF_DTYPE_DICT] == {"kept": "as is"}
    original = sheet.original_df
    sheet.keep_original_df = False
    sheet.load_df(pd.DataFrame({"c": [1, 2]}))
    assert sheet.original_df is original and len(sheet.step_list) == 2 and sheet.row_count == 2
    with pytest.raises(AssertionError, match="^Dataframe to load = None$"):
        sheet.load_df(None)
    sheet.delete()
    assert sheet.row_count == 0 and sheet.original_df.empty and len(sheet.step_list) == 2
    sheet.df = None
    with pytest.raises(AssertionError):
        sheet.row_count


def test_steps_without_load_step_and_change_load_step():
    sheet = Worksheet()
    assert sheet.steps_without_load_step is sheet.step_list
    sheet.change_load_step(conn_conf=object())
    sheet.step_list += [load_step(), Step(StepType.SORT, {P.COLUMN_LIST: ["a"]})]
    assert sheet.steps_without_load_step == sheet.step_list[1:]
    old_conf, eng, conf = sheet.load_step.step_params[P.CONN_CONF], EngConf(cores=2), object()
    sheet.change_load_step(eng_conf=eng)
    assert sheet.load_step.step_params[P.CONN_CONF] is old_conf and sheet.load_step.step_params[P.NODE_ENG_CONF] is eng
    sheet.change_load_step(conf)
    assert sheet.load_step.step_params[P.CONN_CONF] is conf


def test_view_states_for_new_columns():
    sheet = Worksheet()
    sheet.col_view_stat_list += [ColViewStat("b", 5), ColViewStat("x", 1)]
    sheet.df = pd.DataFrame(columns=["a", "b", "c", "a"])
    sheet.update_col_view_stat_list_for_new_columns()
    sheet.update_col_view_stat_list_for_new_columns()
    assert [(v.col_name, v.view_index) for v in sheet.col_view_stat_list] == [("b", 5), ("x", 1), ("a", 2), ("c", 3)]
    assert (sheet.col_view_stat_list[2].width, sheet.col_view_stat_list[2].is_hidden) == (-1, False)
    sheet.df = None
    with pytest.raises(AssertionError):
        sheet.update_col_view_stat_list_for_new_columns()
    assert len(sheet.col_view_stat_list) == 4


def test_activity_text():
    sheet = Worksheet()
    assert sheet.get_activity_text() == ""
    entries = [ActivityLog(activity_text="Loaded"), ActivityLog(ActivityState.ERROR, "bad"),
               ActivityLog(ActivityState.ERROR), ActivityLog(ActivityState.WARNING, "hm"), ActivityLog(activity_text="")]
    for entry in entries:
        entry.log_time = datetime(2024, 3, 1, 13, 5, 9, 500000)
    sheet.activity_log_list += entries
    line = "2024-03-01 01:05:09 : "
    assert sheet.get_activity_text() == "".join(line + t + "\n\n" for t in ["Loaded", "ERROR: bad", "ERROR: None", "hm"])


def b64(text):
    return base64.b64encode(text.encode()).decode()


def test_custom_code_to_review():
    sheet = Worksheet()
    assert sheet.get_all_custom_code_to_review() == ""
    sheet.step_list += [Step(StepType.RUN_CODE, {P.CODE_BLOCK: b64("A")}),
                        Step(StepType.RUN_SQL, {P.CODE_BLOCK: b64("S"), P.TABLE_NAME: "t"}),
                        Step(StepType.RUN_CODE, {P.CODE_BLOCK: b64("B")}),
                        Step(StepType.RUN_CODE, {P.CODE_BLOCK: b64("A")})]
    assert sheet.get_all_custom_code_to_review() == "A\n\nB\n\n"
    sheet.step_list.append(Step(StepType.RUN_CODE, {P.CODE_BLOCK: "QQ"}))
    with pytest.raises(ValueError):
        sheet.get_all_custom_code_to_review()
