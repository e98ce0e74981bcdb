// botocore writes every response body to its debug log, and the body of
// CreateAccessKey carries the new secret access key.  While this scope lives,
// such a body line is logged without the body.
#pragma once
#include "common/callable.hpp"

namespace hlv::iam_admin {

class SecretBodyRedaction {
public:
    SecretBodyRedaction();
    SecretBodyRedaction(const SecretBodyRedaction&) = delete;
    SecretBodyRedaction& operator=(const SecretBodyRedaction&) = delete;
    ~SecretBodyRedaction();

private:
    py::object logger_;
    py::object filter_;
};

}  // namespace hlv::iam_admin
