// halvoracore.k8s_console_api: the response converter, then the console
// client of a region and the factory that builds clients.
#include "k8s_console_api/client.hpp"
#include "k8s_console_api/converter.hpp"

PYBIND11_MODULE(k8s_console_api, m) {
    using namespace hlv::k8s_console_api;
    add_converter(m);
    hlv::ClassBuilder client(m, "K8sConsoleClient");
    add_core(client);
    add_catalogue_calls(client);
    add_worker_calls(client);
    add_connection_calls(client);
    add_account_calls(client);
    add_hosting_calls(client);
    add_service_calls(client);
    client.build();
    add_hidden_input_parser(m);
    add_factory(m);
}
