// Fetching 1,000,000 rows of five columns (int, varchar, int, numeric, datetime) through OpenQuery
// from the test server over FreeTDS, against a plain C program reading the same rows through the
// same driver and data source with the same block size (1000 rows), both measured here.
#include "FetchDatabase.h"
#include "foundation/ADOHelper.h"
#include "foundation/IniFile.h"
#include "tests/support/TdsTestServer.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace
{

using fetchbench::kRows;
using fetchbench::kSelect;
using fetchbench::makeDatabase;

// Seconds the C client reports for connecting, running and fetching; -1 when it failed.
double referenceSeconds(const QString &connection, int *rows)
{
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QCoreApplication::applicationDirPath() + QStringLiteral("/fetch_tds_reference"),
                 {connection, QString::fromLatin1(kSelect)});
    if (!client.waitForFinished(-1) || client.exitCode() != 0)
        return -1;
    const QString out = QString::fromLatin1(client.readAllStandardOutput()).trimmed();
    const QStringList parts = out.split(QLatin1Char(' '));
    if (parts.size() != 2)
        return -1;
    *rows = parts[0].section(QLatin1Char('='), 1).toInt();
    return parts[1].section(QLatin1Char('='), 1).toDouble();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("fetch.db"));
    if (!makeDatabase(file))
        return 1;

    testsupport::TdsTestServer::Options options;
    options.databaseFile = file;
    testsupport::TdsTestServer server(options);
    testsupport::PrivateOdbc odbc;
    odbc.addFreeTdsDataSource(QStringLiteral("KovBenchTds"), QStringLiteral("127.0.0.1"), server.port());
    SetProgramFolder(dir.path());
    IniFile config(ConfigFilePath());
    config.writeString(QStringLiteral("Main"), QStringLiteral("DBType"), QStringLiteral("sybase_odbc"));
    config.writeString(QStringLiteral("Main"), QStringLiteral("DataSource"), QStringLiteral("KovBenchTds"));
    config.writeString(QStringLiteral("sybase_odbc"), QStringLiteral("UserID"), QString::fromUtf8(options.user));
    config.writeString(QStringLiteral("sybase_odbc"), QStringLiteral("Password"),
                       EncryptStr(QString::fromUtf8(options.password), ScrambleKey()));
    config.save();
    const QString connection = QStringLiteral("DSN=KovBenchTds;UID=%1;PWD=%2")
                                   .arg(QString::fromUtf8(options.user), QString::fromUtf8(options.password));

    // Warm both paths once (file cache, driver loading), then keep the best of three runs each,
    // alternating: the machine may be busy with other work.
    int clientRows = 0;
    referenceSeconds(connection, &clientRows);
    OpenQuery(QString::fromLatin1("select id, name, qty, price, at from loans where id < 10"));
    double clientBest = 1e9, fetchBest = 1e9;
    int records = 0;
    for (int run = 0; run < 3; ++run) {
        const double client = referenceSeconds(connection, &clientRows);
        if (client < 0 || clientRows != kRows) {
            std::fprintf(stderr, "bench fetch-tds: the C client failed (%d rows)\n", clientRows);
            return 1;
        }
        clientBest = std::min(clientBest, client);
        QElapsedTimer clock;
        clock.start();
        auto result = OpenQuery(QString::fromLatin1(kSelect));
        fetchBest = std::min(fetchBest, clock.nsecsElapsed() / 1e9);
        records = result->recordCount();
    }
    if (records != kRows) {
        std::fprintf(stderr, "bench fetch-tds: %d records instead of %d\n", records, kRows);
        return 1;
    }
    std::printf("rows=%d C client=%.3fs OpenQuery=%.3fs\n", records, clientBest, fetchBest);
    std::printf("fetch-tds ratio=%.2f target=1.3\n", fetchBest / clientBest);
    return 0;
}
