#include "tableops/codec_payload.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv::tableops {

namespace {

// The codec module of an algorithm name, or None for a name that is none
// of the four.  The modules' own errors reach the caller unchanged; "deflate"
// is the zlib stream, as HTTP means it.
py::object codec(py::handle algo) {
    if (!py::isinstance<py::str>(algo)) return py::none();
    const std::string name = algo.cast<std::string>();
    if (name == "lz4") return py::module_::import("lz4.frame");
    if (name == "gzip") return py::module_::import("gzip");
    if (name == "zlib" || name == "deflate") return py::module_::import("zlib");
    return py::none();
}

std::string unsupported(py::handle algo) { return "Compression type " + py::str(algo).cast<std::string>() + " is not supported."; }

}  // namespace

py::object compress_df(py::handle compression_algo, py::handle df_bytes) {
    py::object module = codec(compression_algo);
    if (module.is_none()) {
        py::object algos = hlv::import_attr("halvoracore.core_types", "CoreDef").attr("PREDICT_API_COMPRESSION_ALGOS");
        hlv::raise(PyExc_NotImplementedError, unsupported(compression_algo) +
                                                  " Please use one of the supported algorithms: " +
                                                  py::str(algos).cast<std::string>());
    }
    return module.attr("compress")(df_bytes);
}

py::object decompress_df(py::handle compression_algo, py::handle df_bytes) {
    py::object module = codec(compression_algo);
    if (module.is_none()) hlv::raise(PyExc_NotImplementedError, unsupported(compression_algo));
    return module.attr("decompress")(df_bytes);
}

}  // namespace hlv::tableops
