"""A representative set of steps on pandas-on-Spark frames, in one local Spark session."""
import re

import pandas as pd
import pytest

from halvoracore.steps import StepType
from halvoracore.wire_base import InMemoryConnConf


@pytest.fixture
def frame(ps):
    return ps.from_pandas(pd.DataFrame({"id": [1, 2, 3], "c": ["b", "a", "b"], "s": ["x-y", "z", "u-v"],
                                        "n": ["1.5", "2", "3"]}))


def _local(result):
    return result.to_pandas().sort_index()


def test_column_and_filter_steps(runner, make_step, frame):
    renamed = runner.run_step(frame, make_step(StepType.RENAME_COLUMN, FROM_COLUMN_NAME="c", TO_COLUMN_NAME="cat"))
    assert list(renamed.columns) == ["id", "cat", "s", "n"]
    retyped = runner.run_step(frame, make_step(StepType.CHANGE_COLUMN_TYPE, COLUMN_NAME="n", COLUMN_TYPE="Decimal"))
    assert _local(retyped)["n"].tolist() == [1.5, 2.0, 3.0]
    kept = runner.run_step(frame, make_step(StepType.RUN_FILTER, FILTER_EXPRESSION="col[id] >= 2"))
    assert _local(kept)["id"].tolist() == [2, 3]


@pytest.mark.parametrize("filter_str, found", [
    ("col[id] > 1 and @hits.append(1) == 0", "an @ reference"),
    ("reflect('java.lang.Thread', 'sleep', 1000) is None", "the call reflect"),
    ("col[c] == '''a' or reflect('java.lang.Thread', 'sleep', 1000) is null or 'b'''", "a triple-quoted text"),
    ("col[id] > 1 # or reflect('java.lang.Thread', 'sleep', 1000) is null", "a comment"),
])
def test_a_filter_cannot_run_code(runner, make_step, frame, filter_str, found):
    hits = []
    with pytest.raises(ValueError, match=re.escape(found)):
        runner.run_step(frame, make_step(StepType.RUN_FILTER, FILTER_EXPRESSION=filter_str))
    assert hits == []


def test_encoding_split_and_sort(runner, make_step, frame, capsys):
    encoded = runner.run_step(frame, make_step(StepType.ONE_HOT, COLUMN_NAME="c", COLUMN_PREFIX="p"))
    assert _local(encoded)[["p_a", "p_b"]].astype(int).values.tolist() == [[0, 1], [1, 0], [0, 1]]
    mapped = runner.run_step(frame, make_step(StepType.CATEGORICAL_MAP, COLUMN_NAME="c", COLUMN_SUFFIX="code"))
    assert capsys.readouterr().out == "Categorical mapping used: \n{'a': 1, 'b': 2}\n"
    assert _local(mapped)["c_code"].tolist() == [2, 1, 2]
    split = runner.run_step(frame, make_step(StepType.SPLIT_COLUMN, COLUMN_NAME="s", SPLIT_USING="-", NUMBER_OF_SPLITS=1))
    assert _local(split)[["s_1", "s_2"]].values.tolist() == [["x", "y"], ["z", None], ["u", "v"]]
    # Without a count the split has no limit, as on pandas: as many pieces as the longest row has.
    unlimited = runner.run_step(frame, make_step(StepType.SPLIT_COLUMN, COLUMN_NAME="s", SPLIT_USING="-"))
    assert _local(unlimited)[["s_1", "s_2"]].values.tolist() == [["x", "y"], ["z", None], ["u", "v"]]
    whole = runner.run_step(frame, make_step(StepType.SPLIT_COLUMN, COLUMN_NAME="c", SPLIT_USING="-"))
    assert list(whole.columns)[-1] == "c_1" and _local(whole)["c_1"].tolist() == ["b", "a", "b"]
    ordered = runner.run_step(frame, make_step(StepType.SORT, COLUMN_LIST=["c", "id"], ASCENDING_LIST=[True, False]))
    assert ordered.to_pandas()["id"].tolist() == [2, 3, 1]


def test_join_asks_for_no_summary_column(runner, make_step, frame, ps):
    right = ps.from_pandas(pd.DataFrame({"id": [2, 3], "c": ["B", "C"]}))
    step = make_step(StepType.JOIN, CONN_CONF=InMemoryConnConf(df=right), LEFT_KEY_COLUMN_NAME="id",
                     RIGHT_KEY_COLUMN_NAME="id", JOIN_TECHNIQUE="Inner", JOIN_SUFFIX_FOR_OVERLAP="_r",
                     JOIN_SUMMARY_COLUMN=True)
    joined = runner.run_step(frame, step).to_pandas().sort_values("id")
    assert list(joined.columns) == ["id", "c", "s", "n", "c_r"] and joined["c_r"].tolist() == ["B", "C"]


def test_per_row_formula_with_a_power_ships_to_the_workers(runner, make_step, frame):
    # The per-row function calls the bounded power, which must pickle for Spark's Python workers;
    # their rows hold Python ints, whose powers past 64 bits are floats.
    step = make_step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="p", FORMULA_EXPRESSION="col[id] ** 70 + AVERAGE(0)")
    assert _local(runner.run_step(frame, step))["p"].tolist() == [1.0, 2.0 ** 70, 3.0 ** 70]


def test_formulas_and_codes_keep_missing_values(runner, make_step, ps, capsys):
    frame = ps.from_pandas(pd.DataFrame({"dep_delay": [3.0, None, -4.0], "tailnum": ["N14228", None, "N7"]}))

    def formula(text):
        step = make_step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="f", FORMULA_EXPRESSION=text)
        return _local(runner.run_step(frame, step))["f"]

    filled = formula("IFNA(col[dep_delay], 0)")
    assert filled.dtype == "float64" and filled.tolist() == [3.0, 0.0, -4.0]
    for text, known in [("UPPER(col[tailnum])", ["N14228", "N7"]), ("RIGHT(col[tailnum], 2)", ["28", "N7"]),
                        ("TRIM(col[tailnum])", ["N14228", "N7"])]:
        got = formula(text)
        assert [got[0], got[2]] == known and pd.isna(got[1]), text
    mapped = runner.run_step(frame, make_step(StepType.CATEGORICAL_MAP, COLUMN_NAME="tailnum", COLUMN_SUFFIX="code"))
    assert capsys.readouterr().out == "Categorical mapping used: \n{'N14228': 1, 'N7': 2}\n"
    codes = _local(mapped)["tailnum_code"]
    assert [codes[0], codes[2]] == [1, 2] and pd.isna(codes[1])


@pytest.mark.parametrize("filter_str", [
    "(col[c]).startswith('a') or col[s].endswith('v')",
    "col[s].contains('^[xu]-') and not col[c] == BLANK",
    "col[s] == 'x.isnull()' or (col[n] != BLANK and col[s].startswith(\"z\"))",
    "not (col[s].contains('y') or col[s].contains('[(]v'))",
])
def test_filter_tests_keep_the_rows_pandas_keeps(runner, make_step, ps, filter_str):
    data = pd.DataFrame({"c": ["a", None, "v", "b"], "s": ["x-y", "z", "u-v", None], "n": ["1", None, "3", "4"]})
    step = make_step(StepType.RUN_FILTER, FILTER_EXPRESSION=filter_str)
    expected = runner.run_step(data, step)
    assert _local(runner.run_step(ps.from_pandas(data), step)).equals(expected)


@pytest.mark.parametrize("filter_str", [
    " or ".join(["col[n] == 3"] * 2100),
    "(" * 150 + "col[n]" + " + 1)" * 150 + " > 152",
    "not " * 149 + "(col[n] > 2)",
    "-" * 150 + "col[n] > 2",
    "--col[n] > 2",
    "col[n]" + " - 1" * 300 + " > -298",
], ids=["or-chain", "brackets", "not", "unary-minus", "two-signs", "minus-chain"])
def test_deep_filters_keep_the_rows_pandas_keeps(runner, make_step, ps, filter_str):
    data = pd.DataFrame({"n": [1, 2, 3, 4]})
    step = make_step(StepType.RUN_FILTER, FILTER_EXPRESSION=filter_str)
    expected = runner.run_step(data, step)
    assert _local(runner.run_step(ps.from_pandas(data), step)).equals(expected)


@pytest.mark.parametrize("text", ["SQRT(col[a]) + N(0)", "IF(col[a] > 1, 'big', 'small')", "UPPER(col[s])",
                                  "IS_GREATER_THAN(col[a], 1) + N(0)"])
def test_nullable_columns_read_as_on_pandas(runner, make_step, ps, text):
    # Batches of nullable columns reach the formula as NumPy holds their values, row by row too.
    data = pd.DataFrame({"a": pd.array([1, None, 3], dtype="Int64"), "s": pd.array(["x", None, "z"], dtype="string")})
    step = make_step(StepType.RUN_FORMULA, NEW_COLUMN_NAME="f", FORMULA_EXPRESSION=text)
    want = runner.run_step(data.copy(), step)["f"].tolist()
    got = _local(runner.run_step(ps.from_pandas(data), step))["f"].tolist()
    assert [None if pd.isna(v) else v for v in got] == [None if pd.isna(v) else v for v in want]


def _join_step(make_step, right, left_key, right_key, technique):
    return make_step(StepType.JOIN, CONN_CONF=InMemoryConnConf(df=right), LEFT_KEY_COLUMN_NAME=left_key,
                     RIGHT_KEY_COLUMN_NAME=right_key, JOIN_TECHNIQUE=technique, JOIN_SUFFIX_FOR_OVERLAP="_r",
                     JOIN_SUMMARY_COLUMN=False)


def _rows(frame):
    # Spark fixes no row order; a gap reads as None whichever missing value holds it.
    return sorted(repr([None if pd.isna(v) else v for v in row]) for row in frame.values.tolist())


@pytest.mark.parametrize("technique", ["inner", "Left", "right", "outer"])
@pytest.mark.parametrize("left_key, right_key", [("id", "id"), ("id", "rid"), ("t", "t")])
def test_join_matches_a_missing_key_to_a_missing_key_as_pandas(runner, make_step, ps, technique, left_key,
                                                               right_key):
    left = pd.DataFrame({"id": [1.0, None, 3.0, None, 5.0], "t": ["a", None, "c", None, "e"], "v": list("vwxyz")})
    right = pd.DataFrame({"id": [None, 3.0, 1.0, 9.0], "rid": [None, 3.0, 1.0, 9.0], "t": [None, "c", "a", "q"],
                          "w": list("PQRS")})
    want = runner.run_step(left, _join_step(make_step, right, left_key, right_key, technique))
    got = runner.run_step(ps.from_pandas(left), _join_step(make_step, ps.from_pandas(right), left_key, right_key,
                                                           technique)).to_pandas()
    assert list(got.columns) == list(want.columns)
    assert _rows(got) == _rows(want)


def test_an_unknown_join_technique_is_named_on_pandas_and_spark(runner, make_step, ps):
    data = pd.DataFrame({"k": ["a", "b", "a"], "v": [1.0, 2.0, 4.0]})
    for left, right in [(data, data), (ps.from_pandas(data), ps.from_pandas(data))]:
        with pytest.raises(ValueError, match="^do not recognize join method lefft$"):
            runner.run_step(left, _join_step(make_step, right, "k", "k", "Lefft"))


def _aggregating_steps(make_step, method):
    return [make_step(StepType.GROUP_BY, COLUMN_LIST=["k"], GROUP_BY_AGG_DICT={"v": [method]}),
            make_step(StepType.TIME_SAMPLE, TIME_SAMPLE_DATE_COL="d", TIME_SAMPLE_SUMMARY_COL="v",
                      TIME_SAMPLE_AGG_METHOD=method, TIME_SAMPLE_FREQUENCY="D")]


_dated = pd.DataFrame({"k": ["a", "b", "a"], "v": [1.0, 2.0, 4.0],
                       "d": pd.to_datetime(["2024-01-01", "2024-01-03", "2024-01-04"])})


@pytest.mark.parametrize("method", ["summ", "meen", "Sum", "MEAN", "sum "])
def test_a_misspelled_aggregation_gets_the_pandas_line_at_the_step(runner, make_step, ps, method):
    for step in _aggregating_steps(make_step, method):
        with pytest.raises(AttributeError) as on_pandas:
            runner.run_step(_dated.copy(), step)
        with pytest.raises(AttributeError) as on_spark:
            runner.run_step(ps.from_pandas(_dated), step)
        assert str(on_spark.value) == str(on_pandas.value)
        assert str(on_spark.value).startswith(f"no aggregation {method!r}; ")


@pytest.mark.parametrize("method", ["prod", "var", "sem", "skew", "size", "any", "all"])
def test_an_aggregation_spark_does_not_compute_is_named_so(runner, make_step, ps, method):
    for step in _aggregating_steps(make_step, method):
        with pytest.raises(ValueError, match=f"^aggregation '{method}' is not computed on Spark; Spark computes "
                                             "'count', 'first', .*'sum'$"):
            runner.run_step(ps.from_pandas(_dated), step)


@pytest.mark.parametrize("method", ["sum", "count", "nunique"])
def test_aggregations_spark_computes_give_the_pandas_answer(runner, make_step, ps, method):
    for step in _aggregating_steps(make_step, method):
        want = runner.run_step(_dated.copy(), step)
        got = _local(runner.run_step(ps.from_pandas(_dated), step)).sort_values(list(want.columns[:1]))
        assert got.reset_index(drop=True).astype(want.dtypes.to_dict()).equals(want), method


# A group without a value: pandas' sum is 0, its mean, minimum and maximum missing; a group with values
# keeps its own.  Whole numbers and decimals alike.
@pytest.mark.parametrize("dtype", ["Int64", "float64", "Float64"])
def test_a_group_by_sum_of_no_value_is_zero_as_on_pandas(runner, make_step, ps, dtype):
    data = pd.DataFrame({"k": ["a", "b", "a", "c"], "v": pd.array([None, 2, None, None], dtype=dtype)})
    step = make_step(StepType.GROUP_BY, COLUMN_LIST=["k"], GROUP_BY_AGG_DICT={"v": ["sum", "mean", "min", "max"]})
    want = runner.run_step(data.copy(), step)
    got = _local(runner.run_step(ps.from_pandas(data), step)).sort_values("k").reset_index(drop=True)
    assert list(got.columns) == list(want.columns)
    for column in want.columns:
        assert [None if pd.isna(v) else v for v in got[column]] == \
               [None if pd.isna(v) else v for v in want[column]], column
    assert got["v_sum"].tolist() == [0, 2, 0]


_gappy = pd.DataFrame({"d": pd.to_datetime(["2024-01-03", None, "2024-01-01"]), "b": [True, None, False],
                       "dd": [pd.Timestamp("2024-01-03").date(), None, pd.Timestamp("2024-01-01").date()],
                       "s": ["x", None, "y"], "v": [1.0, None, 3.0], "full": [True, False, True]})


def _missing_step(make_step, technique, columns, custom=None):
    params = {"HANDLE_MISSING_TECHNIQUE": technique}
    if columns is not None:
        params["COLUMN_LIST"] = columns
    if custom is not None:
        params["HANDLE_MISSING_CUSTOM_VALUE"] = custom
    return make_step(StepType.HANDLE_MISSING, **params)


# Fills whose pandas answer a Spark column holds: the same values on Spark. A time stamp keeps its gap where
# pandas reads the empty text as no time, and takes a text that pandas reads as one.
@pytest.mark.parametrize("technique, columns, custom", [
    ("minimum", ["d", "v", "s"], None), ("maximum", ["d"], None), ("average", ["d", "full"], None),
    ("polynomial", ["d"], None), ("custom", ["d"], "2024-01-05"), ("custom", ["d"], "01/05/2024 10:30"),
    ("custom", ["s", "v"], "7"), ("custom", ["s"], "n/a"), ("delete", ["d", "b", "dd"], None),
])
def test_fills_of_dates_and_truth_values_give_the_pandas_answer(runner, make_step, ps, technique, columns, custom):
    step = _missing_step(make_step, technique, columns, custom)
    if columns == ["s", "v"]:
        # pandas mixes the number 7 into the texts; Spark cannot, so only the numbers are filled here.
        step = _missing_step(make_step, technique, ["v"], custom)
    want = runner.run_step(_gappy.copy(), step)
    got = _local(runner.run_step(ps.from_pandas(_gappy), step))
    for column in want.columns:
        assert [None if pd.isna(v) else v for v in got[column]] == \
               [None if pd.isna(v) else v for v in want[column]], column


# A whole-number column without a value: a custom fill gives the number in every row, a fill from the column's
# own values keeps the gaps, as on pandas.
@pytest.mark.parametrize("technique, custom", [("custom", "7"), ("average", None), ("minimum", None),
                                               ("maximum", None)])
def test_fills_of_a_whole_number_column_without_a_value_give_the_pandas_answer(runner, make_step, ps, technique,
                                                                                custom):
    data = pd.DataFrame({"e": pd.array([None] * 3, dtype="Int64"), "n": pd.array([1, None, 3], dtype="Int64")})
    step = _missing_step(make_step, technique, ["e", "n"], custom)
    want = runner.run_step(data.copy(), step)
    got = _local(runner.run_step(ps.from_pandas(data), step))
    for column in want.columns:
        assert [None if pd.isna(v) else v for v in got[column]] == \
               [None if pd.isna(v) else v for v in want[column]], column


# Fills whose pandas answer mixes kinds in one column: refused at the step, the frame as it was.
@pytest.mark.parametrize("technique, columns, custom, line", [
    ("minimum", ["b"], None, "column 'b' with '' on Spark: a Spark column of type boolean holds no text"),
    ("maximum", ["v", "dd"], None, "column 'dd' with '' on Spark: a Spark column of type date holds no text"),
    ("polynomial", ["dd"], None, "column 'dd' with '' on Spark: a Spark column of type date holds no text"),
    ("custom", ["d"], "0", "column 'd' with 0 on Spark: a Spark column of type timestamp holds no number"),
    ("custom", ["d"], "soon", "column 'd' with 'soon' on Spark: a Spark column of type timestamp holds no text"),
    ("custom", ["s"], "0", "column 's' with 0 on Spark: a Spark column of type string holds no number"),
    ("custom", ["v"], "n/a", "column 'v' with 'n/a' on Spark: a Spark column of type double holds no text"),
    ("custom", None, "0", "column 'd' with 0 on Spark: a Spark column of type timestamp holds no number"),
])
def test_fills_spark_cannot_hold_are_refused_at_the_step(runner, make_step, ps, technique, columns, custom, line):
    frame = ps.from_pandas(_gappy)
    with pytest.raises(TypeError, match=re.escape("cannot fill the gaps of " + line)):
        runner.run_step(frame, _missing_step(make_step, technique, columns, custom))
    assert _local(frame).equals(ps.from_pandas(_gappy).to_pandas().sort_index())


# A custom fill of every column on a frame with texts: filled as pandas fills it where each Spark column holds
# the value, else refused at the step with the frame as it was, never a cast error at `to_pandas`.
@pytest.mark.parametrize("data, value, line", [
    (pd.DataFrame({"t": ["a", None, "c"], "n": pd.array([1, None, 3], dtype="Int64")}), "t0",
     "column 'n' with 't0' on Spark: a Spark column of type bigint holds no text"),
    (pd.DataFrame({"t": ["a", None, "c"], "n": [1.0, None, 3.0]}), "7",
     "column 't' with 7 on Spark: a Spark column of type string holds no number"),
    (pd.DataFrame({"t": ["a", None, "c"], "m": [1, 2, 3]}), "t0", None),
    (pd.DataFrame({"t": ["a", "b", "c"], "n": [1.0, None, 3.0]}), "2.5", None),
])
def test_a_custom_fill_of_every_column_with_texts_fills_as_pandas_or_is_refused(runner, make_step, ps, data,
                                                                                value, line):
    step = _missing_step(make_step, "custom", None, value)
    frame = ps.from_pandas(data)
    if line:
        with pytest.raises(TypeError, match=re.escape("cannot fill the gaps of " + line)):
            runner.run_step(frame, step)
        assert _local(frame).equals(ps.from_pandas(data).to_pandas().sort_index())
        return
    want = runner.run_step(data.copy(), step)
    got = _local(runner.run_step(frame, step))
    for column in want.columns:
        assert got[column].tolist() == want[column].tolist(), column


# The Spark road runs the filter through the same check as pandas before any SQL is built: a slip gets the
# line pandas gives, never Spark's parser's.
@pytest.mark.parametrize("filter_str", ["(col[v] > 3", "col[v] > 3)", "col[v] >= 1 and", "col[v] <> 2",
                                        "col[v] > 1 or or col[v] < 0", "col[k] == \"a", "col[v] = 3"])
def test_a_filter_slip_gets_the_pandas_line_on_spark(runner, make_step, ps, filter_str):
    step = make_step(StepType.RUN_FILTER, FILTER_EXPRESSION=filter_str)
    with pytest.raises(Exception) as on_pandas:
        runner.run_step(_dated.copy(), step)
    with pytest.raises(Exception) as on_spark:
        runner.run_step(ps.from_pandas(_dated), step)
    assert (type(on_spark.value), str(on_spark.value)) == (type(on_pandas.value), str(on_pandas.value))


def test_one_hot_keeps_repeated_labels_and_indicators_that_differ_by_case(runner, make_step, ps):
    # Labels 0, 1, 0, 1 as a concat gives them; B and b are one name to Spark.
    local = pd.DataFrame({"k": ["B", "b", None, "B"], "v": [1.0, 2.0, 3.0, 4.0]}, index=[0, 1, 0, 1])
    frame = ps.from_pandas(local)
    step = make_step(StepType.ONE_HOT, COLUMN_NAME="k", COLUMN_PREFIX="k")
    expected = runner.run_step(local.copy(), step)
    encoded = runner.run_step(frame, step)
    pd.testing.assert_frame_equal(encoded.to_pandas(), expected)
    assert list(frame.columns) == ["k", "v"]
    # A later step reads the indicators apart.
    ordered = runner.run_step(encoded, make_step(StepType.SORT, COLUMN_LIST=["k_b", "v"], ASCENDING_LIST=[False, False]))
    pd.testing.assert_frame_equal(ordered.to_pandas(), expected.iloc[[1, 3, 2, 0]])
    with pytest.raises(ValueError, match=re.escape("columns overlap but no suffix specified: Index(['k_B', 'k_b']")):
        runner.run_step(encoded, step)


# A text column compared with a number: pandas finds no text equal to a number (a text "3" neither, a gap
# neither), where Spark's ANSI cast of the texts would stop the query at `to_pandas`.  Arithmetic on the text
# column stays Spark's.
@pytest.mark.parametrize("filter_str", [
    "col[name] == 3", "col[name] != 3", "col[name] == 3.5", "3 == col[name]", "-3 != col[name]",
    "col[name] == -3.5", "not (col[name] == 3)", "col[id] > 1 and col[name] != 3", "col[name] == 3 or col[id] == 1",
    "(col[name] != 3) and col[name] == '3'", "col[n] == 3 or col[name] == 3", "col[n] + 1 == 4",
])
def test_a_text_compared_with_a_number_is_never_equal(runner, make_step, ps, filter_str):
    data = pd.DataFrame({"id": [1, 2, 3, 4, 5], "name": ["3", "ann", None, "3.5", "-3"], "n": [3, 1, 2, 3, 4]})
    step = make_step(StepType.RUN_FILTER, FILTER_EXPRESSION=filter_str)
    got = _local(runner.run_step(ps.from_pandas(data), step))["id"].tolist()
    for dtype in [object, "string[python]", "string[pyarrow]"]:
        assert got == runner.run_step(data.astype({"name": dtype}), step)["id"].tolist(), dtype
