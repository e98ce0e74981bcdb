// Texts of the data and of the caller in the profile report.  The report
// library writes column names and the title into its HTML as they are, so a
// name holding markup would become markup.  Such texts go to the library as
// stand-ins that mean nothing to HTML and come back escaped in the written
// file: the report shows exactly the text, and no element or attribute of it
// comes from the data.
#pragma once
#include <string>
#include <vector>

#include "common/pch.hpp"

namespace hlv::profiler {

namespace py = pybind11;

// `html.escape(str(text), quote=True)`: text that reads as itself in an
// element or in a quoted attribute.
py::str shown_text(const py::handle& text);

class StandIns {
public:
    StandIns();

    // `df` itself, or a copy of it whose column names that hold markup are
    // stand-ins: a shallow copy of a pandas frame, a renamed Spark frame.
    py::object frame(const py::object& df);

    // `text` itself, or its stand-in when the library would not write it so
    // that it reads as itself.
    py::object text(const py::object& text);

    bool any() const { return !shown_.empty(); }

    // `html` with every stand-in replaced by its original text, escaped.
    py::str restore(const py::str& html) const;

private:
    py::str stand_in(const py::str& original);

    // "hlv" and random hex, drawn once per report, which no data holds.  A
    // stand-in is marker_, its number and "=": the "=" ends the number, and
    // keeps the library's minifier from writing an attribute that carries a
    // stand-in without quotes, where the escaped text could not go.
    std::string marker_;
    std::vector<std::string> shown_, encoded_;
    py::dict numbers_;
};

}  // namespace hlv::profiler
