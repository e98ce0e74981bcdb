import datetime
import json
import logging
import sys

from halvoracore.log_setup import JsonFormatter


def record(msg, *args, exc_info=None):
    return logging.LogRecord("halvora.core.sdk", logging.WARNING, __file__, 1, msg, args, exc_info,
                             func="f")


def test_is_a_formatter_built_without_arguments():
    assert isinstance(JsonFormatter(), logging.Formatter)


def test_one_line_with_exactly_four_keys():
    before = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    text = JsonFormatter().format(record("caf\u00e9 %s\nnext\tline", "ok"))
    assert "\n" not in text and "\u00e9" not in text and "\\u00e9" in text
    out = json.loads(text)
    assert list(out) == ["time", "level", "name", "message"]
    assert out["level"] == "WARNING" and out["name"] == "halvora.core.sdk"
    assert out["message"] == "caf\u00e9 ok\nnext\tline"
    stamp = datetime.datetime.strptime(out["time"], "%Y-%m-%dT%H:%M:%S.%f")
    assert before <= stamp <= datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    assert len(out["time"].rsplit(".", 1)[1]) == 6


def test_exception_text_follows_the_message():
    try:
        raise KeyError("missing")
    except KeyError:
        info = sys.exc_info()
    formatter = JsonFormatter()
    out = json.loads(formatter.format(record("failed", exc_info=info)))
    assert out["message"] == "failed\n" + formatter.formatException(info)
    assert out["message"].endswith("KeyError: 'missing'")


def test_subclass_override_of_format_exception_is_used():
    class Short(JsonFormatter):
        def formatException(self, ei):
            return "<" + ei[0].__name__ + ">"

    try:
        raise ValueError
    except ValueError:
        out = json.loads(Short().format(record("x", exc_info=sys.exc_info())))
    assert out["message"] == "x\n<ValueError>"
