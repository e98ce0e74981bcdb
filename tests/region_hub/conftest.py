import pytest

from tests.fakes.console_regions import regions_area, workers_fallback
from tests.fakes.console_service import FakeConsole


@pytest.fixture(scope="session")
def _console_server():
    console = FakeConsole()
    yield console
    console.close()


@pytest.fixture
def console(_console_server):
    """The loopback console, emptied for each test."""
    console = _console_server
    console.requests.clear()
    console.valid_tokens.clear()
    console.state.clear()
    console.fail_next.clear()
    console.deny_all = False
    return console


@pytest.fixture
def area(console):
    return regions_area(console)


@pytest.fixture
def pods(console):
    return workers_fallback(console)
