"""Err: texts of the handled exception and error output; HLVDocsPageUrl."""
import sys

import pytest

from halvoracore.core_types import Err, HLVDocsPageUrl


def handled(fn):
    try:
        raise KeyError("k")
    except KeyError:
        return fn()


def test_traceback_of_the_handled_exception():
    text = handled(Err.get_err_traceback)
    assert text.startswith("Traceback (most recent call last):\n")
    assert text.endswith("KeyError: 'k'\n")


def test_texts_when_nothing_is_handled():
    assert Err.get_err_traceback() == "NoneType: None\n"
    assert Err.get_ex_details(None) == "\nNoneType: None\n"


def test_ex_details_inside_the_handler():
    try:
        raise ValueError("bad")
    except ValueError as e:
        text = Err.get_ex_details(e)
    assert text.startswith("ValueError: bad\nTraceback (most recent call last):\n")
    assert text.endswith("\nValueError: bad\n")


def test_ex_details_of_a_false_object_still_names_it():
    assert Err.get_ex_details(0) == "int: 0\nNoneType: None\n"


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text")


def test_failures_become_a_text():
    assert Err.get_ex_details(Unprintable()) == "Could not receive error details. no text"


def test_failures_outside_exception_propagate(monkeypatch):
    import traceback

    def interrupted():
        raise KeyboardInterrupt

    monkeypatch.setattr(traceback, "format_exc", interrupted)
    with pytest.raises(KeyboardInterrupt):
        Err.get_err_traceback()
    monkeypatch.setattr(traceback, "format_exc", lambda: 1 / 0)
    assert Err.get_err_traceback() == "Could not receive error details. division by zero"


def test_print_err_prints_the_handled_traceback_not_the_argument(capsys):
    handled(lambda: Err.print_err("message", ValueError("x")))
    out, err = capsys.readouterr()
    assert out == ""
    assert err.startswith("Error: message\nTraceback (most recent call last):\n")
    assert err.endswith("KeyError: 'k'\n\n")
    Err.print_err("message", ValueError("x"))
    assert capsys.readouterr() == ("", "Error: message\nNoneType: None\n\n")


def test_print_err_and_warning_without_exception(capsys):
    Err.print_err("message")
    Err.print_warning("careful")
    assert capsys.readouterr() == ("", "Error:  message\ncareful\n")


class BrokenStream:
    def write(self, text):
        raise OSError("closed")


def test_print_err_falls_back_to_stdout(monkeypatch, capsys):
    monkeypatch.setattr(sys, "stderr", BrokenStream())
    Err.print_err("message")
    assert capsys.readouterr().out == "message None\n"
    with pytest.raises(OSError):
        Err.print_warning("careful")


def test_docs_links():
    assert HLVDocsPageUrl.DISPLAY_TUTORIAL_IN_BROWSER is True
    assert HLVDocsPageUrl.TUTORIAL == HLVDocsPageUrl.BASE_URL + "/tutorial/start/"
    assert HLVDocsPageUrl.TUTORIAL_DEV == "http://127.0.0.1:8000/tutorial/start/"
