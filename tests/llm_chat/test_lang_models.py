import json

import pydantic
import pytest

from halvoracore.llm_chat import HlvLangMessage, HlvLangRequest, HlvLangResponse


@pytest.mark.parametrize("model, given, expected", [
    (HlvLangMessage, {"content": "c"}, {"content": "c", "role": None}),
    (HlvLangRequest, {"messages": []},
     {"messages": [], "lang_model": None, "streaming": False, "temperature": 0.5, "max_tokens": 4094,
      "lang_model_kwargs": {}}),
    (HlvLangResponse, {"content": "c"},
     {"content": "c", "lang_model": None, "input_tokens": 0, "output_tokens": 0, "total_tokens": 0,
      "additional_kwargs": {}}),
])
def test_defaults_and_key_order(model, given, expected):
    record = model(**given)
    assert list(record.model_dump().items()) == list(expected.items())
    assert list(json.loads(record.model_dump_json())) == list(expected)


@pytest.mark.parametrize("build, field", [(lambda: HlvLangRequest(messages=[]), "lang_model_kwargs"),
                                          (lambda: HlvLangResponse(content="c"), "additional_kwargs")])
def test_map_defaults_are_not_shared(build, field):
    first, second = build(), build()
    getattr(first, field)["k"] = 1
    assert getattr(second, field) == {}


def test_request_messages_from_maps_and_round_trip():
    request = HlvLangRequest(messages=[{"content": "q", "role": "user"}, HlvLangMessage(content="a")],
                             max_tokens=-5, temperature=9.0)
    assert request.messages[0] == HlvLangMessage(content="q", role="user")
    assert request.messages[1].role is None
    text = request.model_dump_json()
    assert json.loads(text)["messages"][0] == {"content": "q", "role": "user"}
    assert HlvLangRequest.model_validate_json(text) == request
    assert HlvLangRequest.model_validate({**request.model_dump(), "unknown": 1}) == request


@pytest.mark.parametrize("build, field", [
    (lambda: HlvLangRequest(messages=[{"role": "user"}]), "content"),
    (lambda: HlvLangRequest(), "messages"),
    (lambda: HlvLangResponse(), "content"),
    (lambda: HlvLangMessage(content="c", role=[1]), "role"),
])
def test_validation_names_the_field(build, field):
    with pytest.raises(pydantic.ValidationError, match=field):
        build()
