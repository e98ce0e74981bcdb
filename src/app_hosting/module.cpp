// halvoracore.app_hosting: the client of a region's app host.
#include "app_hosting/parts.hpp"
#include "model_hosting/api_error_converter.hpp"

PYBIND11_MODULE(app_hosting, m) {
    hlv::hosting::add_api_error_converter(m);
    hlv::app_hosting::add_url_resolver(m);
    hlv::app_hosting::add_client(m);
}
