#include "foundation/ADOHelper.h"
#include "foundation/IniFile.h"
#include "platform/EventGuard.h"
#include "platform/FileReplace.h"
#include "shell/Application.h"
#include "shell/OdbcIniFiles.h"
#include "shell/ShellHelper.h"
#include "shell/ufrmKovServer.h"
#include "tests/support/AnotherUser.h"
#include "tests/support/EventLoopWatch.h"
#include "tests/support/FolderLayout.h"
#include "tests/support/FolderLockHolder.h"
#include "tests/support/TdsTestServer.h"
#include "tests/support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include <odbcinst.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{

const QString kStepOne = QStringLiteral("步骤一（首次使用请安装数据源）");

// unixODBC caches what it read for 20 s, keyed by the default value among others: a default of
// its own per call makes every read go to the file.
QString readOdbcValue(const QString &file, const QString &section, const QString &key)
{
    static int calls = 0;
    const QByteArray missing = "\x01" + QByteArray::number(++calls);
    char buffer[1024] = {};
    UWORD oldMode = ODBC_BOTH_DSN;
    SQLGetConfigMode(&oldMode);
    SQLSetConfigMode(file == QStringLiteral("ODBC.INI") ? ODBC_USER_DSN : ODBC_BOTH_DSN);
    const int n =
        SQLGetPrivateProfileString(section.toUtf8().constData(), key.toUtf8().constData(),
                                   missing.constData(), buffer, sizeof buffer, file.toUtf8().constData());
    SQLSetConfigMode(oldMode);
    const QByteArray value(buffer);
    return n < 0 || value == missing ? QStringLiteral("<missing>") : QString::fromUtf8(value);
}

QString freeTdsLibrary()
{
    for (const char *path :
         {"/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so", "/usr/lib/aarch64-linux-gnu/odbc/libtdsodbc.so",
          "/usr/lib/odbc/libtdsodbc.so"}) {
        if (QFile::exists(QString::fromLatin1(path)))
            return QString::fromLatin1(path);
    }
    return QString();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A full disk as a write sees it: the file-size limit makes write() fail with EFBIG ("File too
// large") once a file would grow past the limit, with SIGXFSZ ignored so that it reports instead of
// ending the process. Restored when it goes.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_old{};
    void (*m_handler)(int) = nullptr;
};

// Every line of before that is not the line of an owned key comes out in after unchanged and in
// the same order.
bool keepsOtherLines(const QByteArray &before, const QByteArray &after, const QList<QByteArray> &ownedKeys)
{
    const QList<QByteArray> out = after.split('\n');
    qsizetype at = 0;
    for (const QByteArray &line : before.split('\n')) {
        const QByteArray key = line.left(line.indexOf('=')).trimmed();
        if (line.contains('=') && ownedKeys.contains(key))
            continue;
        while (at < out.size() && out[at] != line)
            ++at;
        if (at == out.size()) {
            qWarning("line lost or changed: %s", line.constData());
            return false;
        }
        ++at;
    }
    return true;
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

// Every entry below folder (links not followed), by its path relative to folder, sorted.
QStringList entriesUnder(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(folder).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

// The permission bits of path itself (a link is not followed).
mode_t modeOf(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(0);
}

// A path with permission bits, as a comparison shows them.
QString withMode(const QString &path, mode_t mode)
{
    return path + QStringLiteral(" %1").arg(mode, 4, 8, QLatin1Char('0'));
}

QByteArray hashOf(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
}

// Every entry below folder with its permission bits and what it holds (a file's bytes, a link's
// target), links not followed, sorted: two listings are equal when nothing below changed.
QStringList treeUnder(const QString &folder)
{
    QStringList tree;
    for (const QString &path : entriesUnder(folder)) {
        const QFileInfo entry(QDir(folder).filePath(path));
        QString line = withMode(path, modeOf(entry.filePath()));
        if (entry.isSymLink())
            line += QStringLiteral(" -> ") + entry.symLinkTarget();
        else if (entry.isFile())
            line += QLatin1Char(' ') + QString::fromLatin1(hashOf(readBytes(entry.filePath())));
        tree << line;
    }
    return tree;
}

// The process's umask for a while: what a user's strict setting does to the files the program creates.
class ProcessUmask
{
public:
    explicit ProcessUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ProcessUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

// Another instance of the program, for the saves of two processes at once: this test executable
// started again with "--save-instance PROGRAM_FOLDER SYBASE_ROOT DATA_SOURCE [PAUSE_AT]" saves
// the settings form with that data source name (under the ODBC files of the environment it is
// given) and prints the caption. With PAUSE_AT, it stops before moving its new copy of the file
// named so into place, says "paused" on its output and goes on once a line arrives on its input.
// The save runs in the event loop and a signal to end quits it, as in the program; the exit status
// is then 128 plus the signal's number.
int saveAsAnotherInstance(int argc, char **argv)
{
    if (argc < 5)
        return 2;
    SetProgramFolder(QString::fromLocal8Bit(argv[2]));
    SetSybaseRoot(QString::fromLocal8Bit(argv[3]));
    const QString pauseAt = argc > 5 ? QString::fromLocal8Bit(argv[5]) : QString();
    SetBeforeReplaceHookForTests([pauseAt](const QString &target) {
        if (pauseAt.isEmpty() || QFileInfo(target).fileName() != pauseAt)
            return;
        std::fputs("paused\n", stdout);
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return;
    });
    TfrmKovServer form;
    form.show();
    // A refused save also shows its error in a box.
    testsupport::pressOnNextMessageBox(QMessageBox::Ok);
    const std::pair<const char *, QString> values[] = {{"edtDataSource", QString::fromLocal8Bit(argv[4])},
                                                       {"edtIP", QStringLiteral("10.0.0.1")},
                                                       {"edtPort", QStringLiteral("5000")},
                                                       {"edtDBName", QStringLiteral("library")},
                                                       {"edtUserID", QStringLiteral("sa")},
                                                       {"edtPassword", QStringLiteral("secret")}};
    for (const auto &[name, value] : values)
        form.findChild<QLineEdit *>(QString::fromLatin1(name))->setText(value);
    QuitOnSignals quitOnSignals([] { QCoreApplication::exit(0); });
    QTimer::singleShot(0, &form, [&form] {
        QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("btnSave")), Qt::LeftButton);
        std::fputs(form.findChild<QGroupBox *>(QStringLiteral("grpSetting"))->title().toUtf8().constData(),
                   stdout);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    QApplication::exec();
    return quitOnSignals.received() != 0 ? 128 + quitOnSignals.received() : 0;
}

// This executable started again as "--complete-folder SOURCE DESTINATION" completes the folder as
// the install does and prints why it could not.
int completeFolderAsAnotherUser(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    QString reason;
    if (CompleteFolder(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), &reason))
        return 0;
    std::fputs(reason.toUtf8().constData(), stdout);
    return 1;
}

} // namespace

class TestFrmKovServer : public QObject
{
    Q_OBJECT

private:
    std::optional<testsupport::PrivateOdbc> m_odbc;
    std::optional<QTemporaryDir> m_programDir;
    std::optional<QTemporaryDir> m_sybaseRoot;
    std::unique_ptr<TfrmKovServer> m_form;
    QByteArray m_driverFile;

    QString programFolder() const { return m_programDir->path() + QLatin1Char('/'); }
    QString configPath() const { return programFolder() + QStringLiteral("config.ini"); }

    TfrmKovServer &shownForm()
    {
        m_form = std::make_unique<TfrmKovServer>();
        m_form->show();
        return *m_form;
    }
    QLineEdit *edit(const char *name) const
    {
        return m_form->findChild<QLineEdit *>(QString::fromLatin1(name));
    }
    QPushButton *button(const char *name) const
    {
        return m_form->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    QString caption(const char *group) const
    {
        return m_form->findChild<QGroupBox *>(QString::fromLatin1(group))->title();
    }
    void fill(const QString &dsn, const QString &ip, const QString &port, const QString &db,
              const QString &user, const QString &password)
    {
        edit("edtDataSource")->setText(dsn);
        edit("edtIP")->setText(ip);
        edit("edtPort")->setText(port);
        edit("edtDBName")->setText(db);
        edit("edtUserID")->setText(user);
        edit("edtPassword")->setText(password);
    }
    void save() { QTest::mouseClick(button("btnSave"), Qt::LeftButton); }
    void install() { QTest::mouseClick(button("btnCreateODBC"), Qt::LeftButton); }
    bool userDataSourceExists(const QString &dsn) const
    {
        return readOdbcValue(QStringLiteral("ODBC.INI"), dsn, QStringLiteral("Driver")) !=
               QStringLiteral("<missing>");
    }
    void shipDriverFolder(const QByteArray &library = "driver")
    {
        writeFile(programFolder() + QStringLiteral("Sybase/ODBC/libtdsodbc.so"), library);
        writeFile(programFolder() + QStringLiteral("Sybase/ODBC/help/index.txt"), "help");
    }

private slots:
    // unixODBC keeps the first ODBCSYSINI folder it sees for the life of the process, so the whole
    // run shares one private ODBC folder and each test starts from its first state.
    void initTestCase()
    {
        m_odbc.emplace();
        QFile file(m_odbc->odbcInstIniPath());
        if (file.open(QIODevice::ReadOnly))
            m_driverFile = file.readAll();
    }

    void cleanupTestCase() { m_odbc.reset(); }

    void init()
    {
        QDir(m_odbc->odbcInstIniPath()).removeRecursively();
        writeFile(m_odbc->odbcInstIniPath(), m_driverFile);
        QDir(m_odbc->odbcIniPath()).removeRecursively();
        QFile::remove(m_odbc->odbcIniPath());
        m_programDir.emplace();
        m_sybaseRoot.emplace();
        SetProgramFolder(programFolder());
        SetSybaseRoot(m_sybaseRoot->path());
    }

    void cleanup()
    {
        m_form.reset();
        SetSybaseRoot(QString());
        SetProgramFolder(QString());
        m_sybaseRoot.reset();
        m_programDir.reset();
    }

    void formShowsLayoutTexts()
    {
        TfrmKovServer &form = shownForm();
        QCOMPARE(form.objectName(), QStringLiteral("TfrmKovServer"));
        QCOMPARE(form.windowTitle(), QStringLiteral("设置数据库连接"));
        QCOMPARE(caption("grpCreateDataSource"), kStepOne);
        QCOMPARE(caption("grpSetting"), QStringLiteral("步骤二"));
        QCOMPARE(button("btnCreateODBC")->text(), QStringLiteral("安装  ODBC 数据源"));
        QCOMPARE(button("btnSave")->text(), QStringLiteral("保存"));
        QCOMPARE(button("btnClean")->text(), QStringLiteral("清空"));
        QCOMPARE(form.findChild<QLabel *>(QStringLiteral("lblOpenODBC"))->text(), QStringLiteral("手动配置"));
        QCOMPARE(edit("edtPassword")->echoMode(), QLineEdit::Password);
        // First run: no config.ini, every edit empty.
        for (const char *name :
             {"edtDataSource", "edtIP", "edtPort", "edtDBName", "edtUserID", "edtPassword"})
            QCOMPARE(edit(name)->text(), QString());
    }

    void checksStopAtFirstMissingValue_data()
    {
        QTest::addColumn<QStringList>("inputs"); // ip, port, database, user, password
        QTest::addColumn<QString>("hint");
        QTest::newRow("all empty") << QStringList{"", "", "", "", ""}
                                   << QStringLiteral("设置 - 请填写：服务器IP");
        QTest::newRow("blanks only") << QStringList{"  ", "5000", "db", "sa", "pw"}
                                     << QStringLiteral("设置 - 请填写：服务器IP");
        QTest::newRow("port") << QStringList{"10.0.0.5", "", "", "", ""}
                              << QStringLiteral("设置 - 请填写：服务器端口");
        QTest::newRow("database") << QStringList{"10.0.0.5", "5000", " ", "sa", "pw"}
                                  << QStringLiteral("设置 - 请填写：数据库名称");
        QTest::newRow("user") << QStringList{"10.0.0.5", "5000", "db", "", "pw"}
                              << QStringLiteral("设置 - 请填写：数据库用户名");
        QTest::newRow("password only")
            << QStringList{"10.0.0.5", "5000", "db", "sa", ""} << QStringLiteral("设置 - 请填写：数据库密码");
    }
    void checksStopAtFirstMissingValue()
    {
        QFETCH(QStringList, inputs);
        QFETCH(QString, hint);
        shownForm();
        fill(QString(), inputs[0], inputs[1], inputs[2], inputs[3], inputs[4]);
        save();
        QCOMPARE(caption("grpSetting"), hint);
        QCOMPARE(edit("edtDataSource")->text(), QStringLiteral("DSKovStat"));
        QVERIFY(!QFile::exists(configPath()));
        QVERIFY(!userDataSourceExists(QStringLiteral("DSKovStat")));
    }

    void typedTextThatWouldSplitIniLinesIsRefused_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("hint");
        const QString nameHint = QStringLiteral("设置 - 数据源名称不能含有制表符、换行、[、]、= 或 \\");
        QTest::newRow("name with line break") << "edtDataSource"
                                              << "KOV\nDriver=/tmp/x.so" << nameHint;
        // A tab is refused as a line break is; the hint names it, as the user cannot see it.
        QTest::newRow("name with tab") << "edtDataSource"
                                       << "KOV\tLib" << nameHint;
        QTest::newRow("name with bracket") << "edtDataSource"
                                           << "KOV]\r\n[Other" << nameHint;
        QTest::newRow("name with opening bracket") << "edtDataSource"
                                                   << "[KOV" << nameHint;
        QTest::newRow("name with equals") << "edtDataSource"
                                          << "KOV=1" << nameHint;
        QTest::newRow("address with line break")
            << "edtIP"
            << "10.0.0.5\nDriver=/tmp/x.so" << QStringLiteral("设置 - 服务器IP不能含有制表符或换行");
        QTest::newRow("port with carriage return")
            << "edtPort"
            << "5000\rX" << QStringLiteral("设置 - 服务器端口不能含有制表符或换行");
        QTest::newRow("database with line break")
            << "edtDBName"
            << "kov\nDriver=/tmp/x.so" << QStringLiteral("设置 - 数据库名称不能含有制表符或换行");
        QTest::newRow("address with tab")
            << "edtIP"
            << "10.0.0.5\t5000" << QStringLiteral("设置 - 服务器IP不能含有制表符或换行");
        QTest::newRow("user with tab") << "edtUserID"
                                       << "s\ta" << QStringLiteral("设置 - 数据库用户名不能含有制表符或换行");
        // The scrambler cannot keep such characters: saving would store another password.
        QTest::newRow("password beyond code 255") << "edtPassword" << QStringLiteral("密码pw")
                                                  << QStringLiteral("设置 - 数据库密码只能含有西文字符");
        // The connection string could carry these neither in braces nor without.
        const QString braceRule = QStringLiteral("含有“}”时不能含有“;”，不能以“{”开头，首尾也不能有空格");
        QTest::newRow("password with ; and }") << "edtPassword"
                                               << "a;b}c" << QStringLiteral("设置 - 数据库密码") + braceRule;
        QTest::newRow("user in braces") << "edtUserID"
                                        << "{sa}" << QStringLiteral("设置 - 数据库用户名") + braceRule;
        QTest::newRow("name with ; and }") << "edtDataSource"
                                           << "KOV;x}" << QStringLiteral("设置 - 数据源名称") + braceRule;
    }
    void typedTextThatWouldSplitIniLinesIsRefused()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, hint);
        shownForm();
        fill(QStringLiteral("KovLib"), QStringLiteral("10.0.0.5"), QStringLiteral("5000"),
             QStringLiteral("kov"), QStringLiteral("sa"), QStringLiteral("pw"));
        edit(field.toLatin1().constData())->setText(value);
        save();
        QCOMPARE(caption("grpSetting"), hint);
        QVERIFY(!QFile::exists(configPath()));
        QFile userIni(m_odbc->odbcIniPath());
        QVERIFY(!userIni.exists() ||
                (userIni.open(QIODevice::ReadOnly) && !userIni.readAll().contains("Driver")));
    }

    void closingBraceAloneIsSavedAndPassedAsItIs()
    {
        shownForm();
        fill(QStringLiteral("KovLib"), QStringLiteral("10.0.0.5"), QStringLiteral("5000"),
             QStringLiteral("kov"), QStringLiteral("u}x"), QStringLiteral("ab}c"));
        save();
        QCOMPARE(caption("grpSetting"), QStringLiteral("设置 - 保存成功！"));
        QVERIFY2(GetConnectionString().endsWith(QStringLiteral(";dsn=KovLib;uid=u}x;pwd=ab}c")),
                 qPrintable(GetConnectionString()));
    }

    void keyOutsidePrintableAsciiStopsTheSave()
    {
        shownForm();
        fill(QStringLiteral("KovLib"), QStringLiteral("10.0.0.5"), QStringLiteral("5000"),
             QStringLiteral("kov"), QStringLiteral("sa"), QStringLiteral("pw"));
        qputenv("KOVSTAT_SCRAMBLE_KEY", "schl\xc3\xbcssel");
        const int errorsBefore = DefaultErrorCount();
        QString text;
        testsupport::pressOnNextMessageBox(QMessageBox::Ok, &text);
        save();
        qunsetenv("KOVSTAT_SCRAMBLE_KEY");
        QTRY_COMPARE(DefaultErrorCount(), errorsBefore + 1);
        QVERIFY2(text.contains(QStringLiteral("KOVSTAT_SCRAMBLE_KEY")), qPrintable(text));
        QVERIFY(!caption("grpSetting").contains(QStringLiteral("保存成功")));
        QVERIFY(!QFile::exists(configPath()));
        QVERIFY(!userDataSourceExists(QStringLiteral("KovLib")));
    }

    void saveWritesConfigAndDataSourceTrimmed()
    {
        shownForm();
        fill(QStringLiteral("  KovLib  "), QStringLiteral(" 10.0.0.5 "), QStringLiteral(" 5000\t"),
             QStringLiteral(" kov "), QStringLiteral(" sa "), QStringLiteral(" secret "));
        save();
        QCOMPARE(caption("grpSetting"), QStringLiteral("设置 - 保存成功！"));
        QCOMPARE(edit("edtIP")->text(), QStringLiteral(" 10.0.0.5 ")); // the edits keep what was typed

        const IniFile ini(configPath());
        QCOMPARE(ini.readString("Main", "DBType"), QStringLiteral("sybase_odbc"));
        QCOMPARE(ini.readString("Main", "DataSource"), QStringLiteral("KovLib"));
        QCOMPARE(ini.readString("sybase_odbc", "IP"), QStringLiteral("10.0.0.5"));
        QCOMPARE(ini.readString("sybase_odbc", "Port"), QStringLiteral("5000"));
        QCOMPARE(ini.readString("sybase_odbc", "DBName"), QStringLiteral("kov"));
        QCOMPARE(ini.readString("sybase_odbc", "UserID"), QStringLiteral("sa"));
        const QString scrambled = ini.readString("sybase_odbc", "Password");
        QVERIFY(scrambled != QStringLiteral("secret"));
        QCOMPARE(DecryptStr(scrambled, ScrambleKey()), QStringLiteral("secret"));
        QCOMPARE(GetConnectionString(),
                 QStringLiteral("prodiver={Sybase ASE ODBC Driver};dsn=KovLib;uid=sa;pwd=secret"));

        const QString odbc = QStringLiteral("ODBC.INI");
        QCOMPARE(readOdbcValue(odbc, "ODBC Data Sources", "KovLib"),
                 QStringLiteral("Sybase ASE ODBC Driver"));
        const QList<QPair<QString, QString>> expected = {
            {"Driver", SybaseDriverLibrary()},
            {"NetworkAddress", "10.0.0.5,5000"},
            {"Database", "kov"},
            {"OptimizePrepare", "2"},
            {"ArraySize", "50"},
            {"SelectMethod", "1"},
            {"RaiserrorPositionBehavior", "0"},
            {"PacketSize", "0"},
            {"CursorCacheSize", "1"},
            {"PasswordEncryption", "0"},
            {"ApplicationUsingThreads", "1"},
            {"EnableQuotedIdentifiers", "0"},
            {"EnableDescribeParam", "0"},
            {"DefaultLongDataBuffLen", "1024"},
            {"NetworkLibraryName", "Winsock"},
            {"DistributedTransactionModel", "0"},
            {"TightlyCoupledTransactions", "1"},
            {"UseSSL", "0"},
            {"UseSybaseLDAP", "0"},
            {"UseLDAPHAServer", "0"},
            {"TruncateTimeTypeFractions", "0"},
            {"Server", "10.0.0.5"},
            {"Port", "5000"},
            {"TDS_Version", "5.0"},
            {"ClientCharset", "UTF-8"},
        };
        for (const auto &[key, value] : expected)
            QCOMPARE(readOdbcValue(odbc, "KovLib", key), value);
        QCOMPARE(readOdbcValue(odbc, "KovLib", "UID"), QStringLiteral("<missing>"));
        QCOMPARE(readOdbcValue(odbc, "KovLib", "PWD"), QStringLiteral("<missing>"));

        // The file holds the keys in the order of the table.
        QFile file(m_odbc->odbcIniPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        int last = text.indexOf(QStringLiteral("[KovLib]"));
        QVERIFY(last >= 0);
        for (const auto &[key, value] : expected) {
            const int at = text.indexOf(QLatin1Char('\n') + key, last);
            QVERIFY2(at > last, qPrintable(key));
            last = at;
        }
    }

    void emptyNameFallsBackToDefault()
    {
        shownForm();
        fill(QStringLiteral("   "), QStringLiteral("10.0.0.5"), QStringLiteral("5000"), QStringLiteral("kov"),
             QStringLiteral("sa"), QStringLiteral("pw"));
        save();
        QCOMPARE(caption("grpSetting"), QStringLiteral("设置 - 保存成功！"));
        QCOMPARE(edit("edtDataSource")->text(), QStringLiteral("DSKovStat"));
        QCOMPARE(IniFile(configPath()).readString("Main", "DataSource"), QStringLiteral("DSKovStat"));
        QVERIFY(userDataSourceExists(QStringLiteral("DSKovStat")));
    }

    void nameWithBlanksIsUsedUnchanged()
    {
        shownForm();
        fill(QStringLiteral("Kov Library"), QStringLiteral("kov.example"), QStringLiteral("5000"),
             QStringLiteral("kov"), QStringLiteral("sa"), QStringLiteral("pw"));
        save();
        QCOMPARE(readOdbcValue("ODBC.INI", "ODBC Data Sources", "Kov Library"),
                 QStringLiteral("Sybase ASE ODBC Driver"));
        QCOMPARE(readOdbcValue("ODBC.INI", "Kov Library", "NetworkAddress"),
                 QStringLiteral("kov.example,5000"));
    }

    void cleanEmptiesAllButTheName()
    {
        shownForm();
        fill(QStringLiteral("KovLib"), QStringLiteral("10.0.0.5"), QStringLiteral("5000"),
             QStringLiteral("kov"), QStringLiteral("sa"), QStringLiteral("pw"));
        QTest::mouseClick(button("btnClean"), Qt::LeftButton);
        QCOMPARE(caption("grpSetting"), QStringLiteral("设置 - 输入已清空！"));
        QCOMPARE(edit("edtDataSource")->text(), QStringLiteral("KovLib"));
        for (const char *name : {"edtIP", "edtPort", "edtDBName", "edtUserID", "edtPassword"})
            QCOMPARE(edit(name)->text(), QString());
        save();
        QCOMPARE(caption("grpSetting"), QStringLiteral("设置 - 请填写：服务器IP"));
        QVERIFY(!QFile::exists(configPath()));
    }

    // A focused push button takes Return; anywhere else in the form Return saves.
    void returnPressesTheFocusedButtonElseSaves_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("stepOne");
        QTest::addColumn<QString>("stepTwo");
        const QString saved = QStringLiteral("设置 - 保存成功！");
        const QString installed = kStepOne + QStringLiteral(" - 保存成功！");
        QTest::newRow("clean") << "btnClean" << int(Qt::Key_Return) << kStepOne
                               << QStringLiteral("设置 - 输入已清空！");
        QTest::newRow("clean, keypad")
            << "btnClean" << int(Qt::Key_Enter) << kStepOne << QStringLiteral("设置 - 输入已清空！");
        QTest::newRow("install") << "btnCreateODBC" << int(Qt::Key_Return) << installed
                                 << QStringLiteral("步骤二");
        QTest::newRow("save") << "btnSave" << int(Qt::Key_Return) << kStepOne << saved;
        QTest::newRow("password edit") << "edtPassword" << int(Qt::Key_Return) << kStepOne << saved;
        QTest::newRow("name edit, keypad") << "edtDataSource" << int(Qt::Key_Enter) << kStepOne << saved;
    }
    void returnPressesTheFocusedButtonElseSaves()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(QString, stepOne);
        QFETCH(QString, stepTwo);
        shipDriverFolder();
        shownForm();
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        fill(QStringLiteral("KovLib"), QStringLiteral("10.0.0.5"), QStringLiteral("5000"),
             QStringLiteral("kov"), QStringLiteral("sa"), QStringLiteral("pw"));
        auto *target = m_form->findChild<QWidget *>(focus);
        QVERIFY(target);
        target->setFocus(Qt::TabFocusReason);
        QCOMPARE(m_form->focusWidget(), target);
        QTest::keyClick(target, Qt::Key(key));
        QCOMPARE(caption("grpCreateDataSource"), stepOne);
        QCOMPARE(caption("grpSetting"), stepTwo);
        QCOMPARE(QFile::exists(configPath()), stepTwo.endsWith(QStringLiteral("保存成功！")));
    }

    void savedSettingsComeBackAfterRestart()
    {
        shownForm();
        fill(QStringLiteral("KovLib"), QStringLiteral("10.0.0.5"), QStringLiteral("5000"),
             QStringLiteral("kov"), QStringLiteral("sa"), QStringLiteral("p;w d"));
        save();
        const QString firstScramble = IniFile(configPath()).readString("sybase_odbc", "Password");
        shownForm();
        QCOMPARE(edit("edtDataSource")->text(), QStringLiteral("KovLib"));
        QCOMPARE(edit("edtIP")->text(), QStringLiteral("10.0.0.5"));
        QCOMPARE(edit("edtPort")->text(), QStringLiteral("5000"));
        QCOMPARE(edit("edtDBName")->text(), QStringLiteral("kov"));
        QCOMPARE(edit("edtUserID")->text(), QStringLiteral("sa"));
        QCOMPARE(edit("edtPassword")->text(), QStringLiteral("p;w d"));
        save();
        QCOMPARE(caption("grpSetting"), QStringLiteral("设置 - 保存成功！"));
        QCOMPARE(DecryptStr(IniFile(configPath()).readString("sybase_odbc", "Password"), ScrambleKey()),
                 QStringLiteral("p;w d"));
        Q_UNUSED(firstScramble);
    }

    void otherKindIsShownAndKept()
    {
        writeFile(configPath(),
                  "[Main]\r\nDBType=MSSQL\r\nDataSource=server1\r\n[MSSQL]\r\nIP=1.2.3.4\r\nPort=1433\r\n"
                  "DBName=lib\r\nUserID=admin\r\nPassword=\r\nDatabase=libdb\r\n");
        shownForm();
        QCOMPARE(edit("edtDataSource")->text(), QStringLiteral("server1"));
        QCOMPARE(edit("edtIP")->text(), QStringLiteral("1.2.3.4"));
        QCOMPARE(edit("edtPort")->text(), QStringLiteral("1433"));
        QCOMPARE(edit("edtDBName")->text(), QStringLiteral("lib"));
        QCOMPARE(edit("edtUserID")->text(), QStringLiteral("admin"));
        QCOMPARE(edit("edtPassword")->text(), QString());
        edit("edtPassword")->setText(QStringLiteral("pw"));
        save();
        const IniFile ini(configPath());
        QCOMPARE(ini.readString("Main", "DBType"), QStringLiteral("sybase_odbc"));
        QCOMPARE(ini.readString("sybase_odbc", "IP"), QStringLiteral("1.2.3.4"));
        QCOMPARE(ini.readString("MSSQL", "Database"), QStringLiteral("libdb"));
    }

    void unreadablePasswordLeavesEditsAndReportsError()
    {
        writeFile(configPath(),
                  "[Main]\nDBType=sybase_odbc\nDataSource=KovLib\n[sybase_odbc]\nIP=1.2.3.4\nPassword=ZZ\n");
        const int errorsBefore = DefaultErrorCount();
        testsupport::pressOnNextMessageBox(QMessageBox::Ok);
        shownForm();
        QTRY_COMPARE(DefaultErrorCount(), errorsBefore + 1);
        QCOMPARE(edit("edtIP")->text(), QString());
        // Says which setting is broken and what to do, as the query path does, not only the bare
        // conversion text.
        const QString message = LastDefaultError();
        QVERIFY2(message.startsWith(
                     QStringLiteral("config.ini 中保存的数据库密码无法解读，请在“数据库设置”中重新输入")),
                 qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("'$ZZ' 不是有效的整数值")), qPrintable(message));
    }

    void unwritableDataSourceFileIsNotReportedAsSaved()
    {
        shownForm();
        // A folder where the data-source file should be: no write can succeed, even for root.
        const QString userIni = m_odbc->odbcIniPath();
        QVERIFY(QDir().mkpath(userIni));
        fill(QStringLiteral("KovLib"), QStringLiteral("10.0.0.5"), QStringLiteral("5000"),
             QStringLiteral("kov"), QStringLiteral("sa"), QStringLiteral("pw"));
        save();
        const QString text = caption("grpSetting");
        QVERIFY2(!text.contains(QStringLiteral("保存成功")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("数据源文件")) && text.contains(userIni), qPrintable(text));
        QVERIFY(QFile::exists(configPath()));
    }

    void unwritableConfigIsNotReportedAsSaved()
    {
        const QString blocker = m_programDir->path() + QStringLiteral("/plain-file");
        writeFile(blocker, "x");
        SetProgramFolder(blocker + QStringLiteral("/"));
        shownForm();
        fill(QStringLiteral("KovLib"), QStringLiteral("10.0.0.5"), QStringLiteral("5000"),
             QStringLiteral("kov"), QStringLiteral("sa"), QStringLiteral("pw"));
        // An earlier success must not stay in the caption.
        m_form->findChild<QGroupBox *>(QStringLiteral("grpSetting"))
            ->setTitle(QStringLiteral("设置 - 保存成功！"));
        const int errorsBefore = DefaultErrorCount();
        testsupport::pressOnNextMessageBox(QMessageBox::Ok);
        save();
        QTRY_COMPARE(DefaultErrorCount(), errorsBefore + 1);
        QVERIFY(caption("grpSetting").startsWith(QStringLiteral("设置 - 保存失败")));
        QVERIFY(!userDataSourceExists(QStringLiteral("KovLib")));
    }

    // The user's own lines of both ODBC files: comments of both kinds (one in GBK), spacing around
    // "=", a commented-out key, other data sources and drivers, blank lines.
    void odbcFilesKeepEveryLineNotWritten_data()
    {
        QTest::addColumn<bool>("install");
        QTest::newRow("settings saved") << false;
        QTest::newRow("driver installed") << true;
    }

    void odbcFilesKeepEveryLineNotWritten()
    {
        QFETCH(bool, install);
        const QString path = install ? m_odbc->odbcInstIniPath() : m_odbc->odbcIniPath();
        const QByteArray section = install ? "Sybase ASE ODBC Driver" : "KovLib";
        const QByteArray before = (install ? m_driverFile : QByteArray()) +
                                  "# kept by hand\r\n; \xcd\xbc\xca\xe9\xb9\xdd (GBK)\n"
                                  "[ODBC Data Sources]\nOther = SQLite3\n\n[Other]\nDriver = SQLite3\n"
                                  "Database = /srv/other.db\n# Port = 4100\n\n[" +
                                  section + "]\nDriver   =   old\n; Port = 4100 was the test server\n\n";
        writeFile(path, before);
        shipDriverFolder();
        shownForm();
        if (install) {
            this->install();
            QCOMPARE(caption("grpCreateDataSource"), kStepOne + QStringLiteral(" - 保存成功！"));
        } else {
            fill(QStringLiteral("KovLib"), QStringLiteral("10.0.0.5"), QStringLiteral("5000"),
                 QStringLiteral("kov"), QStringLiteral("sa"), QStringLiteral("pw"));
            save();
            QCOMPARE(caption("grpSetting"), QStringLiteral("设置 - 保存成功！"));
        }
        const QByteArray after = readBytes(path);
        QVERIFY(keepsOtherLines(before, after, {"Driver"}));
        // The key that was there keeps its spelling and spacing; only its value changes.
        QVERIFY2(after.contains("\nDriver   =   " + QFile::encodeName(SybaseDriverLibrary()) + "\n"),
                 after.constData());
        QVERIFY(after.contains("\nDriver = SQLite3\n"));
        QCOMPARE(readOdbcValue(install ? QStringLiteral("ODBCINST.INI") : QStringLiteral("ODBC.INI"),
                               QString::fromLatin1(section), QStringLiteral("Driver")),
                 SybaseDriverLibrary());
        QCOMPARE(filesIn(QFileInfo(path).absolutePath()).filter(QStringLiteral(".XXXXXX")).size(), 0);
    }

    // A disk that fills up during the write: the file stays as it was, and the step's caption names
    // the file and the system's reason.
    void fullDiskLeavesOdbcFileAsItWas_data() { odbcFilesKeepEveryLineNotWritten_data(); }

    void fullDiskLeavesOdbcFileAsItWas()
    {
        QFETCH(bool, install);
        const QString path = install ? m_odbc->odbcInstIniPath() : m_odbc->odbcIniPath();
        QByteArray before =
            (install ? m_driverFile : QByteArray()) + "[ODBC Data Sources]\nOther = SQLite3\n\n";
        for (int i = 0; i < 40; ++i)
            before += "[Other" + QByteArray::number(i) + "]\nDriver = SQLite3\nDatabase = /srv/other.db\n\n";
        writeFile(path, before);
        shipDriverFolder();
        shownForm();
        QString text;
        {
            // config.ini (a few hundred bytes) fits; the ODBC file does not.
            FileSizeLimit limit(rlim_t(before.size()));
            if (install) {
                this->install();
                text = caption("grpCreateDataSource");
            } else {
                fill(QStringLiteral("KovLib"), QStringLiteral("10.0.0.5"), QStringLiteral("5000"),
                     QStringLiteral("kov"), QStringLiteral("sa"), QStringLiteral("pw"));
                save();
                text = caption("grpSetting");
            }
        }
        QVERIFY2(!text.contains(QStringLiteral("保存成功")), qPrintable(text));
        QVERIFY2(text.contains(path) && text.contains(QString::fromLocal8Bit(std::strerror(EFBIG))),
                 qPrintable(text));
        QCOMPARE(readBytes(path), before);
        QCOMPARE(filesIn(QFileInfo(path).absolutePath()).filter(QStringLiteral(".XXXXXX")).size(), 0);
    }

    // unixODBC answers from a 20-second cache of what it read; a save must reach the next connection.
    void driverManagerSeesSavedValuesAtOnce()
    {
        testsupport::FixtureDb first(false), second(false);
        first.exec(QStringLiteral("create table t(name text); insert into t values('first');"));
        second.exec(QStringLiteral("create table t(name text); insert into t values('second');"));
        m_odbc->addSqliteDataSource(QStringLiteral("KovCache"), first.path());
        const auto name = [] {
            const auto query =
                OpenQueryEx(QStringLiteral("DSN=KovCache"), QStringLiteral("select name from t"));
            return query->text(0);
        };
        QCOMPARE(name(), QStringLiteral("first"));
        OdbcIniTransaction transaction(OdbcIniFile::UserDataSources);
        QVERIFY(WriteOdbcIniValue(OdbcIniFile::UserDataSources, QStringLiteral("KovCache"),
                                  QStringLiteral("Database"), second.path()));
        transaction.commit();
        QCOMPARE(name(), QStringLiteral("second"));
    }

    // config.ini that exists but cannot be read (a folder in its place; a file of another user) is
    // said so and left alone: no blank form that a save would write over it.
    void unreadableConfigIsReportedAndLeftAlone_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("a folder") << true;
        QTest::newRow("another user's file") << false;
    }

    void unreadableConfigIsReportedAndLeftAlone()
    {
        QFETCH(bool, folder);
        const QByteArray content = "; installed as root\n[Main]\nDBType=sybase_odbc\nDataSource=KovLib\n";
        if (folder) {
            QVERIFY(QDir().mkpath(configPath()));
        } else {
            writeFile(configPath(), content);
            QVERIFY(::chmod(QFile::encodeName(configPath()).constData(), 0600) == 0);
            QVERIFY(::chmod(QFile::encodeName(m_programDir->path()).constData(), 0755) == 0);
        }
        // root reads every file: the test then looks as the user "nobody".
        const bool asNobody = !folder && ::geteuid() == 0;
        if (!folder && !asNobody)
            QVERIFY(::chmod(QFile::encodeName(configPath()).constData(), 0) == 0);
        // The driver's root may be searched by the user, as a real one may: one that cannot is refused.
        QVERIFY(::chmod(QFile::encodeName(m_sybaseRoot->path()).constData(), 0755) == 0);
        if (asNobody)
            QVERIFY(::seteuid(testsupport::kNobody) == 0);
        shownForm();
        const QString shown = caption("grpSetting");
        fill(QStringLiteral("KovLib"), QStringLiteral("10.0.0.5"), QStringLiteral("5000"),
             QStringLiteral("kov"), QStringLiteral("sa"), QStringLiteral("pw"));
        save();
        const QString saved = caption("grpSetting");
        if (asNobody)
            QVERIFY(::seteuid(0) == 0);
        for (const QString &text : {shown, saved}) {
            QVERIFY2(text.contains(QStringLiteral("无法读取文件")) && text.contains(configPath()),
                     qPrintable(text));
            QVERIFY2(!text.contains(QStringLiteral("保存成功")), qPrintable(text));
        }
        QCOMPARE(edit("edtDataSource")->text(), QStringLiteral("KovLib")); // typed, not read
        if (folder) {
            QVERIFY(QFileInfo(configPath()).isDir());
        } else {
            QVERIFY(::chmod(QFile::encodeName(configPath()).constData(), 0600) == 0);
            QCOMPARE(readBytes(configPath()), content);
        }
        QVERIFY(!userDataSourceExists(QStringLiteral("KovLib")));
    }

    // A config.ini saved on Windows in the GBK code page, reached through
    // a symbolic link to a shared file: the form reads its values, and a save writes through the link
    // and keeps every line it does not own byte for byte.
    void gbkConfigBehindLinkKeepsOtherLines()
    {
        const QString shared = m_programDir->path() + QStringLiteral("/shared/kov.ini");
        const QByteArray before =
            "; \xcd\xbc\xca\xe9\xb9\xdd\xc5\xe4\xd6\xc3 (GBK)\r\n"
            "[Main]\r\nDBType = sybase_odbc\r\nDataSource = \xca\xfd\xbe\xdd\xd4\xb4\r\n"
            "Theme = \xc0\xb6\r\n\r\n[\xc6\xe4\xcb\xfb]\r\n\xc3\xfb\xb3\xc6=\xd6\xb5\r\n\r\n"
            "[sybase_odbc]\r\nIP = 10.0.0.1\r\nPort = 5000\r\n;Port = 4100\r\n"
            "DBName = \xcd\xbc\xca\xe9\r\nUserID = sa\r\n";
        writeFile(shared, before);
        QVERIFY(QFile::link(QStringLiteral("shared/kov.ini"), configPath()));
        showStoredValuesAndSave();
        QVERIFY(QFileInfo(configPath()).isSymLink());
        const QByteArray after = readBytes(shared);
        QVERIFY(keepsOtherLines(before, after, {"DBType", "DataSource", "IP", "Port", "DBName", "UserID"}));
        QVERIFY2(after.contains("\r\nIP = 10.0.0.9\r\n"), after.constData());
        QVERIFY2(after.contains("\r\nDBName = " + QStringLiteral("图书").toUtf8() + "\r\n"),
                 after.constData());
        const IniFile ini(configPath());
        QCOMPARE(ini.readString(QStringLiteral("sybase_odbc"), QStringLiteral("IP")),
                 QStringLiteral("10.0.0.9"));
        QCOMPARE(ini.readString(QStringLiteral("其他"), QStringLiteral("名称")), QStringLiteral("值"));
    }

    // config.ini in a program folder that several users write, and a data-source file, both of
    // another user: a save leaves them that user's, with their permission, so they still read them.
    void savedFilesStayTheirOwners()
    {
        if (::geteuid() != 0)
            QSKIP("only root can give a file to the user nobody");
        writeFile(configPath(), "[Main]\nDBType=sybase_odbc\n");
        writeFile(m_odbc->odbcIniPath(), "[ODBC Data Sources]\n");
        const QStringList files = {configPath(), m_odbc->odbcIniPath()};
        for (const QString &file : files) {
            QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
            QVERIFY(::chown(QFile::encodeName(file).constData(), testsupport::kNobody, testsupport::kNobody) == 0);
        }
        shownForm();
        fill(QStringLiteral("KovLib"), QStringLiteral("10.0.0.5"), QStringLiteral("5000"),
             QStringLiteral("kov"), QStringLiteral("sa"), QStringLiteral("pw"));
        save();
        QCOMPARE(caption("grpSetting"), QStringLiteral("设置 - 保存成功！"));
        for (const QString &file : files) {
            struct stat info {
            };
            QVERIFY(::stat(QFile::encodeName(file).constData(), &info) == 0);
            QCOMPARE(info.st_uid, uid_t(testsupport::kNobody));
            QCOMPARE(info.st_gid, gid_t(testsupport::kNobody));
            QCOMPARE(info.st_mode & 07777, mode_t(0644));
        }
        QCOMPARE(IniFile(configPath()).readString(QStringLiteral("Main"), QStringLiteral("DataSource")),
                 QStringLiteral("KovLib"));
        QVERIFY(userDataSourceExists(QStringLiteral("KovLib")));
    }

    void installCopiesDriverFolderAndRegistersDriver()
    {
        shipDriverFolder();
        shownForm();
        install();
        QCOMPARE(caption("grpCreateDataSource"), kStepOne + QStringLiteral(" - 保存成功！"));
        QVERIFY(QFile::exists(SybaseDriverLibrary()));
        QVERIFY(QFile::exists(SybaseHelpFolder() + QStringLiteral("/index.txt")));
        QVERIFY(SybaseDriverLibrary().startsWith(m_sybaseRoot->path() + QStringLiteral("/Sybase/ODBC/")));

        const QString inst = QStringLiteral("ODBCINST.INI");
        const QString driver = QStringLiteral("Sybase ASE ODBC Driver");
        QCOMPARE(readOdbcValue(inst, "ODBC Drivers", driver), QStringLiteral("Installed"));
        const QList<QPair<QString, QString>> expected = {
            {"AltDefaults", "1"},
            {"APILevel", "1"},
            {"ConnectionFunctions", "YYY"},
            {"CPTimeout", "60"},
            {"Driver", SybaseDriverLibrary()},
            {"DriverODBCVer", "04.10"},
            {"FileUsage", "0"},
            {"Setup", SybaseSetupLibrary()},
            {"SQLLevel", "0"},
            {"HelpRootDirectory", SybaseHelpFolder()},
            {"UsageCount", "2"},
        };
        for (const auto &[key, value] : expected)
            QCOMPARE(readOdbcValue(inst, driver, key), value);
        // The test's own SQLite driver entry is still there.
        QFile file(m_odbc->odbcInstIniPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("[Sybase ASE ODBC Driver]"));

        // A second click registers again and copies nothing.
        QFile::remove(SybaseHelpFolder() + QStringLiteral("/index.txt"));
        install();
        QCOMPARE(caption("grpCreateDataSource"), kStepOne + QStringLiteral(" - 保存成功！"));
        QVERIFY(!QFile::exists(SybaseHelpFolder() + QStringLiteral("/index.txt")));
    }

    void installedDriverIsNotCopiedOver()
    {
        shipDriverFolder();
        writeFile(SybaseDriverLibrary(), "older driver");
        shownForm();
        install();
        QCOMPARE(caption("grpCreateDataSource"), kStepOne + QStringLiteral(" - 保存成功！"));
        QCOMPARE(readBytes(SybaseDriverLibrary()), QByteArray("older driver"));
        QVERIFY(!QFile::exists(SybaseHelpFolder()));
        QCOMPARE(readOdbcValue("ODBCINST.INI", "Sybase ASE ODBC Driver", "Driver"), SybaseDriverLibrary());
    }

    // The driver folder's copy: whole or not at all, and only a driver library that is there counts.

    // A disk that fills up during the copy: no part of it is left, the caption names the system's
    // reason, and the next press copies the folder. Into a folder of the user's own, the copy adds
    // nothing and takes nothing away.
    void interruptedDriverCopyLeavesNothing_data()
    {
        // What the installed folder holds before ("/" ends a folder); nothing: there is none.
        QTest::addColumn<QStringList>("left");
        QTest::newRow("no folder") << QStringList{};
        QTest::newRow("a folder of the user's own") << QStringList{QStringLiteral("mine/notes.txt")};
        // The help folder is placed before the library fails: undoing takes it away again.
        QTest::newRow("an ODBC folder, help placed before the library fails")
            << QStringList{QStringLiteral("ODBC/notes.txt"), QStringLiteral("mine/")};
    }
    void interruptedDriverCopyLeavesNothing()
    {
        QFETCH(QStringList, left);
        const QByteArray library(1024 * 1024, 'd');
        shipDriverFolder(library);
        for (const QString &path : left) {
            if (path.endsWith(QLatin1Char('/')))
                QVERIFY(QDir().mkpath(InstalledSybaseFolder() + QLatin1Char('/') + path));
            else
                writeFile(InstalledSybaseFolder() + QLatin1Char('/') + path, "left: " + path.toUtf8());
        }
        const QStringList before = treeUnder(SybaseRoot());
        shownForm();
        {
            // The driver file (a few hundred bytes) fits; the library does not.
            FileSizeLimit limit(64 * 1024);
            install();
        }
        const QString text = caption("grpCreateDataSource");
        QVERIFY2(text.contains(QStringLiteral("未能复制到")) &&
                     text.contains(QString::fromLocal8Bit(std::strerror(EFBIG))) &&
                     !text.contains(QStringLiteral("保存成功")),
                 qPrintable(text));
        QCOMPARE(treeUnder(SybaseRoot()), before);

        install();
        QCOMPARE(caption("grpCreateDataSource"), kStepOne + QStringLiteral(" - 保存成功！"));
        QCOMPARE(readBytes(SybaseDriverLibrary()), library);
        QVERIFY(QFile::exists(SybaseHelpFolder() + QStringLiteral("/index.txt")));
        QCOMPARE(QDir(SybaseRoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Sybase")});
        for (const QString &path : left) {
            if (!path.endsWith(QLatin1Char('/')))
                QCOMPARE(readBytes(InstalledSybaseFolder() + QLatin1Char('/') + path),
                         "left: " + path.toUtf8());
        }
    }

    // What a copy cut short by earlier versions left, or a folder of the user's own: a folder
    // without the driver library gets what it lacks, and everything in it stays byte for byte.
    void folderWithoutDriverLibraryGetsWhatItLacks_data()
    {
        QTest::addColumn<QStringList>("left");
        QTest::newRow("empty folder") << QStringList{};
        QTest::newRow("empty ODBC folder") << QStringList{QStringLiteral("ODBC/")};
        QTest::newRow("help only") << QStringList{QStringLiteral("ODBC/help/index.txt")};
        QTest::newRow("the user's own files")
            << QStringList{QStringLiteral("mine/notes.txt"), QStringLiteral("ODBC/help/index.txt"),
                           QStringLiteral("ODBC/older.so"), QStringLiteral(".hidden")};
    }
    void folderWithoutDriverLibraryGetsWhatItLacks()
    {
        QFETCH(QStringList, left);
        shipDriverFolder("shipped driver");
        QVERIFY(QDir().mkpath(InstalledSybaseFolder()));
        QStringList expected = {QStringLiteral("ODBC"), QStringLiteral("ODBC/help"),
                                QStringLiteral("ODBC/help/index.txt"), QStringLiteral("ODBC/libtdsodbc.so")};
        for (const QString &path : left) {
            if (path.endsWith(QLatin1Char('/')))
                QVERIFY(QDir().mkpath(InstalledSybaseFolder() + QLatin1Char('/') + path));
            else
                writeFile(InstalledSybaseFolder() + QLatin1Char('/') + path, "left: " + path.toUtf8());
        }
        expected << entriesUnder(InstalledSybaseFolder());
        expected.removeDuplicates();
        expected.sort();
        shownForm();
        install();
        QCOMPARE(caption("grpCreateDataSource"), kStepOne + QStringLiteral(" - 保存成功！"));
        QCOMPARE(readBytes(SybaseDriverLibrary()), QByteArray("shipped driver"));
        for (const QString &path : left) {
            if (!path.endsWith(QLatin1Char('/')))
                QCOMPARE(readBytes(InstalledSybaseFolder() + QLatin1Char('/') + path),
                         "left: " + path.toUtf8());
        }
        if (!left.contains(QStringLiteral("ODBC/help/index.txt")))
            QCOMPARE(readBytes(SybaseHelpFolder() + QStringLiteral("/index.txt")), QByteArray("help"));
        QCOMPARE(entriesUnder(InstalledSybaseFolder()), expected);
        QCOMPARE(QDir(SybaseRoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Sybase")});
    }

    // Under a strict umask (027), everything the install creates has the shipped item's permission,
    // so that every user can load the driver it registers; what was there keeps its own.
    void installedDriverHasTheShippedModesUnderAStrictUmask_data()
    {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<int>("libraryMode");
        QTest::addColumn<QStringList>("left"); // folders of the installed one there before, mode 0710
        QTest::newRow("copied") << 0755 << 0644 << 0755 << QStringList{};
        QTest::newRow("copied, read-only") << 0555 << 0444 << 0555 << QStringList{};
        QTest::newRow("completed") << 0755 << 0644 << 0755 << QStringList{QStringLiteral(".")};
        QTest::newRow("completed, read-only, into an ODBC folder")
            << 0555 << 0444 << 0555 << QStringList{QStringLiteral("."), QStringLiteral("ODBC")};
    }
    void installedDriverHasTheShippedModesUnderAStrictUmask()
    {
        QFETCH(int, folderMode);
        QFETCH(int, fileMode);
        QFETCH(int, libraryMode);
        QFETCH(QStringList, left);
        shipDriverFolder();
        const QString shipped = programFolder() + QStringLiteral("Sybase");
        writeFile(shipped + QStringLiteral("/locales/locales.dat"), "locales");
        const QString installed = InstalledSybaseFolder();
        for (const QString &path : QStringList{QStringLiteral(".")} + entriesUnder(shipped)) {
            const QFileInfo entry(QDir(shipped).filePath(path));
            const int mode = entry.isDir()                          ? folderMode
                             : path.endsWith(QStringLiteral(".so")) ? libraryMode
                                                                    : fileMode;
            QVERIFY(::chmod(QFile::encodeName(entry.filePath()).constData(), mode_t(mode)) == 0);
        }
        for (const QString &path : left) {
            QVERIFY(QDir().mkpath(QDir(installed).filePath(path)));
            QVERIFY(::chmod(QFile::encodeName(QDir(installed).filePath(path)).constData(), 0710) == 0);
        }
        shownForm();
        {
            const ProcessUmask strict(027);
            install();
        }
        QCOMPARE(caption("grpCreateDataSource"), kStepOne + QStringLiteral(" - 保存成功！"));
        QCOMPARE(entriesUnder(installed), entriesUnder(shipped));
        for (const QString &path : QStringList{QStringLiteral(".")} + entriesUnder(installed)) {
            const mode_t expected = left.contains(path) ? mode_t(0710) : modeOf(QDir(shipped).filePath(path));
            QCOMPARE(withMode(path, modeOf(QDir(installed).filePath(path))), withMode(path, expected));
        }
    }

    // A file of the shipped folder that another user owns (an archive unpacked as root keeps its
    // owners), with a set-user-ID or set-group-ID bit: root's copy of it is root's, so that bit
    // would run what that user put in the file as root (or root's group). The copy has no such bit.
    void shippedFileOfAnotherUserIsNotInstalledSetId_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("set-user-ID") << 04755;
        QTest::newRow("set-group-ID") << 02755;
    }
    void shippedFileOfAnotherUserIsNotInstalledSetId()
    {
        QFETCH(int, mode);
        if (::geteuid() != 0)
            QSKIP("only root can give a shipped file to the user nobody");
        shipDriverFolder();
        const QString tool = programFolder() + QStringLiteral("Sybase/bin/isql");
        writeFile(tool, "#!/bin/sh\n");
        const QByteArray name = QFile::encodeName(tool);
        QVERIFY(::chown(name.constData(), testsupport::kNobody, testsupport::kNobody) == 0);
        QVERIFY(::chmod(name.constData(), mode_t(mode)) == 0);
        shownForm();
        install();
        QCOMPARE(caption("grpCreateDataSource"), kStepOne + QStringLiteral(" - 保存成功！"));
        const QString copy = InstalledSybaseFolder() + QStringLiteral("/bin/isql");
        QVERIFY(QFileInfo(copy).isFile());
        QCOMPARE(withMode(copy, modeOf(copy) & 06000), withMode(copy, 0));
    }

    // A user who is not root installs a read-only shipped folder (0555): the copy is read-only as
    // well, and a copy cut short by a file that user may not read leaves nothing behind, whether it
    // was the whole folder or what an installed one lacked.
    void readOnlyDriverFolderInstalledByAnotherUser_data()
    {
        QTest::addColumn<QStringList>("left"); // folders in the root before, the user's
        QTest::newRow("copied") << QStringList{};
        QTest::newRow("completed") << QStringList{QStringLiteral("Sybase"), QStringLiteral("Sybase/ODBC")};
    }
    void readOnlyDriverFolderInstalledByAnotherUser()
    {
        QFETCH(QStringList, left);
        if (const QString why = testsupport::whyNobodyCannotRunThisExecutable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QString binary = QCoreApplication::applicationFilePath();
        QTemporaryDir base;
        QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
        const QDir fixture(base.path());
        const QString shipped = fixture.filePath(QStringLiteral("Sybase"));
        const QByteArray library = QFile::encodeName(shipped + QStringLiteral("/ODBC/libtdsodbc.so"));
        writeFile(shipped + QStringLiteral("/ODBC/help/index.txt"), "help");
        writeFile(QFile::decodeName(library), "driver");
        QVERIFY(::chmod(QFile::encodeName(shipped + QStringLiteral("/ODBC/help/index.txt")).constData(),
                        0444) == 0);
        QVERIFY(::chmod(library.constData(), 0600) == 0); // root's: nobody may not read it
        for (const QString &folder : {QStringLiteral("/ODBC/help"), QStringLiteral("/ODBC"), QString()})
            QVERIFY(::chmod(QFile::encodeName(shipped + folder).constData(), 0555) == 0);
        const QString root = fixture.filePath(QStringLiteral("root"));
        for (const QString &folder : QStringList{QString()} + left) {
            QVERIFY(QDir().mkpath(root + QLatin1Char('/') + folder));
            QVERIFY(::chown(QFile::encodeName(root + QLatin1Char('/') + folder).constData(),
                            testsupport::kNobody, testsupport::kNobody) == 0);
        }
        const QStringList before = treeUnder(root);
        const QStringList command = {binary, QStringLiteral("--complete-folder"), shipped, root};

        int exitCode = -1;
        QByteArray said = testsupport::runAsNobody(command, &exitCode);
        QVERIFY2(exitCode == 1 && said.contains("libtdsodbc.so"), said.constData());
        QCOMPARE(treeUnder(root), before);

        QVERIFY(::chmod(library.constData(), 0644) == 0);
        said = testsupport::runAsNobody(command, &exitCode);
        QVERIFY2(exitCode == 0, said.constData());
        const QString installed = root + QStringLiteral("/Sybase");
        QCOMPARE(entriesUnder(installed), entriesUnder(shipped));
        for (const QString &path : QStringList{QStringLiteral(".")} + entriesUnder(installed)) {
            const bool wasThere = left.contains(QDir::cleanPath(QStringLiteral("Sybase/") + path));
            const mode_t expected = wasThere ? mode_t(0755) : modeOf(QDir(shipped).filePath(path));
            QCOMPARE(withMode(path, modeOf(QDir(installed).filePath(path))), withMode(path, expected));
        }
    }

    // On a disk where only the mount's owner may change modes (exFAT through exfat-fuse shows every
    // file as root's 0777, as FAT mounted umask=000 does), a user's copy cannot give its files the
    // install's modes: the copy is refused with its cause in the program's words, and nothing is left.
    void copyOntoADiskThatKeepsItsModesNamesTheCause()
    {
        if (const QString why = testsupport::whyNobodyCannotRunThisExecutable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        for (const char *tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup", "umount"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty() &&
                !QFile::exists(QStringLiteral("/usr/sbin/") + QString::fromLatin1(tool)) &&
                !QFile::exists(QStringLiteral("/sbin/") + QString::fromLatin1(tool)))
                QSKIP("exfat-fuse, exfatprogs and losetup are needed");
        }
        QTemporaryDir base;
        QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
        const QString image = base.path() + QStringLiteral("/disk.img");
        const QString mount = base.path() + QStringLiteral("/disk");
        QVERIFY(QDir().mkdir(mount));
        const auto run = [](const QString &program, const QStringList &arguments, QByteArray *said = nullptr) {
            QProcess process;
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(program, arguments);
            const bool ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
                            process.exitCode() == 0;
            if (said)
                *said = process.readAll();
            return ok;
        };
        QFile disk(image);
        QVERIFY(disk.open(QIODevice::WriteOnly) && disk.resize(8 * 1024 * 1024));
        disk.close();
        QByteArray device;
        QVERIFY(run(QStringLiteral("mkfs.exfat"), {image}));
        if (!run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image}, &device))
            QSKIP("no loop device here");
        device = device.trimmed();
        const auto detach = qScopeGuard([&] {
            run(QStringLiteral("umount"), {mount});
            run(QStringLiteral("losetup"), {QStringLiteral("-d"), QString::fromLocal8Bit(device)});
        });
        QVERIFY(run(QStringLiteral("mount.exfat-fuse"), {QString::fromLocal8Bit(device), mount}));

        const QString shipped = base.path() + QStringLiteral("/Sybase");
        writeFile(shipped + QStringLiteral("/ODBC/libtdsodbc.so"), "driver");
        int exitCode = -1;
        const QString said = QString::fromUtf8(testsupport::runAsNobody(
            {QCoreApplication::applicationFilePath(), QStringLiteral("--complete-folder"), shipped, mount}, &exitCode));
        QCOMPARE(exitCode, 1);
        const QString expected = QStringLiteral("无法把 %1 的副本设为权限 0644（%2）")
                                     .arg(shipped + QStringLiteral("/ODBC/libtdsodbc.so"),
                                          QString::fromLocal8Bit(std::strerror(EPERM)));
        QVERIFY2(said.endsWith(expected), qPrintable(said));
        QCOMPARE(entriesUnder(mount), QStringList());
    }

    // A link in the driver folder is an entry like any other: nothing is written through it, so
    // a library that is only missing behind it stays missing, and the caption says so.
    void linkInDriverFolderIsNotWrittenThrough_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("target"); // below a folder outside the driver folder
        QTest::newRow("the ODBC folder") << QStringLiteral("ODBC") << QString();
        QTest::newRow("the library, dangling")
            << QStringLiteral("ODBC/libtdsodbc.so") << QStringLiteral("lib.so");
    }
    void linkInDriverFolderIsNotWrittenThrough()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        shipDriverFolder();
        QTemporaryDir outside;
        const QString linkPath = InstalledSybaseFolder() + QLatin1Char('/') + link;
        QVERIFY(QDir().mkpath(QFileInfo(linkPath).absolutePath()));
        QVERIFY(QFile::link(QDir(outside.path()).filePath(target), linkPath));
        shownForm();
        install();
        const QString text = caption("grpCreateDataSource");
        QVERIFY2(!text.contains(QStringLiteral("保存成功")) && text.contains(SybaseDriverLibrary()) &&
                     text.contains(QStringLiteral("不存在")),
                 qPrintable(text));
        QCOMPARE(entriesUnder(outside.path()), QStringList());
        QVERIFY(QFileInfo(linkPath).isSymLink());
    }

    // The root folder and the driver folder in it are reached as the kernel reaches a file it
    // writes, and the driver's rule holds for every link on the way: another user's link in a
    // shared sticky folder such as /tmp is not followed, as the root, on the way to it or as the
    // driver folder, and nothing is created through it; the user's own links are followed.
    void driverFolderIsReachedOnlyThroughLinksTheKernelWouldFollow_data()
    {
        QTest::addColumn<QString>("link"); // planted in the shared folder, to the folder "real"
        QTest::addColumn<bool>("anotherUsers");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("installed"); // where the driver folder's content arrives; empty: refused
        QTest::addColumn<bool>("libraryThere"); // "real" already holds a driver library of its own
        QTest::newRow("another user's link as the root")
            << QStringLiteral("shared/opt") << true << QStringLiteral("shared/opt") << QString() << false;
        QTest::newRow("another user's link on the way to the root")
            << QStringLiteral("shared/opt") << true << QStringLiteral("shared/opt/inner") << QString()
            << false;
        QTest::newRow("another user's link as the driver folder")
            << QStringLiteral("shared/Sybase") << true << QStringLiteral("shared") << QString() << false;
        // Not taken for an installed driver: the registration would name that user's library.
        QTest::newRow("another user's link as a driver folder holding a library")
            << QStringLiteral("shared/Sybase") << true << QStringLiteral("shared") << QString() << true;
        QTest::newRow("own link as the root")
            << QStringLiteral("shared/opt") << false << QStringLiteral("shared/opt")
            << QStringLiteral("real/Sybase") << false;
        QTest::newRow("own link as the driver folder")
            << QStringLiteral("shared/Sybase") << false << QStringLiteral("shared") << QStringLiteral("real")
            << false;
    }
    void driverFolderIsReachedOnlyThroughLinksTheKernelWouldFollow()
    {
        QFETCH(QString, link);
        QFETCH(bool, anotherUsers);
        QFETCH(QString, root);
        QFETCH(QString, installed);
        QFETCH(bool, libraryThere);
        if (const QString why = testsupport::whyNobodyCannotRun(); !why.isEmpty())
            QSKIP(qPrintable(why));
        shipDriverFolder();
        QTemporaryDir base;
        QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
        const QDir fixture(base.path());
        QVERIFY(fixture.mkpath(QStringLiteral("real/inner")) && fixture.mkdir(QStringLiteral("shared")));
        QVERIFY(::chmod(QFile::encodeName(fixture.filePath(QStringLiteral("shared"))).constData(), 01777) ==
                0);
        const QString real = fixture.filePath(QStringLiteral("real"));
        if (libraryThere)
            writeFile(real + QStringLiteral("/ODBC/libtdsodbc.so"), "planted");
        if (anotherUsers) {
            int exitCode = -1;
            const QByteArray said = testsupport::runAsNobody(
                {QStringLiteral("ln"), QStringLiteral("-s"), real, fixture.filePath(link)}, &exitCode);
            QVERIFY2(exitCode == 0, said.constData());
        } else {
            QVERIFY(QFile::link(real, fixture.filePath(link)));
        }
        const QStringList realBefore = treeUnder(real);
        const QStringList sharedBefore = treeUnder(fixture.filePath(QStringLiteral("shared")));
        SetSybaseRoot(fixture.filePath(root));
        shownForm();
        install();
        const QString text = caption("grpCreateDataSource");
        if (installed.isEmpty()) {
            QCOMPARE(text, kStepOne + QStringLiteral(" - 失败: 驱动程序 %1 不能使用：符号链接 %2 属于用户 nobody")
                                          .arg(SybaseDriverLibrary(), fixture.filePath(link)));
            QCOMPARE(treeUnder(real), realBefore);
            QCOMPARE(treeUnder(fixture.filePath(QStringLiteral("shared"))), sharedBefore);
            // Nor is the driver registered under that path: loading it would follow the link.
            QCOMPARE(readOdbcValue(QStringLiteral("ODBCINST.INI"), QStringLiteral("Sybase ASE ODBC Driver"),
                                   QStringLiteral("Driver")),
                     QStringLiteral("<missing>"));
        } else {
            QCOMPARE(text, kStepOne + QStringLiteral(" - 保存成功！"));
            QCOMPARE(readBytes(fixture.filePath(installed) + QStringLiteral("/ODBC/libtdsodbc.so")),
                     QByteArray("driver"));
            QVERIFY(QFileInfo(fixture.filePath(link)).isSymLink());
        }
    }

    // A root that is a shared sticky folder (such as /tmp): another user may have made the driver
    // folder there before the install, a real folder of theirs. It is neither taken for the
    // installed driver (the registration would name a library that user wrote or may swap) nor
    // filled, and the caption says the install failed.
    void anotherUsersDriverFolderInASharedRootIsNotTaken_data()
    {
        QTest::addColumn<QByteArray>("planted"); // the library that user left in it; empty: none
        QTest::newRow("another user's driver folder holding a library") << QByteArray("planted");
        QTest::newRow("another user's empty driver folder") << QByteArray();
    }
    void anotherUsersDriverFolderInASharedRootIsNotTaken()
    {
        QFETCH(QByteArray, planted);
        if (const QString why = testsupport::whyNobodyCannotRun(); !why.isEmpty())
            QSKIP(qPrintable(why));
        shipDriverFolder();
        QTemporaryDir base;
        QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
        const QString shared = QDir(base.path()).filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(shared));
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
        const QString theirs = shared + QStringLiteral("/Sybase");
        QString script = QStringLiteral("mkdir -p '%1/ODBC'").arg(theirs);
        if (!planted.isEmpty())
            script += QStringLiteral(" && printf %1 > '%2/ODBC/libtdsodbc.so'")
                          .arg(QString::fromLatin1(planted), theirs);
        int exitCode = -1;
        const QByteArray said =
            testsupport::runAsNobody({QStringLiteral("sh"), QStringLiteral("-c"), script}, &exitCode);
        QVERIFY2(exitCode == 0, said.constData());
        const QStringList before = treeUnder(shared);
        SetSybaseRoot(shared);
        shownForm();
        install();
        const QString text = caption("grpCreateDataSource");
        QVERIFY2(!text.contains(QStringLiteral("保存成功")), qPrintable(text));
        QCOMPARE(treeUnder(shared), before);
    }

    // Where no driver folder could be put in a shared root (the shipped folder missing here; a
    // copy that went to "Sybase (2)" is the same), the name is free for any user to take: a
    // registration naming it would have the driver manager load whatever library they put there.
    void missingDriverFolderInASharedRootIsNotRegistered()
    {
        if (const QString why = testsupport::whyNobodyCannotRun(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QTemporaryDir base;
        QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
        const QString shared = QDir(base.path()).filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(shared));
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
        SetSybaseRoot(shared);
        const QString registeredBefore = readOdbcValue("ODBCINST.INI", "Sybase ASE ODBC Driver", "Driver");
        shownForm();
        install();
        const QString text = caption("grpCreateDataSource");
        QVERIFY2(!text.contains(QStringLiteral("保存成功")), qPrintable(text));

        int exitCode = -1;
        const QByteArray said = testsupport::runAsNobody(
            {QStringLiteral("sh"), QStringLiteral("-c"),
             QStringLiteral("mkdir -p '%1/Sybase/ODBC' && printf planted > '%1/Sybase/ODBC/libtdsodbc.so'")
                 .arg(shared)},
            &exitCode);
        QVERIFY2(exitCode == 0, said.constData());
        QCOMPARE(readOdbcValue("ODBCINST.INI", "Sybase ASE ODBC Driver", "Driver"), registeredBefore);
    }

    // One rule for the driver library wherever it is used (the install, its registration, the
    // data source the settings save writes): no user but root and this one may replace it or a
    // folder on its way, or put it there while it is missing. A library another user could have
    // put in place is the marking library here: whoever loads it leaves a mark.
    void driverOtherUsersCouldReplaceIsNeitherInstalledNorSaved_data()
    {
        QTest::addColumn<QStringList>("layout");  // FolderLayout entries below a folder of root's
        QTest::addColumn<QString>("root");        // KOV_SYBASE_ROOT, below that folder
        QTest::addColumn<QString>("library");     // the file given the marking library; empty: none
        QTest::addColumn<QString>("refusal");     // what the message says, after "不能使用："
        const QString ownedByNobody = QStringLiteral("R/Sybase/ nobody,R/Sybase/ODBC/ nobody,"
                                                     "R/Sybase/ODBC/libtdsodbc.so 0755 nobody");
        const QString library = QStringLiteral("R/Sybase/ODBC/libtdsodbc.so");
        QTest::newRow("another user's driver folder in a root of root's (0755)")
            << (QStringList{QStringLiteral("R/")} + ownedByNobody.split(QLatin1Char(','))) << QStringLiteral("R")
            << library << QStringLiteral("文件夹 <base>/R/Sybase 属于用户 nobody");
        QTest::newRow("a member's driver folder in a group-writable root (2775)")
            << (QStringList{QStringLiteral("R/ 2775 :nobody")} + ownedByNobody.split(QLatin1Char(',')))
            << QStringLiteral("R") << library
            << QStringLiteral("文件夹 <base>/R 允许组 nogroup 的成员写入（权限 2775）");
        QTest::newRow("another user's driver folder in a shared sticky root")
            << (QStringList{QStringLiteral("R/ 1777")} + ownedByNobody.split(QLatin1Char(',')))
            << QStringLiteral("R") << library << QStringLiteral("文件夹 <base>/R/Sybase 属于用户 nobody");
        QTest::newRow("a root that another user made in a shared folder")
            << QStringList{QStringLiteral("shared/ 1777"), QStringLiteral("shared/R/ nobody"),
                           QStringLiteral("shared/R/Sybase/ nobody"), QStringLiteral("shared/R/Sybase/ODBC/ nobody"),
                           QStringLiteral("shared/R/Sybase/ODBC/libtdsodbc.so 0755 nobody")}
            << QStringLiteral("shared/R") << QStringLiteral("shared/R/Sybase/ODBC/libtdsodbc.so")
            << QStringLiteral("文件夹 <base>/shared/R 属于用户 nobody");
        QTest::newRow("the root through another user's link in a shared folder")
            << QStringList{QStringLiteral("real/"), QStringLiteral("real/Sybase/"), QStringLiteral("real/Sybase/ODBC/"),
                           QStringLiteral("real/Sybase/ODBC/libtdsodbc.so 0755"), QStringLiteral("shared/ 1777"),
                           QStringLiteral("shared/R -> <base>/real by nobody")}
            << QStringLiteral("shared/R") << QStringLiteral("real/Sybase/ODBC/libtdsodbc.so")
            << QStringLiteral("符号链接 <base>/shared/R 属于用户 nobody");
        QTest::newRow("a driver library that every user may write (0666)")
            << QStringList{QStringLiteral("R/"), QStringLiteral("R/Sybase/"), QStringLiteral("R/Sybase/ODBC/"),
                           QStringLiteral("R/Sybase/ODBC/libtdsodbc.so 0666")}
            << QStringLiteral("R") << library
            << QStringLiteral("文件 <base>/R/Sybase/ODBC/libtdsodbc.so 允许所有用户写入（权限 0666）");
        QTest::newRow("no driver folder yet in a shared sticky root")
            << QStringList{QStringLiteral("R/ 1777")} << QStringLiteral("R") << QString()
            << QStringLiteral("<base>/R/Sybase 不存在，而文件夹 <base>/R 允许所有用户写入（权限 1777），他们可以在其中建立它");
    }
    void driverOtherUsersCouldReplaceIsNeitherInstalledNorSaved()
    {
        QFETCH(QStringList, layout);
        QFETCH(QString, root);
        QFETCH(QString, library);
        QFETCH(QString, refusal);
        if (const QString why = testsupport::whyNobodyCannotRun(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const testsupport::LayoutFolder fixture(layout);
        QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
        const QString base = fixture.base();
        if (!library.isEmpty()) {
            QFile marking(QString::fromUtf8(KOV_MARKING_LIBRARY));
            QVERIFY(marking.open(QIODevice::ReadOnly));
            QFile file(base + QLatin1Char('/') + library);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(file.write(marking.readAll()) > 0);
        }
        const QString mark = programFolder() + QStringLiteral("mark");
        qputenv("KOV_TEST_MARK", QFile::encodeName(mark));
        const auto unset = qScopeGuard([] { qunsetenv("KOV_TEST_MARK"); });
        shipDriverFolder();
        SetSybaseRoot(base + QLatin1Char('/') + root);
        const QString expected = QStringLiteral("驱动程序 %1 不能使用：%2")
                                     .arg(SybaseDriverLibrary(), QString(refusal).replace(QStringLiteral("<base>"), base));
        const QStringList before = testsupport::stateLines(testsupport::layoutState(base));
        const QString registered = readOdbcValue("ODBCINST.INI", "Sybase ASE ODBC Driver", "Driver");

        // The settings save writes nothing, and the next query loads no library of theirs.
        shownForm();
        fill(QStringLiteral("KovLib"), QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("kov"),
             QStringLiteral("sa"), QStringLiteral("pw"));
        save();
        try {
            OpenQuery(QStringLiteral("select 1"));
        } catch (const KovError &) {
        }
        QVERIFY2(!QFile::exists(mark), readBytes(mark).constData());
        QCOMPARE(caption("grpSetting"), QStringLiteral("设置 - 保存失败：") + expected);
        QVERIFY(!QFile::exists(configPath()));
        QVERIFY(!userDataSourceExists(QStringLiteral("KovLib")));

        // The install copies and registers nothing.
        install();
        QCOMPARE(caption("grpCreateDataSource"), kStepOne + QStringLiteral(" - 失败: ") + expected);
        QCOMPARE(testsupport::stateLines(testsupport::layoutState(base)), before);
        QCOMPARE(readOdbcValue("ODBCINST.INI", "Sybase ASE ODBC Driver", "Driver"), registered);
    }

    // Whatever the shipped modes and the umask, nothing the install creates may be written by group
    // or others (the shipped read and execute bits kept), and a root folder it makes is 0755.
    void whatTheInstallCreatesOnlyItsOwnerMayWrite_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("folderMode"); // shipped, and installed
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<int>("libraryMode");
        QTest::addColumn<int>("folderInstalled");
        QTest::addColumn<int>("fileInstalled");
        QTest::addColumn<int>("libraryInstalled");
        QTest::addColumn<bool>("rootMissing");
        QTest::newRow("shipped world-writable (a FAT stick), umask 000")
            << 0 << 0777 << 0666 << 0777 << 0755 << 0644 << 0755 << false;
        QTest::newRow("shipped group-writable (2775), umask 002")
            << 02 << 02775 << 0664 << 0775 << 0755 << 0644 << 0755 << false;
        QTest::newRow("missing root, umask 027") << 027 << 0755 << 0644 << 0755 << 0755 << 0644 << 0755 << true;
        QTest::newRow("missing root, umask 000, shipped world-writable")
            << 0 << 0777 << 0666 << 0777 << 0755 << 0644 << 0755 << true;
    }
    void whatTheInstallCreatesOnlyItsOwnerMayWrite()
    {
        QFETCH(int, mask);
        QFETCH(int, folderMode);
        QFETCH(int, fileMode);
        QFETCH(int, libraryMode);
        QFETCH(int, folderInstalled);
        QFETCH(int, fileInstalled);
        QFETCH(int, libraryInstalled);
        QFETCH(bool, rootMissing);
        shipDriverFolder();
        const QString shipped = programFolder() + QStringLiteral("Sybase");
        for (const QString &path : QStringList{QStringLiteral(".")} + entriesUnder(shipped)) {
            const QFileInfo entry(QDir(shipped).filePath(path));
            const int mode = entry.isDir() ? folderMode : path.endsWith(QStringLiteral(".so")) ? libraryMode : fileMode;
            QVERIFY(::chmod(QFile::encodeName(entry.filePath()).constData(), mode_t(mode)) == 0);
        }
        if (rootMissing)
            SetSybaseRoot(m_sybaseRoot->path() + QStringLiteral("/opt"));
        shownForm();
        {
            const ProcessUmask umask(mode_t(mask & 0777));
            install();
        }
        QCOMPARE(caption("grpCreateDataSource"), kStepOne + QStringLiteral(" - 保存成功！"));
        if (rootMissing)
            QCOMPARE(withMode(SybaseRoot(), modeOf(SybaseRoot())), withMode(SybaseRoot(), 0755));
        const QString installed = InstalledSybaseFolder();
        QCOMPARE(entriesUnder(installed), entriesUnder(shipped));
        for (const QString &path : QStringList{QStringLiteral(".")} + entriesUnder(installed)) {
            const QFileInfo entry(QDir(installed).filePath(path));
            const int mode = entry.isDir()                          ? folderInstalled
                             : path.endsWith(QStringLiteral(".so")) ? libraryInstalled
                                                                    : fileInstalled;
            QCOMPARE(withMode(path, modeOf(entry.filePath())), withMode(path, mode_t(mode)));
        }
        QCOMPARE(SybaseDriverRefusal(), QString());
    }

    // The copy takes regular files and folders (and links to regular files inside the shipped
    // folder); a FIFO would make it wait for ever and a link to /dev/zero fill the disk. Anything
    // else is refused by name, and nothing of the copy is left.
    void shippedEntriesTheCopyCannotTakeAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << QStringLiteral("fifo");
        QTest::newRow("device") << QStringLiteral("device");
        QTest::newRow("link to /dev/zero") << QStringLiteral("zero");
        QTest::newRow("link to a file outside the shipped folder") << QStringLiteral("outside");
        QTest::newRow("link to a folder inside the shipped folder") << QStringLiteral("folder");
    }
    void shippedEntriesTheCopyCannotTakeAreRefused()
    {
        QFETCH(QString, kind);
        shipDriverFolder();
        const QString entry = programFolder() + QStringLiteral("Sybase/ODBC/zz-entry");
        const QByteArray name = QFile::encodeName(entry);
        const QTemporaryDir outside;
        if (kind == QLatin1String("fifo")) {
            QVERIFY(::mkfifo(name.constData(), 0644) == 0);
        } else if (kind == QLatin1String("device")) {
            if (::geteuid() != 0)
                QSKIP("only root can make a device node");
            QVERIFY(::mknod(name.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0);
        } else if (kind == QLatin1String("zero")) {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), entry));
        } else if (kind == QLatin1String("outside")) {
            writeFile(outside.path() + QStringLiteral("/lib.so"), "outside");
            QVERIFY(QFile::link(outside.path() + QStringLiteral("/lib.so"), entry));
        } else {
            QVERIFY(QFile::link(programFolder() + QStringLiteral("Sybase/ODBC/help"), entry));
        }
        shownForm();
        {
            // Should a device be read, it stops at the limit rather than fill the disk.
            FileSizeLimit limit(1024 * 1024);
            install();
        }
        const QString text = caption("grpCreateDataSource");
        QVERIFY2(text.contains(QStringLiteral("未能复制到")) &&
                     text.contains(entry + QStringLiteral(" 不能复制：")) && !text.contains(QStringLiteral("保存成功")),
                 qPrintable(text));
        QCOMPARE(entriesUnder(SybaseRoot()), QStringList());
    }

    // An install whose copy cannot take its place (a file of that name; another user's in a shared
    // root) leaves no copy behind under another name.
    void installThatCannotPlaceItsCopyLeavesNone_data()
    {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QString>("failure");
        QTest::newRow("a file of the user's own named Sybase")
            << QStringList{QStringLiteral("R/"), QStringLiteral("R/Sybase")}
            << QStringLiteral("驱动目录 <shipped> 未能复制到 <base>/R/Sybase：它已存在，但不是文件夹");
        QTest::newRow("another user's file named Sybase in a shared root")
            << QStringList{QStringLiteral("R/ 1777"), QStringLiteral("R/Sybase 0644 nobody")}
            << QStringLiteral("驱动程序 <base>/R/Sybase/ODBC/libtdsodbc.so 不能使用：文件 <base>/R/Sybase 属于用户 nobody");
    }
    void installThatCannotPlaceItsCopyLeavesNone()
    {
        QFETCH(QStringList, layout);
        QFETCH(QString, failure);
        if (const QString why = testsupport::whyNobodyCannotRun(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const testsupport::LayoutFolder fixture(layout);
        QVERIFY2(fixture.error().isEmpty(), qPrintable(fixture.error()));
        shipDriverFolder();
        SetSybaseRoot(fixture.base() + QStringLiteral("/R"));
        const QStringList before = testsupport::stateLines(testsupport::layoutState(fixture.base()));
        shownForm();
        install();
        failure.replace(QStringLiteral("<base>"), fixture.base())
            .replace(QStringLiteral("<shipped>"), programFolder() + QStringLiteral("Sybase"));
        QCOMPARE(testsupport::stateLines(testsupport::layoutState(fixture.base())), before);
        QCOMPARE(caption("grpCreateDataSource"), kStepOne + QStringLiteral(" - 失败: ") + failure);
    }

    // A shipped folder without the library copies, but registers a driver that cannot load.
    void registeredLibraryThatIsMissingIsNoSuccess()
    {
        writeFile(programFolder() + QStringLiteral("Sybase/ODBC/help/index.txt"), "help");
        shownForm();
        install();
        const QString text = caption("grpCreateDataSource");
        QVERIFY2(!text.contains(QStringLiteral("保存成功")) && text.contains(SybaseDriverLibrary()),
                 qPrintable(text));
        QCOMPARE(readOdbcValue("ODBCINST.INI", "Sybase ASE ODBC Driver", "Driver"), SybaseDriverLibrary());
    }

    void missingShippedFolderIsReported()
    {
        shownForm();
        install();
        const QString text = caption("grpCreateDataSource");
        QVERIFY2(text.startsWith(kStepOne + QStringLiteral(" - 失败")) &&
                     text.contains(QStringLiteral("未能复制")) &&
                     text.contains(QString::fromLocal8Bit(std::strerror(ENOENT))),
                 qPrintable(text));
        // The registration went on all the same.
        QCOMPARE(readOdbcValue("ODBCINST.INI", "Sybase ASE ODBC Driver", "UsageCount"), QStringLiteral("2"));
    }

    void uncreatableTargetFolderIsReported()
    {
        shipDriverFolder();
        const QString blocker = m_sybaseRoot->path() + QStringLiteral("/plain-file");
        writeFile(blocker, "x");
        SetSybaseRoot(blocker + QStringLiteral("/opt"));
        shownForm();
        QString message;
        testsupport::pressOnNextMessageBox(QMessageBox::Ok, &message);
        install();
        QCOMPARE(message,
                 QStringLiteral("不能创建目录") + blocker + QStringLiteral("/opt\n\n或无该目录权限"));
        const QString text = caption("grpCreateDataSource");
        QVERIFY2(text.contains(QStringLiteral("未能复制")) && !text.contains(QStringLiteral("保存成功")),
                 qPrintable(text));
    }

    void unwritableDriverFileIsReported()
    {
        shipDriverFolder();
        // A folder where the driver file should be: no write can succeed, even for root.
        QVERIFY(QFile::remove(m_odbc->odbcInstIniPath()));
        QVERIFY(QDir().mkpath(m_odbc->odbcInstIniPath()));
        shownForm();
        install();
        const QString text = caption("grpCreateDataSource");
        QVERIFY2(!text.contains(QStringLiteral("保存成功")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("驱动程序文件")) && text.contains(m_odbc->odbcInstIniPath()),
                 qPrintable(text));
        QVERIFY(QFile::exists(SybaseDriverLibrary()));
    }

    void savedDataSourceReachesFreeTds()
    {
        const QString library = freeTdsLibrary();
        if (library.isEmpty())
            QSKIP("FreeTDS's ODBC driver is not installed");
        QFile lib(library);
        QVERIFY(lib.open(QIODevice::ReadOnly));
        shipDriverFolder(lib.readAll());
        shownForm();
        install();
        // Port 1 on this machine's loopback is closed: FreeTDS answers at once that it cannot connect.
        fill(QStringLiteral("KovLib"), QStringLiteral("127.0.0.1"), QStringLiteral("1"),
             QStringLiteral("kov"), QStringLiteral("sa"), QStringLiteral("pw"));
        save();
        QCOMPARE(caption("grpSetting"), QStringLiteral("设置 - 保存成功！"));
        try {
            OpenQuery(QStringLiteral("select 1"));
            QFAIL("a connection to a closed port opened");
        } catch (const DatabaseError &e) {
            // The driver manager found the data source and loaded the copied FreeTDS driver.
            QVERIFY2(e.message().contains(QStringLiteral("[FreeTDS]")), qPrintable(e.message()));
        }
    }

    void manualConfigurationStartsAnAdministrator()
    {
        QTemporaryDir bin;
        const QString marker = bin.path() + QStringLiteral("/started");
        writeFile(bin.path() + QStringLiteral("/ODBCManageDataSourcesQ4"),
                  QStringLiteral("#!/bin/sh\necho started > '%1'\n").arg(marker).toUtf8());
        QFile::setPermissions(bin.path() + QStringLiteral("/ODBCManageDataSourcesQ4"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", bin.path().toLocal8Bit());
        shownForm();
        QTest::mouseClick(m_form->findChild<QLabel *>(QStringLiteral("lblOpenODBC")), Qt::LeftButton);
        QTRY_VERIFY(QFile::exists(marker));
        qputenv("PATH", oldPath);
    }

    void manualConfigurationOpensUserFileWithoutAdministrator()
    {
        QTemporaryDir bin;
        const QString marker = bin.path() + QStringLiteral("/opened");
        writeFile(bin.path() + QStringLiteral("/xdg-open"),
                  QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1.tmp' && /bin/mv '%1.tmp' '%1'\n")
                      .arg(marker)
                      .toUtf8());
        QFile::setPermissions(bin.path() + QStringLiteral("/xdg-open"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", bin.path().toLocal8Bit());
        shownForm();
        QTest::mouseClick(m_form->findChild<QLabel *>(QStringLiteral("lblOpenODBC")), Qt::LeftButton);
        QTRY_VERIFY(QFile::exists(marker));
        qputenv("PATH", oldPath);
        QFile opened(marker);
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromLocal8Bit(opened.readAll()), m_odbc->odbcIniPath());
    }

private:
    // The form shows a config.ini that names 数据源 and 图书; the address changes and is saved.
    void showStoredValuesAndSave()
    {
        shownForm();
        QCOMPARE(edit("edtDataSource")->text(), QStringLiteral("数据源"));
        QCOMPARE(edit("edtDBName")->text(), QStringLiteral("图书"));
        // FreeTDS finds no data source by a name beyond ASCII: the save is given one it can use.
        edit("edtDataSource")->setText(QStringLiteral("KovLib"));
        edit("edtIP")->setText(QStringLiteral("10.0.0.9"));
        edit("edtPassword")->setText(QStringLiteral("pw"));
        save();
        QCOMPARE(caption("grpSetting"), QStringLiteral("设置 - 保存成功！"));
    }
    bool startInstance(QProcess &process, const QString &dataSource, const QString &pauseAt = QString())
    {
        QStringList arguments = {QStringLiteral("--save-instance"), programFolder(), m_sybaseRoot->path(),
                                 dataSource};
        if (!pauseAt.isEmpty())
            arguments << pauseAt;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), arguments);
        return process.waitForStarted();
    }
    static bool waitUntilPaused(QProcess &process)
    {
        QByteArray said;
        while (!said.contains("paused\n") && process.state() == QProcess::Running) {
            process.waitForReadyRead(1000);
            said += process.readAllStandardOutput();
        }
        return said.contains("paused\n");
    }
    static bool ended(QProcess &process)
    {
        return process.state() == QProcess::NotRunning || process.waitForFinished(120000);
    }

private slots:
    // Saves of two instances of the program at once, and a save killed half-way.
    // A config.ini saved as "Unicode" by Notepad: the form shows its values, and a save keeps it
    // UTF-16 with its mark.
    void utf16ConfigIsShownAndSavedInUtf16()
    {
        QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
        writeFile(configPath(),
                  utf16(QStringLiteral("; 图书馆\r\n[Main]\r\nDBType=sybase_odbc\r\nDataSource=数据源\r\n"
                                       "\r\n[sybase_odbc]\r\nIP=10.0.0.1\r\nPort=5000\r\n"
                                       "DBName=图书\r\nUserID=sa\r\n")));
        showStoredValuesAndSave();
        const QByteArray after = readBytes(configPath());
        QVERIFY(after.startsWith("\xFF\xFE"));
        const QString text = QStringDecoder(QStringConverter::Utf16LE)(after);
        QVERIFY2(text.startsWith(
                     QStringLiteral("; 图书馆\r\n[Main]\r\nDBType=sybase_odbc\r\nDataSource=KovLib\r\n")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\r\nIP=10.0.0.9\r\n")), qPrintable(text));
        QCOMPARE(IniFile(configPath()).readString(QStringLiteral("sybase_odbc"), QStringLiteral("DBName")),
                 QStringLiteral("图书"));
    }

    void concurrentSavesBothLand()
    {
        const QString dataSourceFile = QFileInfo(m_odbc->odbcIniPath()).fileName();
        QProcess first, second;
        QVERIFY(startInstance(first, QStringLiteral("DSA"), dataSourceFile));
        QVERIFY(waitUntilPaused(first));
        // The second save runs while the first holds its new data-source file back: it finishes,
        // or waits for the first one's lock.
        QVERIFY(startInstance(second, QStringLiteral("DSB")));
        QDeadlineTimer bound(std::chrono::minutes(2));
        const QString dataSourceFolder = QFileInfo(m_odbc->odbcIniPath()).absolutePath();
        while (second.state() != QProcess::NotRunning &&
               !testsupport::processOpensFolder(second.processId(), dataSourceFolder) && !bound.hasExpired())
            second.waitForFinished(20);
        first.write("go\n");
        first.closeWriteChannel();
        QVERIFY(ended(first));
        QVERIFY(ended(second));
        QCOMPARE(QString::fromUtf8(first.readAllStandardOutput()), QStringLiteral("设置 - 保存成功！"));
        QCOMPARE(QString::fromUtf8(second.readAllStandardOutput()), QStringLiteral("设置 - 保存成功！"));

        QCOMPARE(IniFile(configPath()).readString(QStringLiteral("Main"), QStringLiteral("DataSource")),
                 QStringLiteral("DSB"));
        const IniFile sources(m_odbc->odbcIniPath());
        for (const QString &dsn : {QStringLiteral("DSA"), QStringLiteral("DSB")}) {
            QVERIFY2(sources.sectionExists(dsn), qPrintable(dsn));
            QCOMPARE(sources.readString(QStringLiteral("ODBC Data Sources"), dsn),
                     QStringLiteral("Sybase ASE ODBC Driver"));
        }
    }

    void killedSaveLeavesNothingAfterNextSave()
    {
        writeFile(configPath() + QStringLiteral(".backup"), "the user's own copy");
        QProcess killed;
        QVERIFY(startInstance(killed, QStringLiteral("DSA"), QStringLiteral("config.ini")));
        QVERIFY(waitUntilPaused(killed));
        ::kill(pid_t(killed.processId()), SIGKILL);
        QVERIFY(ended(killed));
        QStringList left = filesIn(programFolder());
        left.removeAll(QStringLiteral("config.ini.backup"));
        // The name the new file took, still empty, and the new settings beside it (the scrambled
        // password included), never moved into place.
        QVERIFY2(left.removeAll(QStringLiteral("config.ini")) == 1, qPrintable(left.join(' ')));
        QCOMPARE(readBytes(configPath()), QByteArray());
        QCOMPARE(left.size(), 1);
        QVERIFY(readBytes(programFolder() + left[0]).contains("Password="));

        shownForm();
        fill(QStringLiteral("DSA"), QStringLiteral("10.0.0.1"), QStringLiteral("5000"),
             QStringLiteral("library"), QStringLiteral("sa"), QStringLiteral("secret"));
        save();
        QCOMPARE(caption("grpSetting"), QStringLiteral("设置 - 保存成功！"));
        QCOMPARE(filesIn(programFolder()),
                 QStringList({QStringLiteral("config.ini"), QStringLiteral("config.ini.backup")}));
        QCOMPARE(readBytes(configPath() + QStringLiteral(".backup")), QByteArray("the user's own copy"));
    }

    // Another instance of this user's stopped in its save of the same file holds this user's lock
    // of it: the save waits for it a while, the window painting and its timers running, and is then
    // refused with a message, writing nothing; a lock let go within the wait lets it land.
    void saveWaitsForAnotherProgramsLockAWhile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("letGo");
        QTest::newRow("config.ini held") << QStringLiteral("config") << false;
        QTest::newRow("data-source file held") << QStringLiteral("sources") << false;
        QTest::newRow("driver file held") << QStringLiteral("drivers") << false;
        QTest::newRow("config.ini let go after a second") << QStringLiteral("config") << true;
    }

    void saveWaitsForAnotherProgramsLockAWhile()
    {
        QFETCH(QString, file);
        QFETCH(bool, letGo);
        writeFile(configPath(), "; the user's settings\n[Main]\nDataSource=Old\n");
        writeFile(m_odbc->odbcIniPath(), "; the user's sources\n[Old]\nDriver=x\n");
        const QString path = file == QStringLiteral("config")    ? configPath()
                             : file == QStringLiteral("sources") ? m_odbc->odbcIniPath()
                                                                 : m_odbc->odbcInstIniPath();
        const QByteArray before = readBytes(path);
        const QByteArray sourcesBefore = readBytes(m_odbc->odbcIniPath());
        testsupport::FolderLockHolder holder(ReplaceLockFileForTests(path));
        QVERIFY(holder.holds());

        shownForm();
        fill(QStringLiteral("KovLib"), QStringLiteral("10.0.0.5"), QStringLiteral("5000"),
             QStringLiteral("kov"), QStringLiteral("sa"), QStringLiteral("pw"));
        testsupport::EventLoopWatch watch;
        if (letGo)
            QTimer::singleShot(1000, [&holder] { holder.release(); });
        QString boxText;
        if (file == QStringLiteral("config") && !letGo) {
            testsupport::answerNextModal(
                [&boxText](QWidget *w) {
                    auto *box = qobject_cast<QMessageBox *>(w);
                    boxText = box ? box->text() : QStringLiteral("<no message box>");
                    w->close();
                },
                60000);
        }
        const int errorsBefore = DefaultErrorCount();
        if (file == QStringLiteral("drivers")) {
            shipDriverFolder();
            install();
        } else {
            save();
        }
        const qint64 waited = watch.stop();
        const qint64 longestGap = watch.longestGap();
        const QString text =
            caption(file == QStringLiteral("drivers") ? "grpCreateDataSource" : "grpSetting");
        QVERIFY2(waited >= (letGo ? 900 : 9000) && longestGap < waited / 3,
                 qPrintable(QStringLiteral("waited %1 ms, longest gap %2 ms; %3").arg(waited).arg(longestGap).arg(text)));
        if (letGo) {
            QCOMPARE(text, QStringLiteral("设置 - 保存成功！"));
            QVERIFY(userDataSourceExists(QStringLiteral("KovLib")));
            return;
        }
        const QString refusal = QStringLiteral("另一个程序正在保存文件 %1").arg(path);
        QVERIFY2(text.contains(refusal) && !text.contains(QStringLiteral("保存成功")), qPrintable(text));
        QCOMPARE(readBytes(path), before);
        if (file == QStringLiteral("config")) {
            QCOMPARE(DefaultErrorCount(), errorsBefore + 1);
            QVERIFY2(boxText.contains(refusal), qPrintable(boxText));
            QCOMPARE(readBytes(m_odbc->odbcIniPath()), sourcesBefore);
        }
        QStringList left = filesIn(QFileInfo(path).absolutePath());
        QVERIFY2(!left.join(QLatin1Char(' ')).contains(QStringLiteral(".kovsave-")),
                 qPrintable(left.join(' ')));
    }

    // A signal to end while a save waits for another program's lock ends the program at once, as
    // it does at any other moment, and the save writes nothing.
    void signalDuringLockWaitEndsTheProgram()
    {
        writeFile(configPath(), "; the user's settings\n[Main]\nDataSource=Old\n");
        const QString lockFile = ReplaceLockFileForTests(configPath());
        testsupport::FolderLockHolder holder(lockFile);
        QVERIFY(holder.holds());
        QProcess instance;
        QVERIFY(startInstance(instance, QStringLiteral("DSA")));
        QDeadlineTimer bound(std::chrono::seconds(30));
        while (instance.state() == QProcess::Running &&
               !testsupport::processOpensFolder(instance.processId(), QFileInfo(lockFile).absolutePath()) &&
               !bound.hasExpired())
            instance.waitForFinished(20);
        QVERIFY(instance.state() == QProcess::Running);
        ::kill(pid_t(instance.processId()), SIGTERM);
        const bool endedAtOnce = instance.waitForFinished(5000);
        holder.release();
        QVERIFY(ended(instance));
        QVERIFY2(endedAtOnce, "the instance went on waiting after SIGTERM");
        QCOMPARE(instance.exitStatus(), QProcess::NormalExit);
        QCOMPARE(instance.exitCode(), 128 + SIGTERM);
        QVERIFY(!instance.readAllStandardOutput().contains("保存成功"));
        QCOMPARE(readBytes(configPath()), QByteArray("; the user's settings\n[Main]\nDataSource=Old\n"));
        QCOMPARE(filesIn(programFolder()), QStringList(QStringLiteral("config.ini")));
        QVERIFY(!QFile::exists(m_odbc->odbcIniPath()));
    }

    // A folder of the user's that cannot be listed (write and search rights only, a drop folder)
    // takes the save: no lock on it is needed. Leftovers it cannot see stay as they are.
    void folderThatCannotBeListedTakesTheSave()
    {
        if (const QString why = testsupport::whyNobodyCannotRun(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QString binary = QCoreApplication::applicationFilePath();
        const auto nobodyMay = [](const char *test, const QString &path) {
            int exitCode = -1;
            testsupport::runAsNobody({QStringLiteral("test"), QString::fromLatin1(test), path}, &exitCode);
            return exitCode == 0;
        };
        if (const QString why = testsupport::whyNobodyCannotRunThisExecutable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QTemporaryDir dir;
        const QString folder = dir.path();
        const QByteArray settings = "; the user's settings\n[Main]\nDataSource=Old\n";
        // What a save of config.ini killed before its rename leaves.
        const QByteArray tag =
            QCryptographicHash::hash("config.ini", QCryptographicHash::Sha256).toHex().left(16);
        const QByteArray stale = ".kovsave-" + tag + "-AbCdEf";
        writeFile(folder + QStringLiteral("/config.ini"), settings);
        writeFile(folder + QLatin1Char('/') + QString::fromLatin1(stale), "Password=old");
        for (const QString &name : {QStringLiteral("config.ini"), QString::fromLatin1(stale), QString()}) {
            const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
            QVERIFY(::chown(path.constData(), testsupport::kNobody, testsupport::kNobody) == 0);
        }
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0300) == 0);
        if (!nobodyMay("-w", folder))
            QSKIP("the temporary folder cannot be reached by nobody");

        QVERIFY(::chmod(QFile::encodeName(m_sybaseRoot->path()).constData(), 0755) == 0);
        QProcess instance;
        instance.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        instance.start(QStringLiteral("setpriv"), testsupport::asNobodyArguments() +
                                                      QStringList{binary, QStringLiteral("--save-instance"),
                                                                  folder + QLatin1Char('/'),
                                                                  m_sybaseRoot->path(), QStringLiteral("DSA")});
        QVERIFY(instance.waitForStarted());
        QVERIFY(ended(instance));
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        const QString text = QString::fromUtf8(instance.readAllStandardOutput());
        QVERIFY2(!text.contains(QStringLiteral("保存失败")), qPrintable(text));
        QCOMPARE(IniFile(folder + QStringLiteral("/config.ini")).readString(QStringLiteral("Main"), QStringLiteral("DataSource")),
                 QStringLiteral("DSA"));
        QCOMPARE(filesIn(folder), QStringList({QString::fromLatin1(stale), QStringLiteral("config.ini")}));
    }

    // A name that the data-source file would read back as a comment, or that is the list of data
    // sources itself, is refused before anything is written.
    void dataSourceNamesTheFileWouldMisreadAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("hint");
        const QString comment = QStringLiteral("设置 - 数据源名称不能以 ; 或 # 开头");
        const QString list = QStringLiteral("设置 - 数据源名称不能是 ODBC Data Sources");
        QTest::newRow("semicolon") << QStringLiteral(";y") << comment;
        QTest::newRow("hash") << QStringLiteral("#y") << comment;
        QTest::newRow("semicolon after blanks") << QStringLiteral("  ;y") << comment;
        QTest::newRow("the list") << QStringLiteral("ODBC Data Sources") << list;
        QTest::newRow("the list in other case") << QStringLiteral("odbc data SOURCES") << list;
    }
    void dataSourceNamesTheFileWouldMisreadAreRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, hint);
        shownForm();
        fill(name, QStringLiteral("10.0.0.5"), QStringLiteral("5000"), QStringLiteral("kov"),
             QStringLiteral("sa"), QStringLiteral("pw"));
        save();
        save();
        QCOMPARE(caption("grpSetting"), hint);
        QVERIFY(!QFile::exists(configPath()));
        QVERIFY2(!QFile::exists(m_odbc->odbcIniPath()) || readBytes(m_odbc->odbcIniPath()).isEmpty(),
                 readBytes(m_odbc->odbcIniPath()).constData());
    }

    // The driver manager looks a data source up by at most 32 bytes of name, and FreeTDS finds only
    // names in ASCII: other names are refused before anything is written. Names at the edge of what
    // works are saved, and a query through them reaches FreeTDS's attempt to connect (to a closed
    // port), never its fallback to a server it could not find.
    void dataSourceNamesTheDriversCannotUseAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("hint"); // empty: saved
        const QString length = QStringLiteral("设置 - 数据源名称不能超过 32 个字节");
        const QString ascii = QStringLiteral("设置 - 数据源名称只能含有英文字母、数字、空格和英文标点");
        QTest::newRow("33 bytes") << QString(33, QLatin1Char('a')) << length;
        QTest::newRow("Chinese") << QStringLiteral("图书馆数据源") << ascii;
        QTest::newRow("Chinese beyond 32 bytes") << QStringLiteral("图书馆数据源图书馆数据源") << ascii;
        QTest::newRow("Latin-1 letter") << QStringLiteral("Bibliothèque") << ascii;
        QTest::newRow("no-break space") << QStringLiteral("Kov\u00a0Lib") << ascii;
        QTest::newRow("32 bytes") << QString(32, QLatin1Char('a')) << QString();
        QTest::newRow("blanks inside") << QStringLiteral("Kov  Lib 2") << QString();
        QTest::newRow("punctuation") << QStringLiteral("x!\"#$%&'()*+,-./:<>?@^_`{|}~y") << QString();
        QTest::newRow("semicolon, 32 bytes in braces")
            << QStringLiteral("a;") + QString(30, QLatin1Char('b')) << QString();
        QTest::newRow("opening brace first") << QStringLiteral("{Kov") << QString();
    }
    void dataSourceNamesTheDriversCannotUseAreRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, hint);
        const QString library = freeTdsLibrary();
        if (hint.isEmpty() && library.isEmpty())
            QSKIP("FreeTDS's ODBC driver is not installed");
        shownForm();
        if (!library.isEmpty()) {
            QFile lib(library);
            QVERIFY(lib.open(QIODevice::ReadOnly));
            shipDriverFolder(lib.readAll());
            install();
        }
        fill(name, QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("kov"),
             QStringLiteral("sa"), QStringLiteral("pw"));
        save();
        if (!hint.isEmpty()) {
            QCOMPARE(caption("grpSetting"), hint);
            QVERIFY(!QFile::exists(configPath()));
            QVERIFY2(!QFile::exists(m_odbc->odbcIniPath()) || readBytes(m_odbc->odbcIniPath()).isEmpty(),
                     readBytes(m_odbc->odbcIniPath()).constData());
            return;
        }
        QCOMPARE(caption("grpSetting"), QStringLiteral("设置 - 保存成功！"));
        QString answer;
        try {
            OpenQuery(QStringLiteral("select 1"));
        } catch (const DatabaseError &e) {
            answer = e.message();
        }
        QVERIFY2(answer.contains(
                     QStringLiteral("Unable to connect: Adaptive Server is unavailable or does not exist")) &&
                     !answer.contains(QStringLiteral("Unknown host machine name")),
                 qPrintable(answer));
    }

    // The address and the port are only ever written as values: brackets (an IPv6 address) are kept.
    void addressAndPortAreWrittenUnchanged_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::newRow("bracketed IPv6") << QStringLiteral("[::1]") << QStringLiteral("5000");
        QTest::newRow("bare IPv6") << QStringLiteral("fe80::1") << QStringLiteral("5000");
        QTest::newRow("bracketed port") << QStringLiteral("kov.example") << QStringLiteral("[5000]");
    }
    void addressAndPortAreWrittenUnchanged()
    {
        QFETCH(QString, address);
        QFETCH(QString, port);
        shownForm();
        fill(QStringLiteral("KovLib"), address, port, QStringLiteral("kov"), QStringLiteral("sa"),
             QStringLiteral("pw"));
        save();
        QCOMPARE(caption("grpSetting"), QStringLiteral("设置 - 保存成功！"));
        const IniFile ini(configPath());
        QCOMPARE(ini.readString("sybase_odbc", "IP"), address);
        QCOMPARE(ini.readString("sybase_odbc", "Port"), port);
        QCOMPARE(readOdbcValue("ODBC.INI", "KovLib", "NetworkAddress"), address + QLatin1Char(',') + port);
        QCOMPARE(readOdbcValue("ODBC.INI", "KovLib", "Server"), address);
        QCOMPARE(readOdbcValue("ODBC.INI", "KovLib", "Port"), port);
    }

    // unixODBC reads the driver file below ODBCSYSINI even when ODBCINSTINI is an absolute name. This
    // process keeps the name it saw first, so a process of its own is asked which driver it finds.
    void absoluteDriverFileNameIsTheFileUnixOdbcReads()
    {
        // This process settles on the name at its first look: let that be before the name changes.
        readOdbcValue(QStringLiteral("ODBCINST.INI"), QStringLiteral("SQLite3"), QStringLiteral("Driver"));
        QTemporaryDir elsewhere;
        const QString name = elsewhere.path() + QStringLiteral("/drivers.ini");
        const QString read = QFile::decodeName(qgetenv("ODBCSYSINI")) + QLatin1Char('/') + name;
        QVERIFY(QDir().mkpath(QFileInfo(read).absolutePath()));
        shipDriverFolder();
        shownForm();
        qputenv("ODBCINSTINI", QFile::encodeName(name));
        install();
        qunsetenv("ODBCINSTINI");
        QCOMPARE(caption("grpCreateDataSource"), kStepOne + QStringLiteral(" - 保存成功！"));
        QVERIFY(!QFile::exists(name));

        QProcess odbcinst;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ODBCINSTINI"), name);
        odbcinst.setProcessEnvironment(environment);
        odbcinst.start(QStringLiteral("odbcinst"),
                       {QStringLiteral("-q"), QStringLiteral("-d"), QStringLiteral("-n"),
                        QStringLiteral("Sybase ASE ODBC Driver")});
        QVERIFY(odbcinst.waitForFinished(60000));
        const QString answer = QString::fromLocal8Bit(odbcinst.readAllStandardOutput());
        QVERIFY2(answer.contains(QStringLiteral("Driver=") + SybaseDriverLibrary()), qPrintable(answer));
    }

    // The driver manager keeps what it read of a data source's driver for a while in a cache of its
    // own: a data source used on SQLite and then saved for the server under the same name must reach
    // the server at the next query, and no query may leave a database file behind.
    void savedDataSourceReachesItsNewDriverInTheSameRun()
    {
        const QString library = freeTdsLibrary();
        if (library.isEmpty())
            QSKIP("FreeTDS's ODBC driver is not installed");
        testsupport::FixtureDb local(false), served(false);
        local.exec(QStringLiteral("create table t(name varchar(10)); insert into t values('local');"));
        served.exec(QStringLiteral("create table t(name varchar(10)); insert into t values('served');"));
        testsupport::TdsTestServer::Options options;
        options.databaseFile = served.path();
        testsupport::TdsTestServer server(options);

        QTemporaryDir workingDir;
        struct WorkingDirBack {
            QString path = QDir::currentPath();
            ~WorkingDirBack() { QDir::setCurrent(path); }
        } back;
        QVERIFY(QDir::setCurrent(workingDir.path()));
        m_odbc->addSqliteDataSource(QStringLiteral("KovSwitch"), local.path());
        const QString connection =
            QStringLiteral("prodiver={Sybase ASE ODBC Driver};dsn=KovSwitch;uid=kov;pwd=secret");
        QCOMPARE(OpenQueryEx(connection, QStringLiteral("select name from t"))->text(0),
                 QStringLiteral("local"));

        QFile lib(library);
        QVERIFY(lib.open(QIODevice::ReadOnly));
        shipDriverFolder(lib.readAll());
        shownForm();
        install();
        fill(QStringLiteral("KovSwitch"), QStringLiteral("127.0.0.1"), QString::number(server.port()),
             QStringLiteral("kovdb"), QStringLiteral("kov"), QStringLiteral("secret"));
        save();
        QCOMPARE(caption("grpSetting"), QStringLiteral("设置 - 保存成功！"));
        QString answer;
        try {
            answer = OpenQuery(QStringLiteral("select name from t"))->text(0);
        } catch (const KovError &e) {
            answer = e.message();
        }
        QCOMPARE(answer, QStringLiteral("served"));
        QVERIFY(server.loginCount() > 0);
        const QStringList left = filesIn(workingDir.path());
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
    }
};

// The executable is also the other instance of the concurrent-save tests, and the other user who
// installs a driver folder.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--save-instance") == 0)
        return saveAsAnotherInstance(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--complete-folder") == 0)
        return completeFolderAsAnotherUser(argc, argv);
    TestFrmKovServer test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_frmkovserver.moc"
