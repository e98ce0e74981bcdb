#include "k8s_console_api/converter.hpp"

namespace hlv::k8s_console_api {

pybind11::object add_converter(pybind11::module_& m) {
    ClassBuilder cls(m, "K8sResponseConverter");
    return cls.build();
}

}  // namespace hlv::k8s_console_api
