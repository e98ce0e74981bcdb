"""Loading the module needs none of the engine libraries."""

BLOCKED = """
import sys
sys.path.insert(0, 'tests')
for name in ('pyspark', 'dask', 'dask_cuda', 'cudf', 'dask_cudf', 'distributed'):
    sys.modules[name] = None
from fakes import engines_neighbours
engines_neighbours.install()
import pandas as pd
from halvoracore import compute_engines as ce
print(ce.DataFrameUtil.split_dates(ce.DataFrameUtil.get_df_dtype_dict(pd.DataFrame({'a': [1]}))))
print([str(m) for m in ce.AllEngineTypes.__args__])
try:
    ce.DaskHelper.get_or_create_session()
except ImportError as e:
    print('dask refused', type(e).__name__)
"""


def test_loads_with_engines_blocked(python_child):
    out = python_child(BLOCKED).stdout.splitlines()
    assert out[0] == "({'a': 'int64'}, None)"
    assert out[1] == ("[\"<class 'pandas.core.frame.DataFrame'>\", \"ForwardRef('SparkPandasDataFrame')\", "
                      "\"ForwardRef('DaskDataFrame')\", \"ForwardRef('RapidsDataFrame')\", "
                      "\"ForwardRef('RapidsDaskDataFrame')\"]")
    assert out[2] == "dask refused ModuleNotFoundError"
