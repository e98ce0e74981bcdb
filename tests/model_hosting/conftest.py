"""Shared doubles of the hosting client tests: a recorded sleep and a run context."""
import threading
import time

import pytest


class Sleeps(list):
    """time.sleep replaced: the test thread's waits are recorded, not slept.
    Threads that other tests left running keep sleeping for real."""

    def __init__(self):
        super().__init__()
        self._thread = threading.get_ident()
        self._real = time.sleep

    def __call__(self, seconds):
        if threading.get_ident() != self._thread:
            self._real(seconds)
            return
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
