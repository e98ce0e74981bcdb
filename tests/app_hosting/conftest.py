"""The hosting clients share their doubles: recorded sleeps and a run context."""
from tests.model_hosting.conftest import context, sleeps  # noqa: F401
