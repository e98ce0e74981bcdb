"""OPResult: constructor outcomes, exception texts, properties, text and JSON forms."""
import inspect
import json

import pytest

from halvoracore.core_types import OPResult, OPResultErrorCode

ATTRS = ["process_uuid", "user_error", "status", "msg", "details", "error_code"]


@pytest.mark.parametrize("args, kwargs, status", [
    ((), {}, "unknown"),
    ((True,), {}, "unknown"),
    ((), {"success": True}, "success"),
    ((), {"success": False}, "error"),
    ((), {"success": 0}, "error"),
    ((), {"success": False, "warning": False}, "unknown"),
    ((), {"success": False, "error": False}, "unknown"),
    ((), {"warning": True}, "warning"),
    ((), {"error": True}, "error"),
    ((), {"still_working": True}, "still_working"),
    ((), {"unknown": True, "success": True}, "success"),
    ((), {"status": "warning", "error": True}, "warning"),
    ((), {"status": "error", "success": True, "exc_info": True}, "error"),
    ((), {"status": "", "success": True}, "success"),
    ((), {"exc_info": True}, "error"),
])
def test_status_from_arguments(args, kwargs, status):
    assert OPResult(*args, **kwargs).status == status


@pytest.mark.parametrize("kwargs", [
    {"exc_info": True, "success": True},
    {"success": True, "warning": True},
    {"warning": True, "error": True},
    {"error": True, "still_working": True},
    {"success": True, "still_working": True},
    {"status": "done"},
    {"status": "SUCCESS"},
])
def test_contradictions_raise_bare_assertion(kwargs):
    with pytest.raises(AssertionError) as e:
        OPResult(**kwargs)
    assert e.value.args == ()


def test_fresh_result_fields_and_their_order():
    r = OPResult()
    assert list(vars(r)) == ATTRS
    assert [getattr(r, a) for a in ATTRS] == [None, False, "unknown", None, None, None]
    assert OPResult() != OPResult()


def test_signature_carries_annotations_and_defaults():
    params = inspect.signature(OPResult).parameters
    assert list(params) == ["unknown", "success", "warning", "error", "still_working", "status", "msg", "details",
                            "exc_info", "exc_msg_in_details_only", "error_code", "process_uuid", "user_error"]
    assert params["error_code"].annotation == "Optional[OPResultErrorCode]"
    assert params["exc_msg_in_details_only"].default is False
    assert params["user_error"].annotation is inspect.Parameter.empty


def _in_handler(**kwargs):
    try:
        raise ValueError("bad")
    except ValueError:
        return OPResult(exc_info=True, **kwargs)


@pytest.mark.parametrize("kwargs, msg, details_head", [
    ({"msg": "Load failed"}, "Load failed\n\nValueError occurred: bad", "ValueError occurred: bad\n\n"),
    ({"msg": "Load failed", "exc_msg_in_details_only": True}, "Load failed", "ValueError occurred: bad\n\n"),
    ({"exc_msg_in_details_only": True}, "ValueError occurred: bad", "ValueError occurred: bad\n\n"),
    ({"details": "ctx"}, "ValueError occurred: bad", "ctx\n\nValueError occurred: bad\n\n"),
])
def test_texts_from_the_handled_exception(kwargs, msg, details_head):
    r = _in_handler(**kwargs)
    assert r.status == "error"
    assert r.msg == msg
    head, trace = r.details[:len(details_head)], r.details[len(details_head):]
    assert head == details_head
    assert trace.startswith("Traceback (most recent call last):\n")
    assert trace.endswith("ValueError: bad\n")


@pytest.mark.parametrize("kwargs, msg, details", [
    ({}, "", "NoneType: None\n"),
    ({"msg": "m", "details": "d"}, "m\n\n", "d\n\nNoneType: None\n"),
])
def test_exc_info_without_exception_still_fails(kwargs, msg, details):
    r = OPResult(exc_info=True, **kwargs)
    assert (r.status, r.msg, r.details) == ("error", msg, details)


@pytest.mark.parametrize("status, flags", [
    ("unknown", (False, False, False, False)),
    ("success", (True, False, False, False)),
    ("warning", (False, True, False, False)),
    ("error", (False, False, True, False)),
    ("still_working", (False, False, False, True)),
])
def test_flags_read_from_status(status, flags):
    r = OPResult(status=status)
    assert (r.success, r.warning, r.error, r.still_working) == flags


@pytest.mark.parametrize("prop, value, status", [
    ("success", True, "success"),
    ("success", False, "error"),
    ("success", 1, "success"),
    ("warning", "yes", "warning"),
    ("warning", False, "success"),
    ("error", True, "error"),
    ("error", None, "success"),
])
def test_flag_setters_rewrite_status(prop, value, status):
    r = OPResult(status="still_working")
    setattr(r, prop, value)
    assert r.status == status


@pytest.mark.parametrize("prop", ["still_working", "msgs", "is_unauthorized"])
def test_read_only_properties(prop):
    with pytest.raises(AttributeError):
        setattr(OPResult(), prop, True)


@pytest.mark.parametrize("msg, details, msgs, text", [
    (None, None, "", "ERROR"),
    ("m", None, "m", "ERROR: m"),
    (None, "d", "None\nDetails: d", "ERROR\nDetails:\nd"),
    ("m", "d", "m\nDetails: d", "ERROR: m\nDetails:\nd"),
    ("", "", "", "ERROR"),
])
def test_msgs_and_text_form(msg, details, msgs, text):
    r = OPResult(error=True, msg=msg, details=details)
    assert (r.msgs, str(r)) == (msgs, text)


def test_text_form_of_bare_results_and_non_text_message():
    assert str(OPResult(success=True)) == "SUCCESS"
    assert str(OPResult(still_working=True)) == "STILL_WORKING"
    with pytest.raises(TypeError):
        str(OPResult(error=True, msg=5))


@pytest.mark.parametrize("kwargs, expected", [
    ({"error": True, "error_code": OPResultErrorCode.UNAUTHORIZED_OPERATION}, True),
    ({"error": True, "error_code": "UNAUTHORIZED_OPERATION"}, False),
    ({"error": True, "error_code": OPResultErrorCode.ACCESS_DENIED}, False),
    ({"error": True}, False),
    ({"warning": True, "error_code": OPResultErrorCode.UNAUTHORIZED_OPERATION}, False),
])
def test_is_unauthorized_wants_the_member_itself(kwargs, expected):
    assert OPResult(**kwargs).is_unauthorized is expected


def test_to_json_writes_six_keys_in_order():
    assert OPResult(success=True).to_json() == (
        '{"process_uuid": null, "user_error": false, "status": "success", '
        '"msg": null, "details": null, "error_code": null}')
    r = OPResult(error=True, msg="Grüße 🙂", error_code=OPResultErrorCode.SSO_ERROR)
    text = r.to_json()
    assert '"msg": "Gr\\u00fc\\u00dfe \\ud83d\\ude42"' in text
    assert text.endswith('"error_code": "SSO_ERROR"}')


def test_json_round_trip_keeps_values_but_not_the_member():
    r = OPResult(error=True, msg="no", details="401", process_uuid="p-1", user_error=True,
                 error_code=OPResultErrorCode.UNAUTHORIZED_OPERATION)
    back = OPResult.from_json(r.to_json())
    assert vars(back) == vars(r)
    assert type(back.error_code) is str and back.error_code == OPResultErrorCode.UNAUTHORIZED_OPERATION
    assert r.is_unauthorized and not back.is_unauthorized


def test_from_json_without_status_goes_through_the_flags():
    assert OPResult.from_json('{"success": false, "msg": "x"}').status == "error"


@pytest.mark.parametrize("text, error", [
    ("not json", ValueError),
    ("[1, 2]", TypeError),
    ('{"status": "success", "bogus": 1}', TypeError),
    ('{"status": "done"}', AssertionError),
])
def test_from_json_refusals(text, error):
    with pytest.raises(error):
        OPResult.from_json(text)


def test_to_json_refuses_values_json_cannot_hold():
    r = OPResult(success=True)
    r.msg = object()
    with pytest.raises(TypeError):
        r.to_json()


def test_error_codes_are_texts_equal_to_their_names():
    assert [m.value for m in OPResultErrorCode] == ["OPT_IN_REQUIRED", "DRY_RUN_OPERATION", "UNAUTHORIZED_OPERATION",
                                                    "ACCESS_DENIED", "SSO_ERROR", "UNKNOWN"]
    assert all(m == m.name for m in OPResultErrorCode)
    assert json.dumps(OPResultErrorCode.UNKNOWN) == '"UNKNOWN"'


def test_checks_are_skipped_under_optimize(python_child):
    code = """
from halvoracore.core_types import OPResult
print(OPResult(success=True, warning=True, error=True).status)
print(OPResult(status="done").status)
print(OPResult(exc_info=True, success=True).status)
"""
    assert python_child(code, "-O").stdout.split() == ["error", "done", "error"]
