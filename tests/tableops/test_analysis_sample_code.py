"""Sampling a frame for saving, and capturing a custom function's source."""
import pandas as pd
import pytest

from halvoracore.tableops import TableopsC


@pytest.fixture
def hundred():
    return pd.DataFrame({"a": range(100)})


@pytest.mark.parametrize("args", [(), ("ALL",), (None,), ("",), ("middle",), ("RANDOM", None), ("TOP", None)])
def test_whole_frame_is_the_same_object(hundred, args):
    assert TableopsC.sample(hundred, *args) is hundred


@pytest.mark.parametrize("method, size, rows", [
    ("top", 5, list(range(5))),
    ("Bottom", 5, list(range(95, 100))),
    ("TOP", 50000, list(range(100))),
    ("BOTTOM", 0, []),
    ("TOP", 0, []),
])
def test_top_and_bottom(hundred, method, size, rows):
    assert TableopsC.sample(hundred, sampling_method=method, sample_size=size)["a"].tolist() == rows


def test_random(hundred):
    drawn = TableopsC.sample(hundred, "random", 10)
    assert len(drawn) == 10 and drawn["a"].is_unique and set(drawn["a"]) <= set(range(100))
    assert len(TableopsC.sample(hundred, "RANDOM", 0)) == 0
    with pytest.raises(ValueError):
        TableopsC.sample(hundred, "RANDOM", 50000)


def test_method_without_upper_fails(hundred):
    with pytest.raises(AttributeError):
        TableopsC.sample(hundred, 5, 5)


class Holder:
    def method(self, x):
        return x + 1


def test_source_of_a_function_keeps_its_indentation(capsys):
    assert TableopsC._get_custom_function_code(Holder.method) == (
        "    def method(self, x):\n        return x + 1\n")
    assert capsys.readouterr().out == ""


def test_builtin_function_gives_empty_text_and_a_message(capsys):
    assert TableopsC._get_custom_function_code(len) == ""
    out = capsys.readouterr().out
    assert out.startswith("Could not capture code, and therefore cannot create a step. Code execution completed as "
                          "usual. ") and "builtin_function_or_method" in out
