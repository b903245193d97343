#include "foundation/IniFile.h"
#include "platform/Errors.h"
#include "platform/FileReplace.h"
#include "tests/support/FolderLockHolder.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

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

    // Files saved as "Unicode" or "UTF-8" by Windows tools start with a byte-order mark: read in
    // their encoding, and saved in it with their mark, every other line as it was.
    void markedFileIsSavedInItsOwnEncoding_data()
    {
        QTest::addColumn<int>("encoding");
        QTest::newRow("UTF-16LE") << int(QStringConverter::Utf16LE);
        QTest::newRow("UTF-16BE") << int(QStringConverter::Utf16BE);
        QTest::newRow("UTF-8") << int(QStringConverter::Utf8);
    }
    void markedFileIsSavedInItsOwnEncoding()
    {
        QFETCH(int, encoding);
        const auto encoded = [encoding](const QString &text) {
            QStringEncoder encoder(QStringConverter::Encoding(encoding), QStringConverter::Flag::WriteBom);
            return QByteArray(encoder(text));
        };
        writeText(path(), encoded(QStringLiteral(
                              "[Main]\r\nDBType=sybase_odbc\r\nDataSource=图书馆\r\n\r\n"
                              "; 备注 ¥ 😀\r\n[sybase_odbc]\r\nIP = 10.0.0.1\r\nUserID=管理员\r\n")));
        IniFile ini(path());
        QCOMPARE(ini.readString(QStringLiteral("Main"), QStringLiteral("DBType")),
                 QStringLiteral("sybase_odbc"));
        QCOMPARE(ini.readString(QStringLiteral("Main"), QStringLiteral("DataSource")),
                 QStringLiteral("图书馆"));
        QCOMPARE(ini.readString(QStringLiteral("sybase_odbc"), QStringLiteral("UserID")),
                 QStringLiteral("管理员"));
        ini.writeString(QStringLiteral("Main"), QStringLiteral("DataSource"), QStringLiteral("数据源"));
        ini.writeString(QStringLiteral("sybase_odbc"), QStringLiteral("IP"), QStringLiteral("10.0.0.9"));
        ini.writeString(QStringLiteral("sybase_odbc"), QStringLiteral("Port"), QStringLiteral("5000"));
        ini.save();
        QCOMPARE(readText(path()),
                 encoded(QStringLiteral(
                     "[Main]\r\nDBType=sybase_odbc\r\nDataSource=数据源\r\n\r\n"
                     "; 备注 ¥ 😀\r\n[sybase_odbc]\r\nIP = 10.0.0.9\r\nUserID=管理员\r\nPort=5000\r\n")));
        QCOMPARE(IniFile(path()).readString(QStringLiteral("sybase_odbc"), QStringLiteral("Port")),
                 QStringLiteral("5000"));
    }

    // What the writer accepts reads back as written, in memory and from the saved file.
    void rewrittenKeyReadsBackAsWritten_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        // The key's GBK bytes are UTF-8 too (U+0342); the rest of its line is GBK only.
        const QString gbkKey = QStringDecoder("GBK")(QByteArrayView("\xcd\x82"));
        const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
        QTest::newRow("GBK key, value with NUL")
            << QByteArray("[a]\n\xcd\x82=\xbb\xbf[Ma\x00\x80\n") << gbkKey << withNul << withNul;
        QTest::newRow("GBK key, plain value") << QByteArray("[a]\r\n\xcd\x82 = \xbb\xbf\r\n") << gbkKey
                                              << QStringLiteral("v") << QStringLiteral("v");
        QTest::newRow("lone surrogate")
            << QByteArray("[a]\nk=1\n") << QStringLiteral("k") << QString(QChar(0xD800)) + QStringLiteral("x")
            << QString(QChar::ReplacementCharacter) + QStringLiteral("x");
    }
    void rewrittenKeyReadsBackAsWritten()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        writeText(path(), file);
        IniFile ini(path());
        QVERIFY(!ini.readString(QStringLiteral("a"), key).isEmpty());
        ini.writeString(QStringLiteral("a"), key, value);
        QCOMPARE(ini.readString(QStringLiteral("a"), key), expected);
        ini.save();
        QCOMPARE(IniFile(path()).readString(QStringLiteral("a"), key), expected);
    }

    // The new file beside the target has a short name of its own, whatever the target's length.
    void longestFileNameCanBeReplaced()
    {
        QTemporaryDir dir;
        const QString name = QString(251, QLatin1Char('c')) + QStringLiteral(".ini"); // 255 bytes, the most
        writeText(dir.filePath(name), "[Main]\n");
        IniFile ini(dir.filePath(name));
        ini.writeString(QStringLiteral("Main"), QStringLiteral("DBType"), QStringLiteral("sybase_odbc"));
        ini.save();
        QCOMPARE(readText(dir.filePath(name)), QByteArray("[Main]\nDBType=sybase_odbc\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList(name));
    }

    // Another program holding the folder's lock (an export's, or any file's the program replaces):
    // the replacement waits a while, the event loop running, and is then refused with a message
    // naming the folder; the file stays as it was and nothing is left beside it.
    void replaceIsRefusedWhileAnotherProgramHoldsTheFolder()
    {
        QTemporaryDir dir;
        writeText(dir.filePath(QStringLiteral("book.xls")), "old");
        const QString folder = QFileInfo(dir.path()).canonicalFilePath();
        testsupport::FolderLockHolder holder(folder);
        QVERIFY(holder.holds());
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(100);
        QString refusal;
        try {
            ReplaceFileContents(dir.filePath(QStringLiteral("book.xls")), "new");
        } catch (const FileError &e) {
            refusal = e.message();
        }
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
        QVERIFY2(refusal.contains(QStringLiteral("另一个程序正在文件夹 %1 中保存文件").arg(folder)),
                 qPrintable(refusal));
        QCOMPARE(readText(dir.filePath(QStringLiteral("book.xls"))), QByteArray("old"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList(QStringLiteral("book.xls")));
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
