// AWSIAMManager.who_am_i: the caller's identity from STS, never raising; and
// the parser of STS's caller-identity reply.
#pragma once
#include "common/callable.hpp"

namespace hlv::iam_admin {

py::object who_am_i(Args& a);                         // (self)
py::object user_from_aws_sts_response_dict(Args& a);  // (response_dict)

}  // namespace hlv::iam_admin
