// The dialect rewrite on any statement: it gives a statement back or refuses with DatabaseError;
// it never crashes, hangs or throws anything else, and it gives the same answer every time.
#include "fuzz/FuzzSupport.h"
#include "platform/Errors.h"
#include "platform/SybaseToSqliteRewriter.h"

#include <exception>

using fuzzsupport::check;
using fuzzsupport::shown;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    const QString sql = fuzzsupport::textOf(data, size);
    QString first, second;
    bool refused = false;
    try {
        first = SybaseToSqliteRewriter::rewrite(sql);
    } catch (const DatabaseError &e) {
        refused = true;
        check(!e.message().isEmpty(), "a refusal says what is wrong", shown(sql));
    } catch (const std::exception &e) {
        fuzzsupport::broken("the rewrite throws nothing but DatabaseError",
                            shown(sql) + QStringLiteral(" threw ") + QString::fromUtf8(e.what()));
    }
    try {
        second = SybaseToSqliteRewriter::rewrite(sql);
        check(!refused && first == second, "the rewrite gives the same answer every time", shown(sql));
    } catch (const DatabaseError &) {
        check(refused, "the rewrite gives the same answer every time", shown(sql));
    }
    return 0;
}
