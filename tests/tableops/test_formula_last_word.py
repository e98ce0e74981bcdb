"""Where a formula's column-wise run fails, the row form has the last word:
its values where every row gives one, or its own error, named."""
import pandas as pd
import pytest

from tests.formula_steps import formula_values


def stepped(df, formula):
    return formula_values(df, formula).tolist()


DF = pd.DataFrame({"n": [1, -1, 2], "d": pd.to_datetime(["2020-01-31", "2021-06-30", "2024-02-29"]),
                   "k": [1, 10**12, 12]})


@pytest.mark.parametrize("formula", [
    # Column-wise, EDATE_M moves every row, and the middle one past any year.
    "IF(col[n] > 0, EDATE_M(col[d], col[k]), col[d])",
    "IF(col[n] > 0, EDATE_M(col[d], col[k]), IF(N(0) == 0, col[d], col[d]))",
])
def test_a_guard_spares_the_rows_it_guards_on_the_column_road_too(formula):
    got = stepped(DF, formula)
    assert got == [pd.Timestamp("2020-02-29"), pd.Timestamp("2021-06-30"), pd.Timestamp("2025-02-28")]


def test_an_error_of_every_road_is_the_row_forms_own_and_named():
    with pytest.raises(OverflowError) as e:
        stepped(DF, "EDATE_M(col[d], col[k])")
    assert any(note.startswith("in EDATE_M of ") for note in e.value.__notes__)


def test_an_operator_error_on_zoned_dates_names_the_operator():
    zoned = pd.DataFrame({"a": pd.to_datetime(["2020-01-01", None]).tz_localize("UTC")})
    for formula in ("-col[a]", "-col[a] + N(0)"):
        with pytest.raises(TypeError) as e:
            stepped(zoned, formula)
        assert any(note.startswith("in '-' of ") for note in e.value.__notes__), formula
