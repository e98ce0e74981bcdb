"""Parameter rules per step type: which keys, how many, and the exact messages."""
import json

import pytest

from halvoracore.steps import Step, StepParam, StepType

JOIN5 = ["LEFT_KEY_COLUMN_NAME", "RIGHT_KEY_COLUMN_NAME", "JOIN_TECHNIQUE", "JOIN_SUFFIX_FOR_OVERLAP",
         "JOIN_SUMMARY_COLUMN"]
TIME4 = ["TIME_SAMPLE_DATE_COL", "TIME_SAMPLE_SUMMARY_COL", "TIME_SAMPLE_AGG_METHOD", "TIME_SAMPLE_FREQUENCY"]
PAIR = "Must have step parameter CONN_CONF or CONN_CONF_FILE"

# (step type, parameter keys, expected AssertionError text or None). Keys
# that are no StepParam (X1, conn_conf) count but satisfy nothing.
RULES = [
    ("LOAD", [], PAIR),
    ("LOAD", ["conn_conf"], PAIR),
    ("LOAD", ["CONN_CONF_FILE"], None),
    ("LOAD", ["CONN_CONF", "NODE_ENG_CONF", "DF_DTYPE_DICT"], None),
    ("LOAD", ["CONN_CONF", "X1", "X2", "X3"], "LOAD step expects 3 or less, got 4"),
    ("NODE_MODEL_BUILD", ["MODEL_CONF_FILE"], None),
    ("NODE_MODEL_BUILD", ["X1"], "Must have step parameter MODEL_CONF or MODEL_CONF_FILE"),
    ("NODE_MODEL_BUILD", ["MODEL_CONF", "MODEL_CONF_FILE"], "NODE_MODEL_BUILD step expects 1 parameter(s), got 2"),
    ("SAVE", [], PAIR),
    ("SAVE", ["CONN_CONF"], None),
    ("SAVE", ["CONN_CONF", "CONN_CONF_FILE"], "SAVE step expects 1 parameter(s), got 2"),
    ("JOIN", [], PAIR),
    ("JOIN", ["CONN_CONF"] + JOIN5, None),
    ("JOIN", ["CONN_CONF"] + JOIN5 + ["NODE_ENG_CONF"], None),
    ("JOIN", ["CONN_CONF"] + JOIN5[1:], "Step parameter LEFT_KEY_COLUMN_NAME is missing"),
    ("JOIN", ["CONN_CONF"] + JOIN5[:4], "Step parameter JOIN_SUMMARY_COLUMN is missing"),
    ("JOIN", ["CONN_CONF"] + JOIN5 + ["X1"],
     "Optional parameter(s) can only be NODE_ENG_CONF, RIGHT_SHEETDOC_UUID or RIGHT_SHEETDOC_NAME"),
    ("JOIN", ["CONN_CONF", "CONN_CONF_FILE"] + JOIN5,
     "Optional parameter(s) can only be NODE_ENG_CONF, RIGHT_SHEETDOC_UUID or RIGHT_SHEETDOC_NAME"),
    ("JOIN", ["CONN_CONF"] + JOIN5 + ["RIGHT_SHEETDOC_NAME", "X1", "X2"], None),
    ("JOIN", ["CONN_CONF"] + JOIN5 + ["RIGHT_SHEETDOC_UUID", "X1", "X2", "X3"],
     "JOIN step expects 6 to 9 parameters, got 10"),
    ("DELETE_COLUMNS", ["COLUMN_LIST"], None),
    ("DELETE_COLUMNS", [], "Step parameter COLUMN_LIST is missing"),
    ("DELETE_COLUMNS", ["COLUMN_LIST", "X1"], "DELETE_COLUMNS step expects 1 parameter(s), got 2"),
    ("RENAME_COLUMN", [], "Step parameter FROM_COLUMN_NAME is missing"),
    ("RENAME_COLUMN", ["FROM_COLUMN_NAME"], "Step parameter TO_COLUMN_NAME is missing"),
    ("RENAME_COLUMN", ["FROM_COLUMN_NAME", "TO_COLUMN_NAME"], None),
    ("RENAME_COLUMN", ["FROM_COLUMN_NAME", "TO_COLUMN_NAME", "X1"], "RENAME_COLUMN step expects 2 parameters, got 3"),
    ("RENAME_COLUMNS", ["COLUMNS_DICT"], None),
    ("RENAME_COLUMNS", ["COLUMNS_DICT", "X1"], "RENAME_COLUMNS step expects 1 parameters, got 2"),
    ("CHANGE_COLUMN_TYPE", ["COLUMN_NAME"], "Step parameter COLUMN_TYPE is missing"),
    ("CHANGE_COLUMN_TYPE", ["COLUMN_NAME", "COLUMN_TYPE", "X1"], "CHANGE_COLUMN_TYPE step expects 2 parameters, got 3"),
    ("RUN_FILTER", ["FILTER_EXPRESSION"], None),
    ("RUN_FILTER", ["FILTER_EXPRESSION", "X1"], "RUN_FILTER step expects 1 parameter, got 2"),
    ("RUN_FORMULA", ["NEW_COLUMN_NAME", "FORMULA_EXPRESSION", "FORMULA_RETURN_TYPE", "X1"], None),
    ("RUN_FORMULA", ["NEW_COLUMN_NAME"], "Step parameter FORMULA_EXPRESSION is missing"),
    ("RUN_FORMULA", ["NEW_COLUMN_NAME", "FORMULA_EXPRESSION", "X1", "X2", "X3"],
     "RUN_FORMULA step expects 4 or less parameters, got 5"),
    ("ONE_HOT", ["COLUMN_NAME", "COLUMN_PREFIX"], None),
    ("ONE_HOT", ["COLUMN_NAME", "COLUMN_SUFFIX"], "Step parameter COLUMN_PREFIX is missing"),
    ("CATEGORICAL_MAP", ["COLUMN_NAME", "COLUMN_SUFFIX", "X1"], "CATEGORICAL_MAP step expects 2 parameters, got 3"),
    ("SPLIT_COLUMN", ["COLUMN_NAME", "SPLIT_USING", "NUMBER_OF_SPLITS"], None),
    ("SPLIT_COLUMN", ["COLUMN_NAME", "SPLIT_USING", "X1"], "3rd step parameter can be NUMBER_OF_SPLITS"),
    ("SPLIT_COLUMN", ["COLUMN_NAME", "SPLIT_USING", "NUMBER_OF_SPLITS", "X1"],
     "SPLIT_COLUMN step expects 3 or less parameters, got 4"),
    ("HANDLE_MISSING", ["HANDLE_MISSING_TECHNIQUE"], None),
    ("HANDLE_MISSING", ["HANDLE_MISSING_TECHNIQUE", "COLUMN_LIST", "X1"], None),
    ("HANDLE_MISSING", ["HANDLE_MISSING_TECHNIQUE", "X1", "X2"],
     "2nd or 3rd parameters need to be COLUMN_LIST or HANDLE_MISSING_CUSTOM_VALUE"),
    ("HANDLE_MISSING", ["COLUMN_LIST", "X1", "X2", "X3"], "Step parameter HANDLE_MISSING_TECHNIQUE is missing"),
    ("NODE_HANDLE_MISSING_INFER", [], None),
    ("NODE_HANDLE_MISSING_INFER", ["X1"], None),
    ("NODE_HANDLE_MISSING_INFER", ["X1", "X2"],
     "2nd parameters need to be COLUMN_LIST, or there shouldn't be a 2nd parameter to apply to all columns"),
    ("NODE_HANDLE_MISSING_INFER", ["COLUMN_LIST", "X1", "X2"],
     "NODE_HANDLE_MISSING_INFER step expects 2 or less parameters, got 3"),
    ("PREDICT_API", ["PREDICT_API_URL", "PREDICT_API_TOKEN", "X1", "X2", "X3", "X4", "X5", "X6"], None),
    ("PREDICT_API", ["PREDICT_API_URL", "PREDICT_API_MODEL_ID"], "Step parameter PREDICT_API_TOKEN is missing"),
    ("PREDICT_API", ["PREDICT_API_TOKEN"], "Step parameter PREDICT_API_URL is missing"),
    ("NODE_PREDICT", ["NEW_COLUMN_NAME", "COLUMN_LIST", "MODEL_CONF", "X1", "X2"], None),
    ("NODE_PREDICT", ["NEW_COLUMN_NAME"], "Step parameter COLUMN_LIST is missing"),
    ("UPDATE_VALUES", ["COLUMN_NAME", "OLD_VALUE", "NEW_VALUE"], None),
    ("UPDATE_VALUES", ["COLUMN_NAME", "OLD_VALUE", "NEW_VALUE", "X1"], "UPDATE_VALUES step expects 3 parameters, got 4"),
    ("RUN_CODE", ["CODE_BLOCK"], None),
    ("RUN_CODE", ["CODE_BLOCK", "SNIPPET_PARAMS"], None),
    ("RUN_CODE", ["CODE_BLOCK", "SNIPPET_PATH"], "Step parameter SNIPPET_PARAMS is missing"),
    ("RUN_CODE", ["SNIPPET_PATH", "SNIPPET_PARAMS"], "Step parameter CODE_BLOCK is missing"),
    ("RUN_CODE", ["CODE_BLOCK", "X1", "X2", "X3", "X4", "X5"], "RUN_CODE step expects 1 to 5 parameters, got 6"),
    ("RUN_SQL", ["CODE_BLOCK", "TABLE_NAME"], None),
    ("RUN_SQL", ["CODE_BLOCK", "TABLE_NAME", "X1"], "RUN_SQL step expects 2 parameters, got 3"),
    ("SORT", ["COLUMN_LIST"], None),
    ("SORT", ["COLUMN_LIST", "ASCENDING_LIST"], None),
    ("SORT", ["COLUMN_LIST", "X1"], "Second parameter can only be ASCENDING_LIST"),
    ("SORT", ["COLUMN_LIST", "ASCENDING_LIST", "X1"], "SORT step expects 2 or less parameters, got 3"),
    ("GROUP_BY", ["COLUMN_LIST", "GROUP_BY_AGG_DICT", "X1"], "GROUP_BY step expects 2 parameters, got 3"),
    ("TIME_SAMPLE", TIME4, None),
    ("TIME_SAMPLE", TIME4[:3], "Step parameter TIME_SAMPLE_FREQUENCY is missing"),
    ("TIME_SAMPLE", TIME4 + ["X1"], "TIME_SAMPLE step expects 4 parameters, got 5"),
]


def params_of(keys, as_members):
    # Values are never looked at: null ones count as present.
    return {(StepParam[k] if as_members and k in StepParam.__members__ else k): None for k in keys}


@pytest.mark.parametrize("as_members", [True, False], ids=["members", "texts"])
@pytest.mark.parametrize("step_type, keys, message", RULES)
def test_rule(step_type, keys, message, as_members):
    step_type = StepType[step_type] if as_members else step_type
    params = params_of(keys, as_members)
    if message is None:
        step = Step(step_type, params)
        assert step.step_params is params and step.step_type is step_type
        return
    with pytest.raises(AssertionError) as err:
        Step(step_type, params)
    assert str(err.value) == message


@pytest.mark.parametrize("step_type, text", [
    (StepType.NODE_RUN_SQL, "Unknown step type NODE_RUN_SQL"),
    ("sort", "Unknown step type sort"),
    ("load", "Unknown step type load"),
])
def test_types_without_rule_are_refused(step_type, text):
    with pytest.raises(AttributeError) as err:
        Step(step_type, {"CODE_BLOCK": "", "TABLE_NAME": "t"})
    assert str(err.value) == text


def test_validate_step_on_a_null_map_fails_before_any_rule():
    step = Step()
    step.step_params = None
    step.step_type = StepType.LOAD
    with pytest.raises(AttributeError):
        step.validate_step()


def test_rules_are_assertions_skipped_under_optimize(python_child):
    code = f"""
import json
from halvoracore.steps import Step, StepType
for step_type, keys, _ in json.loads({json.dumps(RULES)!r}):
    Step(step_type, dict.fromkeys(keys))
outcomes = []
for step_type, params in [(StepType.NODE_RUN_SQL, {{}}), (StepType.LOAD, None)]:
    step = Step()
    step.step_type, step.step_params = step_type, params
    try:
        step.validate_step()
    except AttributeError as e:
        outcomes.append(type(e).__name__)
print(outcomes)
"""
    out = python_child(code, "-O")
    assert out.stdout.strip() == "['AttributeError', 'AttributeError']"
