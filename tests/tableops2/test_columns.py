"""The column utilities: get_pdx, get_column and get_column_n."""
import numpy as np
import pandas as pd
import pytest

from halvoracore.core_types import HLVEng
from halvoracore.tableops2 import TableopsC2 as T


@pytest.mark.parametrize("engine", ["SPARK", "DASK", "RAPIDS", HLVEng.PANDAS, None])
def test_get_pdx_is_pandas_for_every_engine(engine):
    assert T.get_pdx(engine) is pd


@pytest.mark.parametrize("dtype", ["string", "float", "int", ""])
def test_a_column_passes_unchanged_whatever_the_type(dtype):
    s = pd.Series([1, 2, 3])
    assert T.get_column(pd, 3, dtype, s) is s


def test_a_numpy_scalar_is_a_column_and_is_not_broadcast():
    x = np.float64(1.5)
    assert T.get_column(pd, 3, "float", x) is x


def test_date_texts_column_is_converted():
    got = T.get_column(pd, 2, "datetime64[ns]", pd.Series(["2021-03-04", "2020-01-02"]))
    assert got.dtype == "datetime64[ns]" and got[0] == pd.Timestamp("2021-03-04")


@pytest.mark.parametrize("length, dtype, value, want, want_dtype", [
    (3, "", 5, ["5", "5", "5"], object),
    (2, "datetime64[ns]", "2020-05-01", [pd.Timestamp("2020-05-01")] * 2, "datetime64[ns]"),
    (0, "float", 1.5, [], "float64"),
    (3, "int", [1, 2, 3], [1, 2, 3], "int64"),
    (2, "float", 1, [1.0, 1.0], "float64"),
])
def test_single_values_and_sequences_become_columns(length, dtype, value, want, want_dtype):
    got = T.get_column(pd, length, dtype, value)
    assert got.tolist() == want
    assert got.dtype == want_dtype
    assert list(got.index) == list(range(length))


@pytest.mark.parametrize("length, dtype, value, error", [
    (4, "int", [1, 2, 3], ValueError),
    (2, "int", "abc", ValueError),
    (2, "datetime64[ns]", "not a date", ValueError),
])
def test_construction_errors_reach_the_caller(length, dtype, value, error):
    with pytest.raises(error):
        T.get_column(pd, length, dtype, value)


def test_made_columns_align_with_a_filtered_frame_by_label():
    frame_col = pd.Series([10, 20, 30], index=[0, 1, 2]).iloc[[1, 2]]
    made = T.get_column(pd, 2, "float", 1.0)
    total = frame_col + made
    assert total[1] == 21.0  # label 1 meets label 1, not position 0
    assert pd.isna(total[0]) and pd.isna(total[2])


def test_get_column_n_hands_the_value_back():
    marker = object()
    assert T.get_column_n(pd, 10, 3) == 3
    assert T.get_column_n(pdx=pd, length=1, value=marker) is marker


@pytest.mark.parametrize("call", [
    lambda: T.get_column(pd, 3, "int"),
    lambda: T.get_column(pd, 3, "int", 1, 2),
    lambda: T.get_pdx(),
    lambda: T.get_column_n(pd, 3),
])
def test_helpers_take_exactly_their_arguments(call):
    with pytest.raises(TypeError):
        call()


def test_keyboard_interrupt_while_reading_dtype_is_not_absorbed():
    class Odd:
        @property
        def dtype(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        T.get_column(pd, 1, "", Odd())
