"""Doubles for the formula function tests: GPU array modules and column helpers.

- `FakeCupy` stands in for CuPy: NumPy underneath, with a record of the names
  asked of it, so a test sees which library a column form chose.
- `gpu_array(values, module)` makes an array whose type comes from a module
  named like cuDF's or CuPy's, the test the column forms make.
- `check_bodies` checks a category's registered bodies against the catalogue.
- `get_pdx` / `get_column` follow the column utilities' contract; the fixture
  `column_helpers` puts them on `TableopsC2` only while the real ones are not
  built yet.
"""
import sys
import types

import numpy as np
import pandas as pd
import pytest

from halvoracore import tableops2
from halvoracore.tableops2 import TableopsC2


class FakeCupy(types.ModuleType):
    def __init__(self):
        super().__init__("cupy")
        self.asked = []

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        self.asked.append(name)
        return getattr(np, name)


def _gpu_type(module):
    return type("GpuArray", (np.ndarray,), {"__module__": module})


def gpu_array(values, module="cudf.core.series"):
    return np.asarray(values, dtype=float).view(_gpu_type(module))


@pytest.fixture
def cupy_present(monkeypatch):
    fake = FakeCupy()
    monkeypatch.setitem(sys.modules, "cupy", fake)
    return fake


@pytest.fixture
def cupy_missing(monkeypatch):
    monkeypatch.setitem(sys.modules, "cupy", None)


def get_pdx(engine):
    return pd


def get_column(pdx, length, dtype, value):
    try:
        if hasattr(value, "dtype"):
            if dtype and dtype.startswith("datetime"):
                return pdx.to_datetime(value)
            return value
    except Exception:
        pass
    return pdx.Series(value, dtype=dtype or str, index=range(length))


def _helpers_built():
    try:
        TableopsC2.get_pdx("PANDAS")
    except NotImplementedError:
        return False
    return True


@pytest.fixture
def column_helpers(monkeypatch):
    if not _helpers_built():
        monkeypatch.setattr(TableopsC2, "get_pdx", staticmethod(get_pdx))
        monkeypatch.setattr(TableopsC2, "get_column", staticmethod(get_column))
    return TableopsC2


def check_bodies(category, count, no_column_form):
    """Every function of a catalogue category has a registered row-wise body,
    and a column-wise one exactly where the category has a column form."""
    names = [row[1] for row in TableopsC2.arr_fn if row[0] == category]
    assert len(names) == count
    bodies = set(tableops2._body_names)
    for name in names:
        row = "hlv_" + name.lower()
        assert row in bodies, name
        assert (row + "_fast" in bodies) == (name not in no_column_form), name
        assert hasattr(TableopsC2, row + "_fast") == (name not in no_column_form), name
