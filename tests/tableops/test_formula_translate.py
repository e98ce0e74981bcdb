"""Formula text into expression text: both forms, validation, catalogue look-ups, Spark helpers."""
import pytest

from halvoracore.core_types import HLVEng, HLVFunction
from halvoracore.tableops import TableopsC


def translate(formula, rows=10):
    use_fast = TableopsC._all_f_has_fast(formula)
    return use_fast, TableopsC._convert_to_pandas_function(HLVEng.PANDAS, rows if use_fast else -1, formula, use_fast)


@pytest.mark.parametrize("formula, fast_form, row_form", [
    ("col[Sales] * 2", "df['Sales'] * 2", "_hlv_row['Sales'] * 2"),
    ("ROUND(col[Price], 2)", "TableopsC2.hlv_round_fast('PANDAS', 10,df['Price'], 2)",
     "TableopsC2.hlv_round(_hlv_row['Price'], 2)"),
    ("PI()", "TableopsC2.hlv_pi_fast('PANDAS', 10,)", "TableopsC2.hlv_pi()"),
    ("ABS(col[a]) + ABS(col[b])",
     "TableopsC2.hlv_abs_fast('PANDAS', 10,df['a']) + TableopsC2.hlv_abs_fast('PANDAS', 10,df['b'])",
     "TableopsC2.hlv_abs(_hlv_row['a']) + TableopsC2.hlv_abs(_hlv_row['b'])"),
    # a name that ends a longer one is rewritten only where it stands itself
    ("OR(col[a], XOR(col[b], col[c]))",
     "TableopsC2.hlv_or_fast('PANDAS', 10,df['a'], TableopsC2.hlv_xor_fast('PANDAS', 10,df['b'], df['c']))",
     "TableopsC2.hlv_or(_hlv_row['a'], TableopsC2.hlv_xor(_hlv_row['b'], _hlv_row['c']))"),
    ("CONCAT(col[a], TEXTCONCAT(col[b], 'x'))",
     "TableopsC2.hlv_concat_fast('PANDAS', 10,df['a'], TableopsC2.hlv_textconcat_fast('PANDAS', 10,df['b'], 'x'))",
     "TableopsC2.hlv_concat(_hlv_row['a'], TableopsC2.hlv_textconcat(_hlv_row['b'], 'x'))"),
    # no quoting rules: calls and references inside literals are rewritten too
    ("CONCATENATE(col[a], 'UPPER(x) col[b]')",
     "TableopsC2.hlv_concatenate_fast('PANDAS', 10,df['a'], 'TableopsC2.hlv_upper_fast('PANDAS', 10,x) df['b']')",
     "TableopsC2.hlv_concatenate(_hlv_row['a'], 'TableopsC2.hlv_upper(x) _hlv_row['b']')"),
    ("abs(col[a])", "abs(df['a'])", "abs(_hlv_row['a'])"),
    ("ABS (col[a])", "ABS (df['a'])", "ABS (_hlv_row['a'])"),
    ("col[import_date] + 1", "df['import_date'] + 1", "_hlv_row['import_date'] + 1"),
])
def test_both_forms(formula, fast_form, row_form):
    engine = HLVEng.PANDAS
    assert TableopsC._convert_to_pandas_function(engine, 10, formula, True) == fast_form
    assert TableopsC._convert_to_pandas_function(engine, -1, formula, False) == row_form


@pytest.mark.parametrize("formula, use_fast", [
    ("col[a] * 2", True),
    ("ABS(col[a]) + 1", True),
    ("AVERAGE(col[a], ABS(col[b]))", False),
    ("ABS(col[a]) + MEDIAN(col[b])", False),
    ("FOO(col[a])", True),
])
def test_column_wise_decision(formula, use_fast):
    assert TableopsC._all_f_has_fast(formula) is use_fast


def test_mixed_formula_goes_per_row_as_a_whole():
    assert translate("AVERAGE(col[a], ABS(col[b]))") == (
        False, "TableopsC2.hlv_average(_hlv_row['a'], TableopsC2.hlv_abs(_hlv_row['b']))")


@pytest.mark.parametrize("formula, error, message", [
    ("FOO(col[a])", NameError, "Unknown function FOO. "),
    ("CONCAT('FOO(', col[a])", NameError, "Unknown function FOO. "),
    ("col[TOTAL(EUR)] + 1", NameError, "Unknown function TOTAL. "),
    ("col[a + 1", AttributeError, "Formula does not have closing ] for col["),
    ("col[a].__class__", RuntimeError, "Accessing private members with __ is not supported"),
    ("ABS(col[a])__", RuntimeError, "Accessing private members with __ is not supported"),
    ("col[a].__class__ + 'x'", RuntimeError, "Accessing private members with __ is not supported"),
    ("'x'. __class__", RuntimeError, "Accessing private members with __ is not supported"),
    ("CONCAT(import_x, col[a])", RuntimeError, "Importing libraries is not supported"),
    ("ast.literal_eval('1')", RuntimeError, "Using ast is not supported"),
    ("coast.x + 'ast.'", RuntimeError, "Using ast is not supported"),
    ("(lambda: 1)()", RuntimeError, "Using lambda functions is not supported"),
    ("ev + al('x')", RuntimeError, "Using eval is not supported"),
    ("exec ('1')", RuntimeError, "Using exec is not supported"),
    ("'unclosed import", RuntimeError, "Importing libraries is not supported"),
])
def test_refusals(formula, error, message):
    with pytest.raises(error) as caught:
        translate(formula)
    assert str(caught.value) == message


@pytest.mark.parametrize("formula", [
    "CONCATENATE(col[species], ' (important)')",
    "CONCAT('lambda', \"exec(\", 'eval(')",
    "CONCAT('ast.', \"coast.\", '__class__', 'import')",
    "CONCAT('ev' + 'al(', '''a '' import''')",
    "CONCAT('it\\'s important', col[a])",
])
def test_refused_words_inside_text_literals_are_data(formula):
    assert "TableopsC2.hlv_concat" in translate(formula)[1]


def test_catalogue_lookups():
    found = TableopsC._find_f("ROUND")
    assert isinstance(found, HLVFunction) and found.name == "ROUND"
    assert TableopsC._find_f("round") is None
    assert TableopsC._has_fast_f("ROUND") is True
    assert TableopsC._has_fast_f("AVERAGE") is False


def test_spark_helpers():
    assert TableopsC._get_python_safe_name("Total Sales (EUR)") == "Total_Sales_EUR_"
    assert TableopsC._get_spark_final_formula_name("Total Sales (EUR)") == "_hlv_formula_total_sales_eur_"
    assert TableopsC._get_spark_eval("col[a] + col[b] * col[a]") == "args[0] + args[1] * args[0]"
    assert TableopsC._get_formula_col_args("col[a] + col[b] * col[a]") == "a, b"
    assert TableopsC._get_formula_col_args("1 + 2") == ""


@pytest.mark.parametrize("operation", ["_get_spark_eval", "_get_formula_col_args"])
def test_spark_helpers_refuse_an_open_reference(operation):
    with pytest.raises(AttributeError, match=r"^Formula does not have closing \] for column statement col\[$"):
        getattr(TableopsC, operation)("col[a] + col[b")
