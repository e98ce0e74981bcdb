// halvoracore.dag_deploy: workflow files pushed into a workflow service's git
// repository through the console.
#include "dag_deploy/deploy.hpp"

PYBIND11_MODULE(dag_deploy, m) {
    pybind11::object mgr = hlv::dag_deploy::bind_deploy_mgr(m);
    hlv::dag_deploy::bind_deploy_factory(m, mgr);
}
