"""Text formula functions: Python's own text semantics in the scalar forms,
the str accessor and array library in the column forms, and their errors."""
import math
import unicodedata

import numpy as np
import pandas as pd
import pytest
from hypothesis import given
from hypothesis import strategies as st

from halvoracore.tableops2 import TableopsC2 as T
from tests.fakes.tableops2_formula import check_bodies, column_helpers, cupy_present, gpu_array  # noqa: F401

NAN = float("nan")

NO_COLUMN_FORM = {"RIGHT", "CLEAN", "T", "TEXTJOIN", "REPLACE", "SUBSTITUTE", "CODE", "UNICODE", "ISTEXT",
                  "ISNONTEXT", "TYPE"}


def test_every_text_function_has_its_bodies():
    check_bodies("TEXT", 59, NO_COLUMN_FORM)


# ----------------------------------------------------------------- slicing

@pytest.mark.parametrize("fn, args, want", [
    ("left", ("abcdef", 0), ""), ("left", ("abcdef", 10), "abcdef"), ("left", ("abcdef", -1), "abcde"),
    ("left", ("abcdef",), "a"), ("right", ("abcdef", 2), "ef"), ("right", ("abcdef", 0), ""), ("right", (12345, 2), "45"),
    ("right", ("abcdef", -2), "cdef"), ("right", (12345, 2), "45"), ("right", (12.5, 1), "5"),
    ("mid", ("abcdef", 2, 3), "bcd"), ("mid", ("abcdef", 2, 0), ""), ("mid", ("abcdef", 7, 1), ""),
    ("mid", ("abc", 0, 10), "c"), ("len", ("",), 0), ("len", ("ß\u01c5",), 2),
    ("slice", ("abcdef", 1, 4, 1), "bcd"), ("slice", ("abcdef", 0, 6, 2), "ace"),
    ("slice", ("abcdef", -2, 6, 1), "ef"), ("slice", ("abcdef", 5, 0, -1), "fedcb"),
    ("slice", (0.0, "x", "y", "z"), ""), ("slice", (3.5, 0, 1, 1), ""),
    ("slice_repl", ("abcdef", 1, 3, "XY"), "aXYdef"), ("slice_repl", ("abcdef", 4, 2, "-"), "abcd-cdef"),
    ("slice_repl", (2.5, 0, 1, "z"), ""),
])
def test_slicing_scalars(fn, args, want):
    assert getattr(T, "hlv_" + fn)(*args) == want


@pytest.mark.parametrize("fn, args, error, message", [
    ("left", (12345, 2), TypeError, "'int' object is unsliceable"),
    ("mid", (True, 1, 2), TypeError, "'bool' object is unsliceable"),
    ("slice_repl", (True, 1, 2, "x"), TypeError, "'bool' object is unsliceable"),
    ("slice", (12, 0, 1, 1), TypeError, "'int' object is not subscriptable"),
    ("len", (5,), TypeError, "object of type 'int' has no len()"),
    ("left", ("abc", 2.5), TypeError, None), ("slice", ("abc", 0, 2, 0), ValueError, "slice step cannot be zero"),
])
def test_slicing_errors(fn, args, error, message):
    with pytest.raises(error) as info:
        getattr(T, "hlv_" + fn)(*args)
    if message:
        assert str(info.value) == message


@pytest.mark.parametrize("fn, extra, want", [
    ("left", (2,), ["ab", None, ""]), ("left", (), ["a", None, ""]), ("mid", (2, 3), ["bcd", None, ""]),
    ("len", (), [6, None, 0]), ("slice", (0, 6, 2), ["ace", None, ""]),
    ("slice_repl", (1, 3, "XY"), ["aXYdef", None, "XY"]),
])
def test_slicing_columns_keep_index_and_missing_rows(column_helpers, fn, extra, want):
    col = pd.Series(["abcdef", None, ""], index=[5, 6, 7], dtype="string")
    got = getattr(T, f"hlv_{fn}_fast")("PANDAS", 3, col, *extra)
    assert list(got.index) == [5, 6, 7]
    assert [None if pd.isna(v) else v for v in got] == want


def test_single_text_becomes_a_column_of_the_frame_length(column_helpers):
    got = T.hlv_left_fast("PANDAS", 3, "abcdef", 2)
    assert list(got) == ["ab"] * 3 and list(got.index) == [0, 1, 2]


# ----------------------------------------------------------------- case and class

UNICODE_TEXTS = ["ß", "Straße", "ǅemal", "ΣΑΣ", "ὈΔΥΣΣΕΎΣ", "\u0663\u0664", "²", "½", "İstanbul", "ǆ", "ﬁ x",
                 "hello world", "HELLO", "it's 2nd", "", " \t\n", "a1", "Ⅻ"]
CASE_FUNCTIONS = ["title", "casefold", "swapcase", "upper", "lower", "isalnum", "isalpha", "isdigit",
                  "isspace", "islower", "isupper", "istitle", "isnumeric", "isdecimal"]
METHOD = {}


@pytest.mark.parametrize("fn", CASE_FUNCTIONS)
def test_unicode_case_and_class_agree_in_both_forms(column_helpers, fn):
    method = METHOD.get(fn, fn)
    col = pd.Series(UNICODE_TEXTS + [None, NAN], index=range(100, 100 + len(UNICODE_TEXTS) + 2), dtype=object)
    got = getattr(T, f"hlv_{fn}_fast")("PANDAS", len(col), col)
    assert list(got.index) == list(col.index)
    for text, value in zip(UNICODE_TEXTS, got):
        assert getattr(T, "hlv_" + fn)(text) == getattr(text, method)() == value, text
    assert all(pd.isna(v) for v in got[-2:])


@pytest.mark.parametrize("fn, value, want", [
    ("lower", True, "true"), ("isalpha", False, True), ("lower", 2.5, "2.5"), ("isdigit", 42, True),
    ("isdecimal", 4.2, False),
    ("isnumeric", 42.0, False), ("isalnum", -3, False), ("istitle", False, True),
])
def test_scalar_case_forms_read_the_text_form(fn, value, want):
    assert getattr(T, "hlv_" + fn)(value) == want


PROPER_CASES = [("mary-jane smith", "Mary-Jane Smith"), ("HELLO WORLD", "Hello World"), ("o'neil", "O'Neil"),
                ("2nd place", "2Nd Place"), ("", ""), ("ßa", "Ssa"), ("日本abc", "日本abc"), ("ΣΑΣ x", "Σας X")]


def test_proper_capitalises_every_word_in_both_forms():
    texts = [t for t, _ in PROPER_CASES]
    col = pd.Series(texts + [None], index=range(50, 50 + len(texts) + 1), dtype="string")
    got = T.hlv_proper_fast("PANDAS", len(col), col)
    # The texts are read as objects, as NumPy holds them.
    assert list(got.index) == list(col.index) and str(got.dtype) == "object"
    for (text, want), value in zip(PROPER_CASES, got):
        assert T.hlv_proper(text) == want == value, text
    assert pd.isna(got.iloc[-1])
    assert T.hlv_proper(12.5) == "12.5"


@pytest.mark.parametrize("value", [5, True, 2.5])
def test_upper_does_not_convert(value):
    with pytest.raises(AttributeError):
        T.hlv_upper(value)


@given(st.text(), st.sampled_from([f for f in CASE_FUNCTIONS]))
def test_scalar_case_wrappers_equal_the_str_method(text, fn):
    assert getattr(T, "hlv_" + fn)(text) == getattr(text, METHOD.get(fn, fn))()


@given(st.text(), st.integers(1, 12), st.characters(), st.text(max_size=3))
def test_scalar_padding_and_trimming_wrappers_equal_the_str_method(text, width, fill, chars):
    assert T.hlv_rjust(text, width, fill) == text.rjust(width, fill)
    assert T.hlv_ljust(text, width, fill) == text.ljust(width, fill)
    assert T.hlv_zfill(text, width) == text.zfill(width)
    assert T.hlv_pad(text, width, "both", fill) == text.center(width, fill)
    assert T.hlv_ltrim(text, chars) == text.lstrip(chars)
    assert T.hlv_rtrim(text, chars) == text.rstrip(chars)
    assert T.hlv_trim(text) == text.strip()
    assert T.hlv_countt(text, chars) == text.count(chars)
    assert T.hlv_contains(text, chars) == (chars in text)
    assert T.hlv_find2(chars, text) == text.find(chars)


# ----------------------------------------------------------------- trim, clean, pad

@pytest.mark.parametrize("fn, args, want", [
    ("trim", ("  ab  cd  ",), "ab cd"), ("trim", ("a \t  b\n\nc",), "a \t b\n\nc"), ("trim", ("\tab\n",), "ab"), ("trim", ("   ",), ""),
    ("clean", ("Ab1 c-D",), "Ab1 c-D"), ("clean", ("a\x07b\nc\td\x7f\x85e",), "abcde"), ("clean", ("日本語",), "日本語"),
    ("clean", ("éǅא\u0301x ½!",), "éǅא\u0301x ½!"), ("clean", (["A", "\x00", "1"],), "A1"), ("rjust", ("ab", 5, "*"), "***ab"), ("ljust", ("ab", 5, "*"), "ab***"),
    ("rjust", ("ab", 2, "*"), "ab"), ("zfill", ("-7", 3), "-07"), ("zfill", ("abc", 2), "abc"),
    ("pad", ("ab", 4, "left", "*"), "**ab"), ("pad", ("ab", 4, "right", "*"), "ab**"),
    ("pad", ("ab", 4, "both", "*"), "*ab*"), ("pad", ("ab", 4, "LEFT", "*"), ""), ("pad", (5, 4, "centre", "*"), ""),
    ("ltrim", ("xyxabcx", "xy"), "abcx"), ("rtrim", ("abcyxy", "yx"), "abc"), ("ltrim", ("abc", "xy"), "abc"),
])
def test_trim_clean_pad_scalars(fn, args, want):
    assert getattr(T, "hlv_" + fn)(*args) == want


@pytest.mark.parametrize("fn, rest", [
    ("rjust", (5, "*")), ("ljust", (5, "*")), ("zfill", (3,)), ("pad", (4, "left", "*")), ("ltrim", ("x",)),
    ("rtrim", ("x",)),
])
@pytest.mark.parametrize("value, fails", [(3.5, False), (0.0, False), (5, True), (True, True)])
def test_float_guard_of_padding_and_trimming(fn, rest, value, fails):
    if fails:
        with pytest.raises(AttributeError):
            getattr(T, "hlv_" + fn)(value, *rest)
    else:
        assert getattr(T, "hlv_" + fn)(value, *rest) == ""


@pytest.mark.parametrize("fn, args, error", [
    ("trim", (2.5,), AttributeError), ("clean", (2.5,), TypeError), ("clean", (True,), TypeError),
    ("rjust", ("ab", 5.0, "*"), TypeError), ("rjust", ("ab", 5, "**"), TypeError), ("ltrim", ("ab", 5), TypeError),
])
def test_trim_clean_pad_errors(fn, args, error):
    with pytest.raises(error):
        getattr(T, "hlv_" + fn)(*args)


@pytest.mark.parametrize("fn, extra, want", [
    ("rjust", (5, "*"), "***ab"), ("ljust", (5, "*"), "ab***"), ("zfill", (4,), "00ab"),
    ("pad", (4, "both", "*"), "*ab*"), ("ltrim", ("a",), "b"), ("rtrim", ("b",), "a"),
])
def test_padding_columns_broadcast_a_single_text(column_helpers, fn, extra, want):
    assert list(getattr(T, f"hlv_{fn}_fast")("PANDAS", 2, "ab", *extra)) == [want, want]


def test_trim_column_works_on_arrays(cupy_present):
    assert list(T.hlv_trim_fast("PANDAS", 9, "  ab ")) == ["ab"] * 9
    assert T.hlv_trim_fast("PANDAS", 2, np.array([" a", "b\t"])).tolist() == ["a", "b"]
    assert cupy_present.asked == []


@pytest.mark.parametrize("col", [
    pd.Series([" a ", "b\t"], index=[7, 9]),
    pd.Series([" a ", "b\t"], dtype="string"),
    np.array([" a ", "b\t"], dtype=object),
])
def test_trim_column_form_on_text_columns(col):
    assert T.hlv_trim_fast("PANDAS", 2, col).tolist() == ["a", "b"]


# ----------------------------------------------------------------- find and compare

@pytest.mark.parametrize("fn, args, want", [
    ("find", ("b", "abc"), 2), ("find", ("z", "abc"), 0), ("find", ("", "abc"), 1), ("find", ("a", "abca", 2), 4),
    ("find", ("c", "abc", 0), 3), ("find", ("a", "abc", 0), 0), ("find", ("", "abc", 5), 0),
    ("find2", ("b", "abc"), 1), ("find2", ("z", "abc"), -1), ("find2", ("c", "abc", 0, 2), -1),
    ("search", ("B", "abc"), 2), ("search2", ("B", "abc"), 1), ("search", ("x", "ßx"), 2), ("search", ("SS", "Straße"), 5),
    ("search", ("E", "straßee", 6), 6), ("search2", ("e", "ßße"), 2), ("search2", ("e", "ßße", 0, 2), -1),
    ("exact", ("a", "A"), False), ("exact", (1, "1"), False), ("exact", (1, 1.0), True),
    ("contains", ("abc", "."), False), ("contains", ("abc", "b"), True), ("countt", ("aaaa", "aa"), 2),
    ("countt", ("a.b", "."), 1), ("startswith", ("abc", "ab"), True), ("endswith", ("abc", "bc"), True),
    ("contains", (0.5, 5), False), ("countt", (2.5, "a"), 0), ("startswith", (-1.0, "a"), False),
    ("endswith", (1.0, "a"), False),
])
def test_find_and_compare_scalars(fn, args, want):
    assert getattr(T, "hlv_" + fn)(*args) == want


@pytest.mark.parametrize("fn, args, error", [
    ("find", ("a", 5), AttributeError), ("search", ("a", 2.5), AttributeError), ("search", (5, "abc"), AttributeError),
    ("find", (5, "abc"), TypeError), ("contains", (5, "a"), AttributeError), ("countt", (5, "a"), AttributeError),
    ("find", ("a", "abc", 1.5), TypeError),
])
def test_find_and_compare_errors(fn, args, error):
    with pytest.raises(error):
        getattr(T, "hlv_" + fn)(*args)


@pytest.mark.parametrize("fn, args, want", [
    ("find", ("b", 1), [2, 0, 2]), ("find2", ("b", 0, None), [1, -1, 1]), ("search", ("B", 1), [2, 0, 2]),
    ("search2", ("B", 0, None), [1, -1, 1]),
])
def test_find_columns(column_helpers, fn, args, want):
    within = pd.Series(["abc", "xyz", "ßb"], index=[3, 4, 5], dtype="string")
    got = getattr(T, f"hlv_{fn}_fast")("PANDAS", 3, args[0], within, *args[1:])
    assert list(got.index) == [3, 4, 5] and list(got) == want


@pytest.mark.parametrize("fn, pat, want", [
    ("contains", ".", [True, False]), ("countt", ".", [1, 0]), ("countt", "aa", [0, 0]),
    ("startswith", "a", [True, False]), ("endswith", "b", [True, False]),
])
def test_pattern_columns_read_plain_text(column_helpers, fn, pat, want):
    assert list(getattr(T, f"hlv_{fn}_fast")("PANDAS", 2, pd.Series(["a.b", "x"]), pat)) == want


def test_exact_column_compares_as_given():
    assert T.hlv_exact_fast("PANDAS", 3, "a", "a") is True
    got = T.hlv_exact_fast("PANDAS", 2, pd.Series(["a", "b"]), "a")
    assert list(got) == [True, False]


# ----------------------------------------------------------------- replace

@pytest.mark.parametrize("fn, args, want", [
    ("replace", ("abcdef", 2, 3, "X"), "aXef"), ("replace", ("abcdef", 2, 0, "X"), "aXbcdef"),
    ("replace", ("abc", 10, 2, "X"), "abcX"), ("replace", ("abc", 0, 1, "X"), "abXabc"),
    ("replace", (12345, 2, 2, 0), "1045"), ("replace", ("abcdef", "2", 3.9, "X"), "aXef"),
    ("replace2", ("a-b-c", "-", "+"), "a+b+c"), ("replace2", ("a-b-c", "-", "+", 1), "a+b-c"),
    ("replace2", ("a-b-c", "-", "+", 0), "a-b-c"), ("replace2", ("a.b", ".", "!"), "a!b"),
    ("substitute", ("a-b-c", "-", "+"), "a+b+c"), ("substitute", ("a-b-c", "-", "+", 2), "a-b+c"),
    ("substitute", ("a-b-c", "-", "+", 3), "a-b-c"), ("substitute", ("a-b-c", "-", "--", 2), "a-b--c"),
    ("substitute", ("aXXb", "XX", "", 1), "ab"), ("substitute", ("aaaa", "aa", "X", 2), "aXa"),
    ("substitute", ("abc", "", "x"), "abc"), ("substitute", ("abc", "", "x", 2), "abc"),
    ("substitute", ("a-b", "-", "+", -1), "a-b"), ("substitute", (12345, 3, 9), "12945"),
    ("substitute", ("a-b-c", "-", "+", 10**30), "a-b-c"), ("substitute", ("a-b", "-", "+", -10**30), "a-b"),
    ("substitute2", ("a.b.c", ".", "+"), "a+b+c"), ("substitute2", ("abc", "x", "+"), "abc"),
])
def test_replace_scalars(fn, args, want):
    assert getattr(T, "hlv_" + fn)(*args) == want


@pytest.mark.parametrize("fn, args, error", [
    ("replace", ("abc", "x", 1, "X"), ValueError),
    ("replace2", (5, "a", "b"), TypeError), ("replace2", ("abc", 1, "b"), TypeError),
    ("substitute", ("abc", "b", "x", 2.5), TypeError), ("substitute", ("abc", 5, "x", 1), TypeError),
    ("substitute2", (2.5, "a", "b"), TypeError),
])
def test_replace_errors(fn, args, error):
    with pytest.raises(error):
        getattr(T, "hlv_" + fn)(*args)


@pytest.mark.parametrize("fn", ["replace2", "substitute2"])
def test_replace_columns_read_plain_text(column_helpers, fn):
    got = getattr(T, f"hlv_{fn}_fast")("PANDAS", 2, pd.Series(["a.b", "cd"], index=[8, 9]), ".", "\\1!")
    assert list(got.index) == [8, 9] and list(got) == ["a\\1!b", "cd"]


# ----------------------------------------------------------------- join and repeat

@pytest.mark.parametrize("fn, args, want", [
    ("rept", ("ab", 3), "ababab"), ("rept", ("ab", 0), ""), ("rept", ("ab", -1), ""), ("rept", ("ab", 2.5), "ababab"),
    ("rept", (7, 0), ""), ("rept", ("ab", -10**30), ""), ("rept", ("ab", -1e300), ""),
    ("textjoin", (",", True, "a", "", "b"), "a,b"), ("textjoin", (",", False, "a", "", "b"), "a,,b"),
    ("textjoin", (",", True, "", "b"), "b"), ("textjoin", (",", True, NAN, "b"), "b"),
    ("textjoin", (",", False, "a", NAN, "b"), "a,,b"), ("textjoin", (",", True, "a", None), "a"),
    ("textjoin", (",", False, "a", None), "a,"), ("textjoin", (",", False, "a", 5), "a,5"),
    ("textjoin", (",", True), ""), ("textjoin", (",", True, 5), "5"), ("textjoin", (1, 0, "a", "b"), "a1b"),
    ("textjoin", ("-", True, "a", 5, 2.5, pd.NA, "", "b"), "a-5-2.5-b"), ("textjoin", (",", pd.NA, "a", NAN), "a,"),
    ("concat", ("a", 1, 2.5), "a12.5"), ("concatenate", (NAN, "x", None), "x"), ("textjoin2", (None, True), "True"),
    ("textconcat", ("x",), "x"),
])
def test_join_and_repeat_scalars(fn, args, want):
    got = getattr(T, "hlv_" + fn)(*args)
    assert got == want and type(got) is type(want)


@pytest.mark.parametrize("fn, args, error", [
    ("rept", (7, 1), TypeError), ("rept", ("ab", "3"), TypeError),
    ("rept", ("ab", math.inf), ValueError), ("rept", ("ab", -math.inf), ValueError),
    ("rept", ("ab", 10**30), OverflowError), ("rept", ("ab", 1e300), OverflowError),
    ("concat", (), IndexError), ("textjoin2", (), IndexError), ("textconcat", (), IndexError),
    ("concatenate", (), IndexError),
])
def test_join_and_repeat_errors(fn, args, error):
    with pytest.raises(error):
        getattr(T, "hlv_" + fn)(*args)


@pytest.mark.parametrize("fn", ["concat", "textjoin2", "textconcat", "concatenate"])
def test_join_columns_without_values_fail(fn):
    with pytest.raises(IndexError):
        getattr(T, f"hlv_{fn}_fast")("PANDAS", 1)


@pytest.mark.parametrize("fn", ["concatenate", "textjoin2", "textconcat", "concat"])
def test_join_columns_agree_with_the_row_form(fn):
    first = pd.Series([1.5, NAN, 2.0], index=[6, 7, 8])
    second = pd.Series(["a", "b", None], index=[6, 7, 8], dtype="string")
    got = getattr(T, f"hlv_{fn}_fast")("PANDAS", 3, first, "-", second)
    rows = [getattr(T, "hlv_" + fn)(x, "-", y) for x, y in zip(first, second)]
    assert list(got) == rows == ["1.5-a", "-b", "2.0-"] and list(got.index) == [6, 7, 8]
    assert first.isna().tolist() == [False, True, False]


def test_textconcat_column_puts_a_single_text_in_front():
    assert list(T.hlv_textconcat_fast("PANDAS", 2, "x-", pd.Series(["a", "b"]))) == ["x-a", "x-b"]


def test_concat_column_chooses_cupy_by_the_first_value(cupy_present):
    T.hlv_concat_fast("PANDAS", 1, "a", gpu_array([1.0]))
    assert cupy_present.asked == []
    T.hlv_concat_fast("RAPIDS", 1, np.array(["a"]).view(type(gpu_array([], "cupy._core.core"))), "b")
    assert cupy_present.asked == ["add"]


def test_rept_column(column_helpers):
    assert list(T.hlv_rept_fast("PANDAS", 2, "ab", 2)) == ["abab", "abab"]
    assert list(T.hlv_rept_fast("PANDAS", 2, pd.Series(["a", "b"]), pd.Series([1, 3]))) == ["a", "bbb"]


# ----------------------------------------------------------------- conversions and type tests

@pytest.mark.parametrize("fn, arg, want", [
    ("t", "abc", "abc"), ("t", "12", "12"), ("t", 12, ""), ("t", True, ""), ("t", 2.5, ""), ("t", " inf ", " inf "),
    ("text", 3.5, "3.5"), ("str", "abc", "abc"), ("str", True, "True"), ("char", 65, "A"),
    ("char", 8364, "€"), ("unichar", 0x1F600, "😀"), ("code", "ABC", 65), ("code", 65, 54), ("unicode", "€", 8364),
    ("istext", "12", True), ("istext", 12, False), ("istext", None, False), ("isnontext", "12", False),
    ("isnontext", None, True), ("isblank", "", False), ("isblank", None, True), ("isblank", NAN, True),
    ("isblank", pd.NaT, True), ("isblank", "abc", False), ("isblank", " ", False), ("isblank", 0, False),
    ("type", "a", "str"), ("type", 1, "int"), ("type", NAN, "float"), ("type", True, "bool"),
    ("type", None, "NoneType"),
])
def test_conversion_scalars(fn, arg, want):
    got = getattr(T, "hlv_" + fn)(arg)
    assert got == want and type(got) is type(want)


def test_text_ignores_its_format():
    assert T.hlv_text(3.5, "0.00") == "3.5"


@pytest.mark.parametrize("fn, arg, error, message", [
    ("char", 2.5, TypeError, None), ("char", -1, ValueError, "chr() arg not in range(0x110000)"),
    ("unichar", 0x110000, ValueError, "chr() arg not in range(0x110000)"),
    ("code", "", ValueError, "only single character unicode strings can be converted to Py_UCS4, got length 0"),
])
def test_conversion_errors(fn, arg, error, message):
    with pytest.raises(error) as info:
        getattr(T, "hlv_" + fn)(arg)
    if message:
        assert str(info.value) == message


def test_conversion_columns(column_helpers):
    assert list(T.hlv_text_fast("PANDAS", 2, 3.5, "x")) == ["3.5", "3.5"]
    got = T.hlv_str_fast("PANDAS", 2, pd.Series([1, 2], index=[3, 4]))
    assert isinstance(got, pd.Series) and got.tolist() == ["1", "2"] and list(got.index) == [3, 4]
    assert T.hlv_str_fast("PANDAS", 2, np.array([1, 2])).tolist() == ["1", "2"]
    assert T.hlv_char_fast("PANDAS", 4, np.array([65, 126, 127, 0])).tolist() == ["A", "~", "\x7f", "\x00"]
    assert list(T.hlv_unichar_fast("PANDAS", 1, 65)) == ["A"]
    assert list(T.hlv_char_fast("PANDAS", 1, 127)) == [T.hlv_char(127)]
    blank = T.hlv_isblank_fast("PANDAS", 3, pd.Series(["", None, "a"], index=[1, 2, 3]))
    assert list(blank) == [False, True, False] and list(blank.index) == [1, 2, 3]


def test_clean_drops_exactly_the_control_characters():
    text = "".join(chr(c) for c in range(0x250))
    assert T.hlv_clean(text) == "".join(c for c in text if unicodedata.category(c) != "Cc")


def test_trim_column_form_agrees_with_the_row_form():
    texts = ["  ab   cd  ", "x", " \t a  b \n", "", "   "]
    got = T.hlv_trim_fast("PANDAS", len(texts), pd.Series(texts))
    assert list(got) == [T.hlv_trim(t) for t in texts] == ["ab cd", "x", "a b", "", ""]
    assert list(T.hlv_trim_fast("PANDAS", 2, np.array(["  a  b", "c "]))) == ["a b", "c"]
    assert list(T.hlv_trim_fast("PANDAS", 2, "  a  b ")) == ["a b", "a b"]


@pytest.mark.parametrize("dtype", [object, "string"])
def test_search_column_forms_agree_with_the_row_forms(dtype):
    within = ["Straße", "straßee", "ABC", "ßßx", None]
    col = pd.Series(within, index=range(20, 25), dtype=dtype)
    got = T.hlv_search_fast("PANDAS", 5, "E", col)
    got2 = T.hlv_search2_fast("PANDAS", 5, "x", col, 1, None)
    assert list(got.index) == list(col.index)
    assert list(got[:4]) == [T.hlv_search("E", w) for w in within[:4]] == [6, 6, 0, 0]
    assert list(got2[:4]) == [T.hlv_search2("x", w, 1) for w in within[:4]] == [-1, -1, -1, 2]
    assert pd.isna(got.iloc[4]) and pd.isna(got2.iloc[4])
