"""The footer that ends every worker message: writing it, finding it, reading it back."""
import json

import pytest

from halvoracore.core_types import CoreDef
from halvoracore.wire_protocol import APIFooter

TAG = "<)(>"
NOT_FOUND = "Could not get message footer. Found the end tag but not the opening tag"

FOOTER_KEYS = [
    "COMPRESSION", "IS_STR_BEFORE_COMPRESSION",
    "START_MULTI_PART_APP_TO_NODE", "STOP_MULTI_PART_APP_TO_NODE",
    "START_MULTI_PART_NODE_TO_APP", "STOP_MULTI_PART_NODE_TO_APP",
    "OP_RESULT", "OP_RESULT_MSG", "OP_RESULT_DETAILS",
    "NODE_PATH", "CLOUD_PATH", "CLIENT_PATH", "FILE_OPERATION", "FILE_CHUNK", "FILE_MODIFIED_EPOCH",
    "CUSTOM_RESPONSE_DICT", "DF_META", "DF_DTYPE", "DF_WORKER_ROWS", "DF_TOTAL_ROWS", "DF_TOTAL_ROWS_IS_ESTIMATED",
]


def test_key_constants_in_declaration_order_and_no_body_marker():
    declared = [k for k in vars(APIFooter) if k.isupper()]
    assert [k for k in declared if k != "NO_BODY"] == FOOTER_KEYS
    assert all(getattr(APIFooter, k) == k for k in FOOTER_KEYS)
    assert APIFooter.NO_BODY == ")NO_BODY(" and len(APIFooter.NO_BODY) == 9


@pytest.mark.parametrize("footer, text", [
    ({}, "{}"),
    ({"STOP_MULTI_PART_APP_TO_NODE": True}, '{"STOP_MULTI_PART_APP_TO_NODE": true}'),
    # insertion order kept, nested separators, literals, non-ASCII and astral escapes
    ({"z": None, "a": [1, False, {"b": 2.5}]}, '{"z": null, "a": [1, false, {"b": 2.5}]}'),
    ({"NODE_PATH": "/tmp/é😀"}, '{"NODE_PATH": "/tmp/\\u00e9\\ud83d\\ude00"}'),
])
def test_generate_writes_the_tagged_json_form(footer, text):
    out = APIFooter.generate(footer)
    assert out == TAG + text + TAG
    assert out.isascii() and len(out) == len(text) + 8


def test_generate_of_a_value_without_json_form_fails_with_the_writers_error():
    with pytest.raises(TypeError, match="Object of type set is not JSON serializable"):
        APIFooter.generate({"FILE_CHUNK": {1}})


FOOTERS = [
    {},
    {"OP_RESULT": "success", "OP_RESULT_MSG": "fine", "OP_RESULT_DETAILS": ""},
    {"CUSTOM_RESPONSE_DICT": {"DF_META": {"DF_WORKER_ROWS": 3, "DF_TOTAL_ROWS_IS_ESTIMATED": False}}},
    {"NODE_PATH": "données/ファイル.csv", "FILE_MODIFIED_EPOCH": 1700000000.25},
]
BODIES = ["", "abc", APIFooter.NO_BODY, "a<)(>b", TAG * 3, "<)(>{}<)(>", "héllo", "日本語", "x😀y<)(>"]


@pytest.mark.parametrize("footer", FOOTERS)
@pytest.mark.parametrize("body", BODIES)
@pytest.mark.parametrize("binary", [False, True], ids=["text", "bytes"])
def test_round_trip_keeps_body_and_footer(body, footer, binary):
    message = body + APIFooter.generate(footer)
    if binary:
        message = message.encode("utf-8")
    found, index = APIFooter.locate(message)
    assert found == footer
    assert message[:index] == (body.encode("utf-8") if binary else body)


@pytest.mark.parametrize("message, index", [
    ("abc<)(>{}<)(>", 3),
    ("<)(>{}<)(>", 0),
    ("<)(<)(>{}<)(>", 3),
    ("<<)(>{}<)(>", 1),
    ("a<)(>b<)(>{}<)(>", 6),
    (")NO_BODY(<)(>{}<)(>", 9),
    ("é<)(>{}<)(>", 1),
    (b"\xc3\xa9<)(>{}<)(>", 2),
    ("😀<)(>{}<)(>", 1),
    (b"\xf0\x9f\x98\x80<)(>{}<)(>", 4),
])
def test_index_counts_the_messages_own_units(message, index):
    assert APIFooter.locate(message) == ({}, index)


class Text(str):
    pass


@pytest.mark.parametrize("message", [
    Text("ab<)(>{}<)(>"), bytearray(b"ab<)(>{}<)(>"), memoryview(b"ab<)(>{}<)(>"),
])
def test_str_subclasses_are_text_and_other_buffers_binary(message):
    assert APIFooter.locate(message) == ({}, 2)


def test_binary_footer_is_read_as_utf8():
    assert APIFooter.locate('b<)(>{"k": "é"}<)(>'.encode()) == ({"k": "é"}, 1)


@pytest.mark.parametrize("message", ["", "a", "<)(", "abc<)(", "abc", "<)(>x", b"", b"<)(", b"body<)(>{}<)("])
def test_message_without_closing_tag_is_all_body(message):
    assert APIFooter.locate(message) == (None, None)


@pytest.mark.parametrize("message", [
    "<)(>", "a<)(>", "abc<)(>", "<)(<)(>", b"<)(>", b"xyz<)(>", "no opening tag {} <)(>", b"{}<)(>",
    "<<<<<<<<<)(>", b"<<<<<<<<<)(>", "日<<<<<<<<)(>", "😀<<<<<<<<)(>",
])
def test_closing_tag_without_opening_tag_raises(message):
    with pytest.raises(SystemError) as err:
        APIFooter.locate(message)
    assert str(err.value) == NOT_FOUND


@pytest.mark.parametrize("message", [
    "<)(><)(>",                                           # empty footer text
    b"x<)(><)(>",
    APIFooter.generate({"NODE_PATH": "a<)(>b"}),          # the tag inside a value cuts the footer short
    "<)(>{'single': 1}<)(>",
])
def test_footer_that_is_not_json_fails_with_the_readers_error(message):
    with pytest.raises(json.JSONDecodeError):
        APIFooter.locate(message)


def test_binary_footer_that_is_not_utf8_fails_with_a_value_error():
    with pytest.raises(UnicodeDecodeError):
        APIFooter.locate(b'<)(>{"k": "\xff"}<)(>')


def footer_of_length(n):
    text = '{"k": "' + "x" * (n - 9) + '"}'
    assert len(text) == n
    return text


@pytest.mark.parametrize("body, binary", [
    ("b<<y", False), ("b<<y", True), ("€<<y", False), ("😀<<y", False),
], ids=["ascii", "bytes", "ucs2", "ucs4"])
def test_search_limit_boundary(body, binary):
    limit = CoreDef.API_MAX_MESSAGE_FOOTER_LEN
    assert limit == 50000
    longest = body + TAG + footer_of_length(limit - 1) + TAG
    too_long = body * 20 + TAG + footer_of_length(limit) + TAG
    if binary:
        longest, too_long = longest.encode(), too_long.encode()
    found, index = APIFooter.locate(longest)
    assert (len(found["k"]), index) == (limit - 10, 4)
    with pytest.raises(SystemError, match="Found the end tag but not the opening tag"):
        APIFooter.locate(too_long)


@pytest.mark.parametrize("limit, found", [(0, False), (2, False), (3, True), (10**30, True)])
def test_search_limit_is_read_at_every_call(monkeypatch, limit, found):
    from halvoracore import wire_protocol

    assert wire_protocol.CoreDef is CoreDef
    monkeypatch.setattr(CoreDef, "API_MAX_MESSAGE_FOOTER_LEN", limit)
    message = "body" + APIFooter.generate({})
    if found:
        assert APIFooter.locate(message) == ({}, 4)
    else:
        with pytest.raises(SystemError, match="not the opening tag"):
            APIFooter.locate(message)


def test_non_object_footer_is_returned_as_read():
    assert APIFooter.locate("x" + APIFooter.generate([1, "a"])) == ([1, "a"], 1)
