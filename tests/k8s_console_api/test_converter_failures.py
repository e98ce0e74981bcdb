"""Failed console answers into error results, and what the core logger records of them."""
import json
import logging

import pytest
import requests

from halvoracore.core_types import OPResultErrorCode
from halvoracore.k8s_console_api import K8sResponseConverter

CONVERTER = K8sResponseConverter()


def answer(status, body, reason="Error"):
    response = requests.Response()
    response.status_code = status
    response.reason = reason
    response.encoding = "utf-8"
    response._content = (body if isinstance(body, str) else json.dumps(body)).encode("utf-8")
    return response


def fields(result):
    return result.status, result.msg, result.details, result.error_code, result.user_error


@pytest.mark.parametrize("status, body, msg, expected", [
    (401, "not json", "", ("Connection error 401", "not json", OPResultErrorCode.UNAUTHORIZED_OPERATION, False)),
    (502, "  <html>Bad gateway</html>\n", "Could not list Workers",
     ("Connection error 502", "<html>Bad gateway</html>", OPResultErrorCode.UNKNOWN, False)),
    (500, {"msg": "No capacity", "details": "Pool is full"}, "Could not start a new Worker.",
     ("Could not start a new Worker.\nNo capacity", "Pool is full", OPResultErrorCode.UNKNOWN, False)),
    (400, {"other": 1}, "Could not list Workers", ("Could not list Workers", '{"other": 1}', OPResultErrorCode.UNKNOWN,
                                                   False)),
    (400, {"msg": "First.\\nSecond.\nThird."}, "", ("First.\nSecond.\nThird.", '{"msg": "First.\\\\nSecond.\\nThird."}',
                                                    OPResultErrorCode.UNKNOWN, False)),
    (400, {"msg": 7, "details": ""}, "Failed", ("Failed\n7", "", OPResultErrorCode.UNKNOWN, False)),
    (409, {"msg": "CapacityError: no GPU", "details": "d"}, "", ("CapacityError: no GPU", "d",
                                                                 OPResultErrorCode.UNKNOWN, True)),
    (409, {"msg": "capacityerror", "details": "CapacityError"}, "", ("capacityerror", "CapacityError",
                                                                     OPResultErrorCode.UNKNOWN, False)),
    (403, {"msg": "forbidden", "details": ""}, "", ("forbidden", "", OPResultErrorCode.UNKNOWN, False)),
    (404, {"msg": " \n ", "details": "\t"}, "", ("", "", OPResultErrorCode.UNKNOWN, False)),
    (401, {"msg": "Token expired", "details": "log in again"}, "Could not list Apps",
     ("Could not list Apps\nToken expired", "log in again", OPResultErrorCode.UNAUTHORIZED_OPERATION, False)),
])
def test_failed_answer_becomes_error_result(status, body, msg, expected):
    result = CONVERTER.get_exception_op_result(answer(status, body), msg=msg)
    assert fields(result) == ("error", *expected)
    assert result.error and not result.success


@pytest.mark.parametrize("details", [{"a": 1}, ["x"], 3, None])
def test_details_that_are_not_text_give_the_connection_error_pair(details):
    response = answer(500, {"msg": "m", "details": details})
    assert K8sResponseConverter.get_response_err_details(response, msg="caller", details="d") == (
        "Connection error 500", response.text)


@pytest.mark.parametrize("body, expected", [
    ('["msg"]', ("Connection error 400", '["msg"]')),
    ('"some msg text"', ("Connection error 400", '"some msg text"')),
    ("12", ("Connection error 400", "12")),
    ("null", ("Connection error 400", "null")),
    ('["other"]', ("m", 'd["other"]')),
    ("", ("Connection error 400", "")),
])
def test_bodies_that_are_not_objects(body, expected):
    assert K8sResponseConverter.get_response_err_details(answer(400, body), "m", "d") == expected


def test_only_the_response_means_empty_message_and_details():
    response = answer(500, {"msg": "m"})
    assert K8sResponseConverter.get_response_err_details(response) == ("\nm", '{"msg": "m"}')
    assert K8sResponseConverter.get_response_err_details(response) == CONVERTER.get_response_err_details(
        response=response, msg="", details="")
    assert fields(CONVERTER.get_exception_op_result(response)) == fields(
        CONVERTER.get_exception_op_result(response, msg="", details=""))


def test_response_without_status_or_text_gives_unknown_connection_error():
    class Broken:
        def json(self):
            raise ValueError("no body")

    assert K8sResponseConverter.get_response_err_details(Broken(), "m", "d") == ("Unknown connection error.", "")


@pytest.mark.parametrize("msg, details, logged", [
    ("Could not start a new Worker.", "", "API returned an error. \nMessage: Could not start a new Worker. \n"
                                          "Response: {\"msg\": \"No capacity\"}"),
    ("", "", "API returned an error. \nResponse: {\"msg\": \"No capacity\"}"),
    ("m", "d", "API returned an error. \nMessage: m \nDetails: d\nResponse: {\"msg\": \"No capacity\"}"),
])
def test_failure_is_logged_with_the_callers_texts(halvora_caplog, msg, details, logged):
    halvora_caplog.set_level(logging.DEBUG, logger="halvora.core")
    CONVERTER.get_exception_op_result(answer(500, {"msg": "No capacity"}), msg=msg, details=details)
    assert [(r.name, r.levelno, r.getMessage()) for r in halvora_caplog.records] == [
        ("halvora.core", logging.ERROR, logged)]


def test_callers_message_of_a_non_json_answer_is_only_in_the_log(halvora_caplog):
    result = CONVERTER.get_exception_op_result(answer(502, "<html/>"), msg="Could not list Workers")
    assert "Could not list Workers" not in result.msg + result.details
    assert "Could not list Workers" in halvora_caplog.records[0].getMessage()


def test_result_that_cannot_be_built_falls_back_with_the_response_code(halvora_caplog, monkeypatch):
    import halvoracore.core_types as core_types

    real = core_types.OPResult

    def refuses_user_error(**kw):
        if "user_error" in kw:
            raise RuntimeError("cannot build")
        return real(**kw)

    monkeypatch.setattr(core_types, "OPResult", refuses_user_error)
    result = CONVERTER.get_exception_op_result(answer(500, {"msg": "m", "details": "d "}), msg="Failed ")
    assert fields(result) == ("error", "Failed \nm", 'd {"msg": "m", "details": "d "}\nResponse code:500',
                              OPResultErrorCode.UNKNOWN, False)
    record = halvora_caplog.records[-1]
    assert record.getMessage() == "Could not parse API error response. Response status: 500"
    assert record.exc_info[0] is RuntimeError


def test_two_converters_log_to_the_one_core_logger():
    assert K8sResponseConverter().logger is K8sResponseConverter().logger is logging.getLogger("halvora.core")
