"""HlvDeserializer: field copies, conversions, and what each failure reports."""
import logging
import sys
from datetime import datetime

import pytest

from halvoracore.core_types import HLVConn, HlvDeserializer
from tests.fakes import core_types_log_setup

deserialize = HlvDeserializer.deserialize


@pytest.fixture
def core_log(monkeypatch, caplog):
    """Records of the core logger, through a stand-in logging module."""
    monkeypatch.setitem(sys.modules, "halvoracore.log_setup", core_types_log_setup.make_module())
    logger = logging.getLogger("halvora.core")
    monkeypatch.setattr(logger, "propagate", True)
    monkeypatch.setattr(logger, "disabled", False)
    caplog.set_level(logging.WARNING, logger="halvora.core")

    def records():
        """(level, text, whether a traceback is attached) of each record."""
        return [(r.levelname, r.getMessage(), bool(r.exc_info) and r.exc_info[0] is not None)
                for r in caplog.records if r.name == logger.name]
    return records


class Rec:
    def __init__(self):
        self.a = "default"
        self.items = ["default"]


class Child:
    @staticmethod
    def create_from_dict(d):
        return ("child", d)


class FailsOnThird:
    seen = 0

    @classmethod
    def create_from_dict(cls, d):
        cls.seen += 1
        if cls.seen == 3:
            raise KeyError("third")
        return d


class NoFactory:
    pass


NEWER = "\nAre you using a newer version of the App to load .hlv file?"
OLDER = "\nAre you using an older App version to load a newer .hlv file?"


@pytest.mark.parametrize("saved, prop, kwargs, records", [
    (None, "a", {}, [("WARNING", "Potential deserialization issue: serialized_dict is none", False)]),
    ({}, "a", {}, [("WARNING", "Potential deserialization issue: a is not in serialized_dict" + NEWER, False)]),
    ({"a": None}, "a", {"child_class": NoFactory}, []),
    ({"zz": None}, "zz", {}, []),
    ({"zz": 1}, "zz", {}, [("WARNING", "Potential deserialization issue: Cannot find zz in Rec" + OLDER, False)]),
    ({"a": {}}, "a", {"child_class": NoFactory},
     [("ERROR", "Deserialization failed for NoFactory since it did not implement create_from_dict", False)]),
    ({"a": {}}, "a", {"child_class": object()},
     [("ERROR", "Deserialization failed for Unknown since it did not implement create_from_dict", False)]),
    ({"a": ["S3"]}, "a", {"enum_class": HLVConn, "is_list": True},
     [("ERROR", "Enum lists are not implemented", False)]),
    ({"a": "S3"}, "a", {"enum_class": NoFactory},
     [("ERROR", "Deserialization failed for NoFactory enum since it did not implement from_value", False)]),
    ({"a": "someday"}, "a", {"is_date": True}, [("ERROR", "Couldn't convert date value : someday", False)]),
    ({"a": "S3"}, "a", {"child_class": Child, "enum_class": HLVConn},
     [("ERROR", "Could deserialize a", True)]),
    ({"a": "SPARK"}, "a", {"enum_class": HLVConn}, [("ERROR", "Could deserialize a", True)]),
    ({"items": [1, 2, 3, 4]}, "items", {"child_class": FailsOnThird, "is_list": True},
     [("ERROR", "Could deserialize items", True)]),
    ({"items": 5}, "items", {"is_list": True}, [("ERROR", "Could deserialize items", True)]),
])
def test_failures_report_and_keep_the_default(core_log, saved, prop, kwargs, records):
    FailsOnThird.seen = 0
    rec = Rec()
    before = dict(vars(rec))
    assert deserialize(rec, saved, prop, **kwargs) is None
    assert vars(rec) == before
    assert core_log() == records


class NotReady:
    @property
    def a(self):
        raise RuntimeError("not ready")


class ErraticMeta(type):
    def __getattr__(cls, name):
        raise RuntimeError(name)


class Erratic(metaclass=ErraticMeta):
    pass


@pytest.mark.parametrize("rec, kwargs", [
    (NotReady, {}),
    (Rec, {"child_class": Erratic}),
    (Rec, {"enum_class": Erratic}),
])
def test_a_failing_attribute_look_up_is_an_error_not_a_missing_field(core_log, rec, kwargs):
    # Only an AttributeError means "absent"; any other failure of the look-up
    # is reported with its traceback.
    deserialize(rec(), {"a": "S3"}, "a", **kwargs)
    assert core_log() == [("ERROR", "Could deserialize a", True)]


def test_traceback_of_a_failed_conversion_is_attached(core_log, caplog):
    deserialize(Rec(), {"a": "SPARK"}, "a", enum_class=HLVConn)
    (record,) = [r for r in caplog.records if r.name == "halvora.core"]
    assert record.exc_info[0] is ValueError
    assert str(record.exc_info[1]) == "SPARK is not a valid <enum 'HLVConn'>"


def test_successful_copies(core_log):
    saved_list, value = [{"x": 1}], {"deep": [1]}
    cases = [
        ({"a": value}, "a", {}, value),
        ({"a": {"x": 1}}, "a", {"child_class": Child}, ("child", {"x": 1})),
        ({"a": "s3"}, "a", {"enum_class": HLVConn}, HLVConn.S3),
        ({"a": "2024-09-12T18:20:00"}, "a", {"is_date": True}, datetime(2024, 9, 12, 18, 20)),
        ({"a": 1}, "a", {"is_dat": True, "unused": 1}, 1),
        ({"items": saved_list}, "items", {"child_class": Child, "is_list": True}, [("child", {"x": 1})]),
        ({"items": ["2024-01-01"]}, "items", {"is_list": True, "is_date": True}, ["2024-01-01"]),
    ]
    for saved, prop, kwargs, expected in cases:
        rec = Rec()
        deserialize(rec, saved, prop, **kwargs)
        assert getattr(rec, prop) == expected
    rec = Rec()
    deserialize(rec, {"a": value}, "a")
    assert rec.a is value
    for items in ([], ["x"]):
        deserialize(rec, {"items": items}, "items", is_list=True)
        assert rec.items == items and rec.items is not items
    assert core_log() == []


def test_missing_arguments_raise():
    with pytest.raises(TypeError):
        deserialize(Rec(), {"a": 1})


def test_reports_fall_back_to_stderr_without_logging(monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "halvoracore.log_setup", None)
    deserialize(Rec(), None, "a")
    HlvDeserializer.report_error("boom")
    HlvDeserializer.report_warning(42, exc_info=True)
    assert capsys.readouterr().err == "Potential deserialization issue: serialized_dict is none\nboom\n42\n"


def test_reports_fall_back_when_the_logger_fails(monkeypatch, capsys):
    module = core_types_log_setup.make_module()

    def broken(log):
        raise KeyboardInterrupt

    module.get_logger = broken
    monkeypatch.setitem(sys.modules, "halvoracore.log_setup", module)
    HlvDeserializer.report_warning("careful")
    assert capsys.readouterr().err == "careful\n"


def test_both_classes_under_optimize(python_child):
    code = """
import sys
sys.modules["halvoracore.log_setup"] = None
from halvoracore.core_types import HlvDeserializer, HLVConn

class Rec:
    def __init__(self):
        self.a = None

class Child:
    create_from_dict = staticmethod(lambda d: "child")

r = Rec()
HlvDeserializer.deserialize(r, {"a": "S3"}, "a", child_class=Child, enum_class=HLVConn)
print(r.a)
HlvDeserializer.deserialize(r, {"a": ["S3"]}, "a", child_class=Child, enum_class=HLVConn, is_list=True)
"""
    proc = python_child(code, "-O")
    assert (proc.stdout, proc.stderr) == ("child\n", "Enum lists are not implemented\n")
