import asyncio
import json

import pytest

from fakes.chat_endpoint import API_KEY, CLIENTS, whole
from halvoracore.llm_chat import OpenAIHelper


@pytest.mark.parametrize("client", CLIENTS)
def test_plain_reply_and_what_is_sent(endpoint, client):
    messages = [{"role": "system", "content": "be brief"}, {"content": "héllo"}]
    assert whole(client, messages) == ("hi", 7, "r1")
    sent = endpoint.received[-1]
    assert sent["path"] == "/v1/chat/completions"
    names = [name for name, _ in sent["headers"]]
    ours = [n for n in names if n in ("Content-Type", "Authorization", "OpenAI-Organization")]
    assert ours == ["Content-Type", "Authorization", "OpenAI-Organization"]
    headers = dict(sent["headers"])
    assert headers["Authorization"] == f"Bearer {API_KEY}"
    assert headers["OpenAI-Organization"] == "org-1"
    assert headers["Content-Type"] == "application/json"
    body = json.loads(sent["body"])
    assert list(body.items()) == [("model", "gpt-x"), ("messages", messages), ("max_tokens", 1000),
                                  ("temperature", 0.5), ("stream", False)]


def test_blocking_body_is_ascii_json_text(endpoint):
    messages = [{"role": "user", "content": "héllo"}]
    OpenAIHelper.chat(messages, "m", API_KEY, None, max_tokens=5, temperature=0.1)
    assert endpoint.received[-1]["body"] == json.dumps(
        {"model": "m", "messages": messages, "max_tokens": 5, "temperature": 0.1, "stream": False}).encode()


@pytest.mark.parametrize("client", CLIENTS)
def test_role_rule_changes_the_callers_maps(endpoint, client):
    given = [None, "", "human", "Human", "user", "system", "assistant", "missing"]
    messages = [{"content": str(i)} if role == "missing" else {"role": role, "content": str(i)}
                for i, role in enumerate(given)]
    whole(client, messages)
    expected = ["user", "user", "user", "Human", "user", "system", "assistant", "user"]
    assert [m["role"] for m in messages] == expected
    assert [m["role"] for m in endpoint.last_body["messages"]] == expected


@pytest.mark.parametrize("client", CLIENTS)
@pytest.mark.parametrize("org, header", [(None, None), ("", ""), ("org-9", "org-9")])
def test_organisation_header(endpoint, client, org, header):
    whole(client, [{"content": "q"}], openai_org=org)
    assert dict(endpoint.received[-1]["headers"]).get("OpenAI-Organization") == header


@pytest.mark.parametrize("client, status, body", [
    ("blocking", 400, '{"error": "no way"}'), ("blocking", 401, '{"error": "no way"}'),
    ("blocking", 503, '{"error": "no way"}'), ("async", 201, '{"error": "no way"}'),
    ("async", 204, ""),  # a 204 answer has no body by definition
    ("async", 301, '{"error": "no way"}'), ("async", 401, '{"error": "no way"}'),
    ("async", 500, '{"error": "no way"}'),
])
def test_failed_status_raises_connection_error(endpoint, client, status, body):
    endpoint.reply(status, [b'{"error": "no', b' way"}'])
    with pytest.raises(ConnectionError) as raised:
        whole(client, [{"content": "q"}])
    assert str(raised.value) == f"Could not call OpenAI API ({status})\n{body}"


def test_blocking_client_accepts_other_success_statuses(endpoint):
    endpoint.reply(201)
    assert OpenAIHelper.chat([{"content": "q"}], "m", API_KEY, None) == ("hi", 7, "r1")


@pytest.mark.parametrize("client", CLIENTS)
def test_key_echoed_by_the_service_is_hidden_in_the_error(endpoint, client):
    endpoint.reply(401, [f"Incorrect API key provided: {API_KEY}.".encode()])
    with pytest.raises(ConnectionError) as raised:
        whole(client, [{"content": "q"}])
    assert str(raised.value) == "Could not call OpenAI API (401)\nIncorrect API key provided: ***."


@pytest.mark.parametrize("client", CLIENTS)
def test_success_body_that_is_not_json_fails_with_the_parser_error(endpoint, client):
    endpoint.reply(200, [b"<html>"])
    with pytest.raises(json.JSONDecodeError):
        whole(client, [{"content": "q"}])


def test_async_call_binds_its_arguments_at_once():
    with pytest.raises(TypeError):
        OpenAIHelper.chat_async([], "m", API_KEY)


def test_async_whole_answer_uses_process_response(endpoint, monkeypatch):
    seen = []
    monkeypatch.setattr(OpenAIHelper, "_process_response",
                        staticmethod(lambda d: seen.append(d) or ("t", 1, "i")))
    assert asyncio.run(OpenAIHelper.chat_async([{"content": "q"}], "m", API_KEY, None)) == ("t", 1, "i")
    assert seen == [{"id": "r1", "usage": {"total_tokens": 7}, "choices": [{"message": {"content": "hi"}}]}]


LOST_TOKENS = "Could not locate total tokens in open ai gpt response"
LOST_CONTENT = "Could not locate content in GPT response. Please try again later"


@pytest.mark.parametrize("answer, triple, logs", [
    ({"id": 5, "usage": {"total_tokens": "12"}, "choices": [{"message": {"content": "x"}}]}, ("x", 12, "5"), []),
    ({"usage": {"total_tokens": 3}, "choices": [{"message": {"content": None}}]}, (None, 3, "?"), []),
    ({"id": "a", "choices": [{"message": {"content": "x"}}]}, ("x", 1234, "a"), [LOST_TOKENS]),
    ({"id": "a", "usage": {"total_tokens": 1}, "choices": []}, (LOST_CONTENT, 1, "a"), [LOST_CONTENT]),
    ({"id": "a", "usage": {}, "choices": [{"message": {}}]}, (LOST_CONTENT, 1234, "a"), [LOST_TOKENS, LOST_CONTENT]),
    ({}, (LOST_CONTENT, 1234, "?"), [LOST_TOKENS, LOST_CONTENT]),
])
def test_process_response_fallbacks(halvora_caplog, answer, triple, logs):
    assert OpenAIHelper._process_response(answer) == triple
    assert [(r.name, r.levelname, r.getMessage()) for r in halvora_caplog.records] == \
        [("halvora.core.llm_chat", "ERROR", text) for text in logs]


def test_unconvertible_token_count_raises():
    with pytest.raises(ValueError):
        OpenAIHelper._process_response({"usage": {"total_tokens": "many"}})



@pytest.mark.parametrize("echo", ["sk-a/b+c&d\"e", "sk-a%2Fb%2Bc%26d%22e", 'sk-a/b+c&d\\"e',
                                  "sk-a/b+c&amp;d&quot;e"])
def test_a_key_echoed_in_any_encoding_is_hidden(endpoint, echo):
    endpoint.reply(401, [f"bad key {echo}.".encode()])
    with pytest.raises(ConnectionError) as raised:
        OpenAIHelper.chat([{"content": "q"}], "m", 'sk-a/b+c&d"e', None)
    assert str(raised.value) == "Could not call OpenAI API (401)\nbad key ***."
