"""One-line descriptions of steps, and the fallback to the type's text."""
import base64

import pytest

from halvoracore.steps import Step, StepParam, StepType
from halvoracore.wire_base import ConnConf

P = StepParam


def b64(text):
    return base64.b64encode(text.encode("utf-8")).decode("ascii")


def described(step_type, params):
    step = Step()
    step.step_type, step.step_params = step_type, params
    return step.get_friendly_name()


CSV = ConnConf("LOCAL_FILE", file_path="/data/sales.csv", password="pw")
SQL30 = "SELECT a FROM t WHERE b = 1234"
SQL31 = SQL30 + "5"

DESCRIPTIONS = [
    (StepType.LOAD, {P.CONN_CONF: {"conn_type": "LOCAL_FILE", "file_path": "/data/sales.csv"}},
     "Loading LOCAL_FILE /data/sales.csv"),
    (StepType.LOAD, {P.CONN_CONF_FILE: "~/data/conn.json"}, "Loading using conn file ~/data/conn.json"),
    (StepType.SAVE, {P.CONN_CONF: CSV}, "Saving LOCAL_FILE /data/sales.csv"),
    (StepType.SAVE, {P.CONN_CONF_FILE: "~/c.json"}, "Saving using conn file ~/c.json"),
    (StepType.JOIN, {P.LEFT_KEY_COLUMN_NAME: "id", P.RIGHT_KEY_COLUMN_NAME: "customer_id", P.JOIN_TECHNIQUE: "left"},
     "left join id to customer_id"),
    (StepType.DELETE_COLUMNS, {P.COLUMN_LIST: ["a", "b", "c"]}, "Delete columns a, b, c"),
    (StepType.DELETE_COLUMNS, {P.COLUMN_LIST: ["a"]}, "Delete column a"),
    (StepType.DELETE_COLUMNS, {P.COLUMN_LIST: []}, "Delete columns "),
    (StepType.DELETE_COLUMNS, {P.COLUMN_LIST: [1, 2]}, "Delete columns 1, 2"),
    ("RENAME_COLUMN", {"FROM_COLUMN_NAME": "price", "TO_COLUMN_NAME": "cost"}, "Rename column price to cost"),
    (StepType.RENAME_COLUMNS, {P.COLUMNS_DICT: {"a": "x", "b": "y"}}, "Rename columns a to x, b to y"),
    ("CHANGE_COLUMN_TYPE", {P.COLUMN_NAME: "n", P.COLUMN_TYPE: "Decimal"}, "Change column n type to Decimal"),
    (StepType.RUN_FILTER, {P.FILTER_EXPRESSION: " col[a] > 1 \nand col[b] < 2\n"},
     "Filter with: col[a] > 1  and col[b] < 2"),
    (StepType.RUN_FORMULA, {P.NEW_COLUMN_NAME: "total", P.FORMULA_EXPRESSION: "A+B"}, "Formula: total=A+B"),
    (StepType.RUN_FORMULA, {P.NEW_COLUMN_NAME: "total", P.FORMULA_EXPRESSION: "A+B", P.FORMULA_RETURN_TYPE: "Decimal"},
     "Formula: total=A+B Return Type: Decimal"),
    (StepType.RUN_FORMULA, {P.NEW_COLUMN_NAME: "total", P.FORMULA_EXPRESSION: "A+B", P.FORMULA_RETURN_TYPE: ""},
     "Formula: total=A+B Return Type: auto"),
    (StepType.RUN_FORMULA, {P.NEW_COLUMN_NAME: "total", P.FORMULA_EXPRESSION: "A+B", P.FORMULA_RETURN_TYPE: None},
     "Formula: total=A+B Return Type: None"),
    (StepType.ONE_HOT, {P.COLUMN_NAME: "c", P.COLUMN_PREFIX: "p_"}, "One Hot Encoding for c using prefix p_"),
    (StepType.CATEGORICAL_MAP, {P.COLUMN_NAME: "c", P.COLUMN_SUFFIX: "_n"}, "Categorical Mapping for c using suffix _n"),
    (StepType.SPLIT_COLUMN, {P.COLUMN_NAME: "name", P.SPLIT_USING: "-"}, "Splitting column for name using '-'"),
    (StepType.SPLIT_COLUMN, {P.COLUMN_NAME: "name", P.SPLIT_USING: "-", P.NUMBER_OF_SPLITS: 0},
     "Splitting column for name using '-' number of splits: 0"),
    (StepType.SPLIT_COLUMN, {P.COLUMN_NAME: "name", P.SPLIT_USING: "-", P.NUMBER_OF_SPLITS: -1},
     "Splitting column for name using '-'"),
    (StepType.HANDLE_MISSING, {P.HANDLE_MISSING_TECHNIQUE: "mean", P.COLUMN_LIST: ["a", "b"]},
     "Handling missing values with technique: mean for column(s): a, b"),
    (StepType.HANDLE_MISSING, {P.HANDLE_MISSING_TECHNIQUE: "fill", P.COLUMN_LIST: [], P.HANDLE_MISSING_CUSTOM_VALUE: 0},
     "Handling missing values with technique: fill custom_value: 0"),
    (StepType.HANDLE_MISSING, {P.HANDLE_MISSING_TECHNIQUE: "fill", P.HANDLE_MISSING_CUSTOM_VALUE: ""},
     "Handling missing values with technique: fill"),
    (StepType.HANDLE_MISSING, {P.HANDLE_MISSING_TECHNIQUE: "fill", P.HANDLE_MISSING_CUSTOM_VALUE: None},
     "Handling missing values with technique: fill custom_value: None"),
    (StepType.NODE_HANDLE_MISSING_INFER, {}, "Handling missing values using AI (infer)"),
    (StepType.NODE_HANDLE_MISSING_INFER, {P.COLUMN_LIST: ["a"]}, "Handling missing values using AI (infer) for column(s): a"),
    (StepType.PREDICT_API, {P.PREDICT_API_TOKEN: "secret-token"}, "Predicting using API"),
    (StepType.PREDICT_API, {P.PREDICT_API_URL: "http://m/p", P.PREDICT_API_TOKEN: "secret-token"},
     "Predicting using API URL: http://m/p"),
    (StepType.NODE_PREDICT, {}, "Predicting using AI/ML model "),
    (StepType.NODE_PREDICT, {P.NODE_MODEL_MLFLOW_MODEL_URI: "runs:/1", P.MODEL_CONF_FILE: "/m.json"},
     "Predicting using AI/ML model runs:/1/m.json"),
    (StepType.UPDATE_VALUES, {P.COLUMN_NAME: "c", P.OLD_VALUE: 1, P.NEW_VALUE: None},
     "Update values c from value: 1 to value: None"),
    (StepType.RUN_CODE, {P.SNIPPET_PATH: "/s/x/Fill_Missing_DATA.py", P.CODE_BLOCK: "not base64!"},
     "Snippet: Fill missing data"),
    (StepType.RUN_CODE, {P.SNIPPET_PATH: None}, "Snippet: ?"),
    (StepType.RUN_CODE, {P.SNIPPET_PATH: ""}, "Snippet: ?"),
    (StepType.RUN_CODE, {P.CODE_BLOCK: b64("def a(df):\n    return df\n\ndef clean(df):\n    return df\n")},
     "Run custom code clean()"),
    (StepType.RUN_SQL, {P.CODE_BLOCK: b64(SQL30)}, f"Run SQL Query ({SQL30})"),
    (StepType.RUN_SQL, {P.CODE_BLOCK: b64(SQL31)}, "Run SQL Query (SELECT a FROM t ... WHERE b = 12345)"),
    (StepType.RUN_SQL, {P.CODE_BLOCK: b64("SELECT é\r\nFROM t")}, "Run SQL Query (SELECT é\rFROM t)"),
    (StepType.RUN_SQL, {P.CODE_BLOCK: b64("SELECT\n\n\na, b, c FROM tab WHERE x > 1")},
     "Run SQL Query (SELECTa, b,  ... tab WHERE x > 1)"),
    (StepType.SORT, {P.COLUMN_LIST: ["a", "b"]}, "Sort a Ascending, b Ascending"),
    (StepType.SORT, {P.COLUMN_LIST: ["a", "b"], P.ASCENDING_LIST: [True, False, False]},
     "Sort a Ascending, b Descending"),
    (StepType.SORT, {P.COLUMN_LIST: []}, "Sort "),
    (StepType.GROUP_BY, {P.COLUMN_LIST: ["region", "year"], P.GROUP_BY_AGG_DICT: {"sales": "sum"}},
     "Group by ['region', 'year'] and summarize using {'sales': 'sum'}"),
    (StepType.TIME_SAMPLE, {P.TIME_SAMPLE_DATE_COL: "d", P.TIME_SAMPLE_SUMMARY_COL: "s",
                            P.TIME_SAMPLE_AGG_METHOD: "sum", P.TIME_SAMPLE_FREQUENCY: "M"},
     "Time interval for d summarizing s wth sum by M frequency"),
    (StepType.NODE_MODEL_BUILD, {P.MODEL_CONF: {}}, "Unknown step type"),
    (StepType.NODE_RUN_SQL, {}, "Unknown step type"),
    (None, {}, "Unknown step type"),
    ("load", {}, "Unknown step type"),
]


@pytest.mark.parametrize("step_type, params, expected", DESCRIPTIONS)
def test_description(step_type, params, expected, capsys):
    assert described(step_type, params) == expected
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("step_type, params, expected", [
    (StepType.SAVE, {P.CONN_CONF: {"conn_type": "LOCAL_FILE"}}, "SAVE"),
    (StepType.LOAD, {}, "LOAD"),
    (StepType.LOAD, {P.CONN_CONF: 42}, "LOAD"),
    ("DELETE_COLUMNS", {}, "DELETE_COLUMNS"),
    (StepType.DELETE_COLUMNS, None, "DELETE_COLUMNS"),
    (StepType.RUN_FORMULA, {P.NEW_COLUMN_NAME: "t", P.FORMULA_EXPRESSION: "1", P.FORMULA_RETURN_TYPE: 3}, "RUN_FORMULA"),
    (StepType.SPLIT_COLUMN, {P.COLUMN_NAME: "n", P.SPLIT_USING: "-", P.NUMBER_OF_SPLITS: "2"}, "SPLIT_COLUMN"),
    (StepType.SORT, {P.COLUMN_LIST: ["a", "b"], P.ASCENDING_LIST: [True]}, "SORT"),
    (StepType.RUN_SQL, {P.CODE_BLOCK: "abc"}, "RUN_SQL"),
    (StepType.RUN_CODE, {P.CODE_BLOCK: b64("x")[:-1]}, "RUN_CODE"),
    (StepType.RUN_CODE, {P.CODE_BLOCK: base64.b64encode(b"\xff\xfe").decode()}, "RUN_CODE"),
])
def test_description_falls_back_to_the_type_text(step_type, params, expected, capsys):
    assert described(step_type, params) == expected
    out = capsys.readouterr().out
    assert out.startswith("Could not get friendly name: ") and out.count("\n") == 1


def test_description_falls_back_when_the_snippet_module_is_gone(monkeypatch, capsys):
    import halvoracore.snippet_kit as snippet_kit

    monkeypatch.delattr(snippet_kit, "SnippetMeta")
    assert described(StepType.RUN_CODE, {P.SNIPPET_PATH: "/a/b.py"}) == "RUN_CODE"
    assert capsys.readouterr().out.startswith("Could not get friendly name: ")


def test_interruptions_pass_through_the_fallback():
    class Interrupting(dict):
        def __getitem__(self, key):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        described(StepType.JOIN, Interrupting())
