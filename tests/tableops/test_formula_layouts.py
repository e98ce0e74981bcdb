"""Formula kernels over the layouts NumPy hands them: no rows, unaligned, strided and reversed views."""
import numpy as np
import pandas as pd
import pytest

from formula_steps import formula_values
from halvoracore import tableops
from halvoracore.tableops2 import TableopsC2

# Rows without a zero divisor: the dtype an empty result must keep is that of ordinary rows.
FRAME = pd.DataFrame({"i": [4, -7, 9, 2], "f": [1.5, -2.0, 7.25, np.nan], "b": [True, False, True, True]})

EMPTY_FORMULAS = [
    "MOD(col[i], 3)", "QUOTIENT(col[i], 3)", "MOD(col[f], 2)", "QUOTIENT(7, col[i])", "MOD(7, col[i])",
    "GCD(col[i], 4)", "SUM(col[i], 2)", "ROUND(col[i], -1)", "ABS(col[i])", "col[i] % 3", "col[i] // 3",
    "col[f] / 3", "col[i] < 2.5", "-col[i]", "col[i] ** 2", "col[i] * 2 + col[f] / 3", "IF(col[b], col[i], 0)",
]


@pytest.mark.parametrize("formula", EMPTY_FORMULAS)
def test_a_filter_that_keeps_no_row_meets_single_values(formula):
    empty = FRAME[FRAME.i > 100]
    out = formula_values(empty, formula)
    assert len(out) == 0 and out.index.equals(empty.index)
    assert out.dtype == formula_values(FRAME, formula).dtype


@pytest.mark.parametrize("name", ["hlv_mod_fast", "hlv_quotient_fast", "hlv_gcd_fast", "hlv_lcm_fast",
                                  "hlv_add_fast", "hlv_subtract_fast", "hlv_multiply_fast"])
def test_an_empty_integer_column_against_one_value_is_an_empty_integer_column(name):
    empty = pd.Series([], dtype="int64", name="n")
    for args in [(empty, 3), (3, empty), (empty.to_numpy(), 3)]:
        out = getattr(TableopsC2, name)("pandas", 0, *args)
        assert len(out) == 0 and out.dtype == np.dtype("int64"), (name, args)


def laid_out(values, layout):
    """`values` in an array of the given layout, the same elements in the same order."""
    values = np.asarray(values)
    if layout == "unaligned":
        raw = np.zeros(values.nbytes + 1, dtype=np.uint8)
        view = np.frombuffer(raw.data, dtype=values.dtype, count=len(values), offset=1)
    elif layout == "strided":
        view = np.empty(2 * len(values), dtype=values.dtype)[::2]
    else:
        view = np.empty(len(values), dtype=values.dtype)[::-1]
    view[:] = values
    return view


RNG = np.random.default_rng(57)
EDGES = {
    "int64": np.array([0, 1, -1, 7, -7, 2**53 + 1, 2**62, -2**63, 2**63 - 1, 3], dtype="int64"),
    "float64": np.array([0.0, -0.0, 1.5, -2.5, 7.0, 1e308, 5e-324, np.inf, -np.inf, np.nan]),
}
OPERATORS = ["add", "sub", "mul", "truediv", "floordiv", "mod", "pow", "lt", "le", "gt", "ge", "eq", "ne"]
LAYOUTS = ["unaligned", "strided", "reversed"]


def operands(dtype):
    """Every pair of edge values, and smaller ones that keep integer powers in int64."""
    edges = EDGES[dtype]
    a, b = np.repeat(edges, len(edges)), np.tile(edges, len(edges))
    small = RNG.integers(-5, 6, 64).astype(dtype)
    return np.concatenate([a, small]), np.concatenate([b, RNG.integers(0, 4, 64).astype(dtype)])


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("dtypes", [("int64", "int64"), ("float64", "float64"), ("int64", "float64")])
def test_operators_read_every_layout_as_a_plain_column(layout, dtypes):
    a, _ = operands(dtypes[0])
    _, b = operands(dtypes[1])
    with np.errstate(all="ignore"):
        for op in OPERATORS + ["neg"]:
            run = getattr(tableops._hlv_ops, op)
            call = (lambda x, y: run(x)) if op == "neg" else run
            want = call(pd.Series(a), pd.Series(b))
            pd.testing.assert_series_equal(call(pd.Series(laid_out(a, layout)), pd.Series(laid_out(b, layout))), want)
            for single in [b[3], a[5]]:
                pd.testing.assert_series_equal(call(pd.Series(laid_out(a, layout)), single), call(pd.Series(a), single))
                if op != "neg":
                    pd.testing.assert_series_equal(pd.Series(run(single, laid_out(b, layout))), pd.Series(run(single, b)))


@pytest.mark.parametrize("layout", LAYOUTS)
def test_float_operators_on_every_layout_give_numpys_values(layout):
    a, b = operands("float64")
    x, y = pd.Series(laid_out(a, layout)), pd.Series(laid_out(b, layout))
    ops = tableops._hlv_ops
    with np.errstate(all="ignore"):
        for ours, numpys in [(ops.add, np.add), (ops.sub, np.subtract), (ops.mul, np.multiply),
                             (ops.truediv, np.true_divide), (ops.lt, np.less), (ops.ge, np.greater_equal),
                             (ops.eq, np.equal), (ops.ne, np.not_equal)]:
            np.testing.assert_array_equal(ours(x, y).to_numpy(), numpys(a, b))
            np.testing.assert_array_equal(ours(x, 2.5).to_numpy(), numpys(a, 2.5))


def test_a_frame_on_a_reversed_block_reads_its_columns_in_order():
    # A frame on a 2-D array keeps it: each column is a view with a negative stride.
    block = np.column_stack([RNG.normal(size=3000), RNG.integers(-9, 9, 3000).astype(float)])[::-1]
    df = pd.DataFrame(block, columns=["x", "y"])
    x, y = block[:, 0], block[:, 1]
    cases = {
        "IF(col[x] > 0, col[y], -1)": np.where(x > 0, y, -1.0),
        "IF(col[x] > 0, -1, col[y])": np.where(x > 0, -1.0, y),
        "col[x] * 2 + col[y] / 3": x * 2 + y / 3,
        "ABS(col[y]) - col[x]": np.abs(y) - x,
    }
    for formula, want in cases.items():
        np.testing.assert_array_equal(formula_values(df, formula).to_numpy(), want, err_msg=formula)
