// Executor memory sizing, the Spark probe and the S3A storage settings.
#include "common/errors.hpp"
#include "common/pyutil.hpp"
#include "compute_engines/engine_parts.hpp"

namespace hlv::compute_engines {

namespace {

// The search models Spark's own overhead rule with a fixed 10 %, whatever
// the configured factor, so requests stay comparable across settings.
constexpr double search_overhead_factor = 0.1;
// Larger than any real difference: the first candidate always wins.
constexpr long long initial_distance = 1000000000;

constexpr const char* probe_address = "127.0.0.1";
constexpr double probe_timeout_s = 1.0;

long long core_def_int(const char* name) { return glb("CoreDef").attr(name).cast<long long>(); }

// Finds how much executor memory to request so that the request plus overhead comes near the
// target. With a minimum of 384 and a factor of 0.1, a target of 300 gives 384, and 2000 gives
// 1616, since its overhead of 200 is below the minimum. A target of 10000 is searched and gives
// 9091, because 9091 + 909 = 10000.
long long memory_request(long long target_total_mb) {
    const long long min_overhead_mb = core_def_int("SPARK_EXECUTOR_OVERHEAD_MIN_MB");
    const double overhead_factor = glb("CoreDef").attr("SPARK_EXECUTOR_OVERHEAD").cast<double>();
    if (target_total_mb < min_overhead_mb) return min_overhead_mb;
    const auto overhead_mb = static_cast<long long>(static_cast<double>(target_total_mb) * overhead_factor);
    if (overhead_mb < min_overhead_mb) return target_total_mb - min_overhead_mb;

    // Stays 0 if the search range is empty, which takes a configured factor of 0.5 or more.
    long long best = 0;
    long long best_distance = initial_distance;
    for (long long candidate = min_overhead_mb; candidate < target_total_mb - min_overhead_mb; ++candidate) {
        const long long requested =
            candidate + static_cast<long long>(static_cast<double>(candidate) * search_overhead_factor);
        const long long distance = std::llabs(requested - target_total_mb);
        // `requested` grows with each candidate, so the distance shrinks and then grows; the first
        // one that is no better ends the search. On a tie the smaller candidate is kept.
        if (distance >= best_distance) break;
        best = candidate;
        best_distance = distance;
    }
    return best;
}

// One connection attempt on a socket of its own, so a failed attempt
// leaves nothing behind for the next one.
bool port_accepts(const py::module_& socket, long long port) {
    py::object sock = socket.attr("socket")(socket.attr("AF_INET"), socket.attr("SOCK_STREAM"));
    bool accepted = false;
    try {
        // Bounds the wait for a port that never answers; is_spark_active_on_worker may wait this
        // long for each of its two ports.
        sock.attr("settimeout")(probe_timeout_s);
        sock.attr("connect")(py::make_tuple(probe_address, port));
        accepted = true;
    } catch (py::error_already_set& e) {
        // A refused connection and a timeout are both OSErrors and simply mean false. Anything
        // else, such as an interrupt, closes the socket and goes on to the caller.
        if (!e.matches(PyExc_OSError)) {
            sock.attr("close")();
            throw;
        }
    }
    sock.attr("close")();
    return accepted;
}



// Builds the S3A settings, or None for any other kind of connection. Spark hands settings named
// "spark.hadoop.*" to Hadoop with the prefix removed, so a session being created needs the prefix
// and a live Hadoop configuration takes the bare key. The dict holds the real credentials; masking
// is left to whoever lists it.
py::object hadoop_conf_dict(py::handle conn_conf, bool for_initial_session) {
    if (!py::isinstance(conn_conf, glb("S3ConnConf"))) return py::none();
    const std::string prefix = for_initial_session ? "spark.hadoop." : "";
    py::dict conf;
    auto put = [&](const char* key, py::object value) { conf[py::str(prefix + key)] = std::move(value); };
    put("fs.s3a.path.style.access", py::str("true"));
    put("fs.s3a.access.key", conn_conf.attr("aws_access_key_id"));
    put("fs.s3a.secret.key", conn_conf.attr("aws_secret_access_key"));
    py::object endpoint = conn_conf.attr("endpoint_url");
    // A missing or empty endpoint or token leaves its key out altogether, so None never becomes a
    // setting's value and Hadoop's own default applies.
    if (truthy(endpoint)) put("fs.s3a.endpoint", endpoint);
    py::object token = conn_conf.attr("aws_session_token");
    if (truthy(token)) put("fs.s3a.session.token", token);
    return std::move(conf);
}

}  // namespace

void add_spark_resources(ClassBuilder& c) {
    c.static_method(Fn("_calculate_spark_memory_request").arg("target_total_mb", "int").returns("int"),
                    [](Args& a) -> py::object { return py::int_(memory_request(a[0].cast<long long>())); });
    c.static_method(Fn("is_spark_active_on_worker").returns("bool"), [](Args&) -> py::object {
        py::module_ socket = py::module_::import("socket");
        py::object core_def = glb("CoreDef");
        // The first port that accepts settles the answer, so the second is tried only when the
        // first fails.
        for (const char* port : {"SPARKUI_PORT", "SPARK_DISTRIBUTED_DRIVER_PORT"})
            if (port_accepts(socket, core_def.attr(port).cast<long long>())) return py::bool_(true);
        return py::bool_(false);
    });
    c.static_method(Fn("get_hadoop_conf_dict").arg("conn_conf", "ConnConf").arg("for_initial_spark_session", "bool")
                        .returns("Optional[dict]"),
                    [](Args& a) -> py::object { return hadoop_conf_dict(a[0], truthy(a[1])); });
}

}  // namespace hlv::compute_engines
