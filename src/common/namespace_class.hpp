// Notebook entry classes (`engines`, `models`, `apps`, ...) are namespaces of
// static operations and refuse to be constructed.
#pragma once
#include "common/pyclass.hpp"

namespace hlv {

// Adds the `__init__` that raises SystemError "<class> class cannot be
// instantiated. Please call methods directly, e.g. <class>.some_method()",
// naming the class of the object being made (a subclass names itself).
void refuse_instances(ClassBuilder& c);

}  // namespace hlv
