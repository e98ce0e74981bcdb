// The AWS regions, the worker states, the inbound rules and the private
// address prefixes.
#include "cloud_model/tables.hpp"

namespace hlv::cloud_model {

// Not alphabetical: "ap-northeast-3" stands before "ap-northeast-2", and the
// callers show the list in this order.
const std::vector<AwsRegionRow>& aws_region_rows() {
    static const std::vector<AwsRegionRow> rows = {
        {"us-east-1", "AWS US East (N. Virginia)", "AWS N. Virginia"},
        {"us-east-2", "AWS US East (Ohio)", "AWS Ohio"},
        {"us-west-1", "AWS US West (N. California)", "AWS N. California"},
        {"us-west-2", "AWS US West (Oregon)", "AWS Oregon"},
        {"af-south-1", "AWS Africa (Cape Town)", "AWS Africa"},
        {"ap-east-1", "AWS Asia Pacific (Hong Kong)", "AWS Hong Kong"},
        {"ap-south-1", "AWS Asia Pacific (Mumbai)", "AWS Mumbai"},
        {"ap-northeast-3", "AWS Asia Pacific (Osaka)", "AWS Osaka"},
        {"ap-northeast-2", "AWS Asia Pacific (Seoul)", "AWS Seoul"},
        {"ap-southeast-1", "AWS Asia Pacific (Singapore)", "AWS Singapore"},
        {"ap-southeast-2", "AWS Asia Pacific (Sydney)", "AWS Sydney"},
        {"ap-northeast-1", "AWS Asia Pacific (Tokyo)", "AWS Tokyo"},
        {"ca-central-1", "AWS Canada (Central)", "AWS Canada"},
        {"eu-central-1", "AWS Europe (Frankfurt)", "AWS Frankfurt"},
        {"eu-central-2", "AWS Europe (Zurich)", "AWS Zurich"},
        {"eu-west-1", "AWS Europe (Ireland)", "AWS Ireland"},
        {"eu-west-2", "AWS Europe (London)", "AWS London"},
        {"eu-south-1", "AWS Europe (Milan)", "AWS Milan"},
        {"eu-south-2", "AWS Europe (Spain)", "AWS Spain"},
        {"eu-west-3", "AWS Europe (Paris)", "AWS Paris"},
        {"eu-north-1", "AWS Europe (Stockholm)", "AWS Stockholm"},
        {"me-south-1", "AWS Middle East (Bahrain)", "AWS Bahrain"},
        {"me-central-1", "AWS Middle East (UAE)", "AWS UAE"},
        {"sa-east-1", "AWS South America (S\u00e3o Paulo)", "AWS S\u00e3o Paulo"},
        {"us-gov-east-1", "AWS US GovCloud (East)", "AWS US GovCloud East"},
        {"us-gov-west-1", "AWS US GovCloud (West)", "AWS US GovCloud West"},
    };
    return rows;
}

// Title, display title, the EC2 instance state and the state the console
// reports for a Kubernetes worker.  The member CAPACITY_NOT_AVAILABLE shows
// as "Provisioning".
const std::vector<NodeStateRow>& node_state_rows() {
    // The columns are not interchangeable: SHUTTING_DOWN has the title "Shutting-down" but the
    // display title "Shutting Down", and its Kubernetes state is "TERMINATING". STARTING,
    // STOPPING, STOPPED and TERMINATED have no Kubernetes state, and the last two rows have no EC2
    // state. Code that reads either state column must check for nullptr before making a text of
    // it.
    static const std::vector<NodeStateRow> rows = {
        {"UNKNOWN", "Unknown", "Unknown", "Unknown", "UNKNOWN"},
        {"PENDING", "Pending", "Pending", "Pending", "PENDING"},
        {"STARTING", "Starting", "Starting", "Starting", nullptr},
        {"RUNNING", "Running", "Running", "Running", "RUNNING"},
        {"STOPPING", "Stopping", "Stopping", "Stopping", nullptr},
        {"SHUTTING_DOWN", "Shutting-down", "Shutting Down", "Shutting-down", "TERMINATING"},
        {"STOPPED", "Stopped", "Stopped", "Stopped", nullptr},
        {"TERMINATED", "Terminated", "Terminated", "Terminated", nullptr},
        {"CAPACITY_NOT_AVAILABLE", "Provisioning", "Provisioning", nullptr, "CAPACITY_NOT_AVAILABLE"},
        {"FAILED", "Failed", "Failed", nullptr, "FAILED"},
    };
    return rows;
}

const std::vector<InboundRule>& inbound_rules() {
    // The first two figures are the ends of a port range; equal ends, as in 443 to 443, open a
    // single port.
    static const std::vector<InboundRule> rules = {
        {443, 443, "tcp", "Secure Http 443"},
        {22, 22, "tcp", "SSH Access"},
    };
    return rules;
}

const std::vector<const char*>& private_address_prefixes() {
    static const std::vector<const char*> prefixes = {"local", "127.0", "10.0", "172.16", "192.168"};
    return prefixes;
}

}  // namespace hlv::cloud_model
