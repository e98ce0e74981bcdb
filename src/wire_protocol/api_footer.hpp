// APIFooter: the JSON footer that ends every worker message.
#pragma once
#include "common/pch.hpp"

#include <string>
#include <vector>

namespace hlv::wire_protocol {

namespace py = pybind11;

// Footer key constants in declaration order; each value is its own name.
extern const std::vector<std::string> kFooterKeys;
// Body of a message that carries only a footer.
inline constexpr const char* kNoBody = ")NO_BODY(";

// "<)(>" + json.dumps(footer_dict) + "<)(>".
py::object generate(py::handle footer_dict);

// (footer, index of the opening tag) or (None, None) when the message does not
// end with the tag; text messages count characters, binary ones bytes.
py::object locate(py::handle message);

}  // namespace hlv::wire_protocol
