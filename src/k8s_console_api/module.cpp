// halvoracore.k8s_console_api: the response converter, then the console
// client of a region and the factory that builds clients.
#include "k8s_console_api/client.hpp"
#include "k8s_console_api/converter.hpp"

PYBIND11_MODULE(k8s_console_api, m) {
    using namespace hlv::k8s_console_api;
    add_converter(m);
    hlv::ClassBuilder client(m, "K8sConsoleClient");
    add_core(client);
    client.build();
    add_factory(m);
}
