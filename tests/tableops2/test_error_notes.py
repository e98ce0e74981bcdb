"""An error a formula function raises keeps its type and text and carries one
note naming the function and the values it was given, whatever road the
formula takes: a direct call, the column form, the formula step."""
import numpy as np
import pandas as pd
import pytest

from tests.formula_steps import formula_step
from halvoracore.tableops import TableopsC
from halvoracore.tableops2 import TableopsC2 as T


def raised(call):
    with pytest.raises(Exception) as e:
        call()
    return e.value


def stepped(df, formula):
    return TableopsC().run_step(df.copy(), formula_step(formula))


DF = pd.DataFrame({"n": [5, -1], "s": ["a" * 200, "b"]})


@pytest.mark.parametrize("call, error, text, note", [
    (lambda: T.hlv_fact(-1), ValueError, "factorial() not defined for negative values", "in FACT of -1"),
    (lambda: T.hlv_xor(True), NotImplementedError, "XOR needs at least 2 arguments", "in XOR of True"),
    (lambda: T.hlv_len(5), TypeError, "object of type 'int' has no len()", "in LEN of 5"),
    # Arguments left at their defaults are not named.
    (lambda: T.hlv_find(5, "abc"), TypeError, "must be str, not int", "in FIND of 5, 'abc'"),
    # A value too long for its text is named by its type.
    (lambda: T.hlv_len(10 ** 5000), TypeError, "object of type 'int' has no len()", "in LEN of <int>"),
    # A column form's columns are named by what they hold.
    (lambda: T.hlv_add_fast("PANDAS", 3, np.array([1, 2]), np.array([1, 2, 3])), ValueError,
     "operands could not be broadcast together with shapes (2,) (3,) ",
     "in ADD of array (2 rows of int64), array (3 rows of int64)"),
    # The column form hands the rows to the row form, which names the row's value.
    (lambda: T.hlv_len_fast("PANDAS", 2, pd.Series([5, 6], name="n")), TypeError,
     "object of type 'int' has no len()", "in LEN of 5"),
    (lambda: stepped(DF, "FACT(col[n])"), ValueError, "factorial() not defined for negative values", "in FACT of -1"),
    # The innermost function that failed is the one named, once.
    (lambda: stepped(DF, "SQRT(FACT(col[n]))"), ValueError, "factorial() not defined for negative values",
     "in FACT of -1"),
    (lambda: stepped(DF, "IF(ISERR(), 0, LEN(col[n]))"), TypeError, "object of type 'int' has no len()", "in LEN of 5"),
    (lambda: stepped(DF, "XOR(col[n] > 0)"), NotImplementedError, "XOR needs at least 2 arguments", "in XOR of True"),
])
def test_an_error_keeps_its_type_and_text_and_names_the_function_once(call, error, text, note):
    e = raised(call)
    assert type(e) is error and str(e) == text
    assert e.__notes__ == [note]


def test_a_long_value_is_named_by_its_ends():
    e = raised(lambda: stepped(DF, "FIND(5, col[s])"))
    (note,) = e.__notes__
    assert note == "in FIND of 5, '" + "a" * 59 + "..." + "a" * 16 + "'"
