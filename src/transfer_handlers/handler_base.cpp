// FileTransferHandler: the four steps every direction implements, the
// progress report, the worker-to-local path rule and the object-storage client.
#include "common/pyutil.hpp"
#include "transfer_handlers/classes.hpp"
#include "transfer_handlers/paths.hpp"

namespace hlv::transfer_handlers {

namespace {

py::object init(Args& a) {
    py::object self = a[0];
    self.attr("logger") = global("get_logger")(global("Log").attr("CORE"));
    self.attr("core_settings") = global("core_settings_glbl");
    self.attr("source_path_list") = a[1];
    self.attr("target_dir_path") = a[2];
    self.attr("on_file_package_transferred") = a[3];
    self.attr("source_path_to_cut") = a[4];
    self.attr("skip_unmodified_files") = a[5];
    self.attr("source_file_status_list") = py::none();
    self.attr("target_file_status_list") = py::none();
    self.attr("target_path_list") = self.attr("convert_source_paths_to_target_paths")();
    return py::none();
}

py::object send_file_transfer_info(Args& a) {
    py::object callback = a[0].attr("on_file_package_transferred");
    if (!callback.is_none()) callback(a[1], a[2]);
    return py::none();
}

// One boto3 session serves every handler of the process: a new session
// loads the service models again, which costs more than a whole small
// transfer.  It lives on the class, where a caller can replace it.
py::object shared_session() {
    py::object cls = global("FileTransferHandler");
    py::object session = cls.attr("_s3_session");
    if (session.is_none()) {
        session = import_attr("boto3.session", "Session")();
        cls.attr("_s3_session") = session;
    }
    return session;
}

// boto3's S3 client as the settings say: TLS checked unless bypassed, the
// configured proxies; and the region, keys (a session token too) and the
// endpoint of the connection, so that the bytes go where the worker listed.
py::object create_s3_client(Args& a) {
    py::object settings = a[0].attr("core_settings"), conn_conf = a[1];
    py::object session = shared_session();
    py::object config = py::none();
    if (truthy(settings.attr("proxy_enabled"))) {
        py::tuple proxies(settings.attr("get_proxy_conf_tuple")());
        config = import_attr("botocore.config", "Config")(
            **kwargs({{"proxies", kwargs({{"http", proxies[0]}, {"https", proxies[1]}})}}));
    }
    py::object none = py::none();
    py::object endpoint = py::getattr(conn_conf, "endpoint_url", none);
    py::object session_token = py::getattr(conn_conf, "aws_session_token", none);
    return session.attr("client")("s3", **kwargs({
        {"region_name", conn_conf.attr("aws_region")},
        {"aws_access_key_id", conn_conf.attr("aws_access_key_id")},
        {"aws_secret_access_key", conn_conf.attr("aws_secret_access_key")},
        {"aws_session_token", session_token},
        {"endpoint_url", truthy(endpoint) ? endpoint : none},
        {"config", config},
        {"verify", py::bool_(!truthy(settings.attr("network__bypass_ssl_verification")))},
    }));
}

}  // namespace

void make_handler_base(py::module_ m) {
    ClassBuilder c(m, "FileTransferHandler", bases(m, {"ABC"}));
    c.attr("_s3_session", py::none());
    c.method(handler_init({}), init);
    abstract_method(m, c, plain("convert_source_paths_to_target_paths", "List[str]"));
    abstract_method(m, c, plain("load_source_file_status", "OPResult"));
    abstract_method(m, c, plain("load_target_file_status", "OPResult"));
    abstract_method(m, c, plain("transfer"));
    c.method(Fn("_send_file_transfer_info").arg("self").arg("file_path", "str").arg("transferred_length", "int"),
             send_file_transfer_info);
    c.static_method(Fn("_generate_path_for_local")
                        .arg("node_path", "str")
                        .arg("client_path", "str")
                        .arg("node_path_to_cut", py::none(), "Optional[str]"),
                    [](Args& a) { return path_for_local(a[0], a[1], a[2]); });
    c.method(Fn("_create_s3_client").arg("self").arg("conn_conf", "S3ConnConf").returns("'BaseClient'"),
             create_s3_client);
    c.build();
}

}  // namespace hlv::transfer_handlers
