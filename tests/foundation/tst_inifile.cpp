#include "foundation/IniFile.h"
#include "platform/Errors.h"
#include "platform/FileReplace.h"
#include "tests/support/AnotherUser.h"
#include "tests/support/FolderLockHolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using testsupport::kNobody;
using testsupport::runAsNobody;
using testsupport::whyNobodyCannotRun;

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

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The file, or the link itself, becomes the user's and their group's of the same number.
bool giveTo(const QString &path, uid_t owner)
{
    return ::lchown(QFile::encodeName(path).constData(), owner, owner) == 0;
}

struct stat statOf(const QString &path)
{
    struct stat st {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

// This executable started again as "--save-as-another-user FILE" saves that ini file and prints
// why it could not.
int saveAsAnotherUser(const char *file)
{
    IniFile ini(QString::fromLocal8Bit(file));
    ini.writeString(QStringLiteral("Main"), QStringLiteral("DBType"), QStringLiteral("sybase_odbc"));
    try {
        ini.save();
    } catch (const FileError &error) {
        std::fputs(error.what(), stdout);
        return 1;
    }
    return 0;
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

    void newFileIsReadableByOwnerOnly()
    {
        QFile::remove(path());
        IniFile fresh(path());
        fresh.writeString(QStringLiteral("Main"), QStringLiteral("DBType"), QStringLiteral("sybase_odbc"));
        fresh.save();
        QCOMPARE(modeOf(path()), 0600);
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files).size(), 1); // no temporary file left behind
    }

    // A save replaces the file by a new one: that one is given the old one's owner, group and
    // permission, so that the user whose file it is can still read it.
    void savedFileKeepsOwnerGroupAndPermission_data()
    {
        QTest::addColumn<bool>("othersFile");
        QTest::addColumn<int>("mode");
        QTest::newRow("own file, 0644") << false << 0644;
        QTest::newRow("own file, 0640") << false << 0640;
        QTest::newRow("another user's file, 0644") << true << 0644;
    }
    void savedFileKeepsOwnerGroupAndPermission()
    {
        QFETCH(bool, othersFile);
        QFETCH(int, mode);
        if (othersFile && ::geteuid() != 0)
            QSKIP("only root can give a file to the user nobody");
        writeText(path(), "[Main]\n");
        QVERIFY(::chmod(QFile::encodeName(path()).constData(), mode_t(mode)) == 0);
        if (othersFile)
            QVERIFY(giveTo(path(), kNobody));
        const struct stat before = statOf(path());
        IniFile ini(path());
        ini.writeString(QStringLiteral("Main"), QStringLiteral("DBType"), QStringLiteral("sybase_odbc"));
        ini.save();
        const struct stat after = statOf(path());
        QCOMPARE(readText(path()), QByteArray("[Main]\nDBType=sybase_odbc\n"));
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(modeOf(path()), mode);
        QCOMPARE(filesIn(m_dir.path()), QStringList(QStringLiteral("config.ini")));
    }

    // A user who may change a file but not its folder: the message says it is the folder.
    void unwritableFolderIsNamed()
    {
        if (const QString why = whyNobodyCannotRun(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QString self = QCoreApplication::applicationFilePath();
        int reached = -1;
        runAsNobody({QStringLiteral("test"), QStringLiteral("-x"), self}, &reached);
        if (reached != 0)
            QSKIP("the user nobody cannot reach the test executable");
        QTemporaryDir base;
        QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
        const QString folder = base.filePath(QStringLiteral("program"));
        const QString file = folder + QStringLiteral("/config.ini");
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        writeText(file, "[Main]\n");
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
        QVERIFY(giveTo(file, kNobody));
        int exitCode = -1;
        const QString said =
            QString::fromUtf8(runAsNobody({self, QStringLiteral("--save-as-another-user"), file}, &exitCode));
        QCOMPARE(exitCode, 1);
        QVERIFY2(said.startsWith(QStringLiteral("无法写入文件 %1：").arg(file)), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("文件夹 %1 不允许写入").arg(folder)), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("Permission denied")), qPrintable(said));
        QCOMPARE(readText(file), QByteArray("[Main]\n"));
        QCOMPARE(filesIn(folder), QStringList(QStringLiteral("config.ini")));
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

    // A save follows a symbolic link only where the kernel's protection of shared folders would let
    // this user follow it: another user's link in a sticky, world-writable folder such as /tmp may
    // point at a file of this user's own, under a name this user is about to write.
    void linkIsFollowedOnlyWhereTheKernelWould_data()
    {
        QTest::addColumn<uid_t>("folderOwner");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<uid_t>("linkOwner");
        QTest::addColumn<bool>("throughOwnLink");
        QTest::addColumn<bool>("followed");
        QTest::newRow("another user's link in a shared folder")
            << uid_t(0) << 01777 << kNobody << false << false;
        QTest::newRow("own link to another user's link in a shared folder")
            << uid_t(0) << 01777 << kNobody << true << false;
        QTest::newRow("own link in another user's shared folder")
            << kNobody << 01777 << uid_t(0) << false << true;
        QTest::newRow("another user's link in a folder that is not sticky")
            << uid_t(0) << 0777 << kNobody << false << true;
        QTest::newRow("link of the shared folder's owner") << kNobody << 01777 << kNobody << false << true;
    }
    void linkIsFollowedOnlyWhereTheKernelWould()
    {
        QFETCH(uid_t, folderOwner);
        QFETCH(int, folderMode);
        QFETCH(uid_t, linkOwner);
        QFETCH(bool, throughOwnLink);
        QFETCH(bool, followed);
        if (const QString why = whyNobodyCannotRun(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QTemporaryDir base;
        QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
        const QString shared = base.filePath(QStringLiteral("shared"));
        const QString victim = base.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkdir(shared) && QDir().mkdir(victim));
        QVERIFY(giveTo(shared, folderOwner));
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), mode_t(folderMode)) == 0);
        const QString notes = victim + QStringLiteral("/notes.txt");
        writeText(notes, "my notes\n");
        const QString planted = shared + QStringLiteral("/欠款查询.xls");
        if (linkOwner == 0) {
            QVERIFY(QFile::link(notes, planted));
        } else {
            int exitCode = -1;
            const QByteArray said =
                runAsNobody({QStringLiteral("ln"), QStringLiteral("-s"), notes, planted}, &exitCode);
            QVERIFY2(exitCode == 0, said.constData());
        }
        QString written = planted;
        if (throughOwnLink) {
            written = victim + QStringLiteral("/export.xls");
            QVERIFY(QFile::link(planted, written));
        }
        const QStringList sharedBefore = filesIn(shared);
        const QStringList victimBefore = filesIn(victim);

        QString refusal;
        try {
            ReplaceFileContents(written, "workbook");
        } catch (const FileError &error) {
            refusal = error.message();
        }
        if (followed) {
            QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
            QCOMPARE(readText(notes), QByteArray("workbook"));
        } else {
            QVERIFY2(refusal.startsWith(QStringLiteral("无法写入文件 %1：").arg(written)) &&
                         refusal.contains(QStringLiteral("符号链接")),
                     qPrintable(refusal));
            QCOMPARE(readText(notes), QByteArray("my notes\n"));
        }
        QVERIFY(QFileInfo(planted).isSymLink());
        QCOMPARE(filesIn(shared), sharedBefore);
        QCOMPARE(filesIn(victim), victimBefore);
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

// The executable is also the other user of the save tests.
int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--save-as-another-user") == 0)
        return saveAsAnotherUser(argv[2]);
    QCoreApplication app(argc, argv);
    TestIniFile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_inifile.moc"
