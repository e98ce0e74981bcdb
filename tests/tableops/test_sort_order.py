"""The sort step's order on pandas: stable on every dtype, so that tied rows
keep the frame's order, and the same on every machine.  One key of numbers,
truth values or times gives exactly pandas' stable order of its NumPy twin
(`nargsort`); any other key, and several keys, give pandas' stable sort of
the twin.  The frame's own columns come back, taken at those rows."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest
from pandas.core.sorting import nargsort

from halvoracore.steps import StepType

SEED = 20_261_219


def edge_values(dtype):
    """Edge values of a NumPy dtype, with their gaps where it has any."""
    if dtype == "bool":
        return np.array([True, False])
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        return np.array([info.min, info.min + 1, -1 if dtype.kind == "i" else 2, 0, 1, info.max - 1, info.max],
                        dtype=dtype)
    if dtype.kind == "f":
        info = np.finfo(dtype)
        return np.array([np.nan, -np.inf, -info.max, -1.5, -info.tiny, -0.0, 0.0, info.smallest_subnormal, 1.5,
                         info.max, np.inf], dtype=dtype)
    unit = np.datetime_data(dtype)[0]
    ticks = np.array([np.iinfo("int64").min + 1, -(10**12), -1, 0, 1, 10**12, np.iinfo("int64").max])
    return np.concatenate([ticks.astype(dtype), np.array(["NaT"], dtype=f"{dtype.kind}8[{unit}]")])


DTYPES = [np.dtype(d) for d in ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64",
                                "float32", "float64", "bool", "datetime64[ns]", "datetime64[s]", "timedelta64[ms]"]]
SHAPES = {
    "empty": lambda pool, rng: pool[:0],
    "one row": lambda pool, rng: pool[-1:],
    "all equal": lambda pool, rng: np.repeat(pool[-2:-1], 9),
    "ties": lambda pool, rng: rng.choice(pool, 300),
    "many distinct": lambda pool, rng: rng.choice(pool, 40),
}


def strided(values):
    """`values` as every other element of a larger buffer."""
    both = np.empty(2 * len(values), dtype=values.dtype)
    both[::2] = values
    return both[::2]


def sort(runner, make_step, df, by, ascending=None):
    params = {"ASCENDING_LIST": ascending} if ascending is not None else {}
    return runner.run_step(df, make_step(StepType.SORT, COLUMN_LIST=by, **params))


@pytest.mark.parametrize("dtype", DTYPES, ids=str)
def test_one_key_gives_pandas_stable_order_of_its_values(runner, make_step, dtype):
    rng = np.random.default_rng(SEED)
    pool = edge_values(dtype)
    gaps = pool[np.asarray(pd.isna(pool))]
    shapes = {**SHAPES, **({"all gaps": lambda pool, rng: np.repeat(gaps, 5)} if len(gaps) else {})}
    for shape, make in shapes.items():
        values = make(pool, rng)
        for layout, column in [("own", values), ("strided", strided(values))]:
            df = pd.DataFrame({"k": column, "row": np.arange(len(values))}, copy=False)
            for ascending in [True, False]:
                got = sort(runner, make_step, df, ["k"], [ascending])
                expected = nargsort(values, kind="stable", ascending=ascending, na_position="last")
                assert got.index.tolist() == expected.tolist(), (shape, layout, ascending)
                assert got["row"].tolist() == expected.tolist()


def test_a_wide_key_takes_every_byte_and_a_narrow_one_keeps_its_order(runner, make_step):
    rng = np.random.default_rng(SEED)
    keys = {"int64": rng.integers(-(2**63), 2**63 - 1, 5000, dtype="int64", endpoint=True),
            "uint64": rng.integers(0, 2**64 - 1, 5000, dtype="uint64", endpoint=True),
            "float64": rng.standard_normal(5000) * 10.0 ** rng.integers(-300, 300, 5000),
            "bytes apart": np.array([0, 1 << 40, 1 << 8, 1 << 56, 1 << 24] * 7, dtype="int64")}
    for name, values in keys.items():
        for ascending in [True, False]:
            got = sort(runner, make_step, pd.DataFrame({"k": values}), "k", [ascending])
            assert got.index.tolist() == nargsort(values, kind="stable", ascending=ascending).tolist(), name


# Each dtype family, on a frame of ties: the same key values in the family's
# dtype, and the twin that pandas' stable sort orders.
TIES = [3, 1, None, 3, 2, 1, None, 3, 2, 1]
TEXT_TIES = ["b", "a", None, "b", "Å", "a", None, "b", "Å", "a"]
FAMILIES = {
    "numpy int64": (pd.Series([3, 1, 0, 3, 2, 1, 0, 3, 2, 1]), None),
    "numpy float64": (pd.Series(TIES, dtype="float64"), None),
    "numpy texts": (pd.Series(TEXT_TIES, dtype=object), None),
    # The same wall time twice, an hour apart, as the clocks go back.
    "zoned": (pd.Series(pd.to_datetime(["2024-10-27 00:30", "2024-10-27 01:30", None, "2024-10-27 00:30",
                                        "2024-10-27 01:30"], utc=True).tz_convert("Europe/Oslo")), None),
    "Int64": (pd.Series(TIES, dtype="Int64"), pd.Series(TIES, dtype="float64")),
    "boolean": (pd.Series([True, False, None, True, False], dtype="boolean"),
                pd.Series([True, False, None, True, False], dtype=object)),
    "int64[pyarrow]": (pd.Series(TIES, dtype="int64[pyarrow]"), pd.Series(TIES, dtype="float64")),
    "double[pyarrow]": (pd.Series([-0.0, 0.0, None, 0.0, -0.0], dtype="double[pyarrow]"),
                        pd.Series([-0.0, 0.0, None, 0.0, -0.0], dtype="float64")),
    "timestamp[s][pyarrow]": (pd.Series(pa.array([5, 1, None, 5, 1], pa.timestamp("s"))).astype(
        pd.ArrowDtype(pa.timestamp("s"))), pd.Series(np.array([5, 1, "NaT", 5, 1], dtype="datetime64[s]"))),
    "category": (pd.Series(pd.Categorical(TEXT_TIES, categories=["b", "a", "Å"])), pd.Series(TEXT_TIES, dtype=object)),
    "string[python]": (pd.Series(TEXT_TIES, dtype="string[python]"), pd.Series(TEXT_TIES, dtype=object)),
    "string[pyarrow]": (pd.Series(TEXT_TIES, dtype="string[pyarrow]"), pd.Series(TEXT_TIES, dtype=object)),
}


def arrow(values, pa_type):
    return pd.Series(pd.array(pa.array(values, pa_type), dtype=pd.ArrowDtype(pa_type)))


def zoned(ticks, unit):
    """Instants counted from UTC, in Oslo: a wall clock's order is not theirs."""
    return pd.Series(np.array(["NaT" if t is None else t for t in ticks], dtype=f"M8[{unit}]")).dt.tz_localize(
        "UTC").dt.tz_convert("Europe/Oslo")


# 2024-10-27, as Oslo's clocks go back at 01:00 UTC: 00:45 UTC shows 02:45,
# and the later 01:15 UTC shows 02:15; the same wall time twice, an hour apart.
FOLD = 1_729_989_900
OSLO = [FOLD + 1800, FOLD, None, FOLD + 1800, FOLD - 3600, FOLD, None, FOLD + 5400]
DAYS = [19_000, -3, None, 19_000, 0, -3, None, 2]
DAY_MS = 86_400_000
TEXTS = ["\uffff", "𝔸", None, "b", "Å", "\uffff", None, "a", "𝔸", "b"]
WIDE = [2**64 - 1, 2**53 + 1, None, 2**64 - 1, 2**53, 0, None, 2**53 + 1]
NOT_A_NUMBER = [float("nan"), 1.5, None, -0.0, float("nan"), 0.0, None, 1.5]
ARROW_FAMILIES = {
    **{f"timestamp[{unit}, Europe/Oslo][pyarrow]": (
        arrow([None if t is None else t * scale for t in OSLO], pa.timestamp(unit, "Europe/Oslo")),
        zoned([None if t is None else t * scale for t in OSLO], unit))
       for unit, scale in [("s", 1), ("ms", 10**3), ("us", 10**6), ("ns", 10**9)]},
    "date32[pyarrow]": (arrow(DAYS, pa.date32()),
                        pd.Series(np.array([None if d is None else d * DAY_MS for d in DAYS], dtype="M8[ms]"))),
    "date64[pyarrow]": (arrow([None if d is None else d * DAY_MS for d in DAYS], pa.date64()),
                        pd.Series(np.array([None if d is None else d * DAY_MS for d in DAYS], dtype="M8[ms]"))),
    "duration[ms][pyarrow]": (arrow(DAYS, pa.duration("ms")),
                              pd.Series(np.array(["NaT" if d is None else d for d in DAYS], dtype="m8[ms]"))),
    "bool[pyarrow]": (arrow([True, False, None, True, False, None, False], pa.bool_()),
                      pd.Series([True, False, None, True, False, None, False], dtype=object)),
    # A NaN held as a value is a gap to the twin, beside the nulls, in the order of their rows.
    "double[pyarrow] with NaN": (arrow(NOT_A_NUMBER, pa.float64()),
                                 pd.Series(NOT_A_NUMBER, dtype="float64")),
    "Float64": (pd.Series(NOT_A_NUMBER[1:], dtype="Float64"), pd.Series(NOT_A_NUMBER[1:], dtype="float64")),
    "UInt64 past 2**53": (pd.Series(WIDE, dtype="UInt64"), pd.Series(WIDE, dtype=object)),
    "uint64[pyarrow] past 2**53": (pd.Series(WIDE, dtype="uint64[pyarrow]"), pd.Series(WIDE, dtype=object)),
    "string (pyarrow)": (arrow(TEXTS, pa.string()), pd.Series(TEXTS, dtype=object)),
    "large_string": (arrow(TEXTS, pa.large_string()), pd.Series(TEXTS, dtype=object)),
    "string[pyarrow] 4-byte": (pd.Series(TEXTS, dtype="string[pyarrow]"), pd.Series(TEXTS, dtype=object)),
    "object texts 4-byte": (pd.Series(TEXTS, dtype=object), None),
    "object texts beside NaN and NA": (pd.Series(["b", np.nan, "a", pd.NA, "b", None, "a"], dtype=object), None),
    # UTF-8 holds no lone surrogate: Python's own order of the texts.
    "object texts with a lone surrogate": (pd.Series(["\udc80", "b", None, "\udc80", "a"], dtype=object), None),
    "category of numbers": (pd.Series(pd.Categorical([33, 2, None, 33, 10, 2], categories=[10, 33, 2])),
                            pd.Series([33, 2, None, 33, 10, 2], dtype="float64")),
    "category of zoned times": (pd.Series(pd.Categorical(zoned(OSLO, "s"))), zoned(OSLO, "s")),
    "category without categories": (pd.Series(pd.Categorical([None, None], categories=[])),
                                    pd.Series([None, None], dtype=object)),
}
FAMILIES.update(ARROW_FAMILIES)


@pytest.mark.parametrize("ascending", [True, False], ids=["ascending", "descending"])
@pytest.mark.parametrize("family", FAMILIES)
def test_ties_keep_the_frames_order_in_every_dtype_family(runner, make_step, family, ascending):
    key, twin_key = FAMILIES[family]
    twin_key = key if twin_key is None else twin_key
    index = pd.Index([f"r{i}" for i in range(len(key))])
    # A second key of another kind: zoned pyarrow stamps of ties and a gap.
    stamps = [OSLO[i % 3] for i in range(len(key))]
    df = pd.DataFrame({"k": key.set_axis(index), "n": np.arange(len(key)) % 2,
                       "p": pd.Series(range(len(key)), index=index, dtype="int64[pyarrow]"),
                       "z": arrow(stamps, pa.timestamp("s", "Europe/Oslo")).set_axis(index)})
    twin = pd.DataFrame({"k": twin_key.set_axis(index), "n": df["n"], "z": zoned(stamps, "s").set_axis(index)})
    before = df.copy()
    for by, directions in [(["k"], [ascending]), (["k", "n"], [ascending, not ascending]),
                           (["z", "k"], [not ascending, ascending])]:
        got = sort(runner, make_step, df, by, directions)
        expected = twin.sort_values(by, ascending=directions, kind="stable").index
        pd.testing.assert_frame_equal(got, df.loc[expected])
    pd.testing.assert_frame_equal(df, before)


@pytest.mark.parametrize("frame, by, ascending", [
    (pd.DataFrame({"k": [1, 2]}), ["k"], [True, False]),
    (pd.DataFrame({"k": pd.array([1, 2], dtype="Int64")}), "k", [True, True]),
    (pd.DataFrame([[1, 2], [0, 3]], columns=["k", "k"]), ["k"], []),
    (pd.DataFrame({"k": [2, 1]}, index=pd.Index([0, 1], name="k")), ["k"], []),
    (pd.DataFrame({"k": [2, 1]}), ["k"], ["yes"]),
    (pd.DataFrame({"k": ["a", 1, None]}), ["k"], []),
], ids=["two directions", "two directions of a nullable key", "a label of two columns",
        "a column and an index level", "a direction that is no truth value", "a text beside a number"])
def test_a_sort_pandas_refuses_fails_as_pandas_does(runner, make_step, frame, by, ascending):
    with pytest.raises(Exception) as expected:
        frame.sort_values(by=by, **({"ascending": ascending} if ascending else {}), kind="stable")
    with pytest.raises(type(expected.value)) as got:
        sort(runner, make_step, frame, by, ascending)
    assert str(got.value) == str(expected.value)


ORDERS = """
import numpy as np, pandas as pd
from halvoracore.steps import Step, StepParam, StepType
from halvoracore.tableops import TableopsC
rng = np.random.default_rng(7)
df = pd.DataFrame({"k": rng.integers(1, 10, 5000), "t": rng.choice(["a", "b"], 5000)})
for by in (["k"], ["t"], ["k", "t"]):
    step = Step()
    step.step_type = StepType.SORT
    step.step_params = {StepParam.COLUMN_LIST: by}
    print(TableopsC().run_step(df, step).index.tolist())
"""


def test_the_order_is_the_same_without_the_processors_own_sorts(python_child):
    # NumPy's default sort runs the processor's SIMD sorts where it has them,
    # and leaves ties as they put them; the step's order may not change.
    simd = "AVX512F AVX512_SKX AVX512_ICL AVX512_SPR AVX2"
    runs = [python_child(ORDERS, env={"NPY_DISABLE_CPU_FEATURES": off}).stdout for off in ["", simd]]
    assert runs[0] == runs[1] and len(runs[0].splitlines()) == 3
