"""A worksheet saved to a worksheet file and reopened replays every recorded step as it ran before."""
import base64
import io
import json

import pandas as pd
import pytest

from halvoracore.disk_file import SheetdocFile
from halvoracore.sheetdoc import Worksheet
from halvoracore.steps import Step, StepParam, StepType
from halvoracore.tableops import TableopsC
from halvoracore.wire_base import InMemoryConnConf, LocalFileConnConf


def b64(text):
    return base64.b64encode(text.encode()).decode()


def base_frame():
    return pd.DataFrame({
        "id": [1, 2, 3, 4], "city": ["Oslo", "Rome", "Oslo", "Pisa"], "price": [10.0, None, 30.0, 40.0],
        "code": ["a-b", "c-d", "e-f", "g-h"],
        "day": pd.to_datetime(["2024-01-01", "2024-01-01", "2024-01-02", "2024-01-03"])})


def recorded_steps(tmp_path, model_url):
    """One step of every type the step runner replays here, with the parameters a user records."""
    steps = {
        "SAVE": {"CONN_CONF": LocalFileConnConf(file_path=str(tmp_path / "out.csv"))},
        "DELETE_COLUMNS": {"COLUMN_LIST": ["code"]},
        "RENAME_COLUMN": {"FROM_COLUMN_NAME": "price", "TO_COLUMN_NAME": "cost"},
        "RENAME_COLUMNS": {"COLUMNS_DICT": {"id": "key", "city": "town"}},
        "CHANGE_COLUMN_TYPE": {"COLUMN_NAME": "id", "COLUMN_TYPE": "Decimal"},
        "RUN_FILTER": {"FILTER_EXPRESSION": "col[id] >= 2"},
        "RUN_FORMULA": {"NEW_COLUMN_NAME": "twice", "FORMULA_EXPRESSION": "ABS(col[id]) * 2"},
        "ONE_HOT": {"COLUMN_NAME": "city", "COLUMN_PREFIX": "c"},
        "CATEGORICAL_MAP": {"COLUMN_NAME": "city", "COLUMN_SUFFIX": "code"},
        "SPLIT_COLUMN": {"COLUMN_NAME": "code", "SPLIT_USING": "-", "NUMBER_OF_SPLITS": 1},
        "HANDLE_MISSING": {"HANDLE_MISSING_TECHNIQUE": "average", "COLUMN_LIST": ["price"]},
        "UPDATE_VALUES": {"COLUMN_NAME": "city", "OLD_VALUE": "Oslo", "NEW_VALUE": "Bergen"},
        "RUN_CODE": {"CODE_BLOCK": b64("def add(df):\n    df['n'] = df['id'] + 1\n    return df\n")},
        "RUN_SQL": {"CODE_BLOCK": b64("select city, price from t where id > 1 order by id"), "TABLE_NAME": "t"},
        "SORT": {"COLUMN_LIST": ["price", "id"], "ASCENDING_LIST": [False, True]},
        "GROUP_BY": {"COLUMN_LIST": ["city"], "GROUP_BY_AGG_DICT": {"price": ["sum", "max"]}},
        "TIME_SAMPLE": {"TIME_SAMPLE_DATE_COL": "day", "TIME_SAMPLE_SUMMARY_COL": "price",
                        "TIME_SAMPLE_AGG_METHOD": "sum", "TIME_SAMPLE_FREQUENCY": "D"},
        "PREDICT_API": {"PREDICT_API_URL": model_url, "PREDICT_API_TOKEN": "t0ken",
                        "COLUMN_LIST": ["id", "price"], "NEW_COLUMN_NAME": "guess"},
    }
    return [Step(StepType[name], {StepParam[key]: value for key, value in params.items()})
            for name, params in steps.items()]


def replay(step, tmp_path):
    """The frame the step gives on the base data, and the file a save wrote."""
    written = tmp_path / "out.csv"
    written.unlink(missing_ok=True)
    result = TableopsC().run_step(base_frame(), step)
    return result, written.read_text() if written.exists() else None


def save_and_reopen(sheet, path):
    meta = json.dumps(sheet.get_trimmed_sheetdoc_for_json(), default=Worksheet.json_converter, indent=2)
    SheetdocFile.save_sheetdoc_file(str(path), meta, io.StringIO(sheet.original_df.to_csv(index=False)),
                                    io.StringIO(sheet.df.to_csv(index=False)))
    return Worksheet.create_from_dict(SheetdocFile.read_sheetdoc_file(str(path)).sheetdoc_data_dict)


@pytest.fixture
def model_url(httpserver):
    def answer(request):
        from werkzeug.wrappers import Response

        sent = pd.read_csv(io.BytesIO(request.get_data()))
        return Response(pd.DataFrame({"prediction": sent["id"] * 10}).to_csv(index=False))

    httpserver.expect_request("/predict", method="POST").respond_with_handler(answer)
    return httpserver.url_for("/predict")


def test_every_recorded_step_replays_after_save_and_reopen(tmp_path, model_url):
    sheet = Worksheet("replay")
    sheet.load_df(base_frame(), Step(StepType.LOAD, {StepParam.CONN_CONF: LocalFileConnConf(file_path="in.csv")}))
    sheet.step_list.extend(recorded_steps(tmp_path, model_url))
    before = [replay(step, tmp_path) for step in sheet.steps_without_load_step]

    reopened = save_and_reopen(sheet, tmp_path / "w.hlv")
    assert [s.step_type for s in reopened.step_list] == [s.step_type for s in sheet.step_list]
    assert isinstance(reopened.load_step_conn_conf, LocalFileConnConf)
    for step, (frame, written) in zip(reopened.steps_without_load_step, before):
        again, written_again = replay(step, tmp_path)
        pd.testing.assert_frame_equal(again, frame, obj=str(step.step_type))
        assert written_again == written
    assert before[0][1].splitlines()[0] == "id,city,price,code,day"
    assert not TableopsC.has_node_only_step(reopened.step_list)


def test_in_memory_connections_stay_in_memory_after_reopen(tmp_path):
    """Their frames are not part of the file, but the steps still run here, not on a worker."""
    right = pd.DataFrame({"city": ["Oslo"], "country": ["NO"]})
    join = Step(StepType.JOIN, {StepParam.CONN_CONF: InMemoryConnConf(df=right),
                                StepParam.LEFT_KEY_COLUMN_NAME: "city", StepParam.RIGHT_KEY_COLUMN_NAME: "city",
                                StepParam.JOIN_TECHNIQUE: "Left", StepParam.JOIN_SUFFIX_FOR_OVERLAP: "_r",
                                StepParam.JOIN_SUMMARY_COLUMN: False})
    keep = Step(StepType.SAVE, {StepParam.CONN_CONF: InMemoryConnConf()})
    sheet = Worksheet("memory")
    sheet.df, sheet.original_df = base_frame(), base_frame()
    sheet.step_list.extend([join, keep])
    reopened = save_and_reopen(sheet, tmp_path / "w.hlv")
    assert [type(step.get_conn_conf()) for step in reopened.step_list] == [InMemoryConnConf, InMemoryConnConf]
    assert not TableopsC.has_node_only_step(reopened.step_list)
    frame = base_frame()
    assert TableopsC().run_step(frame, reopened.step_list[1]) is frame


def test_a_file_with_an_unreadable_step_does_not_open(tmp_path):
    sheet = Worksheet("six good steps")
    sheet.df, sheet.original_df = base_frame(), base_frame()
    sheet.step_list.extend(Step(StepType.SORT, {StepParam.COLUMN_LIST: ["id"]}) for _ in range(6))
    stored = json.loads(json.dumps(sheet.get_trimmed_sheetdoc_for_json(), default=Worksheet.json_converter))
    stored["step_list"].insert(4, {"step_type": "PIVOT_WIDER", "step_params": {}, "run_on_node": None})
    path = tmp_path / "w.hlv"
    SheetdocFile.save_sheetdoc_file(str(path), json.dumps(stored), None, io.StringIO("id\n1\n"))
    with pytest.raises(ValueError, match=r"^Step 5 of 7 \(type PIVOT_WIDER\) cannot be read: its step type is unknown$"):
        Worksheet.create_from_dict(SheetdocFile.read_sheetdoc_file(str(path)).sheetdoc_data_dict)
