"""Shared doubles of the hosting client tests: a recorded sleep and a run context."""
import pytest


class Sleeps(list):
    """time.sleep replaced: the waits are recorded, not slept."""

    def __call__(self, seconds):
        self.append(seconds)


@pytest.fixture
def sleeps(monkeypatch):
    recorded = Sleeps()
    monkeypatch.setattr("time.sleep", recorded)
    return recorded


class Context:
    """A run context with the three values the address resolvers read."""

    def __init__(self, is_k8s=False, hosts=(), namespace="hlv-ns"):
        self.is_k8s = is_k8s
        self.k8s_host_list = list(hosts)
        self.k8s_namespace = namespace


@pytest.fixture
def context():
    return Context
