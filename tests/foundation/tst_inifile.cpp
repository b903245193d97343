#include "foundation/IniFile.h"
#include "platform/Errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace
{

void writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

int modeOf(const QString &path)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 0777);
}

QByteArray readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

} // namespace

class TestIniFile : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path(const QString &name = QStringLiteral("config.ini")) const { return m_dir.filePath(name); }

private slots:
    void missingFileSectionOrKeyReadsEmpty()
    {
        IniFile missing(path(QStringLiteral("nothing.ini")));
        QCOMPARE(missing.readString(QStringLiteral("Main"), QStringLiteral("DBType")), QString());
        QVERIFY(!missing.sectionExists(QStringLiteral("Main")));

        writeText(path(), "[Main]\nDBType=sybase_odbc\n");
        IniFile ini(path());
        QCOMPARE(ini.readString(QStringLiteral("Other"), QStringLiteral("DBType")), QString());
        QCOMPARE(ini.readString(QStringLiteral("Main"), QStringLiteral("DataSource")), QString());
    }

    void sectionsAndKeysIgnoreCase()
    {
        writeText(path(), "[MAIN]\r\nDbType = Sybase_ODBC \r\n[sybase_odbc]\r\nuserid=sa\r\n");
        IniFile ini(path());
        QCOMPARE(ini.readString(QStringLiteral("Main"), QStringLiteral("DBType")),
                 QStringLiteral("Sybase_ODBC"));
        QCOMPARE(ini.readString(QStringLiteral("SYBASE_ODBC"), QStringLiteral("UserID")),
                 QStringLiteral("sa"));
        QVERIFY(ini.sectionExists(QStringLiteral("main")));
    }

    void readsUtf8WithOrWithoutMark()
    {
        writeText(path(), "\xEF\xBB\xBF[Main]\nDataSource=图书馆数据源\n");
        QCOMPARE(IniFile(path()).readString(QStringLiteral("Main"), QStringLiteral("DataSource")),
                 QStringLiteral("图书馆数据源"));
        writeText(path(), "[Main]\nDataSource=图书馆\n");
        QCOMPARE(IniFile(path()).readString(QStringLiteral("Main"), QStringLiteral("DataSource")),
                 QStringLiteral("图书馆"));
    }

    void writesKeepEveryOtherLineInPlace()
    {
        writeText(path(), "; made by hand\n"
                          "[Main]\n"
                          "DBType=mssql\n"
                          "Extra=kept\n"
                          "\n"
                          "[Other]\n"
                          "key=value\n"
                          "\n"
                          "[sybase_odbc]\n"
                          "IP=10.0.0.1\n");
        IniFile ini(path());
        ini.writeString(QStringLiteral("main"), QStringLiteral("dbtype"), QStringLiteral("sybase_odbc"));
        ini.writeString(QStringLiteral("Main"), QStringLiteral("DataSource"), QStringLiteral("DSKovStat"));
        ini.writeString(QStringLiteral("sybase_odbc"), QStringLiteral("Port"), QStringLiteral("5000"));
        ini.writeString(QStringLiteral("New"), QStringLiteral("A"), QStringLiteral("1"));
        ini.save();
        QCOMPARE(readText(path()), QByteArray("; made by hand\n"
                                              "[Main]\n"
                                              "DBType=sybase_odbc\n"
                                              "Extra=kept\n"
                                              "DataSource=DSKovStat\n"
                                              "\n"
                                              "[Other]\n"
                                              "key=value\n"
                                              "\n"
                                              "[sybase_odbc]\n"
                                              "IP=10.0.0.1\n"
                                              "Port=5000\n"
                                              "\n"
                                              "[New]\n"
                                              "A=1\n"));
        IniFile again(path());
        QCOMPARE(again.readString(QStringLiteral("MAIN"), QStringLiteral("dbtype")),
                 QStringLiteral("sybase_odbc"));
        QCOMPARE(again.readString(QStringLiteral("new"), QStringLiteral("a")), QStringLiteral("1"));
    }

    void newFileGetsSectionsInTheOrderWritten()
    {
        QFile::remove(path());
        IniFile ini(path());
        ini.writeString(QStringLiteral("Main"), QStringLiteral("DBType"), QStringLiteral("sybase_odbc"));
        ini.writeString(QStringLiteral("Main"), QStringLiteral("DataSource"), QStringLiteral("DSKovStat"));
        ini.writeString(QStringLiteral("sybase_odbc"), QStringLiteral("Password"), QStringLiteral("0A1B"));
        ini.save();
        QCOMPARE(
            readText(path()),
            QByteArray("[Main]\nDBType=sybase_odbc\nDataSource=DSKovStat\n\n[sybase_odbc]\nPassword=0A1B\n"));
    }

    void savedFileIsReadableByOwnerOnly()
    {
        writeText(path(), "[Main]\n");
        QFile::setPermissions(path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
        IniFile ini(path());
        ini.writeString(QStringLiteral("Main"), QStringLiteral("DBType"), QStringLiteral("sybase_odbc"));
        ini.save();
        QCOMPARE(modeOf(path()), 0600);
        QFile::remove(path());
        IniFile fresh(path());
        fresh.writeString(QStringLiteral("Main"), QStringLiteral("DBType"), QStringLiteral("sybase_odbc"));
        fresh.save();
        QCOMPARE(modeOf(path()), 0600);
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files).size(), 1); // no temporary file left behind
    }

    void failedSaveRaisesFileErrorAndKeepsTheOldFile()
    {
        IniFile nowhere(m_dir.filePath(QStringLiteral("no/such/folder/config.ini")));
        nowhere.writeString(QStringLiteral("Main"), QStringLiteral("DBType"), QStringLiteral("x"));
        QVERIFY_THROWS_EXCEPTION(FileError, nowhere.save());

        // A folder where the file should be: the rename fails, and the folder is left as it was.
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("taken/config.ini")));
        writeText(m_dir.filePath(QStringLiteral("taken/config.ini/inside")), "old");
        IniFile blocked(m_dir.filePath(QStringLiteral("taken/config.ini")));
        blocked.writeString(QStringLiteral("Main"), QStringLiteral("DBType"), QStringLiteral("x"));
        QVERIFY_THROWS_EXCEPTION(FileError, blocked.save());
        QCOMPARE(readText(m_dir.filePath(QStringLiteral("taken/config.ini/inside"))), QByteArray("old"));
        QCOMPARE(QDir(m_dir.filePath(QStringLiteral("taken"))).entryList(QDir::Files).size(), 0);
    }

    void valueWithLineBreakStaysOnOneLine()
    {
        QFile::remove(path());
        IniFile ini(path());
        ini.writeString(QStringLiteral("Main"), QStringLiteral("DataSource"), QStringLiteral("a\n[Evil]\nb"));
        ini.save();
        IniFile again(path());
        QVERIFY(!again.sectionExists(QStringLiteral("Evil")));
        QCOMPARE(again.readString(QStringLiteral("Main"), QStringLiteral("DataSource")),
                 QStringLiteral("a [Evil] b"));
    }

    void commentsAreNotKeys()
    {
        writeText(path(), "[Main]\n;DBType=access\nDBType=sybase_odbc\n");
        QCOMPARE(IniFile(path()).readString(QStringLiteral("Main"), QStringLiteral("DBType")),
                 QStringLiteral("sybase_odbc"));
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
