#include "platform/Errors.h"
#include "platform/OdbcResultSet.h"
#include "tests/support/TdsTestServer.h"
#include "tests/support/TestSupport.h"

#include <QTest>

using testsupport::FixtureDb;
using testsupport::PrivateOdbc;
using testsupport::TdsTestServer;

class TestTdsServer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<PrivateOdbc> m_odbc;
    std::unique_ptr<FixtureDb> m_db;
    std::unique_ptr<TdsTestServer> m_server;

    std::unique_ptr<OdbcResultSet> open(const QString &sql)
    {
        return OdbcResultSet::open(QStringLiteral("prodiver={Sybase ASE ODBC Driver};dsn=KovTds;uid=kov;pwd=secret"), sql);
    }

private slots:
    void initTestCase()
    {
        m_odbc = std::make_unique<PrivateOdbc>();
        m_db = std::make_unique<FixtureDb>(false);
        m_db->exec(QStringLiteral("create table t(i int, s varchar(20), d datetime);"
                                  "insert into t values (1, '中文', '2024-01-02 03:04:05'), (2, null, null);"));
        TdsTestServer::Options o;
        o.databaseFile = m_db->path();
        m_server = std::make_unique<TdsTestServer>(o);
        m_odbc->addFreeTdsDataSource(QStringLiteral("KovTds"), QStringLiteral("127.0.0.1"), m_server->port());
    }

    void smoke()
    {
        auto rs = open(QStringLiteral("select i, s, d from t"));
        QCOMPARE(rs->recordCount(), 2);
        QCOMPARE(rs->textAt(0, 1), QStringLiteral("中文"));
        QCOMPARE(rs->textAt(0, 2), QStringLiteral("2024-01-02 03:04:05"));
        qInfo() << m_server->batches();
    }
};

QTEST_GUILESS_MAIN(TestTdsServer)
#include "tst_tdsserver.moc"
