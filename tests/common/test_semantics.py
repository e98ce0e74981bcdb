"""Assertions, handled exceptions and output with Python's own semantics."""
import pytest

import _common_probe as probe


def test_check_raises_assertion_error_with_text():
    with pytest.raises(AssertionError, match="^boom$"):
        probe.check(False, "boom")
    probe.check(True, "never")


def test_check_is_skipped_under_optimize(python_child):
    out = python_child("import _common_probe as p; p.check(False, 'boom'); print('skipped')", "-O")
    assert out.stdout.strip() == "skipped"


def test_exception_is_seen_as_handled_inside_catch():
    def raiser():
        raise KeyError("k")

    assert probe.format_in_handler(raiser).splitlines()[-1] == "KeyError: 'k'"


def test_output_goes_through_current_streams(capsys):
    probe.say("hello")
    probe.say("oops", True)
    out, err = capsys.readouterr()
    assert (out, err) == ("hello\n", "oops\n")
