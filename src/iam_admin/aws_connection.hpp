// AWSIAMManager's construction and its connection to AWS: one boto3 session
// a client, with the proxy and TLS settings of core.conf in force at the time.
#pragma once
#include "common/callable.hpp"

namespace hlv::iam_admin {

py::object aws_init(Args& a);         // (self, region, auth)
py::object get_iam_client(Args& a);   // (self)
py::object get_sts_client(Args& a);   // (self)
py::object create_session(Args& a);   // (self)

}  // namespace hlv::iam_admin
