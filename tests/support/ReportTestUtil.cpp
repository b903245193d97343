/*
 * Builds a fresh test environment, runs the fixture SQL on its database, then writes its config.
 */
#include "tests/support/ReportTestUtil.h"

namespace testsupport {

std::unique_ptr<TestEnvironment> preparedEnvironment(const char *fixtureSql)
{
    auto env = std::make_unique<TestEnvironment>();
    env->db().exec(QString::fromUtf8(fixtureSql));
    env->writeConfig();
    return env;
}

} // namespace testsupport
