"""Filter step: the rewrite of the filter notation and the query that runs it."""
import re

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


# A filter is data: each of these tries to run code, reach the caller's
# variables or stall the process, and is refused before the query runs.
ESCAPES = [
    ("col[a] > 1 and @hits.append(1) == 0", ValueError, "an @ reference"),
    ("col[City].startswith('O') and @hits.append(1) == 0", ValueError, "an @ reference"),
    ("col[a].__class__.__name__ == 'x'", ValueError, "the attribute __name__"),
    ("col[City].contains('O').__class__ == 1", ValueError, "the attribute __class__"),
    ("col[a].sum() > 0", ValueError, "the call sum"),
    ("Timestamp.now() > col[a]", ValueError, "the call now"),
    ("(lambda: 1)() == 1", ValueError, "a call of Lambda"),
    ("col[City].contains('O', **{'x': 1})", ValueError, "other than na and pat"),
    ("col[City].contains('O', flags=__import__('re').I)", ValueError, "other than na and pat"),
    ("col[City].contains(list('O'))", ValueError, "the call list"),
    ("col[a] > 9**9**9", ValueError, "an integer power that does not fit 64 bits"),
    ("col[a] > (2**40)**2", ValueError, "an integer power that does not fit 64 bits"),
    ("col[a] > 1 << 10**10", ValueError, "an integer power that does not fit 64 bits"),
    ("col[a] > 1 # and more", ValueError, "a comment"),
    ("col[City] == '''Oslo'''", ValueError, "a triple-quoted text"),
    ("[x for x in col[a]] == 1", ValueError, "ListComp"),
    ("col[a] if col[b] else col[a]", ValueError, "IfExp"),
    ("col[City] == f'{hits}'", ValueError, "JoinedStr"),
    ("col[a][0] > 1", ValueError, "Subscript"),
    ("(col[a] := 1)", ValueError, "NamedExpr"),
    ("col[a] > 1 and os == 0", pd.errors.UndefinedVariableError, "name 'os' is not defined"),
    ("col[a] < inf", pd.errors.UndefinedVariableError, "name 'inf' is not defined"),
]


def _on_engine(frame, engine, gpu):
    if engine == "pandas":
        return frame
    if engine == "dask":
        return dd.from_pandas(frame, npartitions=2)
    return gpu["cudf"].DataFrame(frame)


@pytest.mark.parametrize("engine", ["pandas", "dask", "rapids"])
@pytest.mark.parametrize("filter_str, error, found", ESCAPES)
def test_a_filter_cannot_run_code(runner, make_step, people, gpu, engine, filter_str, error, found):
    hits = []  # what an escape would reach through the caller's frame
    frame = _on_engine(people, engine, gpu)
    with pytest.raises(error, match=re.escape(found)):
        runner.run_step(frame, make_step(StepType.RUN_FILTER, FILTER_EXPRESSION=filter_str))
    assert hits == []


@pytest.mark.parametrize("filter_str, rows", [
    ("col[City] in ['Oslo', 'Rome']", [0, 2, 3]),
    ("col[a] > 1 & col[b] < 3", [1, 3]),
    ("~(col[a] > 2) | col[City] == 'Rome'", [0, 2, 3]),
    ("col[a] ** 2 > 2**3 and -col[b] < -0.5", [1, 2]),
    ("col[City].endswith('lo') or col[a] == 5", [0, 1, 3]),
    ("not col[City] == BLANK", [0, 2, 3]),
])
def test_filters_within_the_notation_still_run(runner, make_step, people, gpu, filter_str, rows):
    step = make_step(StepType.RUN_FILTER, FILTER_EXPRESSION=filter_str)
    assert runner.run_step(people, step).index.tolist() == rows
    assert runner.run_step(dd.from_pandas(people, npartitions=2), step).compute().index.tolist() == rows


@pytest.mark.parametrize("filter_str", ["col[Nope] > 1", "col[City]==BLANK", "col[a] >", "col[a] > 1)",
                                        "col[Age].startswith('1')"])
def test_ordinary_bad_filters_keep_the_librarys_errors(runner, make_step, people, filter_str):
    rewritten = TableopsC._convert_filter_to_query(filter_str, HLVEng.PANDAS)
    kwargs = {"engine": "python"} if ".str." in rewritten else {}
    with pytest.raises(Exception) as library:
        people.query(rewritten, **kwargs)
    # The type is the library's; the text may be the step's own line (tests/tableops/test_step_mistakes.py).
    with pytest.raises(type(library.value)):
        runner.run_step(people, make_step(StepType.RUN_FILTER, FILTER_EXPRESSION=filter_str))
