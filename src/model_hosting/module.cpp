// halvoracore.model_hosting: the client of a region's model host.
#include "model_hosting/api_error_converter.hpp"
#include "model_hosting/parts.hpp"

PYBIND11_MODULE(model_hosting, m) {
    hlv::hosting::add_api_error_converter(m);
    hlv::model_hosting::add_url_resolver(m);
    hlv::model_hosting::add_client(m);
}
