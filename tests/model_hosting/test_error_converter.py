"""ApiErrorConverter: one behaviour in both hosting modules."""
import json
import logging

import pytest
import requests

from halvoracore import app_hosting, model_hosting
from halvoracore.core_types import OPResultErrorCode


def response(status, body):
    r = requests.Response()
    r.status_code = status
    r._content = body.encode() if isinstance(body, str) else json.dumps(body).encode()
    r.encoding = "utf-8"
    return r


@pytest.fixture(params=[model_hosting, app_hosting], ids=["model_hosting", "app_hosting"])
def converter(request):
    return request.param.ApiErrorConverter()


@pytest.mark.parametrize("status, body, msg, details, code", [
    (401, {"msg": "bad token", "details": "expired"}, "Read failed\nbad token", "expired", "UNAUTHORIZED_OPERATION"),
    (403, {"msg": "no", "details": "d"}, "Read failed\nno", "d", "UNKNOWN"),
    (400, {"msg": "line\\nbreak", "details": "d"}, "Read failed\nline\nbreak", "d", "UNKNOWN"),
    (400, {"msg": "only msg"}, "Read failed\nonly msg", '{"msg": "only msg"}', "UNKNOWN"),
    (502, "<html>bad gateway</html>\n", "Connection error 502", "<html>bad gateway</html>", "UNKNOWN"),
    (400, {"msg": "m", "details": 7}, "Connection error 400", '{"msg": "m", "details": 7}', "UNKNOWN"),
    (400, 12, "Connection error 400", "12", "UNKNOWN"),
    (400, ["other"], "Read failed", '["other"]', "UNKNOWN"),
    (400, ["msg"], "Connection error 400", '["msg"]', "UNKNOWN"),
    (404, "", "Connection error 404", "", "UNKNOWN"),
])
def test_failed_answer_becomes_error_result(converter, status, body, msg, details, code):
    result = converter.get_exception_op_result(response(status, body), msg="Read failed")
    assert (result.status, result.msg, result.details) == ("error", msg, details)
    assert result.error_code == OPResultErrorCode[code]


def test_details_pair_keeps_leading_line_break_that_the_result_trims(converter):
    r = response(400, {"msg": "bad", "details": "d"})
    assert converter.get_response_err_details(r) == ("\nbad", "d")
    assert converter.get_exception_op_result(r).msg == "bad"


def test_response_without_status_or_text_gives_unknown_error(converter):
    class Broken:
        def json(self):
            raise ValueError("not json")

    assert converter.get_response_err_details(Broken()) == ("Unknown connection error.", "")


def test_failure_while_building_is_logged_and_still_an_error(converter, halvora_caplog, monkeypatch):
    def fail(**kwargs):
        raise RuntimeError("boom")

    monkeypatch.setattr(converter, "get_response_err_details", fail)
    with halvora_caplog.at_level(logging.ERROR, logger="halvora.core"):
        result = converter.get_exception_op_result(response(401, "body"), msg="m ")
    assert (result.msg, result.details) == ("m ", "body\nResponse code:401")
    assert result.error_code == OPResultErrorCode.UNAUTHORIZED_OPERATION
    [record] = halvora_caplog.records
    assert record.getMessage() == "Could not parse API error response. Response status: 401"
    assert record.exc_info[0] is RuntimeError
