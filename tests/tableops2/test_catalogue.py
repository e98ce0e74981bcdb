"""The formula catalogue TableopsC2.arr_fn and the namespace of its functions.

Census tests: they count what the table must hold instead of restating it, so
a slip in one row (a lost marker, a wrong type text, a missing column form)
shows up as a wrong tally.
"""
import importlib
import inspect
import re
import sys
from collections import Counter

import pytest

from tests.fakes.stand_ins import install_stand_ins

_NEIGHBOURS = {"halvoracore.core_types": "HLVEng", "halvoracore.compute_engines": "AllEngineTypes"}

# The child processes below install the same stand-ins, from the same helper.
STAND_INS = "from tests.fakes.stand_ins import install_stand_ins\n"


@pytest.fixture(scope="module")
def t2():
    added = install_stand_ins(_NEIGHBOURS)
    try:
        yield importlib.import_module("halvoracore.tableops2")
    finally:
        for module in added:
            sys.modules.pop(module, None)


@pytest.fixture(scope="module")
def C(t2):
    return t2.TableopsC2


@pytest.fixture(scope="module")
def rows(C):
    return C.arr_fn


def fname(name):
    return "hlv_" + name.replace(".", "_").lower()


def functions(C):
    return {k: v for k, v in vars(C).items() if isinstance(v, staticmethod)}


def sig(C, name):
    return inspect.signature(getattr(C, name))


def descriptors(rows):
    return [d for row in rows for d in row[6]]


def marker(display):
    return display[0] if display[0] in "!*" else ""


# ---------------------------------------------------------------- the rows


def test_every_row_holds_eight_values_and_every_descriptor_three(rows):
    assert type(rows) is list and len(rows) == 207
    for row in rows:
        assert type(row) is list and len(row) == 8, row[1]
        assert all(type(row[i]) is str for i in (0, 1, 2, 3, 4, 5, 7)), row[1]
        assert type(row[6]) is list and len(row[6]) <= 4, row[1]
        for d in row[6]:
            assert type(d) is list and len(d) == 3 and all(type(x) is str for x in d), row[1]
            assert d[0], row[1]
        assert row[2] and row[5] == "", row[1]


def test_categories_stand_in_blocks(rows):
    blocks = []
    for row in rows:
        if not blocks or blocks[-1][0] != row[0]:
            blocks.append([row[0], 0])
        blocks[-1][1] += 1
    assert blocks == [["MATH", 71], ["TEXT", 59], ["LOGIC", 19], ["DATETIME", 24], ["STATISTICS", 34]]
    assert [rows[i][1] for i in (0, 70, 71, 98, 99, 129, 130, 148, 149, 172, 173, 206)] == [
        "ABS", "CREATE_INDICES", "LEFT", "REPT", "TEXTJOIN", "TYPE", "IF", "XOR", "DATE", "DAYS", "MAX", "VARPA"]


def test_descriptor_census(rows):
    ds = descriptors(rows)
    assert len(ds) == 306
    assert Counter(marker(d[0]) for d in ds) == {"!": 244, "*": 40, "": 22}
    assert Counter(len(row[6]) for row in rows) == {0: 8, 1: 124, 2: 50, 3: 18, 4: 7}
    assert sum(d[2] == "" for d in ds) == 51
    assert Counter(d[1] for d in ds) == {
        "Integer, Decimal": 95, "Text": 81, "Integer": 64, "Any": 28, "DateTime": 19, "Decimal": 7,
        "Integer, Decimal, Boolean": 6, "Boolean": 5, "Integer, Decimal, Text": 1}
    assert len({d[0].lstrip("!*") for d in ds}) == 70


def test_markers_follow_their_rules(rows):
    for row in rows:
        names = [d[0] for d in row[6]]
        assert all("!" not in n[1:] and "*" not in n[1:] for n in names), row[1]
        stars = [i for i, n in enumerate(names) if n.startswith("*")]
        assert stars in ([], [len(names) - 1]), row[1]
        plain = [n.replace("*", "").replace("!", "") for n in names]
        assert len(set(plain)) == len(plain), row[1]  # HLVFunction refuses equal display names
    optional_between = {r[1] for r in rows if len(r[6]) == 3 and marker(r[6][1][0]) == "" and marker(r[6][2][0]) == "!"}
    assert optional_between == {"LARGE", "SMALL", "PERCENTILE", "PERCENTILE_INC", "PERCENTILE_EXC",
                                "QUARTILE", "QUARTILE_INC", "QUARTILE_EXC"}


def test_return_types(rows):
    assert Counter(r[7] for r in rows) == {
        "Integer, Decimal": 46, "Decimal": 44, "Text": 38, "Boolean": 34, "Integer": 31, "DateTime": 7, "Any": 6,
        "GRID": 1}
    assert [r[1] for r in rows if r[7] == "GRID"] == ["CREATE_INDICES"]


def test_names(rows):
    names = [r[1] for r in rows]
    assert all(re.fullmatch(r"[A-Z][A-Z0-9_]*", n) for n in names)
    assert all(re.match(r"[A-Z]+[A-Z0-9\.\_]*\(", n + "(").group(0) == n + "(" for n in names)
    assert len(set(names)) == 207 and len({fname(n) for n in names}) == 207
    assert min(map(len, names)) == 1 and max(names, key=len) == "REPLACE_EMPTY_NUM" and len("REPLACE_EMPTY_NUM") == 17
    assert sum("_" in n for n in names) == 30
    assert {n for n in names if n[-1].isdigit()} == {
        "INT2", "LOG2", "LOG10", "CEILING2", "FLOOR2", "FIND2", "SEARCH2", "TEXTJOIN2", "REPLACE2", "SUBSTITUTE2"}
    ordered = sorted(names)
    assert ordered[:5] == ["ABS", "ACOS", "ACOT", "ADD", "AND"]
    assert ordered[-5:] == ["VAR_S", "WEEK_OF_YEAR", "XOR", "YEAR", "ZFILL"]


def test_examples_and_style_markers(rows):
    examples = {r[1]: r[3] for r in rows if r[3]}
    assert set(examples) == {"ZFILL", "DATEVALUE", "TIMEVALUE"}
    assert examples["DATEVALUE"] == "DATEVALUE('2000-01-01') = 36526"
    assert examples["TIMEVALUE"] == "TIMEVALUE('04:30') = 0.1875"
    opening = {r[1]: re.match(r"\(([^)]*)\)", r[2]).group(1) for r in rows if r[2].startswith("(")}
    by_marker = {m: {n for n, v in opening.items() if v == m} for m in set(opening.values())}
    pairs = ["INT", "CEILING", "FLOOR", "FIND", "SEARCH", "TEXTJOIN", "REPLACE", "SUBSTITUTE"]
    assert by_marker == {"Excel Style": set(pairs), "Python Style": {p + "2" for p in pairs} | {"FLOAT", "STR"},
                         "Excel compatibility": {"IFNA", "DATEVALUE", "TIMEVALUE"}}


def link_kind(url):
    for kind, host in (("excel", "support.microsoft.com"), ("numpy", "numpy.org"), ("pandas", "pandas.pydata.org")):
        if url.startswith("https://" + host + "/"):
            return kind
    return "none" if url == "" else url


def test_help_links_by_kind(rows):
    kinds = {r[1]: link_kind(r[4]) for r in rows}
    assert Counter(kinds.values()) == {"excel": 133, "numpy": 25, "pandas": 37, "none": 12}
    assert {n for n, k in kinds.items() if k == "none"} == {
        "CEILING2", "FLOAT", "ISNUMBER", "REPLACE_EMPTY_NUM", "FIND2", "SEARCH2", "TEXTJOIN2", "TEXTCONCAT",
        "REPLACE2", "STR", "SUBSTITUTE2", "IS_NTH_ELEMENT"}
    url = {r[1]: r[4] for r in rows}
    is_page = {n for n, u in url.items() if u == url["ISTEXT"]}
    assert is_page == {"ISTEXT", "ISNONTEXT", "ISBLANK", "ISERR", "ISERROR", "ISLOGICAL"}
    for shares, owner in (("INT2", "INT"), ("FLOOR2", "FLOOR"), ("EDATE_Y", "EDATE_M"), ("EDATE_D", "EDATE_M")):
        assert url[shares] == url[owner]
    compare = [url[n] for n in ("IS_EQUAL", "IS_UNEQUAL", "IS_LT_OR_EQ", "IS_GT_OR_EQ", "IS_GREATER_THAN",
                                "IS_LESS_THAN")]
    assert {u.split("#")[0] for u in compare} == {u.split("#")[0] for u in compare[:1]}
    assert "0.24.2" in compare[0] and [u.rsplit(".", 1)[1] for u in compare] == ["eq", "ne", "le", "ge", "gt", "lt"]


def test_twin_rows_share_their_texts(rows):
    by = {r[1]: r for r in rows}
    for a, b in (("ISERR", "ISERROR"), ("NOW", "TODAY"), ("MODE", "MODE_SNGL")):
        assert by[a][2] == by[b][2] and by[a][6] == by[b][6], (a, b)
    assert by["INT"][6][0][2] == by["INT2"][6][0][2] and by["INT2"][6][0][1] == "Integer, Decimal, Text"
    assert by["ZFILL"][6][0][2] == by["CONCAT"][6][0][2] == by["CONCATENATE"][6][0][2] + "."
    assert by["LEFT"][6][1][0] == "Num Chars" and by["RIGHT"][6][1][0] == "Num_chars"
    assert by["MOD"][6][1][0] == "!Diviser"


# ---------------------------------------------------------------- the namespace

NO_COLUMN_FORM_OUTSIDE_STATISTICS = {
    "FACT", "SUMSQ", "CEILING", "FLOOR", "MULTINOMIAL", "BASE", "DECIMAL", "RAND", "RANDBETWEEN", "MEDIAN", "N",
    "RIGHT", "CLEAN", "T", "TEXTJOIN", "REPLACE", "SUBSTITUTE", "CODE", "UNICODE", "ISTEXT", "ISNONTEXT", "TYPE",
    "ISERR", "ISERROR", "DATEVALUE", "TIMEVALUE"}


def test_the_class_is_a_plain_namespace(t2, C):
    assert C.__bases__ == (object,) and type(C) is type
    assert C.__name__ == C.__qualname__ == "TableopsC2" and C.__module__ == "halvoracore.tableops2"
    assert "__init__" not in vars(C)
    fns = functions(C)
    assert len(fns) == 357
    for name, wrapper in fns.items():
        f = wrapper.__func__
        assert (f.__name__, f.__qualname__, f.__module__) == (name, "TableopsC2." + name, "halvoracore.tableops2")
        assert getattr(C, name) is f


def test_rows_without_a_column_form(C, rows):
    missing = {r[1] for r in rows if not hasattr(C, fname(r[1]) + "_fast")}
    statistics = {r[1] for r in rows if r[0] == "STATISTICS"}
    assert missing == statistics | NO_COLUMN_FORM_OUTSIDE_STATISTICS
    has = Counter(r[0] for r in rows if r[1] not in missing)
    assert has == {"MATH": 60, "TEXT": 48, "LOGIC": 17, "DATETIME": 22}
    assert all(hasattr(C, fname(r[1])) for r in rows)


def test_namespace_order(C, rows):
    expected = ["arr_fn"]
    for r in rows:
        expected.append(fname(r[1]))
        if r[1] not in NO_COLUMN_FORM_OUTSIDE_STATISTICS and r[0] != "STATISTICS":
            expected.append(fname(r[1]) + "_fast")
    expected += ["get_column", "get_column_n", "get_pdx"]
    own = [k for k in vars(C) if not k.startswith("__")]
    assert own == expected


def test_module_globals_in_import_order(t2):
    import datetime
    import typing

    import pandas

    names = ["datetime", "Union", "Any", "List", "pd", "HLVEng", "AllEngineTypes", "TableopsC2"]
    assert [k for k in vars(t2) if k in names] == names
    assert t2.datetime is datetime.datetime and t2.pd is pandas
    assert (t2.Union, t2.Any, t2.List) == (typing.Union, typing.Any, typing.List)
    for module, attr in _NEIGHBOURS.items():
        assert getattr(t2, attr) is getattr(sys.modules[module], attr)


def test_every_registered_body_names_a_function(t2, C):
    stray = set(t2._body_names) - set(functions(C))
    assert not stray, f"bodies registered under names that no function has: {sorted(stray)}"


# ---------------------------------------------------------------- signatures


def params(f):
    return list(inspect.signature(f).parameters.values())


def test_declared_types_census(C):
    fns = {n: w.__func__ for n, w in functions(C).items()}
    annotated = {n for n, f in fns.items() if f.__annotations__}
    assert len(annotated) == 211
    row_wise = {n for n in fns if n.startswith("hlv_") and not n.endswith("_fast")}
    assert row_wise - annotated == {"hlv_isblank", "hlv_is_nth_element", "hlv_na", "hlv_ifna", "hlv_maxa",
                                    "hlv_averagea"}
    assert {n for n in annotated if n.endswith("_fast")} == {
        "hlv_trunc_fast", "hlv_left_fast", "hlv_mid_fast", "hlv_rept_fast", "hlv_replace2_fast", "hlv_ifna_fast",
        "hlv_week_of_year_fast"}
    assert {n for n in row_wise & annotated if "return" not in fns[n].__annotations__} == {
        "hlv_mode", "hlv_mode_sngl", "hlv_harmean", "hlv_percentile", "hlv_percentile_inc", "hlv_percentile_exc",
        "hlv_quartile", "hlv_quartile_inc", "hlv_quartile_exc"}
    entries = Counter(t for f in fns.values() for t in f.__annotations__.values())
    assert entries == {
        "Union[int, float]": 162, "str": 110, "int": 78, "bool": 40, "Union[float, int]": 12, "datetime": 10,
        "Any": 9, "Union[int, float, bool]": 5, "pd": 2, "Union[int, float, str]": 1, "Union[int, float, None]": 1,
        "AllEngineTypes": 1, "HLVEng": 1}
    column_entries = Counter(t for n, f in fns.items() if n.endswith("_fast") for t in f.__annotations__.values())
    assert column_entries == {"str": 4, "int": 6, "AllEngineTypes": 1}
    for f in fns.values():
        assert all(type(t) is str for t in f.__annotations__.values())
        assert list(f.__annotations__) == [p.name for p in params(f) if p.name in f.__annotations__] + (
            ["return"] if "return" in f.__annotations__ else [])


def test_variadic_parameters(C):
    fns = {n: w.__func__ for n, w in functions(C).items()}
    variadic = {n: params(f)[-1].name for n, f in fns.items()
                if params(f) and params(f)[-1].kind is inspect.Parameter.VAR_POSITIONAL}
    assert sum(not n.endswith("_fast") for n in variadic) == 49
    assert {n: v for n, v in variadic.items() if n.endswith("_fast")} == {
        "hlv_product_fast": "col", "hlv_sum_fast": "col", "hlv_nansum_fast": "col", "hlv_nanprod_fast": "col",
        "hlv_textjoin2_fast": "args", "hlv_textconcat_fast": "args", "hlv_concat_fast": "args",
        "hlv_concatenate_fast": "args", "hlv_and_fast": "args", "hlv_or_fast": "args", "hlv_xor_fast": "args"}
    assert all(v == "args" for n, v in variadic.items() if not n.endswith("_fast"))
    plain_args = {n for n, f in fns.items() if any(p.name == "args" and p.kind is p.POSITIONAL_OR_KEYWORD
                                                   for p in params(f))}
    assert plain_args == {"hlv_rjust", "hlv_contains", "hlv_ljust", "hlv_zfill", "hlv_slice", "hlv_slice_repl",
                          "hlv_pad", "hlv_countt", "hlv_startswith", "hlv_endswith", "hlv_ltrim", "hlv_rtrim"}
    assert all(p.kind in (p.POSITIONAL_OR_KEYWORD, p.VAR_POSITIONAL) for f in fns.values() for p in params(f))


def test_defaults(C):
    fns = {n: w.__func__ for n, w in functions(C).items()}
    with_defaults = {n: {p.name: p.default for p in params(f) if p.default is not p.empty} for n, f in fns.items()}
    with_defaults = {n: d for n, d in with_defaults.items() if d}
    assert sum(not n.endswith("_fast") for n in with_defaults) == 13
    assert sum(n.endswith("_fast") for n in with_defaults) == 9
    values = [v for d in with_defaults.values() for v in d.values()]
    assert {(type(v), v) for v in values} == {(int, 0), (int, 1), (int, 10), (type(None), None),
                                             (str, "%Y-%m-%d %H:%M:%S")}
    undescribed = {n: [k for k in d if k in ("min_length", "max_count", "format_ignored")] for n, d in
                   with_defaults.items()}
    assert {n: v for n, v in undescribed.items() if v} == {
        "hlv_base": ["min_length"], "hlv_replace2": ["max_count"], "hlv_replace2_fast": ["max_count"],
        "hlv_text": ["format_ignored"], "hlv_text_fast": ["format_ignored"]}


def test_column_forms_follow_their_twins(C):
    renamed = Counter()
    for name, wrapper in functions(C).items():
        if not name.endswith("_fast"):
            continue
        fast, row = params(wrapper.__func__), params(getattr(C, name[:-5]))
        assert [p.name for p in fast[:2]] == ["engine", "row_count"], name
        fast = fast[2:]
        assert [(p.kind, p.default) for p in fast] == [(p.kind, p.default) for p in row], name
        if fast and fast[0].name != row[0].name:
            renamed[(row[0].name, fast[0].name)] += 1
            changed = [(r.name, f.name) for r, f in zip(row, fast) if r.name != f.name]
            assert changed in ([(row[0].name, fast[0].name)], [("n1", "col1"), ("n2", "col2")]), name
    assert sum(renamed.values()) == 112
    assert renamed[("n1", "col1")] == 9 and renamed[("value", "df")] == 1 and renamed[("t", "dt")] == 2
    assert renamed[("args", "col")] == 16  # twelve plain `args` and the four `*col`
    assert set(renamed) == {("n", "col"), ("t", "col"), ("x", "col"), ("v", "col"), ("args", "col"),
                            ("value", "df"), ("t", "dt"), ("n1", "col1")}


@pytest.mark.parametrize("name, text", [
    ("hlv_abs", "(n: 'Union[int, float]') -> 'Union[int, float]'"),
    ("hlv_abs_fast", "(engine, row_count, col)"),
    ("hlv_acos", "(n: 'Union[int, float]') -> 'Union[float, int]'"),
    ("hlv_log", "(n: 'Union[int, float]', b: 'Union[int, float]' = 10) -> 'Union[int, float]'"),
    ("hlv_log_fast", "(engine, row_count, col, b=10)"),
    ("hlv_trunc_fast", "(engine, row_count, col, digits: 'int' = 0)"),
    ("hlv_pi", "() -> 'Union[int, float]'"),
    ("hlv_pi_fast", "(engine, row_count)"),
    ("hlv_product_fast", "(engine, row_count, *col)"),
    ("hlv_base", "(number: 'int', radix: 'int', min_length=None) -> 'str'"),
    ("hlv_replace_empty_num", "(n: 'Union[int, float, None]', r: 'Union[int, float]') -> 'Union[int, float]'"),
    ("hlv_subtract_fast", "(engine, row_count, col1, col2)"),
    ("hlv_mid_fast", "(engine, row_count, s, start: 'int', how_many: 'int') -> 'str'"),
    ("hlv_find2", "(find: 'str', within: 'str', start_pos: 'int' = 0, end_pos=None) -> 'int'"),
    ("hlv_lower", "(n: 'str') -> 'str'"),
    ("hlv_textjoin", "(delimiter: 'str', ignore_empty: 'bool', *args: 'str') -> 'str'"),
    ("hlv_textjoin2", "(*args) -> 'str'"),
    ("hlv_replace2_fast", "(engine, row_count, col, old: 'str', new: 'str', max_count=None)"),
    ("hlv_text", "(x: 'str', format_ignored=None) -> 'str'"),
    ("hlv_substitute", "(text: 'str', old_text: 'str', new_text: 'str', instance_num: 'int' = 0) -> 'str'"),
    ("hlv_substitute2_fast", "(engine, row_count, t, old, new)"),
    ("hlv_zfill", "(args: 'str', width: 'int') -> 'str'"),
    ("hlv_isblank", "(t)"),
    ("hlv_islogical_fast", "(engine, row_count, x)"),
    ("hlv_ifna_fast", "(engine, row_count, df: 'AllEngineTypes', value_if_none)"),
    ("hlv_iserr", "(*args) -> 'bool'"),
    ("hlv_datevalue", "(s: 'str', date_format: 'str' = '%Y-%m-%d %H:%M:%S') -> 'int'"),
    ("hlv_edate_y", "(t, y: 'int') -> 'datetime'"),
    ("hlv_edate_y_fast", "(engine, row_count, dt, y)"),
    ("hlv_week_of_year_fast", "(engine, row_count, col) -> 'int'"),
    ("hlv_days", "(dt_end: 'datetime', dt_start: 'datetime') -> 'int'"),
    ("hlv_maxa", "(*args)"),
    ("hlv_percentile", "(*args: 'Union[int, float]')"),
    ("hlv_varpa", "(*args: 'Union[int, float, bool]') -> 'Union[int, float]'"),
    ("hlv_permut", "(x: 'int', y: 'int') -> 'int'"),
    ("get_column", "(pdx: 'pd', length, dtype, value)"),
    ("get_column_n", "(pdx: 'pd', length, value)"),
    ("get_pdx", "(engine: 'HLVEng')"),
])
def test_exact_signatures(C, name, text):
    assert str(sig(C, name)) == text


# ---------------------------------------------------------------- calls


@pytest.mark.parametrize("name, args, kwargs, message", [
    ("hlv_pi", (1,), {}, "hlv_pi() takes exactly 0 positional arguments (1 given)"),
    ("hlv_pi_fast", ("PANDAS",), {}, "hlv_pi_fast() takes exactly 2 positional arguments (1 given)"),
    ("hlv_round", (1.5,), {}, "hlv_round() takes exactly 2 positional arguments (1 given)"),
    ("hlv_round_fast", ("PANDAS", 3, [1.5]), {},
     "hlv_round_fast() takes exactly 4 positional arguments (3 given)"),
    ("hlv_mid", ("abc", 1), {}, "hlv_mid() takes exactly 3 positional arguments (2 given)"),
    ("hlv_rept_fast", ("PANDAS", 3, "a"), {}, "hlv_rept_fast() takes exactly 4 positional arguments (3 given)"),
    ("hlv_code", (), {}, "hlv_code() takes exactly 1 positional argument (0 given)"),
    ("hlv_islogical", (), {}, "hlv_islogical() takes exactly 1 positional argument (0 given)"),
    ("hlv_rjust", ("a", 3), {}, "hlv_rjust() takes exactly 3 positional arguments (2 given)"),
    ("hlv_rjust", ("a", 3, " ", "x"), {}, "hlv_rjust() takes exactly 3 positional arguments (4 given)"),
    ("hlv_permut", (1, 2, 3), {}, "hlv_permut() takes exactly 2 positional arguments (3 given)"),
    ("hlv_left", ("a", 1, 2), {}, "hlv_left() takes at most 2 positional arguments (3 given)"),
    ("hlv_max", (), {"args": 1}, "hlv_max() got an unexpected keyword argument 'args'"),
    ("hlv_large", (1, 2), {"k": 1}, "hlv_large() got an unexpected keyword argument 'k'"),
    ("hlv_lower", (), {"t": "A"}, "hlv_lower() got an unexpected keyword argument 't'"),
    ("hlv_edate_y_fast", ("PANDAS", 1), {"t": 1, "y": 1},
     "hlv_edate_y_fast() got an unexpected keyword argument 't'"),
    ("hlv_fact_fast", (1,), {}, None),
    ("hlv_var_s_fast", (1,), {}, None),
])
def test_calls_that_do_not_bind(C, name, args, kwargs, message):
    if message is None:
        assert not hasattr(C, name)
        return
    with pytest.raises(TypeError) as err:
        getattr(C, name)(*args, **kwargs)
    assert str(err.value) == message


@pytest.mark.parametrize("name, args, kwargs, bound", [
    ("hlv_max", (1, 2, 3, 4, 5), {}, {"args": (1, 2, 3, 4, 5)}),
    ("hlv_large", (4, 7, 1, 2), {}, {"args": (4, 7, 1, 2)}),
    ("hlv_textjoin", (",", "a"), {}, {"delimiter": ",", "ignore_empty": "a", "args": ()}),
    ("hlv_textjoin2", (), {}, {"args": ()}),
    ("hlv_concat_fast", ("PANDAS", 2), {}, {"engine": "PANDAS", "row_count": 2, "args": ()}),
    ("hlv_sum_fast", ("PANDAS", 2, "c1", "c2"), {}, {"engine": "PANDAS", "row_count": 2, "col": ("c1", "c2")}),
    ("hlv_left", ("abc",), {}, {"t": "abc", "chars": 1}),
    ("hlv_left_fast", ("PANDAS", 1, "c"), {}, {"engine": "PANDAS", "row_count": 1, "col": "c", "chars": 1}),
    ("hlv_log", (100,), {}, {"n": 100, "b": 10}),
    ("hlv_find", ("a", "cba"), {}, {"to_find": "a", "within": "cba", "start_num": 1}),
    ("hlv_search2_fast", ("PANDAS", 1, "a", "c"), {},
     {"engine": "PANDAS", "row_count": 1, "find": "a", "within": "c", "start_pos": 0, "end_pos": None}),
    ("hlv_substitute", ("abc", "b", "x"), {}, {"text": "abc", "old_text": "b", "new_text": "x", "instance_num": 0}),
    ("hlv_datevalue", ("2000-01-01 00:00:00",), {},
     {"s": "2000-01-01 00:00:00", "date_format": "%Y-%m-%d %H:%M:%S"}),
    ("hlv_edate_m_fast", ("PANDAS", 1), {"dt": "d", "m": 2}, {"engine": "PANDAS", "row_count": 1, "dt": "d", "m": 2}),
    ("hlv_days", (), {"dt_start": 1, "dt_end": 2}, {"dt_end": 2, "dt_start": 1}),
])
def test_calls_that_bind(C, name, args, kwargs, bound):
    ba = sig(C, name).bind(*args, **kwargs)
    ba.apply_defaults()
    assert dict(ba.arguments) == bound
    assert all(type(ba.arguments[k]) is type(v) for k, v in bound.items())


def test_a_function_without_a_body_says_so(t2, C):
    missing = sorted(set(functions(C)) - set(t2._body_names))
    if not missing:
        pytest.skip("every function has its body")
    for name in missing:
        f = getattr(C, name)
        required = [None for p in params(f) if p.kind is p.POSITIONAL_OR_KEYWORD and p.default is p.empty]
        with pytest.raises(NotImplementedError) as err:
            f(*required)
        assert str(err.value) == f"{name} is not implemented yet"


# ---------------------------------------------------------------- loading

LOAD = """
import sys
blocked = {blocked!r}
install_stand_ins({neighbours!r}, skip=(blocked,))
sys.modules[blocked] = None
try:
    import halvoracore.tableops2
except ImportError as e:
    print("failed:", e)
print("loaded:", "halvoracore.tableops2" in sys.modules)
"""


@pytest.mark.parametrize("blocked", ["pandas", "halvoracore.core_types", "halvoracore.compute_engines"])
def test_a_failed_import_fails_the_load(python_child, blocked):
    # The load fails with the import's own error.
    out = python_child(STAND_INS + LOAD.format(blocked=blocked, neighbours=_NEIGHBOURS)).stdout
    assert out == f"failed: import of {blocked} halted; None in sys.modules\nloaded: False\n"


LOAD_FOOTPRINT = """
import inspect, sys
install_stand_ins({neighbours!r})
import pandas, halvoracore
built = []


class Counted(inspect.Signature):
    def __init__(self, *args, **kwargs):
        built.append(1)
        super().__init__(*args, **kwargs)


inspect.Signature = Counted
before = set(sys.modules)
import halvoracore.tableops2
print(len(built), sorted(m for m in set(sys.modules) - before if not m.startswith("halvoracore.")))
"""


def test_the_load_adds_little_beyond_pandas(python_child):
    # What keeps the load cheap (bench/formula_load.py times it): beyond the
    # package's own modules it imports nothing that pandas has not, and it
    # builds none of its functions' signatures.
    out = python_child(STAND_INS + LOAD_FOOTPRINT.format(neighbours=_NEIGHBOURS)).stdout
    assert out == "0 []\n"
