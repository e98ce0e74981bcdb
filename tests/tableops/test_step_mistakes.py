"""A mistake in a step fails with a line that names what the user wrote.

Each case is a step on a three-column frame and the words its error must
hold; no line may show a name of ours or of the libraries underneath.
"""
import pickle

import pandas as pd
import pytest

from halvoracore.steps import StepType
from halvoracore.tableops import TableopsC

INTERNAL = ["hlv_", "_fast", "<formula>", "<unknown>", "SeriesGroupBy", "DataFrameGroupBy", "Resampler",
            "instances of", "not found in axis", "TableopsC2", "df["]


@pytest.fixture
def three():
    return pd.DataFrame({"id": [1, 2, 3], "name": ["ann", "bo", "cy"], "value": [1.5, 2.5, 3.5],
                         "day": pd.to_datetime(["2024-01-01", "2024-01-02", "2024-01-04"])})


def formula(text):
    return StepType.RUN_FORMULA, {"FORMULA_EXPRESSION": text, "NEW_COLUMN_NAME": "x"}


def filter_(text):
    return StepType.RUN_FILTER, {"FILTER_EXPRESSION": text}


NEAR_VALUE = "no column 'vlaue'; did you mean 'value'?"
COLUMNS = "the columns are 'id', 'name', 'value', 'day'"

FORMULA_MISTAKES = [
    # (formula, error type, words, character of a syntax error as written and on the row road)
    ("col[vlaue] * 2", KeyError, [NEAR_VALUE], None),
    ("col[value] + col[zzz]", KeyError, ["no column 'zzz'", COLUMNS], None),
    ("ROUND(col[value], 2, 3)", TypeError, ["ROUND takes 2 arguments (3 given)"], None),
    ("ROUND(col[value])", TypeError, ["ROUND takes 2 arguments (1 given)"], None),
    ("DATE(2020, 1)", TypeError, ["DATE takes 3 arguments (2 given)"], None),
    ("RIGHT(col[name], 1, 2, 3)", TypeError, ["RIGHT takes 1 or 2 arguments (4 given)"], None),
    ("PI(1)", TypeError, ["PI takes no arguments (1 given)"], None),
    ("col[value] +* 2", SyntaxError, ["invalid syntax", "of the formula, near '* 2"], (13, 15)),
    ("col[Größe] +* 2", SyntaxError, ["invalid syntax", "near '* 2"], (13, 15)),
    # The row road's own wrapping leaves its "(" open first.
    ("ROUND(col[value], 2", SyntaxError, ["'(' was never closed"], (6, 2)),
    ("col[value] +", SyntaxError, ["invalid syntax"], (13, 15)),
    # A wrong count is refused from the parse, whatever branch a row takes.
    ("IF(col[value] > 2, 1)", TypeError, ["IF takes 3 arguments (2 given)"], None),
    ("IF(col[id] > 2, LEFT(col[name], 1, 2), 'n')", TypeError, ["LEFT takes 1 or 2 arguments (3 given)"], None),
    ("IF(col[id] > 9, LEFT(col[name], 1, 2), 'n')", TypeError, ["LEFT takes 1 or 2 arguments (3 given)"], None),
    ("round(col[value], 2)", RuntimeError, ["found the call round; did you mean ROUND?"], None),
    ("Round(col[value], 2)", RuntimeError, ["found the call Round; did you mean ROUND?"], None),
    ("col[value].round(2)", RuntimeError, ["found the call round; did you mean ROUND?"], None),
]


def row_road(text):
    """The same formula through a function without a column form, so it runs row by row."""
    return f"N({text})"


@pytest.mark.parametrize("road", ["columns", "rows"])
@pytest.mark.parametrize("text, error, words, at", FORMULA_MISTAKES)
def test_formula_mistakes_read_alike_on_both_roads(runner, make_step, three, road, text, error, words, at):
    written = text if road == "columns" else row_road(text)
    # RIGHT has no column form: that case is on the row road either way.
    if road == "rows" or "RIGHT" not in text:
        assert TableopsC._all_f_has_fast(written) == (road == "columns")
    before = three.copy()
    step_type, params = formula(written)
    with pytest.raises(error) as caught:
        runner.run_step(three, make_step(step_type, **params))
    line = str(caught.value)
    if at is not None:
        words = words + [f"at character {at[road == 'rows']} of the formula"]
    assert all(w in line for w in words), line
    assert not any(w in line for w in INTERNAL), line
    pd.testing.assert_frame_equal(three, before)


def test_a_syntax_error_at_the_end_says_so(runner, make_step, three):
    step_type, params = formula("ROUND(col[value], 2) *")
    with pytest.raises(SyntaxError) as caught:
        runner.run_step(three, make_step(step_type, **params))
    assert str(caught.value) == "invalid syntax at character 23 of the formula, at its end"


@pytest.mark.parametrize("text, error, words, at", FORMULA_MISTAKES)
def test_a_formula_preview_reads_as_its_step(three, text, error, words, at):
    with pytest.raises(error) as caught:
        TableopsC.instant_eval(text, three, 0)
    if at is not None:
        words = words + [f"at character {at[0]} of the formula"]
    assert all(w in str(caught.value) for w in words), str(caught.value)


STEP_MISTAKES = [
    (filter_("col[vlaue] > 2"), NameError, [NEAR_VALUE]),
    (filter_("col[value] >> > 2"), SyntaxError, ["invalid syntax at character 15 of the filter, near '> 2'"]),
    # pandas' tokenizer meets this one first, and its error keeps its type.
    (filter_("col[value] > 1)"), Exception, ["unmatched ')' at character 15 of the filter"]),
    (filter_("col[name] > 3"), TypeError,
     ["'>' cannot compare text with a number; column 'name' holds text"]),
    (filter_("col[value] > 1 and col[name] >= 2"), TypeError,
     ["'>=' cannot compare text with a number; column 'name' holds text"]),
    (filter_("3 < col[name]"), TypeError, ["'>' cannot compare text with a number; column 'name' holds text"]),
    (filter_("col[id] <= col[name]"), TypeError, ["'<=' cannot compare a number with text; column 'name' holds text"]),
    # The filter's syntax as the user wrote it, before pandas' preparse joins "> >" into ">>".
    (filter_("col[value] = 3"), SyntaxError, ["invalid syntax at character 12 of the filter, near '= 3'"]),
    (filter_("col[value] > 3, col[id] > 1"), SyntaxError,
     ["invalid syntax at character 15 of the filter, near ', col[id] > 1'"]),
    (filter_("(col[value] > 3),"), SyntaxError, ["invalid syntax at character 17 of the filter, near ','"]),
    (filter_("col[value] > > 3"), SyntaxError, ["invalid syntax at character 14 of the filter, near '> 3'"]),
    (filter_("col[Größe] > > 3"), SyntaxError, ["invalid syntax at character 14 of the filter, near '> 3'"]),
    (filter_("col[value] >> 3"), ValueError, ["found the operator >>"]),
    (filter_("col[id] ^ 1 > 0"), ValueError, ["found the operator ^"]),
    ((StepType.GROUP_BY, {"COLUMN_LIST": ["frim"], "GROUP_BY_AGG_DICT": {"value": ["sum"]}}), KeyError,
     ["no column 'frim'", COLUMNS]),
    ((StepType.GROUP_BY, {"COLUMN_LIST": ["name"], "GROUP_BY_AGG_DICT": {"vlaue": ["sum"]}}), KeyError,
     [NEAR_VALUE]),
    ((StepType.GROUP_BY, {"COLUMN_LIST": ["name"], "GROUP_BY_AGG_DICT": {"value": ["summ"]}}), AttributeError,
     ["no aggregation 'summ'; did you mean 'sum'?"]),
    ((StepType.GROUP_BY, {"COLUMN_LIST": ["name"], "GROUP_BY_AGG_DICT": {"value": ["zzz"]}}), AttributeError,
     ["no aggregation 'zzz'; the aggregations are 'all', 'any', 'count'"]),
    ((StepType.SORT, {"COLUMN_LIST": ["vlaue"]}), KeyError, [NEAR_VALUE]),
    ((StepType.RENAME_COLUMN, {"FROM_COLUMN_NAME": "vlaue", "TO_COLUMN_NAME": "v"}), KeyError, [NEAR_VALUE]),
    ((StepType.RENAME_COLUMNS, {"COLUMNS_DICT": {"id": "i", "vlaue": "v", "nmae": "n"}}), KeyError,
     ["no columns 'vlaue', 'nmae'; did you mean 'value', 'name'?"]),
    ((StepType.DELETE_COLUMNS, {"COLUMN_LIST": ["id", "vlaue"]}), KeyError, [NEAR_VALUE]),
    ((StepType.CHANGE_COLUMN_TYPE, {"COLUMN_NAME": "vlaue", "COLUMN_TYPE": "Integer"}), KeyError, [NEAR_VALUE]),
    ((StepType.HANDLE_MISSING, {"HANDLE_MISSING_TECHNIQUE": "delete", "COLUMN_LIST": ["vlaue"]}), KeyError,
     [NEAR_VALUE]),
    ((StepType.HANDLE_MISSING, {"HANDLE_MISSING_TECHNIQUE": "delete", "COLUMN_LIST": "vlaue"}), KeyError,
     [NEAR_VALUE]),
    ((StepType.HANDLE_MISSING, {"HANDLE_MISSING_TECHNIQUE": "delete", "COLUMN_LIST": 3}), TypeError,
     ["COLUMN_LIST takes a column name or a list of column names; got 3"]),
    ((StepType.HANDLE_MISSING, {"HANDLE_MISSING_TECHNIQUE": "average", "COLUMN_LIST": {"value": 1}}), TypeError,
     ["COLUMN_LIST takes a column name or a list of column names; got {'value': 1}"]),
    ((StepType.DELETE_COLUMNS, {"COLUMN_LIST": None}), TypeError,
     ["COLUMN_LIST takes a column name or a list of column names; got None"]),
    ((StepType.SORT, {"COLUMN_LIST": [["value"]]}), TypeError,
     ["COLUMN_LIST takes a column name or a list of column names; got [['value']]"]),
    ((StepType.UPDATE_VALUES, {"COLUMN_NAME": "vlaue", "OLD_VALUE": 1.5, "NEW_VALUE": 2}), KeyError, [NEAR_VALUE]),
    ((StepType.ONE_HOT, {"COLUMN_NAME": "nmae", "COLUMN_PREFIX": "p"}), KeyError,
     ["no column 'nmae'; did you mean 'name'?"]),
    ((StepType.SPLIT_COLUMN, {"COLUMN_NAME": "nmae", "SPLIT_USING": ","}), KeyError,
     ["no column 'nmae'; did you mean 'name'?"]),
    ((StepType.TIME_SAMPLE, {"TIME_SAMPLE_DATE_COL": "dya", "TIME_SAMPLE_SUMMARY_COL": "value",
                             "TIME_SAMPLE_AGG_METHOD": "sum", "TIME_SAMPLE_FREQUENCY": "D"}), KeyError,
     ["no column 'dya'; did you mean 'day'?"]),
    ((StepType.TIME_SAMPLE, {"TIME_SAMPLE_DATE_COL": "day", "TIME_SAMPLE_SUMMARY_COL": "value",
                             "TIME_SAMPLE_AGG_METHOD": "maen", "TIME_SAMPLE_FREQUENCY": "D"}), AttributeError,
     ["no aggregation 'maen'; did you mean 'mean'?"]),
]


@pytest.mark.parametrize("step, error, words", STEP_MISTAKES)
def test_step_mistakes_name_what_was_written(runner, make_step, three, step, error, words):
    before = three.copy()
    with pytest.raises(error) as caught:
        runner.run_step(three, make_step(step[0], **step[1]))
    line = str(caught.value)
    assert all(w in line for w in words), line
    assert not any(w in line for w in INTERNAL), line
    pd.testing.assert_frame_equal(three, before)


def test_a_wide_frame_lists_its_first_columns_and_its_count(runner, make_step):
    wide = pd.DataFrame({f"c{i}": [i] for i in range(40)})
    with pytest.raises(KeyError) as caught:
        runner.run_step(wide, make_step(StepType.SORT, COLUMN_LIST=["zzz"]))
    assert str(caught.value) == ("no column 'zzz'; the columns are 'c0', 'c1', 'c2', 'c3', 'c4', 'c5', 'c6', "
                                 "'c7', 'c8', 'c9', 'c10', 'c11', ... (40 in all)")


def test_errors_that_name_nothing_the_step_wrote_stay_the_librarys(runner, make_step, three):
    # A missing step parameter is the parameter map's own key error.
    with pytest.raises(KeyError) as caught:
        runner.run_step(three, make_step(StepType.SORT))
    assert type(caught.value) is KeyError and "COLUMN_LIST" in str(caught.value)
    # A type error of a function's body on present columns keeps its text.
    step_type, params = formula("col[name] - col[value]")
    with pytest.raises(TypeError, match=r"unsupported operand type\(s\) for -"):
        runner.run_step(three, make_step(step_type, **params))


def test_a_missing_column_stays_a_key_error_that_survives_pickling(runner, make_step, three):
    with pytest.raises(KeyError) as caught:
        runner.run_step(three, make_step(StepType.SORT, COLUMN_LIST=["vlaue"]))
    error = caught.value
    assert isinstance(error.__cause__, KeyError)
    again = pickle.loads(pickle.dumps(error))
    assert isinstance(again, KeyError) and str(again) == NEAR_VALUE


@pytest.mark.parametrize("step, error, line", [
    (formula("col[vlaue] * 2"), KeyError, NEAR_VALUE),
    (filter_("col[vlaue] > 2"), NameError, NEAR_VALUE),
    ((StepType.GROUP_BY, {"COLUMN_LIST": ["name"], "GROUP_BY_AGG_DICT": {"value": ["summ"]}}), ValueError,
     "no aggregation 'summ'; did you mean 'sum'?"),
])
def test_a_dask_step_reads_as_on_pandas(runner, make_step, three, step, error, line):
    import dask.dataframe as dd

    with pytest.raises(error) as caught:
        runner.run_step(dd.from_pandas(three, npartitions=2), make_step(step[0], **step[1])).compute()
    assert str(caught.value) == line


_READ_BACK = {}


@pytest.fixture(params=["dask", "spark"])
def lazy(request, three):
    """`three` on a lazy engine, how to read it back, and what it reads back as before any step."""
    if request.param == "dask":
        import dask.dataframe as dd

        frame, local = dd.from_pandas(three, npartitions=2), lambda f: f.compute()
    else:
        frame, local = request.getfixturevalue("ps").from_pandas(three), lambda f: f.to_pandas()
    if request.param not in _READ_BACK:
        _READ_BACK[request.param] = local(frame)
    return request.param, frame, local, _READ_BACK[request.param]


def refused_at_the_step(runner, make_step, lazy, step, error, words):
    engine, frame, local, before = lazy
    # Dask's group-by and time sample refuse an unknown aggregation as a value error, in the same words.
    if engine == "dask" and error is AttributeError and step[0] in (StepType.GROUP_BY, StepType.TIME_SAMPLE):
        error = ValueError
    columns = list(frame.columns)
    # The step itself refuses: nothing is left for compute() or to_pandas() to meet.
    with pytest.raises(error) as caught:
        runner.run_step(frame, make_step(step[0], **step[1]))
    line = str(caught.value)
    assert all(w in line for w in words), line
    assert not any(w in line for w in INTERNAL), line
    assert list(frame.columns) == columns
    pd.testing.assert_frame_equal(local(frame), before)


@pytest.mark.parametrize("step, error, words", STEP_MISTAKES)
def test_a_lazy_engine_refuses_each_step_mistake_at_the_step(runner, make_step, lazy, step, error, words):
    refused_at_the_step(runner, make_step, lazy, step, error, words)


@pytest.mark.parametrize("text, error, words, at", FORMULA_MISTAKES)
def test_a_lazy_engine_refuses_each_formula_mistake_at_the_step(runner, make_step, lazy, text, error, words, at):
    if at is not None:
        words = words + [f"at character {at[0]} of the formula"]
    refused_at_the_step(runner, make_step, lazy, formula(text), error, words)


@pytest.mark.parametrize("step_type, params", [
    (StepType.HANDLE_MISSING, {"HANDLE_MISSING_TECHNIQUE": "delete"}),
    (StepType.HANDLE_MISSING, {"HANDLE_MISSING_TECHNIQUE": "average"}),
    (StepType.DELETE_COLUMNS, {}),
    (StepType.SORT, {}),
    (StepType.GROUP_BY, {"GROUP_BY_AGG_DICT": {"id": ["sum"]}}),
])
@pytest.mark.parametrize("engine", ["pandas", "dask"])
def test_a_single_name_is_a_list_of_one(runner, make_step, step_type, params, engine):
    import dask.dataframe as dd

    gappy = pd.DataFrame({"id": [3, 1, 2, 4], "value": [1.5, None, 3.5, 1.5], "name": ["a", "b", None, "a"]})

    def run(columns):
        frame = gappy.copy() if engine == "pandas" else dd.from_pandas(gappy, npartitions=2)
        out = runner.run_step(frame, make_step(step_type, COLUMN_LIST=columns, **params))
        return out if engine == "pandas" else out.compute()

    pd.testing.assert_frame_equal(run("value"), run(["value"]))


@pytest.mark.parametrize("text", ["col[name] * 2.5", "col[name] - 2", "col[name] / 2", "col[name] + 2", "-col[name]",
                                  "N(col[name] - 2)", "col[name] - col[value]", "ROUND(col[name] * 1.5, 1)"])
def test_text_computed_as_a_number_is_refused_at_the_step_as_on_pandas(runner, make_step, three, lazy, text):
    step_type, params = formula(text)
    with pytest.raises(TypeError) as on_pandas:
        runner.run_step(three.copy(), make_step(step_type, **params))
    refused_at_the_step(runner, make_step, lazy, formula(text), TypeError, [str(on_pandas.value)])


@pytest.mark.parametrize("text", ["col[name] * 2", "col[name] + 'x'", "LEN(col[name]) - 1",
                                  "IF(col[value] > 9, col[name] - 1, 0)"])
def test_text_that_the_formula_can_compute_is_computed_as_on_pandas(runner, make_step, three, lazy, text):
    engine, frame, local, _ = lazy
    step_type, params = formula(text)
    expected = runner.run_step(three.copy(), make_step(step_type, **params))["x"]
    got = local(runner.run_step(frame, make_step(step_type, **params)))["x"]
    assert got.tolist() == expected.tolist()


def test_a_worksheet_of_a_dask_frame_keeps_its_frame_and_steps_after_a_mistake():
    import dask.dataframe as dd

    from halvoracore.sheetmgr import WorksheetManager
    from halvoracore.steps import Step, StepParam
    from halvoracore.wire_base import InMemoryConnConf

    manager = WorksheetManager()
    frame = dd.from_pandas(pd.DataFrame({"name": ["ann", "bo"], "value": [1.5, 2.5]}), npartitions=2)
    assert manager.load(InMemoryConnConf(df=frame)).success
    held, steps = manager.sheetdoc.df, list(manager.sheetdoc.step_list)
    for step, words in [
        (Step(StepType.RUN_FILTER, {StepParam.FILTER_EXPRESSION: "col[name] > 3"}),
         "'>' cannot compare text with a number"),
        (Step(StepType.RUN_FORMULA, {StepParam.FORMULA_EXPRESSION: "IF(col[value] > 2, 1)",
                                     StepParam.NEW_COLUMN_NAME: "x"}), "IF takes 3 arguments (2 given)"),
    ]:
        result = manager.run_step(step)
        assert result.error and words in result.msg, result.msg
        assert manager.sheetdoc.df is held and list(held.columns) == ["name", "value"]
        assert list(manager.sheetdoc.step_list) == steps


# A formula's ordering of text and a number: pandas names the first row's
# text it met; a Dask step, which has met no row, names the column.
@pytest.mark.parametrize("text, line", [
    ("col[name] > 3", "'>' cannot compare text with a number; column 'name' holds text"),
    ("col[name] >= 2", "'>=' cannot compare text with a number; column 'name' holds text"),
    ("3 < col[name]", "'<' cannot compare a number with text; column 'name' holds text"),
    ("col[id] <= col[name]", "'<=' cannot compare a number with text; column 'name' holds text"),
    ("IF(col[name] > 3, 1, 0)", "'>' cannot compare text with a number; column 'name' holds text"),
    ("ROUND(IF(col[value] > 1, 1, 0) + N(col[name] < 2.5), 0)",
     "'<' cannot compare text with a number; column 'name' holds text"),
])
def test_a_dask_formula_ordering_text_and_a_number_is_refused_at_the_step(runner, make_step, three, text, line):
    import dask.dataframe as dd

    step_type, params = formula(text)
    with pytest.raises(TypeError, match="not supported between 'ann' and|not supported between 3 and 'ann'|"
                                        "not supported between 1 and 'ann'"):
        runner.run_step(three.copy(), make_step(step_type, **params))
    frame = dd.from_pandas(three, npartitions=2)
    lazy = ("dask", frame, lambda f: f.compute(), frame.compute())
    refused_at_the_step(runner, make_step, lazy, formula(text), TypeError, [line])


@pytest.mark.parametrize("text", ["IF(col[value] > 9, col[name] > 1, 0)", "IFNA(col[value], col[name] < 1)",
                                  "col[name] == 3", "col[name] != 'x'", "col[name] > 'b'"])
def test_a_dask_formula_ordering_text_no_row_meets_is_computed_as_on_pandas(runner, make_step, three, text):
    import dask.dataframe as dd

    step_type, params = formula(text)
    expected = runner.run_step(three.copy(), make_step(step_type, **params))["x"]
    got = runner.run_step(dd.from_pandas(three, npartitions=2), make_step(step_type, **params)).compute()["x"]
    assert got.tolist() == expected.tolist()
