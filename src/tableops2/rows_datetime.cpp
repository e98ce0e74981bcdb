// The "DATETIME" rows, catalogue rows 150 to 173.
#include "tableops2/catalogue.hpp"

namespace hlv::tableops2 {

namespace {

// Help text shared by the five rows from DAY to WEEK_OF_YEAR. YEAR and MONTH word theirs by the
// part they take from the date, so an edit here leaves those two unchanged.
constexpr const char* date_in_question = "The date in question.";
// Serves both parameters of DAYS, so it cannot say which date comes first. Only the display names
// and the signature carry the order, end date and then start date; keep them in step if either is
// touched.
constexpr const char* one_of_two_dates = "One of the two dates between which the days are counted.";

}  // namespace

// Names and parameters here are also keys for one_reading. Its made_for table finds DATE, TIME,
// EDATE_M, EDATE_Y and EDATE_D by name, and only while the scalar form has as many slots as the
// table's entry. Rename EDATE_M here alone and its declared types would count instead: columns of
// dates and whole months would go to the column form, whose month is a span of average length, not
// row by row along the calendar. DAYS is matched by name as well, so that two single dates give
// one number, where YEAR of a single date fills a column of the frame's length.
const std::vector<Row>& datetime_rows() {
    // The declared types decide which columns a column form may read. kind::datetime admits dates
    // and texts, so YEAR keeps its column form for a column of date texts, but a column of whole
    // numbers runs row by row. kind::integer has no case of its own in declared_kinds and admits
    // fractions too; made_for narrows DATE, TIME and the day count of EDATE_D to whole numbers.
    // Fields are positional: DATEVALUE and TIMEVALUE pass nullptr for the link name so that the
    // example lands in the field after it. TIMEVALUE's example is 4.5 hours out of 24, or 0.1875.
    static const std::vector<Row> rows = {
        {"DATE", "Returns the date made of the given year, month and day.",
         {{"!Year", kind::integer, ""},
          {"!Month", kind::integer, ""},
          {"!Day", kind::integer, ""}},
         kind::datetime, "(year: int, month: int, day: int) -> datetime", "(year, month, day)", Link::excel},
        {"TIME",
         "Returns the time of day made of the given hour, minute and second. Unlike the Excel function, which gives "
         "a bare time, the result is a date-time on the date 2000-01-01.",
         {{"!Hour", kind::integer, ""},
          {"!Minute", kind::integer, ""},
          {"!Second", kind::integer, ""}},
         kind::datetime, "(hour: int, minute: int, second: int) -> datetime", "(hour, minute, second)", Link::excel},
        {"YEAR", "Returns the year of a date.",
         {{"!Date", kind::datetime, "The date to take the year from."}},
         kind::integer, "(t) -> int", "(col)", Link::excel},
        {"MONTH", "Returns the month of a date, a whole number from 1 (January) to 12 (December).",
         {{"!Date", kind::datetime, "The date to take the month from."}},
         kind::integer, "(t) -> int", "(col)", Link::excel},
        {"DAY", "Returns the day of the month of a date, a whole number from 1 to 31.",
         {{"!Date", kind::datetime, date_in_question}},
         kind::integer, "(t) -> int", "(col)", Link::excel},
        {"DAYS_IN_MONTH", "Returns the number of days in the month of a date.",
         {{"!Date", kind::datetime, date_in_question}},
         kind::integer, "(t) -> int", "(col)", Link::pandas, "Series.dt.daysinmonth"},
        {"DAY_OF_YEAR", "Returns the day of the year on which a date falls.",
         {{"!Date", kind::datetime, date_in_question}},
         kind::integer, "(t) -> int", "(col)", Link::pandas, "Series.dt.dayofyear"},
        {"DAY_OF_WEEK",
         "Returns the day of the week of a date, in a week that starts on Monday: 0 for Monday to 6 for Sunday.",
         {{"!Date", kind::datetime, date_in_question}},
         kind::integer, "(t) -> int", "(col)", Link::pandas, "Series.dt.dayofweek"},
        {"WEEK_OF_YEAR", "Returns the week of the year in which a date falls.",
         {{"!Date", kind::datetime, date_in_question}},
         kind::integer, "(t) -> int", "(col) -> int", Link::pandas, "Series.dt.weekofyear"},
        {"HOUR", "Returns the hour of a time value.",
         {{"!Time", kind::datetime, "The time value to take the hour from."}},
         kind::integer, "(t) -> int", "(col)", Link::excel},
        {"MINUTE", "Returns the minutes of a time value.",
         {{"!Time", kind::datetime, "The time value to take the minutes from."}},
         kind::integer, "(t) -> int", "(col)", Link::excel},
        {"SECOND", "Returns the seconds of a time value.",
         {{"!Time", kind::datetime, "The time value to take the seconds from."}},
         kind::integer, "(t) -> int", "(col)", Link::excel},
        {"IS_LEAP_YEAR", "Returns True if the value lies in a leap year.",
         {{"!Time", kind::datetime, "The time value whose year is tested."}},
         kind::boolean, "(t) -> bool", "(col)", Link::pandas, "Period.is_leap_year"},
        {"MONTH_NAME", "Returns the name of the month of a time value.",
         {{"!Time", kind::datetime, "The time value to take the month from."}},
         kind::text, "(t) -> str", "(col)", Link::pandas, "Series.dt.month_name"},
        {"DAY_NAME", "Returns the name of the day of a time value.",
         {{"!Time", kind::datetime, "The time value to take the day from."}},
         kind::text, "(t) -> str", "(col)", Link::pandas, "Series.dt.day_name"},
        {"MILLISECOND", "Returns the millisecond of a time value.",
         {{"!Time", kind::datetime, "The time value to take the milliseconds from."}},
         kind::integer, "(t) -> int", "(col)", Link::excel, "SECOND"},
        {"NOW", "Returns the current date and time.",
         {},
         kind::datetime, "() -> datetime", "()", Link::excel},
        {"TODAY", "Returns the current date and time.",
         {},
         kind::datetime, "() -> datetime", "()", Link::excel},
        {"DATEVALUE", "(Excel compatibility) Converts a date written as text.",
         {{"!Date", kind::text, ""},
          {"Date Format", kind::text,
           "The format in which the date text is read, a parameter the Excel function lacks; "
           "%Y-%m-%d %H:%M:%S when left out."}},
         kind::integer, "(s: str, date_format: str = '%Y-%m-%d %H:%M:%S') -> int", no_fast, Link::excel, nullptr,
         "DATEVALUE('2000-01-01') = 36526"},
        {"TIMEVALUE",
         "(Excel compatibility) Returns the time written in a text as a fraction of a day, from 0 for 0:00:00 to "
         "just under 1 for 23:59:59.",
         {{"!Time", kind::text, ""}},
         kind::decimal, "(s: str) -> Union[int, float]", no_fast, Link::excel, nullptr,
         "TIMEVALUE('04:30') = 0.1875"},
        {"EDATE_M", "Returns the date that lies the given number of months before or after a start date.",
         {{"!Start Date", kind::datetime, ""},
          {"!Month", kind::integer,
           "The number of months to move from the start date; a positive count gives a later date, a negative one "
           "an earlier date."}},
         kind::datetime, "(dt: datetime, m: int) -> datetime", "(dt, m)", Link::excel, "EDATE"},
        {"EDATE_Y", "Returns the date that lies the given number of years before or after a start date.",
         {{"!Start Date", kind::datetime, ""},
          {"!Year", kind::integer,
           "The number of years to move from the start date; a positive count gives a later date, a negative one "
           "an earlier date."}},
         kind::datetime, "(t, y: int) -> datetime", "(dt, y)", Link::excel, "EDATE"},
        {"EDATE_D", "Returns the date that lies the given number of days before or after a start date.",
         {{"!Start Date", kind::datetime, ""},
          {"!Day", kind::integer,
           "The number of days to move from the start date; a positive count gives a later date, a negative one "
           "an earlier date."}},
         kind::datetime, "(t, d: int) -> datetime", "(dt, d)", Link::excel, "EDATE"},
        {"DAYS", "Returns the number of days between two dates.",
         {{"!End date", kind::datetime, one_of_two_dates},
          {"!Start date", kind::datetime, one_of_two_dates}},
         kind::integer, "(dt_end: datetime, dt_start: datetime) -> int", "(dt_end, dt_start)", Link::excel},
    };
    // The list is built once, on the first call, and is const from then on, so a reference to one
    // of its rows holds until the program ends. Entry order is catalogue order: DATE at index 0 is
    // row 150 and DAYS at index 23 is row 173. An entry added in the middle renumbers the rows
    // behind it, and with them the ranges given at the head of the row files.
    return rows;
}

}  // namespace hlv::tableops2
