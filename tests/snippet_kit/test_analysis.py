"""Source analysis, the folder catalogue, sharing paths and assignment code."""
import logging
import os

import pytest

from fakes import user_folders
from halvoracore import util
from halvoracore.snippet_kit import SnippetHelper, SnippetMeta, SnippetParam

FILL = '''
from enum import Enum


class FillMethod(str, Enum):
    MEAN = "mean"
    MEDIAN = "median"
    CONSTANT = "constant"


def fill_missing_values(df, numeric_col_list: list[str], method: FillMethod = FillMethod.MEDIAN,
                        fill_value: float | None = None, max_rows: int = 1000, note="x"):
    """Fills missing values in numeric columns.

    Uses the chosen method for every listed column.

    :param df: The data frame.
    :param numeric_col_list: The columns to fill.
    :param method: How to compute the fill value.
    :param fill_value: The value for the constant method.
    :returns: The data frame.
    """
    return df
'''

PATH = "~/snippets/01_data_cleaning/fill_missing_values.py"


def fields(p):
    return (p.name, p.param_type, p.is_list, p.optional, p.default_value, p.enum_values, p.docs)


def test_worked_example(monkeypatch):
    seen = []
    monkeypatch.setattr(util.CodeMetaUtil, "is_worker_required_parsed",
                        staticmethod(lambda tree, name: seen.append((type(tree).__name__, name)) or True))
    monkeypatch.setattr(util.CodeMetaUtil, "get_supported_engines_parsed", staticmethod(lambda tree, name: None))
    meta = SnippetHelper.get_snippet_meta(snippet_path=PATH, code_block=FILL, system_snippet=True,
                                          category="Data cleaning")
    assert (meta.snippet_path, meta.primary_function_name, meta.system_snippet, meta.category) == (
        PATH, "fill_missing_values", True, "Data cleaning")
    assert (meta.short_desc, meta.long_desc) == ("Fills missing values in numeric columns.",
                                                 "Uses the chosen method for every listed column.")
    assert (meta.worker_required, meta.supported_engines, meta.has_errors) == (True, [], False)
    assert seen == [("Module", "fill_missing_values")]
    enum_values = [{"key": "MEAN", "value": "mean"}, {"key": "MEDIAN", "value": "median"},
                   {"key": "CONSTANT", "value": "constant"}]
    assert [fields(p) for p in meta.params] == [
        ("numeric_col_list", "str", True, False, None, None, "The columns to fill."),
        ("method", "FillMethod", False, False, "median", enum_values, "How to compute the fill value."),
        ("fill_value", "float", False, True, None, None, "The value for the constant method."),
        ("max_rows", "int", False, False, 1000, None, None),
        ("note", None, False, False, "x", None, None),
    ]


@pytest.mark.parametrize("annotation, type_word, is_list, optional", [
    ("int", "int", False, False), ("int | None", "int", False, True), ("None | int", None, False, False),
    ("Optional[int]", "int", False, False), ("list", None, True, False), ("List", "List", False, False),
    ("List[str]", "str", True, False), ("list[str] | None", "str", True, True), ("typing.List[int]", "int", False, False),
    ("dict[str, int]", None, False, False), ("Literal['a']", "a", False, False), ("'int'", "int", False, False),
    ("pd.DataFrame", None, False, False),
])
def test_annotations(annotation, type_word, is_list, optional):
    meta = SnippetHelper.get_snippet_meta("s/f.py", f"def f(df, p: {annotation}):\n    pass\n")
    [p] = meta.params
    assert (p.param_type, p.is_list, p.optional, p.enum_values) == (type_word, is_list, optional, None)


ENUMS = '''
from enum import Enum
import enum
class Mode(str, Enum):
    A = "a"
    B = C = "bc"
    D: str = "d"
    E = -1
class Mode(str, Enum):
    F = "f"
class Plain(Enum):
    X = "x"
class Dotted(str, enum.Enum):
    Y = "y"
def f(df, a, m: Mode = Mode.F, p: Plain = Plain.X, d: Dotted = Dotted.Y, n=-1, l=[1], t=True, z=Mode.NOPE, *, k=3):
    pass
'''


def test_defaults_and_enumerations():
    meta = SnippetHelper.get_snippet_meta("f.py", ENUMS)
    by_name = {p.name: p for p in meta.params}
    assert list(by_name) == ["a", "m", "p", "d", "n", "l", "t", "z"]
    assert [by_name[n].default_value for n in by_name] == [None, "f", None, None, None, None, True, None]
    assert by_name["m"].enum_values == [{"key": "A", "value": "a"}, {"key": "B", "value": "bc"},
                                        {"key": "F", "value": "f"}]
    assert (by_name["p"].param_type, by_name["p"].enum_values) == ("Plain", None)


@pytest.mark.parametrize("code, short_desc", [
    ("class A:\n    def f(self): pass\nasync def f(df): pass\n", "ERROR: No functions found in snippet file"),
    ("def fill_nan(df): pass\n", "ERROR: f() could not be located in snippet file."),
    ("def F(df): pass\n", "ERROR: f() could not be located in snippet file."),
])
def test_records_marked_with_errors(code, short_desc, caplog):
    meta = SnippetHelper.get_snippet_meta("dir/f.py", code, False, "Cat")
    assert (meta.short_desc, meta.long_desc, meta.has_errors, meta.category) == (short_desc, "", True, "Cat")
    assert caplog.records == []


@pytest.mark.parametrize("code", ["def f(df:\n", None, "x = '\0'"])
def test_unparsable_source(code, caplog):
    with caplog.at_level(logging.ERROR):
        logging.getLogger("halvora.core").addHandler(caplog.handler)
        try:
            meta = SnippetHelper.get_snippet_meta("dir/f.py", code, True, "Cat")
        finally:
            logging.getLogger("halvora.core").removeHandler(caplog.handler)
    assert meta.has_errors and meta.short_desc.startswith("ERROR: ") and meta.system_snippet is True
    assert "Traceback" in meta.long_desc and meta.params == []
    assert any(r.getMessage() == "Could not parse snippet code for dir/f.py" and r.exc_info for r in caplog.records)


@pytest.mark.parametrize("code, message", [
    ("def f(): pass\n", "Primary function f() must take at lease one parameter, df. E.g. def f(df, ..):"),
    ("def f(data): pass\n", "The first parameter of the primary function f() must be df. E.g. def f(df, ..):"),
    ("def f(df, /, a): pass\n", "The first parameter of the primary function f() must be df. E.g. def f(df, ..):"),
])
def test_primary_function_must_take_df(code, message):
    with pytest.raises(AttributeError) as err:
        SnippetHelper.get_snippet_meta("f.py", code)
    assert str(err.value) == message


def test_first_of_two_functions_counts():
    meta = SnippetHelper.get_snippet_meta("f.py", 'def f(df):\n    "First."\ndef f(df, a):\n    "Second."\n')
    assert (meta.short_desc, meta.params) == ("First.", [])


@pytest.mark.parametrize("name, category", [
    ("01_data_cleaning", "Data cleaning"), ("my_snippets", "My snippets"), ("SQL", "SQL"), ("02_AI_ML", "AI ML"),
    ("10_ETL_jobs", "Etl jobs"), ("machine_Learning", "Machine learning"), ("x1_abc", "X1 abc"),
    ("2024-01_reports", "2024-01 reports"), ("1_2_3", "2 3"), ("3", "3"), ("_private", " private"), ("001_", ""),
    ("½_half", "Half"),
])
def test_category_names(name, category):
    assert SnippetHelper.get_category_name(name) == category


@pytest.mark.parametrize("home, path, shared", [
    ("/Users/dev", "/Users/dev/snippets/01_clean/fill_na.py", "~/snippets/01_clean/fill_na.py"),
    ("C:\\Users\\dev", "C:\\Users\\dev\\snips\\01_clean\\fill_na.py", "~/snips/01_clean/fill_na.py"),
    ("/Users/dev", "/opt/shared/snippets/a.py", "/opt/shared/snippets/a.py"),
    ("/home/dev", "/home/devops/s.py", "~ops/s.py"),
    ("/", "/srv/s.py", "/srv/s.py"),
    ("/Users/dev", "D:\\snips\\a.py", "D:/snips/a.py"),
])
def test_sharing_friendly_path(monkeypatch, home, path, shared):
    monkeypatch.setenv("HOME", home)
    assert SnippetHelper.get_snippet_sharing_friendly_path(path) == shared


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(text.encode() if isinstance(text, str) else text)


def test_catalogue_end_to_end(tmp_path, monkeypatch, caplog):
    monkeypatch.setenv("HOME", str(tmp_path))
    root = tmp_path / "snips[1]"
    for folder in ("alpha", "Zeta", "2_a", "10_b", ".git"):
        (root / folder).mkdir(parents=True)
    write(root / "top.py", "def top(df): pass\n")
    write(root / "alpha" / "good.py", 'def good(df, n: int = 2):\n    "Good one."\n')
    write(root / "alpha" / ".hidden.py", "def _hidden(df): pass\n")
    write(root / "alpha" / "broken.py", "def broken(df:\n")
    write(root / "alpha" / "no_df.py", "def no_df(x): pass\n")
    write(root / "alpha" / "latin.py", b"\xff\xfe\x00bad")
    write(root / "alpha" / "notes.txt", "def notes(df): pass\n")
    write(root / "alpha" / "A.PY", "def A(df): pass\n")
    (root / "alpha" / "old.py").mkdir()
    os.symlink(root / "alpha" / "old.py", root / "alpha" / "linked.py")
    write(root / ".git" / "x.py", "def x(df): pass\n")
    logging.getLogger("halvora.core").addHandler(caplog.handler)
    try:
        catalogue = SnippetHelper.generate_snippets_for_root_dir(str(root), True)
    finally:
        logging.getLogger("halvora.core").removeHandler(caplog.handler)
    assert [c for c, _ in catalogue] == ["B", "A", "Zeta", "Alpha"]
    alpha = {m.file_name: m for m in catalogue[3][1]}
    assert set(alpha) == {"good", ".hidden", "broken"}
    assert alpha["good"].snippet_path == "~/snips[1]/alpha/good.py"
    assert (alpha["good"].category, alpha["good"].system_snippet, alpha["good"].short_desc) == ("Alpha", True, "Good one.")
    assert alpha["broken"].has_errors
    failed = sorted(r.getMessage() for r in caplog.records if r.getMessage().startswith("Could not get snippet code"))
    assert failed == [f"Could not get snippet code for {root / 'alpha' / name}" for name in ("latin.py", "no_df.py")]
    # Folders named like snippets, and links to them, are passed over without a word.
    assert not any(name in r.getMessage() for r in caplog.records for name in ("old.py", "linked.py"))
    assert SnippetHelper.generate_snippets_for_dir(str(tmp_path / "missing"), False, None) == []
    with pytest.raises(FileNotFoundError):
        SnippetHelper.generate_snippets_for_root_dir(str(tmp_path / "missing"), False)


def test_file_names_that_are_not_utf8(tmp_path, monkeypatch, caplog):
    # Such a name reaches Python with surrogates; it must not sink its folder.
    monkeypatch.setenv("HOME", "/elsewhere")
    folder = tmp_path / "cat"
    folder.mkdir()
    odd = {b"caf\xe9.py": "def other(df): pass\n", b"syn\xe9.py": "def syn(df:\n"}
    try:
        for name, code in odd.items():
            with open(os.path.join(os.fsencode(folder), name), "w") as file:
                file.write(code)
        os.mkdir(os.path.join(os.fsencode(folder), b"dir\xe9.py"))
    except OSError:
        pytest.skip("the file system refuses names that are not UTF-8")
    write(folder / "good.py", "def good(df): pass\n")
    logging.getLogger("halvora.core").addHandler(caplog.handler)
    try:
        records = SnippetHelper.generate_snippets_for_dir(str(folder), False, None)
    finally:
        logging.getLogger("halvora.core").removeHandler(caplog.handler)
    by_name = {m.file_name: m.short_desc for m in records}
    assert set(by_name) == {"good", "caf\udce9", "syn\udce9"}
    assert by_name["caf\udce9"] == "ERROR: caf\udce9() could not be located in snippet file."
    assert by_name["syn\udce9"].startswith("ERROR: SyntaxError: ")
    messages = [r.getMessage() for r in caplog.records]
    assert f"Could not parse snippet code for {folder}/syn\udce9.py" in messages
    assert not any("dir\udce9.py" in m for m in messages)


@pytest.mark.timeout(30)
@pytest.mark.parametrize("kind", user_folders.KINDS)
def test_a_category_folder_gives_only_its_own_snippet_files(tmp_path, halvora_caplog, kind):
    folder = tmp_path / "cat"
    write(folder / "good.py", "def good(df): pass\n")
    user_folders.plant(folder, kind)
    records = SnippetHelper.generate_snippets_for_dir(str(folder), False, None)
    assert [m.file_name for m in records] == ["good"]
    words = [r.getMessage() for r in halvora_caplog.records if r.levelno == logging.WARNING]
    assert len(words) == 1 and words[0].endswith(": bad.py")
    assert not any(r.levelno >= logging.ERROR for r in halvora_caplog.records)


def meta_with(*params):
    return SnippetMeta("s.py", None, None, None, None,
                       [SnippetParam(n, False, t, is_list, None, None, None) for n, t, is_list in params])


def test_assignment_example_1():
    meta = meta_with(("text_col", "str", False), ("min_count", "int", False), ("cols_col_list", "str", True),
                     ("ratio", "float", False))
    values = {"min_count": 3, "text_col": "City", "cols_col_list": ["A", "B"]}
    code = SnippetHelper.get_snippet_params_assigner(values, meta, 4, False, True)
    assert code == "    min_count=3, \n    text_col='City', \n    cols_col_list=['A', 'B', ], \n    ratio=None, \n"
    assert values["ratio"] is None
    assert SnippetHelper.get_snippet_params_assigner(values, meta, 4) == code


def test_assignment_example_2_and_empty():
    meta = meta_with(("flag", "bool", False), ("day", "date", False), ("ids", "int", True))
    values = {"flag": True, "day": "2024-05-01", "ids": 7, "extra": 5}
    assert SnippetHelper.get_snippet_params_assigner(values, meta, 0, space_around_equals=True,
                                                     add_comma_to_end=False) == (
        "flag = True\nday = '2024-05-01'\nids = [7, ]\nextra = '5'\n")
    assert SnippetHelper.get_snippet_params_assigner({}, meta_with(), -3) == ""
    assert SnippetHelper.get_snippet_params_assigner({"x": None}, meta_with(), 2) == "  x='None', \n"
    lists = meta_with(("a", "int", True), ("b", "int", True), ("c", "str", True))
    assert SnippetHelper.get_snippet_params_assigner({"a": None, "b": [], "c": (1, 2)}, lists, 0) == (
        "a=None, \nb=[], \nc=['(1, 2)', ], \n")


@pytest.mark.parametrize("param_type, value, text", [
    (None, 5, "'5'"), ("int", 5, "5"), ("INT", 5, "'5'"), ("bool", False, "False"), ("float", 0.00001, "1e-05"),
    ("int", "42", "42"), ("float", "2.5", "2.5"), ("bool", "True", "True"), ("str", "it's", '"it\'s"'),
])
def test_value_text(param_type, value, text):
    assert SnippetHelper.get_val_assignment_str(param_type, value) == text


@pytest.mark.parametrize("param_type, value", [("int", "abc"), ("float", "1); import os; os.system('x'"),
                                               ("bool", "__import__('os')")])
def test_bare_values_must_be_numbers(param_type, value):
    with pytest.raises(ValueError):
        SnippetHelper.get_val_assignment_str(param_type, value)


@pytest.mark.parametrize("key", ["a b", "x=1;y", "class", 3])
def test_keys_must_be_identifiers(key):
    with pytest.raises(ValueError):
        SnippetHelper.get_snippet_params_assigner({key: 1}, meta_with(), 0)


AWKWARD = ["it's", 'say "hi"', "back\\slash\\", "two\nlines", "'); import os #", "\\'", "ü €"]


def test_generated_code_runs_with_awkward_values():
    meta = meta_with(("text", "str", False), ("texts", "str", True), ("n", "int", False), ("x", "float", False),
                     ("on", "bool", False))
    for value in AWKWARD:
        values = {"text": value, "texts": [value, value], "n": "7", "x": 0.5, "on": False, "free": value}
        body = SnippetHelper.get_snippet_params_assigner(values, meta, 4)
        code = f"__wrap_df = snippet(\n    __wrap_df,\n{body})"
        scope = {"snippet": lambda df, **kw: (df, kw), "__wrap_df": "df"}
        exec(compile(code, "<snippet>", "exec"), scope)
        assert scope["__wrap_df"] == ("df", {"text": value, "texts": [value, value], "n": 7, "x": 0.5, "on": False,
                                             "free": value})
