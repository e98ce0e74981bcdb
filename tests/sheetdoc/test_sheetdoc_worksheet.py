"""The worksheet record, its load step, its JSON and the busy flag."""
import json
import logging
import re
import threading
import time
from datetime import datetime, timezone
from pathlib import Path

import pandas as pd
import pytest

from halvoracore.sheetdoc import ActivityLog, ColViewStat, Worksheet
from halvoracore.steps import Step, StepParam, StepType
from halvoracore.wire_base import ConnConf

GOLDEN = Path(__file__).resolve().parent.parent / "data" / "sheetdoc_worksheet.json"
P = StepParam


def to_json(sheet):
    return json.dumps(sheet.get_trimmed_sheetdoc_for_json(), default=Worksheet.json_converter, indent=2)


@pytest.fixture
def saved_sheet():
    """A worksheet with secrets on its load and save steps, fixed id and time."""
    sheet = Worksheet("Umsätze 東京")
    sheet.sheetdoc_uuid = "0b7e6f0e-3c1a-4d2b-9a55-6c1f2e3d4a5b"
    load = Step(StepType.LOAD, {P.CONN_CONF: {"conn_type": "LOCAL_FILE", "file_path": "/d/in.csv", "password": "s3cr3t"}})
    sheet.load_df(pd.DataFrame({"a": [1, 2]}), load)
    sheet.step_list.append(Step(StepType.RENAME_COLUMN, {P.FROM_COLUMN_NAME: "a", P.TO_COLUMN_NAME: "b"}))
    sheet.step_list.append(Step(StepType.SAVE, {P.CONN_CONF: ConnConf("LOCAL_FILE", file_path="/d/out.csv",
                                                                      password="hunter2")}))
    entry = ActivityLog(activity_text="Loaded")
    entry.log_time = datetime(2024, 3, 1, 12, 0, 0, 500000, tzinfo=timezone.utc)
    sheet.activity_log_list.append(entry)
    sheet.update_col_view_stat_list_for_new_columns()
    return sheet


def test_new_worksheet():
    first, second = Worksheet(), Worksheet("tab", False, unknown=1)
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}", first.sheetdoc_uuid)
    assert first.sheetdoc_uuid != second.sheetdoc_uuid
    assert (second.sheetdoc_name, second.keep_original_df, first.keep_original_df) == ("tab", False, True)
    assert list(vars(first)) == ["sheetdoc_uuid", "sheetdoc_name", "activity_log_list", "df", "original_df",
                                 "keep_original_df", "step_list", "col_view_stat_list", "export_data_step",
                                 "build_model_step", "busy_internal", "busy_internal_lock", "sampling_settings"]
    with pytest.raises(AssertionError, match="^Please only use keyword args$"):
        Worksheet("tab", True, "more")


def test_operations_are_defined_in_their_documented_order():
    assert [name for name in vars(Worksheet) if not name.startswith("__")] == [
        "create_from_dict", "get_trimmed_sheetdoc_for_json", "load_step", "steps_without_load_step",
        "load_step_conn_conf", "secure_load_step", "change_load_step", "json_converter", "busy", "row_count",
        "load_df", "delete", "update_col_view_stat_list_for_new_columns", "get_all_custom_code_to_review",
        "get_activity_text", "get_all_steps_dict_list"]


def test_new_worksheet_json():
    sheet = Worksheet(keep_original_df=False)
    stored = json.loads(to_json(sheet))
    assert list(stored) == list(vars(sheet))
    assert {k for k, v in stored.items() if v is None} == {"sheetdoc_name", "df", "original_df", "export_data_step",
                                                           "build_model_step", "busy_internal", "busy_internal_lock"}
    assert stored["keep_original_df"] is True
    assert stored["step_list"] == stored["activity_log_list"] == stored["col_view_stat_list"] == []


@pytest.mark.parametrize("types, is_loaded", [
    ([], False), (["SAVE", "LOAD"], False), (["LOAD", "LOAD"], True), ([StepType.LOAD], True),
])
def test_load_step_is_only_a_first_load(types, is_loaded):
    sheet = Worksheet()
    for t in types:
        step = Step()
        step.step_type, step.step_params = t, {P.CONN_CONF_FILE: "/c.json"}
        sheet.step_list.append(step)
    assert (sheet.load_step is sheet.step_list[0]) if is_loaded else sheet.load_step is None
    assert sheet.load_step_conn_conf is None
    sheet.secure_load_step()
    assert all(s.step_params == {P.CONN_CONF_FILE: "/c.json"} for s in sheet.step_list)


def test_golden_worksheet_json_keeps_secrets_out_and_reloads(saved_sheet):
    live_save = saved_sheet.step_list[2]
    text = to_json(saved_sheet)
    assert text == GOLDEN.read_text(encoding="ascii").rstrip("\n")
    assert "s3cr3t" not in text and "hunter2" not in text and text.isascii()
    # The load step is secured in place; later steps keep their secrets.
    assert isinstance(saved_sheet.load_step.step_params[P.CONN_CONF], ConnConf)
    assert saved_sheet.load_step.step_params[P.CONN_CONF].password is None
    assert saved_sheet.step_list[2] is live_save and live_save.step_params[P.CONN_CONF].password == "hunter2"
    assert saved_sheet.busy is False and saved_sheet.df.shape == (2, 1)

    rebuilt = Worksheet.create_from_dict(json.loads(text))
    assert (rebuilt.sheetdoc_uuid, rebuilt.sheetdoc_name) == (saved_sheet.sheetdoc_uuid, "Umsätze 東京")
    assert [s.step_type for s in rebuilt.step_list] == [StepType.LOAD, StepType.RENAME_COLUMN, StepType.SAVE]
    assert rebuilt.activity_log_list[0].log_time == datetime.fromtimestamp(1709294400.5)
    assert [v.col_name for v in rebuilt.col_view_stat_list] == ["a"]
    assert vars(rebuilt.sampling_settings) == vars(saved_sheet.sampling_settings)
    assert (rebuilt.df, rebuilt.original_df, rebuilt.keep_original_df, rebuilt.busy) == (None, None, True, False)
    assert to_json(rebuilt) == text


def test_prediction_step_survives_save_and_reopen(saved_sheet):
    predict = Step(StepType.PREDICT_API, {P.PREDICT_API_URL: "http://m/predict", P.PREDICT_API_TOKEN: "tok"})
    saved_sheet.step_list.append(predict)
    predict.step_params[P.PREDICT_API_TOKEN] = None  # what the manager does before it saves
    legacy = json.loads(to_json(saved_sheet))
    del legacy["step_list"][-1]["step_params"]["PREDICT_API_TOKEN"]  # how older versions saved it
    for stored in (json.loads(to_json(saved_sheet)), legacy):
        reopened = Worksheet.create_from_dict(stored)
        assert [s.step_type for s in reopened.step_list][-1] is StepType.PREDICT_API
        assert len(reopened.step_list) == 4
        assert json.loads(to_json(reopened))["step_list"][-1]["step_params"] == {
            "PREDICT_API_URL": "http://m/predict", "PREDICT_API_TOKEN": None}


def test_extra_steps_with_connections_are_written_secured(saved_sheet):
    export = Step(StepType.SAVE, {P.CONN_CONF: {"conn_type": "LOCAL_FILE", "password": "p"}})
    saved_sheet.export_data_step = export
    trimmed = saved_sheet.get_trimmed_sheetdoc_for_json()
    assert trimmed.export_data_step is not export and trimmed.export_data_step.step_params[P.CONN_CONF].password is None
    assert export.step_params[P.CONN_CONF]["password"] == "p"
    assert trimmed.activity_log_list is saved_sheet.activity_log_list
    with pytest.raises(AssertionError):
        trimmed.busy


def test_trimmed_copy_shares_the_step_list_without_connections():
    sheet = Worksheet()
    sheet.step_list.append(Step(StepType.SORT, {P.COLUMN_LIST: ["a"]}))
    assert sheet.get_trimmed_sheetdoc_for_json().step_list is sheet.step_list


def test_tolerant_rebuild(core_log):
    empty = Worksheet.create_from_dict({})
    assert len(core_log.records) == 8 and all(r.levelname == "WARNING" for r in core_log.records)
    assert empty.step_list == [] and empty.export_data_step is None and len(empty.sheetdoc_uuid) == 36
    core_log.clear()
    stored = json.loads(to_json(Worksheet("x")))
    stored["step_list"] = None
    stored["col_view_stat_list"] = [{"col_name": "a"}]
    rebuilt = Worksheet.create_from_dict(stored)
    assert rebuilt.step_list == [] and rebuilt.sheetdoc_name == "x"
    assert [v.col_name for v in rebuilt.col_view_stat_list] == ["a"]


SORT = {"step_type": "SORT", "step_params": {"COLUMN_LIST": ["a"]}, "run_on_node": None}


@pytest.mark.parametrize("bad, message", [
    ({"step_type": "PIVOT", "step_params": {}, "run_on_node": None}, "(type PIVOT) cannot be read: its step type is unknown"),
    ({"step_type": "RENAME_COLUMN", "step_params": None, "run_on_node": None},
     "(type RENAME_COLUMN) cannot be read: its parameters are missing"),
    # The rule of this type would pass the empty map the parameters default to.
    ({"step_type": "NODE_HANDLE_MISSING_INFER", "run_on_node": None},
     "(type NODE_HANDLE_MISSING_INFER) cannot be read: its parameters are missing"),
    ({"step_type": "RENAME_COLUMN", "step_params": {"FROM_COLUMN_NAME": "a"}, "run_on_node": None},
     "(type RENAME_COLUMN) cannot be read: Step parameter TO_COLUMN_NAME is missing"),
    ({"step_type": None, "step_params": {}, "run_on_node": None}, "(no type) cannot be read: it has no step type"),
    (["SORT"], "(no type) cannot be read: it is not a step record"),
])
def test_an_unreadable_step_fails_the_rebuild_and_names_the_step(bad, message):
    stored = json.loads(to_json(Worksheet("x")))
    stored["step_list"] = [SORT, SORT, bad, SORT, SORT, SORT, SORT]
    with pytest.raises(ValueError) as raised:
        Worksheet.create_from_dict(stored)
    assert str(raised.value) == "Step 3 of 7 " + message


@pytest.mark.parametrize("field, value, message", [
    ("export_data_step", {"step_type": "SAVE", "step_params": {}, "run_on_node": None},
     "The export step (type SAVE) cannot be read: Must have step parameter CONN_CONF or CONN_CONF_FILE"),
    ("build_model_step", {"step_type": "NODE_MODEL_BUILD", "run_on_node": None},
     "The model-build step (type NODE_MODEL_BUILD) cannot be read: its parameters are missing"),
    ("step_list", {"0": SORT}, "The worksheet's step_list is not a list of steps"),
])
def test_unreadable_extra_steps_and_step_lists_fail_the_rebuild(field, value, message):
    stored = json.loads(to_json(Worksheet("x")))
    stored[field] = value
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        Worksheet.create_from_dict(stored)


def test_stored_worker_sql_steps_are_still_rebuilt():
    stored = json.loads(to_json(Worksheet("x")))
    stored["step_list"] = [SORT, {"step_type": "NODE_RUN_SQL", "step_params": {"CODE_BLOCK": "eA=="}, "run_on_node": True}]
    assert [s.step_type for s in Worksheet.create_from_dict(stored).step_list] == [StepType.SORT, StepType.NODE_RUN_SQL]


def test_json_converter():
    assert Worksheet.json_converter(datetime(1970, 1, 1, 0, 0, 10, tzinfo=timezone.utc)) == 10.0
    for value in (pd.DataFrame(), threading.Lock(), threading.Thread(), logging.getLogger("x")):
        assert Worksheet.json_converter(value) == ""
    assert Worksheet.json_converter(ColViewStat("c")) == vars(ColViewStat("c"))
    with pytest.raises(TypeError):
        json.dumps({"s": {1}}, default=Worksheet.json_converter)


def test_json_converter_reads_naive_date_times_of_any_kind_as_local_time(python_child):
    code = """
import datetime
import pandas as pd
from halvoracore.sheetdoc import Worksheet
naive = datetime.datetime(2024, 1, 1, 0, 0, 0, 500000)
aware = pd.Timestamp("2024-01-01", tz="UTC")
print(Worksheet.json_converter(naive), Worksheet.json_converter(pd.Timestamp(naive)), Worksheet.json_converter(aware))
"""
    out = python_child(code, env={"TZ": "Europe/Berlin"}).stdout.split()
    assert out == ["1704063600.5", "1704063600.5", "1704067200.0"]


@pytest.mark.parametrize("access", ["read", "write"])
def test_busy_waits_three_seconds_for_the_lock(access):
    sheet = Worksheet()
    held, release = threading.Event(), threading.Event()

    def holder():
        with sheet.busy_internal_lock:
            held.set()
            release.wait(10)

    thread = threading.Thread(target=holder)
    thread.start()
    held.wait(5)
    start = time.monotonic()
    try:
        with pytest.raises(TimeoutError):
            if access == "read":
                sheet.busy
            else:
                sheet.busy = True
        assert 2.5 <= time.monotonic() - start < 6
    finally:
        release.set()
        thread.join()
    assert sheet.busy_internal is False
    sheet.busy = True
    assert sheet.busy is True and not sheet.busy_internal_lock.locked()


def test_get_all_steps_dict_list():
    sheet = Worksheet()
    assert sheet.get_all_steps_dict_list() == []
    sheet.step_list += [Step(StepType.SORT, {P.COLUMN_LIST: ["a"]}), Step(StepType.RUN_FILTER, {P.FILTER_EXPRESSION: "1"})]
    assert len(sheet.get_all_steps_dict_list()) == 2
    sheet.export_data_step = Step(StepType.SAVE, {P.CONN_CONF_FILE: "/e.json"})
    sheet.build_model_step = Step(StepType.NODE_MODEL_BUILD, {P.MODEL_CONF_FILE: "/m.json"})
    dicts = sheet.get_all_steps_dict_list()
    assert [d["step_type"] for d in dicts] == ["SORT", "RUN_FILTER", "SAVE", "NODE_MODEL_BUILD"]
    assert len(sheet.step_list) == 2
