// The "LOGIC" rows, catalogue rows 131 to 149.
#include "tableops2/catalogue.hpp"

namespace hlv::tableops2 {

namespace {

// The left operand in the six comparison rows, IS_EQUAL to IS_LESS_THAN: in IS_LESS_THAN(2, 5) it
// is the 2, and the answer is True.
constexpr const char* first_compared = "The first value compared.";
// The right operand in the same six rows. The ordering tests depend on which is which:
// IS_LESS_THAN(5, 2) is False.
constexpr const char* second_compared = "The second value compared.";
// The whole description of both ISERR and ISERROR. Since the answer is False whatever comes in, a
// formula such as IF(ISERROR(x), a, b) takes b.
constexpr const char* kept_for_spreadsheets =
    "Kept so that spreadsheet formulas carry over; not meant to be used directly. Always returns False.";

}  // namespace

const std::vector<Row>& logic_rows() {
    // A parameter marked with * is one entry here but may hold many values: one_reading opens the
    // tuple in that slot and checks each item against the same declared type, so one text column
    // among AND's conditions sends the whole call row by row. kind::boolean admits numbers beside
    // truth values, since their truth is the same to NumPy and to the interpreter. The comparison
    // rows declare kind::any, which rules out no kind of column. Their last field is the pandas
    // method name and must match the operator in the description, as le does for <=.
    static const std::vector<Row> rows = {
        {"IF", "Makes a logical test between a value and what you expect.",
         {{"!Logic", kind::boolean, "The condition to test."},
          {"!If True", kind::any, "The value to return when the condition holds."},
          {"!If False", kind::any, "The value to return when it does not."}},
         kind::any, "(logic: bool, if_true: Any, if_false: Any) -> Any", "(logic, if_true, if_false)", Link::excel},
        {"AND", "Tests whether all the conditions are True.",
         {{"*Condition", kind::boolean, "A condition to test."}},
         kind::boolean, "(*args: bool) -> bool", "(*args)", Link::excel},
        {"OR", "Tests whether at least one of the conditions is True.",
         {{"*Condition", kind::boolean, "A condition to test."}},
         kind::boolean, "(*args: bool) -> bool", "(*args)", Link::excel},
        {"ISERR", kept_for_spreadsheets,
         {{"*Input", kind::any, "Ignored."}},
         kind::any, "(*args) -> bool", no_fast, Link::excel, "IS"},
        {"ISERROR", kept_for_spreadsheets,
         {{"*Input", kind::any, "Ignored."}},
         kind::any, "(*args) -> bool", no_fast, Link::excel, "IS"},
        {"ISLOGICAL", "Returns True if the value is a logical value, and False otherwise.",
         {{"Value", kind::any, "The value to check."}},
         kind::boolean, "(x) -> bool", "(x)", Link::excel, "IS"},
        {"IS_NTH_ELEMENT", "Returns True on every nth element and False on all the others.",
         {{"!Col", kind::any, "The column to filter."},
          {"!Value", kind::integer, "The step n: every nth element is True."}},
         kind::boolean, "(col, nth)", "(col, nth)", Link::none},
        {"NA", "Always returns None.",
         {},
         kind::any, "()", "()", Link::excel},
        {"IFNA",
         "(Excel compatibility) Returns the second value when the first is None, and the first value otherwise. "
         "Unlike the spreadsheet function it tests for None, not for a not-available error value.",
         {{"!Value", kind::any, "The value tested for None."},
          {"!Value If None", kind::any, "The value to return when it is None."}},
         kind::any, "(value, value_if_none)", "(df: AllEngineTypes, value_if_none)", Link::excel},
        {"NOT", "Reverses a logical value.",
         {{"!Value", kind::boolean, "A condition."}},
         kind::boolean, "(v: bool) -> bool", "(col)", Link::excel},
        {"TRUE", "Always returns True.",
         {},
         kind::boolean, "() -> bool", "()", Link::excel},
        {"FALSE", "Always returns False.",
         {},
         kind::boolean, "() -> bool", "()", Link::excel},
        {"IS_EQUAL", "Returns True if the two values are equal. Tip: the operator == does the same.",
         {{"!Value1", kind::any, first_compared},
          {"!Value2", kind::any, second_compared}},
         kind::boolean, "(col1, col2) -> bool", "(col1, col2)", Link::pandas_compare, "eq"},
        {"IS_UNEQUAL", "Returns True if the two values differ. Tip: the operator != does the same.",
         {{"!Value1", kind::any, first_compared},
          {"!Value2", kind::any, second_compared}},
         kind::boolean, "(col1, col2) -> bool", "(col1, col2)", Link::pandas_compare, "ne"},
        {"IS_LT_OR_EQ",
         "Returns True if the first value is less than or equal to the second. Tip: the operator <= does the same.",
         {{"!Value1", kind::any, first_compared},
          {"!Value2", kind::any, second_compared}},
         kind::boolean, "(col1, col2) -> bool", "(col1, col2)", Link::pandas_compare, "le"},
        {"IS_GT_OR_EQ",
         "Returns True if the first value is greater than or equal to the second. Tip: the operator >= does the "
         "same.",
         {{"!Value1", kind::any, first_compared},
          {"!Value2", kind::any, second_compared}},
         kind::boolean, "(col1, col2) -> bool", "(col1, col2)", Link::pandas_compare, "ge"},
        {"IS_GREATER_THAN",
         "Returns True if the first value is greater than the second. Tip: the operator > does the same.",
         {{"!Value1", kind::any, first_compared},
          {"!Value2", kind::any, second_compared}},
         kind::boolean, "(col1, col2) -> bool", "(col1, col2)", Link::pandas_compare, "gt"},
        {"IS_LESS_THAN", "Returns True if the first value is less than the second. Tip: the operator < does the same.",
         {{"!Value1", kind::any, first_compared},
          {"!Value2", kind::any, second_compared}},
         kind::boolean, "(col1, col2) -> bool", "(col1, col2)", Link::pandas_compare, "lt"},
        {"XOR", "Returns the logical exclusive or of all the values; it needs at least two of them.",
         {{"*Value", kind::boolean, "A value to test."}},
         kind::boolean, "(*args: bool) -> bool", "(*args)", Link::excel},
    };
    // One const list for the whole program, made on the first call. IF at index 0 is catalogue row
    // 131 and XOR at index 18 is row 149, so a new entry anywhere but at the end shifts the rows
    // after it.
    return rows;
}

}  // namespace hlv::tableops2
