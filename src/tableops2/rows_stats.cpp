// The "STATISTICS" rows, catalogue rows 174 to 207.  None has a column-wise
// form: their values come as one list of arguments, not as columns.
#include "tableops2/catalogue.hpp"

namespace hlv::tableops2 {

namespace {

// Signature text for rows over plain numbers. LARGE and SMALL use it too, though their last
// argument is the position k and not a value: the text shows one run of arguments and leaves that
// to the description.
constexpr const char* number_args = "(*args: Union[int, float]) -> Union[int, float]";
// For rows whose signature admits truth values beside numbers, such as STDEVA and VARA, where True
// counts as 1 and False as 0.
constexpr const char* number_bool_args = "(*args: Union[int, float, bool]) -> Union[int, float]";
// Names no result type, unlike the two texts above; the rows that use it, from MODE to
// QUARTILE_EXC, still declare kind::number as their return type in the field before it.
constexpr const char* number_args_only = "(*args: Union[int, float])";

// The eight rows that take a list of values and one fixed parameter after it.
#define VALUE_LIST_NOTE                                                                                   \
    "\nNote: the function takes a variable list of values followed by one fixed parameter. Add further " \
    "value columns by typing them; the first two value fields are placeholders."

// First of the two placeholder value fields in the eight rows that carry VALUE_LIST_NOTE. The
// fixed parameter is declared after both, because it comes last in the call: in LARGE(3, 9, 5, 2)
// the values are 3, 9 and 5, k is 2 and the answer is 5.
const Descriptor first_value{"!Value 1", kind::number, ""};
// Second placeholder in the same eight rows. Values beyond it have no field of their own and are
// typed in by the user, still ahead of the fixed parameter.
const Descriptor second_value{"Value 2", kind::number, ""};
// One descriptor for a whole run of values, marked by the leading *. It suits rows with nothing
// after the run; a row with a fixed last parameter uses the two placeholders above instead.
const Descriptor any_value{"*Value", kind::number, ""};
// The same run, with truth values declared as well as numbers. MAXA and STDEV_P declare this type
// too but spell the descriptor out, as they add a help text.
const Descriptor any_value_or_bool{"*Value", kind::number_bool, ""};
// The number to be ranked, for RANK and RANK_EQ. It stands before the list, the reverse of LARGE:
// in RANK(5, 3, 5, 9) the first 5 is looked up among 3, 5 and 9.
const Descriptor rank_number{"!Number", kind::number, ""};
// Used by PERCENTILE and PERCENTILE_INC, where both ends are allowed: k = 0 gives the smallest
// value and k = 1 the largest. PERCENTILE_EXC has its own wording, since it leaves the ends out.
constexpr const char* percentile_k = "The percentile value, from 0 to 1 inclusive.";
// Shared by the three quartile rows. On the inclusive scale quartile q is the percentile q / 4, so
// 0 is the smallest value, 2 the median, 3 the percentile 0.75 and 4 the largest value.
constexpr const char* which_quartile = "Which value to return: 0, 1, 2, 3 or 4.";

}  // namespace

// The parameters listed here describe the fields a user fills in, while the signature text
// describes the call, and the two need not have the same length: LARGE shows three fields, yet its
// signature is a single *args. Whoever edits a row has to keep the two telling one story, with the
// fixed parameter last wherever VALUE_LIST_NOTE is appended.
const std::vector<Row>& stats_rows() {
    // VALUE_LIST_NOTE is a macro because it is joined to the description before it as an adjacent
    // string literal, which a const char* constant could not be. It begins with a line break, so
    // the note starts on a line of its own, and no comma may stand between it and the description,
    // or it would become the next field. The shared descriptors are used by name inside the
    // braces, so changing one changes every row that lists it.
    static const std::vector<Row> rows = {
        {"MAX", "Returns the largest of the given values.",
         {{"!Value", kind::number, ""}},
         kind::number, number_args, no_fast, Link::excel},
        {"MAXA", "Returns the largest value among the arguments; False counts as 0 and True as 1.",
         {{"*Value", kind::number_bool, "The first of the numbers to compare."}},
         kind::decimal, "(*args)", no_fast, Link::excel},
        {"MIN", "Returns the smallest number among the given values.",
         {any_value},
         kind::number, number_args, no_fast, Link::excel},
        {"MINA", "Returns the smallest value among the arguments; False counts as 0 and True as 1.",
         {any_value},
         kind::decimal, number_args, no_fast, Link::excel},
        {"LARGE",
         "Returns the k-th largest value of a data set, to pick a value by its relative standing, such as the "
         "first, second or third best score." VALUE_LIST_NOTE,
         {first_value, second_value, {"!K", kind::integer, "The position, counted from the largest."}},
         kind::number, number_args, no_fast, Link::excel},
        {"SMALL",
         "Returns the k-th smallest value of a data set, to pick values by their relative standing." VALUE_LIST_NOTE,
         {first_value, second_value, {"!K", kind::integer, "The position, counted from the smallest."}},
         kind::number, number_args, no_fast, Link::excel},
        {"PERMUT",
         "Returns the number of permutations of a chosen number of objects taken from a given number of objects. "
         "Unlike combinations, the order inside a selection matters; use it for lottery-style probabilities.",
         {{"!Number", kind::integer, "The number of objects."},
          {"!Number chosen", kind::integer, "The number of objects in each permutation."}},
         kind::integer, "(x: int, y: int) -> int", no_fast, Link::excel},
        {"PERMUTATIONA",
         "Returns the number of permutations, repetitions allowed, of a chosen number of objects taken from the "
         "total number of objects.",
         {{"!Number", kind::integer, "The total number of objects."},
          {"!Number chosen", kind::integer, "The number of objects in each permutation."}},
         kind::integer, "(x: int, y: int) -> int", no_fast, Link::excel},
        {"AVERAGE", "Returns the arithmetic mean of the arguments.",
         {any_value},
         kind::decimal, number_args, no_fast, Link::excel},
        {"AVERAGEA",
         "Returns the arithmetic mean of the values in the list of arguments; False counts as 0 and True as 1.",
         {any_value_or_bool},
         kind::decimal, "(*args)", no_fast, Link::excel},
        {"MODE", "Returns the most frequently occurring value in the data.",
         {any_value},
         kind::number, number_args_only, no_fast, Link::excel},
        {"MODE_SNGL", "Returns the most frequently occurring value in the data.",
         {any_value},
         kind::number, number_args_only, no_fast, Link::excel},
        {"HARMEAN",
         "Returns the harmonic mean of a data set, the reciprocal of the arithmetic mean of the reciprocals.",
         {any_value},
         kind::number, number_args_only, no_fast, Link::excel},
        {"PERCENTILE",
         "Returns the k-th percentile of the values, for example to set an acceptance threshold such as the 90th "
         "percentile." VALUE_LIST_NOTE,
         {first_value, second_value, {"!K", kind::decimal, percentile_k}},
         kind::number, number_args_only, no_fast, Link::excel},
        {"PERCENTILE_INC",
         "Returns the k-th percentile of the values, where k lies between 0 and 1 inclusive, for example as an "
         "acceptance threshold." VALUE_LIST_NOTE,
         {first_value, second_value, {"!K", kind::decimal, percentile_k}},
         kind::number, number_args_only, no_fast, Link::excel},
        {"PERCENTILE_EXC",
         "PERCENTILE.EXC returns the k-th percentile of the values, where k lies between 0 and 1 exclusive."
         VALUE_LIST_NOTE,
         {first_value, second_value, {"!K", kind::decimal, "The percentile value, from 0 to 1."}},
         kind::number, number_args_only, no_fast, Link::excel},
        {"QUARTILE",
         "Returns the quartile of a data set, as used to divide a population into groups, for example to find the "
         "top quarter of incomes." VALUE_LIST_NOTE,
         {first_value, second_value, {"!Quart", kind::integer, which_quartile}},
         kind::number, number_args_only, no_fast, Link::excel},
        {"QUARTILE_INC",
         "QUARTILE.INC returns the quartile of a data set based on percentile values from 0 to 1 inclusive, as "
         "used to divide a population into groups." VALUE_LIST_NOTE,
         {first_value, second_value, {"!Quart", kind::integer, which_quartile}},
         kind::number, number_args_only, no_fast, Link::excel},
        {"QUARTILE_EXC",
         "Returns the quartile of a data set based on percentile values from 0 to 1 exclusive." VALUE_LIST_NOTE,
         {first_value, second_value, {"!Quart", kind::integer, which_quartile}},
         kind::number, number_args_only, no_fast, Link::excel},
        {"RANK",
         "Returns the rank of a number in a list of numbers, the position it would take if the list were sorted.",
         {rank_number, any_value},
         kind::number, number_args, no_fast, Link::excel},
        {"RANK_EQ",
         "Returns the rank of a number in a list of numbers, its position in the sorted list; values that tie "
         "all take the best rank of their group.",
         {rank_number, any_value},
         kind::number, number_args, no_fast, Link::excel},
        {"AVEDEV",
         "Returns the average of the absolute deviations of the values from their mean, a measure of their spread.",
         {any_value},
         kind::decimal, number_args, no_fast, Link::excel},
        {"STDEV", "Estimates the standard deviation, a measure of how widely the values spread around their mean.",
         {any_value},
         kind::decimal, number_args, no_fast, Link::excel},
        {"STDEV_S", "Estimates the standard deviation from a sample; text in the sample is ignored.",
         {any_value},
         kind::decimal, number_args, no_fast, Link::excel},
        {"STDEVA", "Estimates the standard deviation from a sample; True counts as 1, text and False as 0.",
         {any_value_or_bool},
         kind::decimal, number_bool_args, no_fast, Link::excel},
        {"STDEVP", "Returns the standard deviation of the whole population given as arguments.",
         {any_value},
         kind::decimal, number_args, no_fast, Link::excel},
        {"STDEV_P", "Returns the standard deviation of the whole population given as arguments.",
         {{"*Number", kind::number_bool, "The first number of the population."}},
         kind::decimal, number_bool_args, no_fast, Link::excel},
        {"STDEVPA",
         "Returns the standard deviation of the whole population given as arguments, text and logical values "
         "included; True counts as 1, text and False as 0.",
         {any_value_or_bool},
         kind::decimal, number_bool_args, no_fast, Link::excel},
        {"VAR", "Estimates the variance from a sample.",
         {any_value},
         kind::decimal, number_args, no_fast, Link::excel},
        {"VAR_S", "Estimates the variance from a sample.",
         {any_value},
         kind::decimal, number_args, no_fast, Link::excel},
        {"VARA", "Estimates the variance from a sample; True counts as 1, text and False as 0.",
         {any_value_or_bool},
         kind::decimal, number_bool_args, no_fast, Link::excel},
        {"VARP", "Returns the variance of the whole population.",
         {any_value},
         kind::decimal, number_args, no_fast, Link::excel},
        {"VAR_P", "Returns the variance of the whole population.",
         {any_value},
         kind::decimal, number_args, no_fast, Link::excel},
        {"VARPA", "Returns the variance of the whole population; True counts as 1, text and False as 0.",
         {any_value},
         kind::decimal, number_bool_args, no_fast, Link::excel},
    };
    // Hands out the same const list on each call. Order carries the catalogue numbers: MAX at
    // index 0 is row 174 and VARPA at index 33 is row 207.
    return rows;
}

}  // namespace hlv::tableops2
