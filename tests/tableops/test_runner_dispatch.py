"""TableopsC: module namespace, class attributes, catalogue records and step dispatch."""
import pandas as pd
import pytest

from halvoracore import tableops
from halvoracore.core_types import HLVEng, HLVFunction
from halvoracore.steps import StepType
from halvoracore.tableops import TableopsC
from halvoracore.tableops2 import TableopsC2

ROUTES = [
    ("SAVE", "_step_save"), ("JOIN", "_step_join"), ("DELETE_COLUMNS", "_step_delete_columns"),
    ("RENAME_COLUMN", "_step_rename_column"), ("RENAME_COLUMNS", "_step_rename_columns"),
    ("CHANGE_COLUMN_TYPE", "_step_change_column_type"), ("RUN_FILTER", "_step_run_filter"),
    ("RUN_FORMULA", "_step_run_formula"), ("ONE_HOT", "_step_one_hot"),
    ("CATEGORICAL_MAP", "_step_categorical_map"), ("SPLIT_COLUMN", "_step_split_column"),
    ("HANDLE_MISSING", "_step_handle_missing"), ("UPDATE_VALUES", "_step_update_values"),
    ("RUN_CODE", "_step_run_code"), ("RUN_SQL", "_step_run_sql"), ("SORT", "_step_sort"),
    ("GROUP_BY", "_step_group_by"), ("TIME_SAMPLE", "_step_time_sample"),
    ("PREDICT_API", "_step_predict_with_api"),
]


def test_module_namespace_holds_the_bound_names_in_order():
    names = [n for n in vars(tableops) if not n.startswith("__")]
    assert names == [
        "pd", "base64", "os", "sys", "ast", "datetime", "BytesIO", "List", "Tuple", "Optional", "cast", "Any",
        "ConnConfFactory", "InMemoryConnConf", "LocalFileConnConf", "core_settings_glbl", "get_logger", "Log",
        "HLVFunction", "HLVEng", "CoreDef", "TableopsC2", "AllEngineTypes", "Step", "StepType", "StepParam",
        "SQLHelper", "SQLUtil", "CodeMetaUtil", "TableopsC", "_FormulaOperators", "_hlv_ops",
        "_OperatorChain", "_hlv_chain", "_FormulaCache", "_formula_cache", "_FormulaPartition", "_FilterStages",
        "_fused_threads", "_fused_result_buffer", "_PolynomialFill", "_PolynomialPoints", "_PartialSum", "_GroupsSideBySide",
        "_GroupReduction", "_MeanReading", "_PeriodLabels", "_FillGaps", "_ReplaceValues", "_AsMeta", "_StepReading", "_WithoutGaps", "_Beside",
        "_MissingColumn",
    ]
    assert tableops.pd is pd and tableops.datetime.__name__ == "datetime"


def test_class_attributes_and_operation_order():
    import logging
    import re

    assert TableopsC.__bases__ == (object,)
    assert TableopsC.logger is logging.getLogger("halvora.core")
    assert re.findall(TableopsC.FORMULA_REGEX, "IF(A1.B_2(x), LOG10(3)) and lower(") == ["IF(", "A1.B_2(", "LOG10("]
    ops = [n for n in vars(TableopsC) if not n.startswith("__")]
    assert ops[:28] == [
        "logger", "FORMULA_REGEX", "get_eng", "populate_arr_f", "run_step", "_step_delete_columns",
        "_step_rename_column", "_step_rename_columns", "_step_change_column_type", "_replace_str_index",
        "_convert_filter_to_query", "_step_run_filter", "_step_save", "_step_join", "_step_one_hot",
        "_step_categorical_map", "_step_split_column", "_step_handle_missing", "_step_node_handle_missing_infer",
        "_step_update_values", "remove_indents", "_exec_code", "get_custom_code_block", "_step_run_code",
        "_step_run_sql", "_step_sort", "_step_group_by", "_step_time_sample",
    ]


def test_arr_f_is_the_catalogue_in_code_point_order_and_refills_in_place(runner):
    names = [f.name for f in runner.arr_f]
    assert len(names) == len(TableopsC2.arr_fn)
    assert names == sorted(row[1] for row in TableopsC2.arr_fn)
    assert names.index("LOG10") < names.index("LOG2") and names.index("ISBLANK") < names.index("IS_LEAP_YEAR")
    assert all(isinstance(f, HLVFunction) for f in runner.arr_f)
    same = runner.arr_f
    runner.populate_arr_f()
    assert runner.arr_f is same and len(same) == len(names)
    assert TableopsC().arr_f is not same


def _row(category, name, params=()):
    return [category, name, "", "", "", "", [list(p) for p in params], "Any"]


def test_arr_f_sort_is_stable_and_keeps_records_built_before_a_bad_row(monkeypatch):
    monkeypatch.setattr(TableopsC2, "arr_fn", [_row("first", "B"), _row("x", "A"), _row("second", "B")])
    assert [(f.name, f.category) for f in TableopsC().arr_f] == [("A", "x"), ("B", "first"), ("B", "second")]
    bad = _row("x", "C", [("!Value", "Any", ""), ("*Value", "Any", "")])
    monkeypatch.setattr(TableopsC2, "arr_fn", [bad, _row("x", "A")])
    runner = TableopsC.__new__(TableopsC)
    runner.arr_f = []
    with pytest.raises(NameError, match="^Function C has two parameters with the same name$"):
        runner.populate_arr_f()
    assert [f.name for f in runner.arr_f] == ["A"]


@pytest.mark.parametrize("step_type, runner_name", ROUTES)
@pytest.mark.parametrize("as_text", [False, True])
def test_every_type_reaches_its_runner_on_the_instance(runner, make_step, step_type, runner_name, as_text):
    calls = []
    setattr(runner, runner_name, lambda *args, **kwargs: calls.append((args, kwargs)) or "result")
    df = pd.DataFrame({"a": [1]})
    step = make_step(step_type if as_text else StepType[step_type])
    result = runner.run_step(df, step)
    if step_type == "RUN_SQL":
        assert calls == [((), {"table__4__sql": df, "step": step})]
    else:
        assert calls == [((df, step), {})]
    assert result is (df if step_type == "SAVE" else "result")


@pytest.mark.parametrize("step_type, error, text", [
    ("sort", AttributeError, "Unknown step sort"),
    (StepType.LOAD, AttributeError, "Unknown step LOAD"),
    ("LOAD", AttributeError, "Unknown step LOAD"),
    (StepType.NODE_PREDICT, AssertionError, "Worker steps need to be run in the child class at the Worker"),
    ("NODE_RUN_SQL", AssertionError, "Worker steps need to be run in the child class at the Worker"),
    ("node_predict", AttributeError, "Unknown step node_predict"),
    (17, AttributeError, "Unknown step 17"),
])
def test_refused_types(runner, make_step, step_type, error, text):
    with pytest.raises(error) as info:
        runner.run_step(pd.DataFrame(), make_step(step_type))
    assert str(info.value) == text


def test_null_type_is_a_bare_assertion(runner, make_step):
    with pytest.raises(AssertionError) as info:
        runner.run_step(pd.DataFrame(), make_step(None))
    assert info.value.args == ()


def test_without_assertions_null_and_worker_types_end_as_unknown(python_child):
    out = python_child(
        "import pandas as pd\n"
        "from halvoracore.steps import Step\n"
        "from halvoracore.tableops import TableopsC\n"
        "for t in (None, 'NODE_PREDICT'):\n"
        "    s = Step(); s.step_type = t\n"
        "    try: TableopsC().run_step(pd.DataFrame(), s)\n"
        "    except AttributeError as e: print(e)\n", "-O").stdout
    assert out == "Unknown step None\nUnknown step NODE_PREDICT\n"


def test_subclass_runner_wins(make_step):
    class Mine(TableopsC):
        @staticmethod
        def _step_sort(df, step):
            return "mine"

    assert Mine().run_step(pd.DataFrame({"a": [1]}), make_step(StepType.SORT, COLUMN_LIST=["a"])) == "mine"


def test_get_eng(gpu):
    assert TableopsC.get_eng(pd.DataFrame()) == HLVEng.PANDAS
    assert TableopsC.get_eng(gpu["dask_cudf"].DataFrame()) == HLVEng.RAPIDS_DASK
    assert TableopsC.get_eng(gpu["cudf"].DataFrame()) == HLVEng.RAPIDS
    with pytest.raises(AttributeError, match="^DataFrame type pandas.core.series.Series unknown.\nPlease use Pandas"):
        TableopsC.get_eng(pd.Series([1]))


def test_runner_errors_pass_unchanged_and_node_infer_always_refuses(runner, make_step):
    with pytest.raises(KeyError, match="COLUMN_LIST"):
        runner.run_step(pd.DataFrame(), make_step(StepType.DELETE_COLUMNS))
    with pytest.raises(SystemError, match="^Handling missing values using AI \\(infer\\) requires a Worker$"):
        TableopsC._step_node_handle_missing_infer(None, None)
