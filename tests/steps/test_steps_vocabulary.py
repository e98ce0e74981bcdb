"""StepType and StepParam: stored names, look-ups and text forms."""
import json

import pytest

from halvoracore.steps import StepParam, StepType

STEP_TYPES = [
    "LOAD", "SAVE", "JOIN", "DELETE_COLUMNS", "RENAME_COLUMN", "RENAME_COLUMNS", "CHANGE_COLUMN_TYPE",
    "RUN_FILTER", "RUN_FORMULA", "ONE_HOT", "CATEGORICAL_MAP", "SPLIT_COLUMN", "HANDLE_MISSING", "UPDATE_VALUES",
    "RUN_CODE", "SORT", "GROUP_BY", "TIME_SAMPLE", "PREDICT_API", "RUN_SQL", "NODE_HANDLE_MISSING_INFER",
    "NODE_PREDICT", "NODE_MODEL_BUILD", "NODE_RUN_SQL",
]
STEP_PARAMS = [
    "CONN_CONF", "CONN_CONF_FILE", "NODE_ENG_CONF", "COLUMN_NAME", "NEW_COLUMN_NAME", "COLUMN_LIST",
    "MODEL_COLUMN_LIST", "FROM_COLUMN_NAME", "TO_COLUMN_NAME", "COLUMNS_DICT", "COLUMN_TYPE", "FILTER_EXPRESSION",
    "FORMULA_EXPRESSION", "FORMULA_RETURN_TYPE", "COLUMN_PREFIX", "COLUMN_SUFFIX", "SPLIT_USING",
    "NUMBER_OF_SPLITS", "HANDLE_MISSING_TECHNIQUE", "HANDLE_MISSING_CUSTOM_VALUE", "OLD_VALUE", "NEW_VALUE",
    "CODE_BLOCK", "TABLE_NAME", "COMPRESSION_ALGO", "DF_DTYPE_DICT", "ASCENDING_LIST", "GROUP_BY_AGG_DICT",
    "SNIPPET_PATH", "SNIPPET_PARAMS", "TIME_SAMPLE_DATE_COL", "TIME_SAMPLE_SUMMARY_COL", "TIME_SAMPLE_AGG_METHOD",
    "TIME_SAMPLE_FREQUENCY", "PREDICT_API_URL", "PREDICT_API_TOKEN", "PREDICT_API_BATCH_SIZE",
    "PREDICT_API_MODEL_ID", "PREDICT_API_GROUND_TRUTH_COL", "LEFT_KEY_COLUMN_NAME", "RIGHT_SHEETDOC_UUID",
    "RIGHT_SHEETDOC_NAME", "RIGHT_KEY_COLUMN_NAME", "JOIN_TECHNIQUE", "JOIN_SUFFIX_FOR_OVERLAP",
    "JOIN_SUMMARY_COLUMN", "NODE_MODEL_MLFLOW_MODEL_URI", "MODEL_CONF", "MODEL_CONF_FILE",
    "MODEL_FORECAST_HORIZON", "MODEL_PROBLEM_TYPE",
]


@pytest.mark.parametrize("enum_cls, names", [(StepType, STEP_TYPES), (StepParam, STEP_PARAMS)])
def test_members_are_stored_names_in_order(enum_cls, names):
    assert [m.name for m in enum_cls] == names
    for member in enum_cls:
        assert member.value == member.name == str(member) == f"{member}"
        assert isinstance(member, str) and member == member.name and hash(member) == hash(member.name)
    assert enum_cls.__module__ == "halvoracore.steps"


def test_members_are_text_in_json_and_dict_keys():
    assert json.dumps({StepParam.COLUMN_NAME: StepType.SORT}) == '{"COLUMN_NAME": "SORT"}'
    by_member = {StepParam.COLUMN_LIST: 1}
    by_text = {"COLUMN_LIST": 2}
    assert by_member["COLUMN_LIST"] == 1 and by_text[StepParam.COLUMN_LIST] == 2


def test_worker_only_types_are_the_node_prefixed_four():
    assert [t.name for t in StepType if str(t).startswith("NODE_")] == STEP_TYPES[20:]


@pytest.mark.parametrize("enum_cls, value, expected", [
    (StepType, "rename_column", StepType.RENAME_COLUMN),
    (StepType, "Rename_Column", StepType.RENAME_COLUMN),
    (StepType, StepType.JOIN, StepType.JOIN),
    (StepType, "node_run_sql", StepType.NODE_RUN_SQL),
    (StepParam, StepParam.SNIPPET_PATH, StepParam.SNIPPET_PATH),
    (StepParam, "table_name", StepParam.TABLE_NAME),
])
def test_from_value_matches_without_case(enum_cls, value, expected):
    assert enum_cls.from_value(value) is expected


@pytest.mark.parametrize("value, message", [
    (StepParam.COLUMN_NAME, "COLUMN_NAME is not a valid <enum 'StepType'>"),
    (None, "None is not a valid <enum 'StepType'>"),
    (" LOAD", " LOAD is not a valid <enum 'StepType'>"),
    ("LOAD ", "LOAD  is not a valid <enum 'StepType'>"),
])
def test_from_value_refuses_unknown_texts(value, message):
    with pytest.raises(ValueError) as err:
        StepType.from_value(value)
    assert str(err.value) == message


@pytest.mark.parametrize("value, expected", [
    (StepType.LOAD, True), ("LOAD", True), ("load", False), (None, False), (StepType.SAVE, False),
    (StepType.NODE_RUN_SQL, False),
])
def test_is_load_step(value, expected):
    assert StepType.is_load_step(value) is expected
