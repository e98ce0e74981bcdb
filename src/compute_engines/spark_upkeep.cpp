// Ending the Spark session, changing its Hadoop settings while it runs and
// labelling its next jobs.
#include "common/errors.hpp"
#include "compute_engines/engine_parts.hpp"
#include "compute_engines/secret_mask.hpp"

namespace hlv::compute_engines {

namespace {

// Works only on the session stored by get_or_create_session. One that a user started by hand is
// left alone, and the message says how to stop it.
py::object delete_session(Args&) {
    py::object helper = glb("SparkHelper");
    py::object session = helper.attr("_singleton_session");
    if (session.is_none()) {
        log_to(helper, "info",
               "There is no existing Spark session created by Halvora AI. If you manually created a Spark session, "
               "you can call stop() method of the session object.");
        return py::none();
    }
    try {
        session.attr("stop")();
    } catch (py::error_already_set& e) {
        // Forgotten first: the session is dropped even when the warning fails.
        helper.attr("_singleton_session") = py::none();
        HandledException handled(e);
        log_exc_to(helper, "warning", "Issue stopping Spark session.");
    }
    // Clearing the attribute lets the next get_or_create_session build a new session instead of
    // returning the stopped one.
    helper.attr("_singleton_session") = py::none();
    log_to(helper, "info", "Deleted Spark session");
    return py::none();
}

// Changes the Hadoop configuration of the live Spark context, so no restart is needed. If no
// session is stored yet, the call without arguments creates one first.
py::object update_hadoop_conf(Args& a) {
    py::object helper = glb("SparkHelper");
    py::object session = helper.attr("get_or_create_session")();
    py::object items = a[0].attr("items")();
    // PySpark has no public wrapper for this object, so it is reached through _jsc, the Java
    // context behind the Python one.
    py::object hadoop = session.attr("sparkContext").attr("_jsc").attr("hadoopConfiguration")();
    for (py::handle item : items) hadoop.attr("set")(py::str(item[py::int_(0)]), py::str(item[py::int_(1)]));
    // The flag dates from the creation of the session, not from this call. In a user session the
    // settings are applied but not logged, not even masked.
    if (truthy(helper.attr("_executing_in_user_session"))) return session;
    log_to(helper, "debug", "Updating Spark hadoop context with config:\n" + masked_listing(a[0].attr("items")()));
    return session;
}

// Unlike update_hadoop_conf this never creates a session: without a stored one the check fails.
// The description applies to jobs started afterwards, not to those already running.
py::object update_job_description(Args& a) {
    py::object session = glb("SparkHelper").attr("_singleton_session");
    check(!session.is_none(), "No Spark session found");
    session.attr("sparkContext").attr("setJobDescription")(a[0]);
    return py::none();
}

}  // namespace

void add_spark_upkeep(ClassBuilder& c) {
    c.static_method(Fn("delete_session").returns("None"), delete_session);
    c.static_method(Fn("update_hadoop_conf").arg("conf_dict", "dict").returns("SparkSession"), update_hadoop_conf);
    c.static_method(Fn("update_dist_engine_job_description").arg("desc", "str").returns("None"),
                    update_job_description);
}

}  // namespace hlv::compute_engines
