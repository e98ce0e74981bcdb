"""Doubles of the RAPIDS frame libraries (cudf, dask_cudf) for machines without a GPU.

Each double is a pandas frame whose class claims the library's module, so the
engine look-up sees a RAPIDS frame while every operation runs on pandas. They
add what the step runner uses of the GPU frames beyond pandas: `to_pandas` of
distinct values and the frame's `one_hot_encoding`.
"""
import types

import pandas as pd


def make_gpu_module(name):
    class Series(pd.Series):
        @property
        def _constructor(self):
            return Series

        @property
        def _constructor_expanddim(self):
            return DataFrame

        def unique(self):
            return Series(super().unique())

        def to_pandas(self):
            return pd.Series(self)

    class DataFrame(pd.DataFrame):
        one_hot_calls = []

        @property
        def _constructor(self):
            return DataFrame

        @property
        def _constructor_sliced(self):
            return Series

        def one_hot_encoding(self, column, prefix, cats):
            DataFrame.one_hot_calls.append((column, prefix, sorted(cats.to_pandas())))
            return "one-hot result"

    for cls in (Series, DataFrame):
        cls.__module__ = name
    module = types.ModuleType(name)
    module.DataFrame, module.Series = DataFrame, Series
    module.to_numeric, module.to_datetime = pd.to_numeric, pd.to_datetime
    return module
