// halvoracore.model_manifest: the reader of a model's INI description file.
#include "model_manifest/conf_parser.hpp"

PYBIND11_MODULE(model_manifest, m) {
    hlv::model_manifest::bind_conf_parser(m);
}
