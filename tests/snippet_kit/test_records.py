"""Snippet parameters, metadata records and the docstring parser."""
import pytest

from halvoracore.snippet_kit import DocStringParser, SnippetMeta, SnippetParam, SnippetParamTypes


def param(name, param_type="str", is_list=False, optional=False):
    return SnippetParam(name, optional, param_type, is_list, None, None, None)


def test_param_types():
    assert SnippetParamTypes.values() == ["int", "str", "float", "bool", "date", "datetime", "object"]
    assert SnippetParamTypes.values() is not SnippetParamTypes.values()
    assert SnippetParamTypes.STR == "str" and SnippetParamTypes.DATE_TIME == "datetime"


@pytest.mark.parametrize("name, param_type, is_list, is_column, column, column_type, for_users", [
    ("sales_number_col", "str", False, True, "sales number", "number", "Sales number column"),
    ("unit_price_numeric_col", "str", False, True, "unit_price number", "number", "Unit price number column"),
    ("price_float_col", "str", False, True, "price number", "number", "Price number column"),
    ("qty_int_col", "str", False, True, "qty integer", "integer", "Qty integer column"),
    ("qty_integer_col", "str", False, True, "qty integer", "integer", "Qty integer column"),
    ("customer_str_col", "str", False, True, "customer text", "text", "Customer text column"),
    ("notes_text_col", "str", False, True, "notes text", "text", "Notes text column"),
    ("event_time_col", "str", False, True, "event datetime", "datetime", "Event datetime column"),
    ("is_active_bool_col", "str", False, True, "is_active boolean", "boolean", "Is active boolean column"),
    ("target_col", "str", False, True, "target", None, "Target column"),
    ("feature_col_list", "str", True, True, "feature", None, "Feature columns"),
    ("features_col_list", "str", False, True, "features", None, "Features column"),
    ("numeric_col_list", "str", True, True, "number", "number", "Number columns"),
    ("date_col", SnippetParamTypes.STR, False, True, "datetime", "datetime", "Datetime column"),
    ("start_datetime_col", "str", False, True, "start_datetime", None, "Start datetime column"),
    ("id_col", "int", False, False, None, None, "Id col"),
    ("id_col", None, False, False, None, None, "Id col"),
    ("Fill_Value", "str", False, False, None, None, "Fill value"),
])
def test_column_parameters(name, param_type, is_list, is_column, column, column_type, for_users):
    p = param(name, param_type, is_list)
    assert (p.is_column, p.user_friendly_column_name, p.actual_column_type, p.name_for_users) == (
        is_column, column, column_type, for_users)


def test_labels_and_empty_column_name():
    assert param("sales_number_col").label_text == "* Sales number column:"
    assert param("max_rows", "int", optional=True).label_text == "Max rows:"
    bare = param("_col")
    assert (bare.user_friendly_column_name, bare.actual_column_type) == ("", None)
    for attr in ("name_for_users", "label_text"):
        with pytest.raises(AssertionError):
            getattr(bare, attr)


@pytest.mark.parametrize("path, function, file_name, for_users", [
    ("~/snippets/01_data_cleaning/fill_missing_values.py", "fill_missing_values", "fill_missing_values",
     "Fill missing values"),
    ("/data/snippets/Top_N_rows.py", "Top_N_rows", "Top_N_rows", "Top n rows"),
    ("C:/snips/split_col.py", "split_col", "split_col", "Split col"),
    ("relative/x.tar.py", "x.tar", "x.tar", "X.tar"),
    ("no_ext", "no_ext", "no_ext", "No ext"),
    ("", "", "", "?"),
    ("C:\\snippets\\top_n.py", "top_n", "C:\\snippets\\top_n", "C:\\snippets\\top n"),
    ("D:report.py", "report", "D:report", "D:report"),
    ("dir/.py", ".py", ".py", ".py"),
])
def test_meta_names(path, function, file_name, for_users):
    meta = SnippetMeta(path, True, "Cat", "s", "l", [])
    assert (meta.primary_function_name, meta.file_name, meta.name_for_users) == (function, file_name, for_users)


def test_meta_fields_and_defaults():
    a, b = SnippetMeta("a/b.py", None, None, None, None, []), SnippetMeta("a/c.py", None, None, None, None, [])
    assert a.supported_engines == [] and a.supported_engines is not b.supported_engines
    assert (a.worker_required, a.has_errors) == (False, False)
    given = ["SPARK"]
    assert SnippetMeta("x.py", None, None, None, None, [], True, given).supported_engines is given
    a.snippet_path = "z/new_name.py"
    assert (a.file_name, a.name_for_users, a.primary_function_name) == ("new_name", "New name", "b")
    assert SnippetMeta.get_file_name(None) == "?" and SnippetMeta.get_name_for_users("?") == "?"
    with pytest.raises(TypeError):
        SnippetMeta(None, None, None, None, None, [])


EXAMPLE_1 = ("\n    Scales a numeric column into a fixed range.\n\n"
             "    Every value is mapped linearly so that the smallest value\n"
             "    becomes the lower bound and the largest the upper bound.\n\n"
             "    :param df: The data frame to change.\n"
             "    :param amount_number_col: The column to scale.\n"
             "        Empty cells stay empty.\n"
             "    :param upper: Upper bound of the range.\n"
             "    :returns: The data frame with the scaled column.\n"
             "        Other columns are unchanged.\n    ")

EXAMPLE_2 = ("Splits a text column at a separator.\n\n:param df: The data frame.\n:param text_col: The column to split.\n"
             ":raises ValueError: When the column is missing.\n:param sep: The separator.\n"
             ":returns: The data frame with the new columns.\n:raises KeyError: Never.")


def test_docstring_worked_examples():
    assert DocStringParser.parse_docstring(EXAMPLE_1) == {
        "short_description": "Scales a numeric column into a fixed range.",
        "long_description": "Every value is mapped linearly so that the smallest value\n"
                            "becomes the lower bound and the largest the upper bound.",
        "params": [{"name": "df", "doc": "The data frame to change.\n"},
                   {"name": "amount_number_col", "doc": "The column to scale.\nEmpty cells stay empty.\n"},
                   {"name": "upper", "doc": "Upper bound of the range.\n"}],
        "returns": "The data frame with the scaled column.\nOther columns are unchanged.",
    }
    assert DocStringParser.parse_docstring(docstring=EXAMPLE_2) == {
        "short_description": "Splits a text column at a separator.",
        "long_description": "",
        "params": [{"name": "df", "doc": "The data frame.\n"}, {"name": "text_col", "doc": "The column to split.\n"},
                   {"name": "sep", "doc": "The separator.\n"}],
        "returns": "The data frame with the new columns.\n:raises KeyError: Never.",
    }


EMPTY = {"short_description": "", "long_description": "", "params": [], "returns": ""}


@pytest.mark.parametrize("docstring, expected", [
    (None, EMPTY), ("", EMPTY), ("\n\n\n", EMPTY), ("    ", EMPTY),
    ("One line.\n", dict(EMPTY, short_description="One line.")),
    (":param x: first line\nrest", dict(EMPTY, short_description=":param x: first line", long_description="rest")),
    ("S\nSee the:parameters below", dict(EMPTY, short_description="S", long_description="See the")),
    ("S\nlong\n:return: x\n:raises E: y", dict(EMPTY, short_description="S",
                                              long_description="long\n:return: x\n:raises E: y")),
    ("S\n:param a: A\n:return: R", dict(EMPTY, short_description="S", params=[{"name": "a", "doc": "A\n"}])),
    ("S\n:returns: R\n:param a: A", dict(EMPTY, short_description="S", params=[{"name": "a", "doc": "A"}],
                                        returns="R\n:param a: A")),
    ("S\n:param a: one\n:param a: two", dict(EMPTY, short_description="S",
                                            params=[{"name": "a", "doc": "one\n"}, {"name": "a", "doc": "two"}])),
    ("S\n  a\n    indented\n  b", dict(EMPTY, short_description="S", long_description="a\n  indented\nb")),
])
def test_docstring_edges(docstring, expected):
    assert DocStringParser.parse_docstring(docstring) == expected


@pytest.mark.parametrize("text, trimmed", [
    ("first\n   \n  ", "first\n"), ("a\r  b\r  c", "a\nb\nc"), ("a\r\n  b\r\n", "a\nb\n"),
    ("x\n\tdeep\n        same", "x\ndeep\nsame\n"),
])
def test_trim(text, trimmed):
    assert DocStringParser.trim(text) == trimmed


def test_reindent():
    assert DocStringParser.reindent("  a  \n\n   b ") == "a\n\nb"
