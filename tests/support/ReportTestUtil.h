#pragma once

#include "tests/support/TestSupport.h"

#include <memory>

namespace testsupport {

// A test environment whose fixture database also holds the statements of fixtureSql (UTF-8), with
// config.ini written: what a report form needs to open its connection.
std::unique_ptr<TestEnvironment> preparedEnvironment(const char *fixtureSql);

} // namespace testsupport
