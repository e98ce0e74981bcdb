import pytest

from fakes.chat_endpoint import ChatEndpoint, serve
from halvoracore.llm_chat import OpenAIHelper


@pytest.fixture
def endpoint(monkeypatch):
    chat = ChatEndpoint()
    url, stop = serve(chat)
    monkeypatch.setattr(OpenAIHelper, "OPENAI_GPT_COMPLETION_URL", url)
    yield chat
    stop()
