"""Filter step: the rewrite of the filter notation and the query that runs it."""
import dask.dataframe as dd
import pandas as pd
import pytest

from halvoracore.core_types import HLVEng
from halvoracore.steps import StepType
from halvoracore.tableops import TableopsC


@pytest.fixture
def people():
    return pd.DataFrame({
        "Age": [12, 30, 45, 18],
        "First Name": ["Ann", "Bob", None, "Al"],
        "City": ["Oslo", None, "Rome", "Oslo"],
        "a": [1, 5, 3, 2], "b": [2, 1, 3, 1],
    })


@pytest.mark.parametrize("filter_str, engine, query, rows", [
    ("col[Age] >= 18", HLVEng.PANDAS, "`Age` >= 18", [1, 2, 3]),
    ("col[Age] >= 18", HLVEng.RAPIDS, "Age >= 18", [1, 2, 3]),
    ("col[First Name].startswith('A')", HLVEng.PANDAS,
     "`First Name`.str.startswith(na=False, pat='A')", [0, 3]),
    ('col[City].endswith("lo")', HLVEng.DASK, '`City`.str.endswith(na=False, pat="lo")', [0, 3]),
    ("col[City].contains('om')", HLVEng.SPARK, "`City`.str.contains(na=False, pat='om')", [2]),
    ("col[City] == BLANK", HLVEng.PANDAS, "`City` .isnull()", [1]),
    ("col[City] !=  BLANK", HLVEng.PANDAS, "`City` .notnull()", [0, 2, 3]),
    ("col[City] ==  BLANK", HLVEng.PANDAS, "`City` .isnull()", [1]),
    ("col[a] > col[b]", HLVEng.PANDAS, "`a` > `b`", [1, 3]),
    ("col[a] > col[b]", HLVEng.RAPIDS_DASK, "a > b", [1, 3]),
    ("\n  col[a] > 1 and\ncol[b] < 3 ", HLVEng.PANDAS, "`a` > 1 and  `b` < 3 ", [1, 3]),
    ("a == 1", HLVEng.PANDAS, "a == 1", [0]),
])
def test_rewrite_and_query(people, filter_str, engine, query, rows):
    rewritten = TableopsC._convert_filter_to_query(filter_str, engine)
    assert rewritten == query
    kwargs = {"engine": "python"} if ".str." in rewritten else {}
    assert people.query(rewritten, **kwargs).index.tolist() == rows


@pytest.mark.parametrize("filter_str, rows", [
    ("col[Age] >= 18", [1, 2, 3]),
    ("col[First Name].startswith('A')", [0, 3]),
    ("col[City] == BLANK", [1]),
])
def test_filter_step_on_pandas_and_dask(runner, make_step, people, filter_str, rows):
    step = make_step(StepType.RUN_FILTER, FILTER_EXPRESSION=filter_str)
    result = runner.run_step(people, step)
    assert result.index.tolist() == rows and len(people) == 4
    dask_result = runner.run_step(dd.from_pandas(people, npartitions=2), step)
    assert dask_result.compute().index.tolist() == rows


@pytest.mark.parametrize("filter_str", ["col[City]==BLANK", "col[City].str.contains('a')"])
def test_notation_outside_the_rules_fails_in_the_query(runner, make_step, people, filter_str):
    with pytest.raises(Exception):
        runner.run_step(people, make_step(StepType.RUN_FILTER, FILTER_EXPRESSION=filter_str))


def test_unclosed_column_reference_is_refused():
    with pytest.raises(ValueError, match=r"col\[ has no closing \]"):
        TableopsC._convert_filter_to_query("col[a] > 1 and col[b > 2", HLVEng.PANDAS)


@pytest.mark.parametrize("args, expected", [
    (("abc", 1, "X"), "aXc"),
    (("abc", 3, "X"), "abcX"),
    (("abc",), "bc"),
    (("abc", 0, 7), "7bc"),
])
def test_replace_str_index(args, expected):
    assert TableopsC._replace_str_index(*args) == expected
