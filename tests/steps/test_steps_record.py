"""The Step record: construction, dictionary form and rebuild, small text services."""
import json
import logging

import pytest

from halvoracore.steps import Step, StepParam, StepType


def test_record_keeps_the_callers_objects_and_ignores_extra_arguments():
    params = {StepParam.FROM_COLUMN_NAME: "a", StepParam.TO_COLUMN_NAME: "b"}
    step = Step(StepType.RENAME_COLUMN, params, None, "extra", unknown=1)
    assert step.step_params is params
    assert list(vars(step)) == ["step_type", "step_params", "run_on_node"]
    empty = Step()
    assert (empty.step_type, empty.step_params, empty.run_on_node) == (None, {}, None)
    untyped = Step(step_params={"anything": 1})
    assert untyped.step_type is None


def test_dictionary_form_round_trips_through_json():
    step = Step(StepType.RENAME_COLUMN, {StepParam.FROM_COLUMN_NAME: "a", StepParam.TO_COLUMN_NAME: "b"})
    text = json.dumps(vars(step))
    assert json.loads(text) == {"step_type": "RENAME_COLUMN",
                                "step_params": {"FROM_COLUMN_NAME": "a", "TO_COLUMN_NAME": "b"},
                                "run_on_node": None}
    rebuilt = Step.create_from_dict(json.loads(text))
    assert rebuilt.step_type is StepType.RENAME_COLUMN
    assert all(type(k) is str for k in rebuilt.step_params)
    assert rebuilt.step_params[StepParam.TO_COLUMN_NAME] == "b"
    assert json.dumps(vars(rebuilt)) == text


def test_rebuild_reads_lower_case_types_and_null_params():
    step = Step.create_from_dict({"step_type": "node_handle_missing_infer", "step_params": None,
                                  "run_on_node": True})
    assert (step.step_type, step.step_params, step.run_on_node) == (StepType.NODE_HANDLE_MISSING_INFER, {}, True)


@pytest.mark.parametrize("step_dict, logged", [
    ({"step_params": {}, "run_on_node": None},
     ("WARNING", "Potential deserialization issue: step_type is not in serialized_dict\n"
                 "Are you using a newer version of the App to load .hlv file?", False)),
    ({"step_type": "NO_SUCH_TYPE", "step_params": {}, "run_on_node": None},
     ("ERROR", "Could deserialize step_type", True)),
])
def test_rebuild_without_a_usable_type_fails_after_logging(step_dict, logged, halvora_caplog):
    with halvora_caplog.at_level(logging.WARNING), pytest.raises(AttributeError, match="^Unknown step type None$"):
        Step.create_from_dict(step_dict)
    assert logged in [(r.levelname, r.getMessage(), bool(r.exc_info)) for r in halvora_caplog.records]


def test_rebuild_applies_the_rules():
    with pytest.raises(AssertionError, match="^Step parameter COLUMN_LIST is missing$"):
        Step.create_from_dict({"step_type": "SORT", "step_params": {}, "run_on_node": None})


def test_stored_node_run_sql_steps_are_rebuilt():
    step = Step.create_from_dict({"step_type": "NODE_RUN_SQL", "step_params": {"CODE_BLOCK": "eA=="},
                                  "run_on_node": True})
    assert step.step_type is StepType.NODE_RUN_SQL and step.step_params == {"CODE_BLOCK": "eA=="}


@pytest.mark.parametrize("params, expected", [
    ({"PREDICT_API_URL": "http://m", "PREDICT_API_MODEL_ID": "m1"},
     {"PREDICT_API_URL": "http://m", "PREDICT_API_MODEL_ID": "m1", "PREDICT_API_TOKEN": None}),
    ({"PREDICT_API_URL": "http://m", "PREDICT_API_TOKEN": None},
     {"PREDICT_API_URL": "http://m", "PREDICT_API_TOKEN": None}),
])
def test_stored_prediction_steps_without_their_token_are_rebuilt(params, expected):
    step = Step.create_from_dict({"step_type": "PREDICT_API", "step_params": params, "run_on_node": None})
    assert step.step_params == expected


def test_new_prediction_steps_still_need_the_token_key():
    with pytest.raises(AssertionError, match="^Step parameter PREDICT_API_TOKEN is missing$"):
        Step(StepType.PREDICT_API, {StepParam.PREDICT_API_URL: "http://m"})
    with pytest.raises(AssertionError, match="^Step parameter PREDICT_API_URL is missing$"):
        Step.create_from_dict({"step_type": "PREDICT_API", "step_params": {}, "run_on_node": None})


@pytest.mark.parametrize("step_type, run_on_node, result, stored", [
    (StepType.NODE_PREDICT, None, True, True),
    (StepType.RUN_SQL, None, False, None),
    (StepType.RUN_SQL, True, True, True),
    (None, None, False, None),
])
def test_will_run_on_node(step_type, run_on_node, result, stored):
    step = Step()
    step.step_type, step.run_on_node = step_type, run_on_node
    assert step.will_run_on_node is result
    assert step.run_on_node is stored


@pytest.mark.parametrize("code, expected", [
    ("", ""),
    ("# a\n    # b\n", ""),
    ("x = 1  # note", "x = 1  \n"),
    ("    y = 2", "y = 2\n"),
    ("a\n\nb", "a\n\nb\n"),
    ("s = '#'\r\nt\u2028u\x0bv", "s = '\nt\nu\nv\n"),
])
def test_remove_code_comments(code, expected):
    assert Step.remove_code_comments(code) == expected


@pytest.mark.parametrize("word, expected", [
    ("Text", "String"), ("Decimal", "Double"), ("Date Time", "DateTime"), ("text", "text"), ("Integer", "Integer"),
])
def test_get_developer_friendly_type(word, expected):
    assert Step.get_developer_friendly_type(word) == expected


@pytest.mark.parametrize("name, expected", [
    ("Unnamed: 3", "_c3"), ("x Unnamed: 3", "x Unnamed: 3"), ("Unnamed: 1Unnamed: 2", "_c1_c2"), ("b", "b"),
])
def test_rename_col_for_spark(name, expected):
    assert Step.rename_col_for_spark(name) == expected
