#include "foundation/IniFile.h"
#include "platform/Errors.h"
#include "platform/FileReplace.h"
#include "tests/support/AnotherUser.h"
#include "tests/support/EventLoopWatch.h"
#include "tests/support/FolderLayout.h"
#include "tests/support/FolderLockHolder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace
{

using testsupport::buildLayout;
using testsupport::fileState;
using testsupport::kNobody;
using testsupport::layoutState;
using testsupport::runAsNobody;
using testsupport::stateLines;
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

// What the kernel opens for a path, as open(2) finds it: an existing file is held open, so that
// the very file can be told from its replacement; a missing one is created as open(O_CREAT) would
// create it, its real path and status noted, and removed again.
struct KernelOpen {
    explicit KernelOpen(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        existed = fd >= 0;
        if (!existed && errno == ENOENT)
            fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = errno;
            return;
        }
        ::fstat(fd, &status);
        char real[PATH_MAX];
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t n = ::readlink(link.constData(), real, sizeof real);
        realPath = QFile::decodeName(QByteArray(real, n < 0 ? 0 : int(n)));
        if (!existed) {
            ::unlink(QFile::encodeName(realPath).constData());
            ::close(std::exchange(fd, -1));
        }
    }
    ~KernelOpen()
    {
        if (fd >= 0)
            ::close(fd);
    }
    KernelOpen(const KernelOpen &) = delete;
    KernelOpen &operator=(const KernelOpen &) = delete;

    int fd = -1;
    int error = 0;
    bool existed = false;
    struct stat status {
    };
    QString realPath;
};

// The file's access ACL as getfacl lists it, "none" where it has none.
QString accessAcl(const QString &path)
{
    QByteArray raw(4096, '\0');
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), "system.posix_acl_access", raw.data(),
                                 size_t(raw.size()));
    if (n < 0)
        return errno == ENODATA ? QStringLiteral("none") : QString::fromLocal8Bit(std::strerror(errno));
    // A version word, then per entry a tag, a permission (16 bits each) and an id, little-endian.
    const auto word = [&raw](qsizetype at, int bytes) {
        quint32 value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | quint8(raw[at + i]);
        return value;
    };
    QStringList entries;
    for (qsizetype at = 4; at + 8 <= n; at += 8) {
        const quint32 tag = word(at, 2);
        const quint32 perm = word(at + 2, 2);
        const QString kind = tag <= 0x02   ? QStringLiteral("user")
                             : tag <= 0x08 ? QStringLiteral("group")
                             : tag == 0x10 ? QStringLiteral("mask")
                                           : QStringLiteral("other");
        const QString who = tag == 0x02 || tag == 0x08 ? QString::number(word(at + 4, 4)) : QString();
        const QString rights = QString(perm & 4 ? QLatin1Char('r') : QLatin1Char('-')) +
                               QLatin1Char(perm & 2 ? 'w' : '-') + QLatin1Char(perm & 1 ? 'x' : '-');
        entries.append(QStringLiteral("%1:%2:%3").arg(kind, who, rights));
    }
    return entries.join(QLatin1Char(','));
}

// Why ACLs cannot be tested in the folder; empty when its file system keeps them.
QString whyNoAcls(const QString &folder)
{
    if (QStandardPaths::findExecutable(QStringLiteral("setfacl")).isEmpty())
        return QStringLiteral("setfacl (package acl) is not installed");
    char probe[8];
    const QByteArray name = QFile::encodeName(folder);
    if (::getxattr(name.constData(), "system.posix_acl_access", probe, sizeof probe) < 0 &&
        errno == EOPNOTSUPP)
        return QStringLiteral("the file system refuses ACLs");
    return QString();
}

bool setAcl(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("setfacl"), arguments) == 0;
}

QByteArray userAttribute(const QString &path)
{
    QByteArray value(256, '\0');
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), "user.kov.origin", value.data(),
                                 size_t(value.size()));
    return n < 0 ? QByteArray("none") : value.left(n);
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

    // A row: the folder layout (see buildLayout), the path saved in it, and a part of the message
    // when the save is to be refused ("<base>" standing for the layout's folder), else empty.
    static void addLayoutColumns()
    {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("refusal");
    }

    // Saves the row's path in its layout. Where the save goes ahead, it must have replaced the
    // file that the kernel opens for the path, with its mode and owner, and changed nothing else;
    // where it is refused, nothing at all.
    void saveInLayout()
    {
        QFETCH(QStringList, layout);
        QFETCH(QString, saved);
        QFETCH(QString, refusal);
        if (const QString why = whyNobodyCannotRun(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const testsupport::LayoutFolder folder(layout);
        QVERIFY2(folder.error().isEmpty(), qPrintable(folder.error()));
        const QString base = folder.base();
        const QString path = base + QLatin1Char('/') + saved;
        const KernelOpen opened(path);
        QMap<QString, QString> expected = layoutState(base);

        const QByteArray data = "new workbook\n";
        QString said;
        try {
            ReplaceFileContents(path, data);
        } catch (const FileError &error) {
            said = error.message();
        }
        if (refusal.isEmpty()) {
            QVERIFY2(said.isEmpty(), qPrintable(said));
            QVERIFY2(opened.error == 0, std::strerror(opened.error));
            QVERIFY2(opened.realPath.startsWith(base + QLatin1Char('/')), qPrintable(opened.realPath));
            expected.insert(opened.realPath.mid(base.size() + 1), fileState(opened.status, data));
        } else {
            refusal.replace(QStringLiteral("<base>"), base);
            QVERIFY2(said.startsWith(QStringLiteral("无法写入文件 %1：").arg(path)) && said.contains(refusal),
                     said.isEmpty() ? "saved" : qPrintable(said));
            if (refusal.contains(QStringLiteral("Too many levels")))
                QCOMPARE(opened.error, ELOOP);
        }
        QCOMPARE(stateLines(layoutState(base)), stateLines(expected));
        if (refusal.isEmpty() && opened.existed) {
            struct stat now {
            };
            QVERIFY(::fstat(opened.fd, &now) == 0);
            QCOMPARE(now.st_nlink, nlink_t(0)); // the very file the kernel opened was the one replaced
        }
    }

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

    // A user who may change a file but not its folder (an administrator's config.ini of mode 0666,
    // or one with an ACL entry for the user, in a program folder of root's) saves it as cp would,
    // into the file itself, which stays as it was but for its bytes. A new file there is refused,
    // and the message says it is the folder.
    void folderThatMayNotBeWrittenTakesOnlyWritesIntoItsFiles_data()
    {
        QTest::addColumn<QString>("access");
        QTest::addColumn<QString>("refusal"); // <folder> the program folder; empty where it is saved
        QTest::newRow("the user's own file") << QStringLiteral("owner") << QString();
        QTest::newRow("an administrator's file of mode 0666") << QStringLiteral("0666") << QString();
        QTest::newRow("an administrator's file with user:nobody:rw-") << QStringLiteral("acl") << QString();
        QTest::newRow("no file yet") << QStringLiteral("none")
                                     << QStringLiteral("文件夹 <folder> 不允许写入（Permission denied）");
        QTest::newRow("a folder the user may not enter")
            << QStringLiteral("closed") << QStringLiteral("无法进入文件夹 <folder>（Permission denied）");
    }
    void folderThatMayNotBeWrittenTakesOnlyWritesIntoItsFiles()
    {
        QFETCH(QString, access);
        QFETCH(QString, refusal);
        const bool saved = refusal.isEmpty();
        if (const QString why = testsupport::whyNobodyCannotRunThisExecutable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QString self = QCoreApplication::applicationFilePath();
        QTemporaryDir base;
        QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
        const QString folder = base.filePath(QStringLiteral("program"));
        const QString file = folder + QStringLiteral("/config.ini");
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), access == QLatin1String("closed") ? 0700 : 0755) == 0);
        if (access == QLatin1String("acl") && !whyNoAcls(folder).isEmpty())
            QSKIP(qPrintable(whyNoAcls(folder)));
        if (saved) {
            writeText(file, "[Main]\n");
            QVERIFY(::chmod(QFile::encodeName(file).constData(), access == QLatin1String("0666") ? 0666 : 0644) == 0);
        }
        if (access == QLatin1String("owner"))
            QVERIFY(giveTo(file, kNobody));
        if (access == QLatin1String("acl"))
            QVERIFY(setAcl({QStringLiteral("-m"), QStringLiteral("u:%1:rw-").arg(kNobody), file}));
        const struct stat before = statOf(file);
        const QString aclBefore = saved ? accessAcl(file) : QString();
        int exitCode = -1;
        const QString said =
            QString::fromUtf8(runAsNobody({self, QStringLiteral("--save-as-another-user"), file}, &exitCode));
        if (saved) {
            QVERIFY2(exitCode == 0, qPrintable(said));
            QCOMPARE(readText(file), QByteArray("[Main]\nDBType=sybase_odbc\n"));
            const struct stat after = statOf(file);
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(after.st_uid, before.st_uid);
            QCOMPARE(after.st_gid, before.st_gid);
            QCOMPARE(after.st_mode, before.st_mode);
            QCOMPARE(accessAcl(file), aclBefore);
            QCOMPARE(filesIn(folder), QStringList(QStringLiteral("config.ini")));
            return;
        }
        QCOMPARE(exitCode, 1);
        QVERIFY2(said.startsWith(QStringLiteral("无法写入文件 %1：").arg(file)), qPrintable(said));
        refusal.replace(QStringLiteral("<folder>"), folder);
        QVERIFY2(said.contains(refusal), qPrintable(said));
        QCOMPARE(filesIn(folder), QStringList());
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

    // A FIFO, device or socket where the file should be is neither read (a FIFO would wait for a
    // writer forever) nor replaced, and the refusal says what it is.
    void specialFileIsNeitherReadNorReplaced_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << QStringLiteral("fifo");
        QTest::newRow("device, through the user's own link") << QStringLiteral("device");
        QTest::newRow("socket") << QStringLiteral("socket");
    }
    void specialFileIsNeitherReadNorReplaced()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("config.ini"));
        const QByteArray name = QFile::encodeName(file);
        int socketFd = -1;
        if (kind == QLatin1String("fifo")) {
            QVERIFY(::mkfifo(name.constData(), 0600) == 0);
        } else if (kind == QLatin1String("device")) {
            // A device of the test's own: a save that went wrong would replace only that.
            const QByteArray device = QFile::encodeName(dir.filePath(QStringLiteral("null")));
            if (::mknod(device.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                QSKIP("no device node can be made here (needs root)");
            QVERIFY(QFile::link(QFile::decodeName(device), file));
        } else {
            socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            QVERIFY(size_t(name.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
            QVERIFY(::bind(socketFd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0);
        }
        const auto closeSocket = qScopeGuard([socketFd] {
            if (socketFd >= 0)
                ::close(socketFd);
        });
        struct stat before {
        };
        QVERIFY(::lstat(name.constData(), &before) == 0);

        const IniFile ini(file);
        QCOMPARE(ini.readError(), QStringLiteral("无法读取文件 %1：它不是普通文件").arg(file));
        QString refusal;
        try {
            ReplaceFileContents(file, "[Main]\n");
        } catch (const FileError &error) {
            refusal = error.message();
        }
        QCOMPARE(refusal, QStringLiteral("无法写入文件 %1：它不是普通文件").arg(file));
        struct stat after {
        };
        QVERIFY(::lstat(name.constData(), &after) == 0);
        QCOMPARE(after.st_ino, before.st_ino);
        if (kind == QLatin1String("device")) {
            QVERIFY(::stat(name.constData(), &after) == 0 && S_ISCHR(after.st_mode));
            QCOMPARE(filesIn(dir.path()), QStringList({QStringLiteral("config.ini"), QStringLiteral("null")}));
        } else {
            QCOMPARE(filesIn(dir.path()), QStringList(QStringLiteral("config.ini")));
        }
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

        // Reading goes the same way: a link the save refuses is not read through either (as root,
        // it would open whatever that user names, a device included).
        const IniFile read(written);
        if (followed)
            QVERIFY2(read.readError().isEmpty(), qPrintable(read.readError()));
        else
            QVERIFY2(read.readError().startsWith(QStringLiteral("无法读取文件 %1：").arg(written)) &&
                         read.readError().contains(QStringLiteral("符号链接")),
                     qPrintable(read.readError()));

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

    // A save writes the file that the kernel would open for the path: each link on the way is read
    // where it lies (a relative target from the real folder holding the link, ".." to that folder's
    // real parent), followed only where the kernel's protection of shared folders would let this
    // user follow it, and no more than 40 of them. Another user's link in a sticky, world-writable
    // folder is refused wherever it lies on the way, not only as the last name.
    void linksOnTheWayAreFollowedAsTheKernelFollowsThem_data()
    {
        addLayoutColumns();
        const QStringList twoHomes = {"data/", "data/u/",      "data/shared/",         "data/shared/odbc.ini",
                                      "home/", "home/shared/", "home/shared/odbc.ini", "home/u -> ../data/u"};
        QTest::newRow("relative link with .. in a folder reached through a link")
            << twoHomes + QStringList{"data/u/.odbc.ini -> ../shared/odbc.ini"} << "home/u/.odbc.ini"
            << QString();
        QTest::newRow(".. after a folder link in the path")
            << twoHomes << "home/u/../shared/odbc.ini" << QString();
        QTest::newRow("link with .. to a missing file in a folder reached through a link")
            << QStringList{"data/", "data/sub/", "docs -> data/sub", "data/sub/new.xls -> ../new.xls"}
            << "docs/new.xls" << QString();
        QTest::newRow("chain of relative and absolute links")
            << QStringList{"data/", "data/book.xls", "a -> b", "b -> <base>/c", "c -> data/../data/book.xls"}
            << "a" << QString();
        QTest::newRow("folder link") << QStringList{"data/", "data/book.xls", "docs -> data"}
                                     << "docs/book.xls" << QString();
        QTest::newRow("link to a missing file")
            << QStringList{"data/", "new.xls -> data/new.xls"} << "new.xls" << QString();
        const auto chain = [](int links) {
            QStringList layout{"data/", "data/book.xls"};
            for (int i = 1; i < links; ++i)
                layout.append(QStringLiteral("l%1 -> l%2").arg(i).arg(i + 1));
            layout.append(QStringLiteral("l%1 -> data/book.xls").arg(links));
            return layout;
        };
        QTest::newRow("40 links") << chain(40) << "l1" << QString();
        QTest::newRow("41 links") << chain(41) << "l1"
                                  << "Too many levels of symbolic links";
        QTest::newRow("loop") << QStringList{"a -> b", "b -> a"} << "a"
                              << "路径中的符号链接太多（Too many levels of symbolic links）";
        QTest::newRow("a missing folder on the way")
            << QStringList{"data/"} << "data/old/book.xls" << "文件夹 <base>/data/old 不存在（No such file or directory）";
        QTest::newRow("a file where a folder should be")
            << QStringList{"data/", "data/book.xls"} << "data/book.xls/new.xls"
            << "<base>/data/book.xls 不是文件夹（Not a directory）";

        const QStringList victim = {"victim/", "victim/欠款查询.xls"};
        const QString onTheWay =
            QStringLiteral("它经过 <base>/shared/docs，那是其他用户在共享文件夹中建立的符号链接");
        QTest::newRow("another user's folder link in a shared folder")
            << victim + QStringList{"shared/ 1777", "shared/docs -> ../victim by nobody"}
            << "shared/docs/欠款查询.xls" << onTheWay;
        QTest::newRow("another user's folder link in a shared folder, to a missing file")
            << victim + QStringList{"shared/ 1777", "shared/docs -> ../victim by nobody"}
            << "shared/docs/新.xls" << onTheWay;
        QTest::newRow("own link through another user's folder link in a shared folder")
            << victim + QStringList{"shared/ 1777", "shared/docs -> ../victim by nobody",
                                    "mine.xls -> shared/docs/欠款查询.xls"}
            << "mine.xls" << onTheWay;
        QTest::newRow("another user's link in a shared folder")
            << victim + QStringList{"shared/ 1777", "shared/欠款查询.xls -> ../victim/欠款查询.xls by nobody"}
            << "shared/欠款查询.xls"
            << "它是其他用户在共享文件夹中建立的符号链接";
        QTest::newRow("another user's link in a shared folder reached through an own link")
            << victim + QStringList{"shared/ 1777", "shared/欠款查询.xls -> ../victim/欠款查询.xls by nobody",
                                    "box -> shared"}
            << "box/欠款查询.xls"
            << "其他用户在共享文件夹中建立的符号链接";
        QTest::newRow("another user's link in a folder that is not sticky")
            << victim + QStringList{"shared/ 0777", "shared/欠款查询.xls -> ../victim/欠款查询.xls by nobody"}
            << "shared/欠款查询.xls" << QString();
        QTest::newRow("link of the shared folder's owner")
            << victim + QStringList{"shared/ 1777 nobody",
                                    "shared/欠款查询.xls -> ../victim/欠款查询.xls by nobody"}
            << "shared/欠款查询.xls" << QString();
        QTest::newRow("another user's folder link in a folder that is not sticky")
            << victim + QStringList{"shared/ 0777", "shared/docs -> ../victim by nobody"}
            << "shared/docs/欠款查询.xls" << QString();
        QTest::newRow("another user's folder link in a sticky folder only its group may write")
            << victim + QStringList{"shared/ 1775 :nobody", "shared/docs -> ../victim by nobody"}
            << "shared/docs/欠款查询.xls" << QString();
        QTest::newRow("folder link of the shared folder's owner")
            << victim + QStringList{"shared/ 1777 nobody", "shared/docs -> ../victim by nobody"}
            << "shared/docs/欠款查询.xls" << QString();
        QTest::newRow("own folder link in another user's shared folder")
            << victim + QStringList{"shared/ 1777 nobody", "shared/docs -> ../victim"}
            << "shared/docs/欠款查询.xls" << QString();
    }
    void linksOnTheWayAreFollowedAsTheKernelFollowsThem() { saveInLayout(); }

    // Another user's file left in a sticky, world-writable folder under a name this user is about
    // to write would, replaced, be handed back to them with this user's data in it; root's saves
    // too (the kernel's fs.protected_regular). There only this user's own files and those of the
    // folder's owner are replaced.
    void otherUsersFileInASharedFolderIsNotReplaced_data()
    {
        addLayoutColumns();
        const QString refused = QStringLiteral("它是其他用户在共享文件夹中的文件");
        QTest::newRow("another user's file")
            << QStringList{"shared/ 1777", "shared/plant.xls 600 nobody"} << "shared/plant.xls" << refused;
        QTest::newRow("another user's file reached through an own link")
            << QStringList{"shared/ 1777", "shared/plant.xls 600 nobody", "export.xls -> shared/plant.xls"}
            << "export.xls" << refused;
        QTest::newRow("file of the folder's owner")
            << QStringList{"shared/ 1777 nobody", "shared/plant.xls 600 nobody"} << "shared/plant.xls"
            << QString();
        QTest::newRow("own file in another user's shared folder")
            << QStringList{"shared/ 1777 nobody", "shared/plant.xls 600"} << "shared/plant.xls" << QString();
        QTest::newRow("another user's file in a folder that is not sticky")
            << QStringList{"shared/ 0777", "shared/plant.xls 600 nobody"} << "shared/plant.xls" << QString();
    }
    void otherUsersFileInASharedFolderIsNotReplaced() { saveInLayout(); }

    // A missing file's name is taken before its data are written: another user who tries to make
    // the file in the shared folder while the save writes cannot, and the save lands in a file of
    // this user's that no one else had.
    void missingFileNameIsTakenBeforeTheSaveWrites()
    {
        if (const QString why = whyNobodyCannotRun(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const testsupport::LayoutFolder folder({"shared/ 1777"});
        QVERIFY2(folder.error().isEmpty(), qPrintable(folder.error()));
        const QString base = folder.base();
        const QString file = base + QStringLiteral("/shared/book.xls");
        int exitCode = -1;
        SetBeforeReplaceHookForTests([&](const QString &) {
            runAsNobody({QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("printf theirs > '%1'").arg(file)},
                        &exitCode);
        });
        const auto unhook = qScopeGuard([] { SetBeforeReplaceHookForTests({}); });
        ReplaceFileContents(file, "workbook");
        QVERIFY(exitCode != 0);
        QCOMPARE(readText(file), QByteArray("workbook"));
        QCOMPARE(statOf(file).st_uid, ::geteuid());
        QCOMPARE(filesIn(base + QStringLiteral("/shared")), QStringList(QStringLiteral("book.xls")));
    }

    // What a killed save left beside the file is removed by the next save of it; a temporary file
    // that another save still writes (an instance whose lock lies elsewhere, in another session's
    // runtime folder) holds a write lock and is left to it.
    void leftoverIsRemovedUnlessASaveStillWritesIt()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("book.xls"));
        writeText(file, "old");
        const QString tag = QString::fromLatin1(
            QCryptographicHash::hash("book.xls", QCryptographicHash::Sha256).toHex().left(16));
        const QString left = QStringLiteral(".kovsave-%1-AbCdEf").arg(tag);
        const QString live = QStringLiteral(".kovsave-%1-GhIjKl").arg(tag);
        writeText(dir.filePath(left), "left by a killed save");
        writeText(dir.filePath(live), "being written");
        testsupport::FolderLockHolder holder(dir.filePath(live), false, testsupport::Locker::WriteRecordLock);
        QVERIFY(holder.holds());
        ReplaceFileContents(file, "new");
        QCOMPARE(readText(file), QByteArray("new"));
        QCOMPARE(filesIn(dir.path()), QStringList({live, QStringLiteral("book.xls")}));
    }

    // Another program's save of the same file that lands in the last moment before this one's is
    // never lost unseen: what is in the file's place just before the new one goes in is checked,
    // and this save is refused, theirs kept. For a new file the same holds for the name taken.
    void fileReplacedJustBeforeTheSaveLandsIsKept_data()
    {
        QTest::addColumn<bool>("existed");
        QTest::newRow("a file that was there") << true;
        QTest::newRow("a new file's taken name") << false;
    }
    void fileReplacedJustBeforeTheSaveLandsIsKept()
    {
        QFETCH(bool, existed);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("odbc.ini"));
        if (existed)
            writeText(file, "[Old]\n");
        SetBeforeReplaceHookForTests([&](const QString &) {
            writeText(dir.filePath(QStringLiteral("theirs")), "[Theirs]\n");
            QVERIFY(::rename(QFile::encodeName(dir.filePath(QStringLiteral("theirs"))).constData(),
                             QFile::encodeName(file).constData()) == 0);
        });
        const auto unhook = qScopeGuard([] { SetBeforeReplaceHookForTests({}); });
        QString refusal;
        try {
            ReplaceFileContents(file, "[Mine]\n");
        } catch (const FileError &error) {
            refusal = error.message();
        }
        QCOMPARE(refusal, QStringLiteral("无法写入文件 %1：它在保存期间被其他程序换成了另一个文件").arg(file));
        QCOMPARE(readText(file), QByteArray("[Theirs]\n"));
        QCOMPARE(filesIn(dir.path()), QStringList(QStringLiteral("odbc.ini")));
    }

    // What was read is saved into the very file it was read from. Another user who may change
    // entries on the way swaps in a file of their own between the read and the save: the lines
    // read from the private file must not land in theirs. Where that user may delete the file
    // read, the file system gives its inode number to the next new file at once (ext4): the new
    // file is another file all the same.
    void saveDoesNotCarryWhatWasReadIntoAnotherFile_data()
    {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("swap"); // run as nobody in <base>/home
        QTest::addColumn<QString>("kept"); // where the file read is then, if anywhere
        QTest::newRow("private folder on the way renamed")
            << QStringList{"home/ 755 nobody", "home/conf/ 700", "home/conf/config.ini 600"}
            << QStringLiteral("home/conf/config.ini")
            << QStringLiteral("mv conf kept && mkdir conf && printf '[Main]\\n' > conf/config.ini && "
                              "chmod 666 conf/config.ini")
            << QStringLiteral("home/kept/config.ini");
        // Many new files, so that one surely gets the number; the last one made when none does.
        QTest::newRow("file deleted and its inode number taken by a new one")
            << QStringList{"home/ 755 nobody", "home/config.ini 600"} << QStringLiteral("home/config.ini")
            << QStringLiteral("n=$(stat -c %i config.ini) && rm -f config.ini && i=0 && "
                              "while [ $i -lt 500 ]; do printf '[Main]\\n' > t$i; i=$((i+1)); done && "
                              "m=$(ls -i | awk -v n=$n '$1 == n { print $2 }') && "
                              "mv \"${m:-t499}\" config.ini && rm -f t* && chmod 666 config.ini")
            << QString();
    }
    void saveDoesNotCarryWhatWasReadIntoAnotherFile()
    {
        QFETCH(QStringList, layout);
        QFETCH(QString, saved);
        QFETCH(QString, swap);
        QFETCH(QString, kept);
        if (const QString why = whyNobodyCannotRun(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const testsupport::LayoutFolder folder(layout);
        QVERIFY2(folder.error().isEmpty(), qPrintable(folder.error()));
        const QString base = folder.base();
        const QString file = base + QLatin1Char('/') + saved;
        writeText(file, "[Main]\nPassword=private\n");
        IniFile ini(file);
        QCOMPARE(ini.readString(QStringLiteral("Main"), QStringLiteral("Password")),
                 QStringLiteral("private"));

        int exitCode = -1;
        QByteArray said = runAsNobody(
            {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("cd '%1/home' && ").arg(base) + swap},
            &exitCode);
        QVERIFY2(exitCode == 0, said.constData());

        ini.writeString(QStringLiteral("Main"), QStringLiteral("DBType"), QStringLiteral("sybase_odbc"));
        try {
            ini.save();
        } catch (const FileError &) {
        }
        said = runAsNobody({QStringLiteral("cat"), file}, &exitCode);
        QVERIFY2(!said.contains("private"), said.constData());
        if (!kept.isEmpty())
            QCOMPARE(readText(base + QLatin1Char('/') + kept), QByteArray("[Main]\nPassword=private\n"));
    }

    // The file read is still the file saved when only its mode changed, also on overlayfs (a
    // container's image), where the change copies a file of the lower layer up: its device and inode
    // number stay, its birth is the copy's. Lines another program wrote into it since it was read
    // (another user's save of a shared file, written in place) are never undone unseen: the save is
    // refused, theirs kept.
    void fileChangedInPlaceAfterTheReadIsSavedOnlyWhereNothingIsLost_data()
    {
        QTest::addColumn<QString>("change"); // run in the folder of the file
        QTest::addColumn<bool>("overlay");
        QTest::addColumn<bool>("saved");
        QTest::newRow("mode changed, on overlayfs") << QStringLiteral("chmod 600 config.ini") << true << true;
        QTest::newRow("mode changed") << QStringLiteral("chmod 600 config.ini") << false << true;
        QTest::newRow("written in place, on overlayfs")
            << QStringLiteral("printf 'Theme=dark\\n' >> config.ini") << true << false;
        QTest::newRow("written in place") << QStringLiteral("printf 'Theme=dark\\n' >> config.ini") << false << false;
        QTest::newRow("written in place, same size") << QStringLiteral("printf '[Mine]\\n' > config.ini") << false << false;
    }
    void fileChangedInPlaceAfterTheReadIsSavedOnlyWhereNothingIsLost()
    {
        QFETCH(QString, change);
        QFETCH(bool, overlay);
        QFETCH(bool, saved);
        QTemporaryDir dir;
        const QString base = QFileInfo(dir.path()).canonicalFilePath();
        for (const char *folder : {"lower", "upper", "work", "merged"})
            QVERIFY(QDir(base).mkdir(QString::fromLatin1(folder)));
        const QString made = base + (overlay ? QStringLiteral("/lower/config.ini") : QStringLiteral("/merged/config.ini"));
        writeText(made, "[Main]\n");
        // Long ago, so that a write after the read is seen however coarse the file system's clock.
        QVERIFY(QProcess::execute(QStringLiteral("touch"), {QStringLiteral("-d"), QStringLiteral("2020-01-01"), made}) == 0);
        const QString options =
            QStringLiteral("lowerdir=%1/lower,upperdir=%1/upper,workdir=%1/work").arg(base);
        if (overlay &&
            QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("overlay"),
                                                       QStringLiteral("overlay"), QStringLiteral("-o"), options,
                                                       base + QStringLiteral("/merged")}) != 0)
            QSKIP("overlayfs cannot be mounted here");
        const auto unmount = qScopeGuard([&] {
            if (overlay)
                QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), base + QStringLiteral("/merged")});
        });
        const QString file = base + QStringLiteral("/merged/config.ini");
        IniFile ini(file);
        QCOMPARE(QProcess::execute(QStringLiteral("sh"),
                                   {QStringLiteral("-c"), QStringLiteral("cd '%1/merged' && ").arg(base) + change}),
                 0);
        const QByteArray changed = readText(file);
        ini.writeString(QStringLiteral("Main"), QStringLiteral("DBType"), QStringLiteral("sybase_odbc"));
        QString refusal;
        try {
            ini.save();
        } catch (const FileError &e) {
            refusal = e.message();
        }
        if (saved) {
            QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
            QVERIFY(readText(file).contains("DBType=sybase_odbc"));
            return;
        }
        QCOMPARE(refusal, QStringLiteral("无法写入文件 %1：它在保存之前被其他程序改动过").arg(file));
        QCOMPARE(readText(file), changed);
    }

    // A file this user may not write, in a folder they may write: the save could replace it
    // through the folder, but the kernel would not let them open it to write, and neither does
    // the save. The user nobody saves.
    void fileThisUserMayNotWriteIsNotReplaced_data()
    {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<bool>("refused");
        QTest::newRow("another user's file")
            << QStringList{"program/ 755 nobody", "program/config.ini 644"} << true;
        QTest::newRow("another user's file that this user's group may write")
            << QStringList{"program/ 755 nobody", "program/config.ini 664 :nobody"} << false;
        QTest::newRow("own file") << QStringList{"program/ 755 nobody", "program/config.ini 644 nobody"}
                                  << false;
    }
    void fileThisUserMayNotWriteIsNotReplaced()
    {
        QFETCH(QStringList, layout);
        QFETCH(bool, refused);
        if (const QString why = testsupport::whyNobodyCannotRunThisExecutable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QString self = QCoreApplication::applicationFilePath();
        const testsupport::LayoutFolder folder(layout);
        QVERIFY2(folder.error().isEmpty(), qPrintable(folder.error()));
        const QString base = folder.base();
        const QString file = base + QStringLiteral("/program/config.ini");
        const QMap<QString, QString> before = layoutState(base);
        int exitCode = -1;
        const QString said =
            QString::fromUtf8(runAsNobody({self, QStringLiteral("--save-as-another-user"), file}, &exitCode));
        QMap<QString, QString> after = layoutState(base);
        if (refused) {
            QCOMPARE(exitCode, 1);
            QVERIFY2(said.startsWith(QStringLiteral("无法写入文件 %1：").arg(file)) &&
                         said.contains(QStringLiteral("该文件不允许写入")),
                     qPrintable(said));
        } else {
            QVERIFY2(exitCode == 0, qPrintable(said));
            QVERIFY(readText(file).endsWith("DBType=sybase_odbc\n"));
            after[QStringLiteral("program/config.ini")] = before[QStringLiteral("program/config.ini")];
        }
        QCOMPARE(stateLines(after), stateLines(before));
    }

    // A replaced file keeps its access ACL exactly, gains none where it had none (even from its
    // folder's default ACL, which is for new files) and keeps its user attributes.
    void replacedFileKeepsItsAclAndAttributes_data()
    {
        QTest::addColumn<QString>("fileAcl");       // for setfacl -m; empty: none
        QTest::addColumn<QString>("folderDefault"); // for setfacl -d -m on the folder; empty: none
        QTest::addColumn<bool>("withAttribute");
        QTest::newRow("entry for another user") << "u:nobody:rw-" << QString() << false;
        QTest::newRow("entry for another group, in a folder with a default ACL") << "g:nogroup:r--"
                                                                                 << "u:nobody:rwx" << false;
        QTest::newRow("no ACL, in a folder with a default ACL") << QString() << "u:nobody:rwx" << false;
        QTest::newRow("user attribute") << QString() << QString() << true;
    }
    void replacedFileKeepsItsAclAndAttributes()
    {
        QFETCH(QString, fileAcl);
        QFETCH(QString, folderDefault);
        QFETCH(bool, withAttribute);
        QTemporaryDir dir;
        if (const QString why = whyNoAcls(dir.path()); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QString file = dir.filePath(QStringLiteral("config.ini"));
        writeText(file, "[Main]\n");
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0640) == 0);
        if (!fileAcl.isEmpty())
            QVERIFY(setAcl({QStringLiteral("-m"), fileAcl, file}));
        if (!folderDefault.isEmpty())
            QVERIFY(setAcl({QStringLiteral("-d"), QStringLiteral("-m"), folderDefault, dir.path()}));
        if (withAttribute)
            QVERIFY(::setxattr(QFile::encodeName(file).constData(), "user.kov.origin", "by hand", 7, 0) == 0);
        const QString acl = accessAcl(file);
        const int mode = modeOf(file);
        const QByteArray attribute = userAttribute(file);

        IniFile ini(file);
        ini.writeString(QStringLiteral("Main"), QStringLiteral("DBType"), QStringLiteral("sybase_odbc"));
        ini.save();
        QCOMPARE(readText(file), QByteArray("[Main]\nDBType=sybase_odbc\n"));
        QCOMPARE(accessAcl(file), acl);
        QCOMPARE(modeOf(file), mode);
        QCOMPARE(userAttribute(file), attribute);
        QCOMPARE(filesIn(dir.path()), QStringList(QStringLiteral("config.ini")));
    }

    // A new file gets what any new file in its folder gets: the folder's default ACL, or the
    // umask, over 0666 (0600 for config.ini, which may hold a password).
    void newFileIsMadeAsAnyNewFileInItsFolder_data()
    {
        QTest::addColumn<QString>("folderDefault"); // for setfacl -d -m on the folder; empty: none
        QTest::addColumn<bool>("config");
        QTest::newRow("default ACL, a workbook") << "u:nobody:rwx" << false;
        QTest::newRow("default ACL, config.ini") << "u:nobody:rwx" << true;
        QTest::newRow("no default ACL, a workbook") << QString() << false;
        QTest::newRow("no default ACL, config.ini") << QString() << true;
    }
    void newFileIsMadeAsAnyNewFileInItsFolder()
    {
        QFETCH(QString, folderDefault);
        QFETCH(bool, config);
        QTemporaryDir dir;
        if (const QString why = whyNoAcls(dir.path()); !why.isEmpty())
            QSKIP(qPrintable(why));
        if (!folderDefault.isEmpty())
            QVERIFY(setAcl({QStringLiteral("-d"), QStringLiteral("-m"), folderDefault, dir.path()}));
        const QString reference = dir.filePath(QStringLiteral("made by open"));
        const int fd = ::open(QFile::encodeName(reference).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, config ? 0600 : 0666);
        QVERIFY(fd >= 0);
        ::close(fd);
        const QString file = dir.filePath(config ? QStringLiteral("config.ini") : QStringLiteral("book.xls"));
        if (config) {
            IniFile ini(file);
            ini.writeString(QStringLiteral("Main"), QStringLiteral("DBType"), QStringLiteral("sybase_odbc"));
            ini.save();
        } else {
            ReplaceFileContents(file, "workbook");
        }
        QCOMPARE(accessAcl(file), accessAcl(reference));
        QCOMPARE(modeOf(file), modeOf(reference));
        QStringList files = filesIn(dir.path());
        files.sort();
        QCOMPARE(files, QStringList({QFileInfo(file).fileName(), QStringLiteral("made by open")}));
    }

    // Another instance of this user's saving the same file holds this user's lock of it: the save
    // waits a while, the event loop running, and is then refused with a message naming the file;
    // the file stays as it was and nothing is left beside it. No other user can hold a save up:
    // anyone who may open the folder can lock it (flock needs only a descriptor open for reading),
    // and anyone who may read the file can take a read record lock on it, but neither is this
    // user's lock. A file written in place (it has other links) waits only for a write lock on it,
    // which another program writing into it holds, so that two writers never mix their bytes.
    void replaceWaitsOnlyForThisUsersOtherInstance_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<bool>("byNobody");
        QTest::addColumn<testsupport::Locker>("locker");
        QTest::addColumn<bool>("links");
        QTest::addColumn<QString>("refusal");
        const QString busy = QStringLiteral("另一个程序正在保存文件 <file>");
        const QString inUse = QStringLiteral("另一个程序正在使用该文件");
        using testsupport::Locker;
        QTest::newRow("another instance of this user") << "lock" << false << Locker::Stays << false << busy;
        QTest::newRow("a user who may not write, on the folder") << "folder" << true << Locker::Stays << false << "";
        QTest::newRow("a user who may not write, on the folder, the locker gone")
            << "folder" << true << Locker::Exits << false << "";
        QTest::newRow("a user who may not write, on the folder, then a set-user-ID root program")
            << "folder" << true << Locker::BecomesSetUidRoot << false << "";
        QTest::newRow("this user, on the folder") << "folder" << false << Locker::Stays << false << "";
        QTest::newRow("a reader's record lock on a file replaced whole")
            << "file" << true << Locker::ReadRecordLock << false << "";
        QTest::newRow("a reader's record lock on a file written in place")
            << "file" << true << Locker::ReadRecordLock << true << "";
        QTest::newRow("another program's write lock on a file written in place")
            << "file" << false << Locker::WriteRecordLock << true << inUse;
    }
    void replaceWaitsOnlyForThisUsersOtherInstance()
    {
        QFETCH(QString, held);
        QFETCH(bool, byNobody);
        QFETCH(testsupport::Locker, locker);
        QFETCH(bool, links);
        QFETCH(QString, refusal);
        if (const QString why = whyNobodyCannotRun(); byNobody && !why.isEmpty())
            QSKIP(qPrintable(why));
        struct stat passwd {
        };
        if (locker == testsupport::Locker::BecomesSetUidRoot &&
            (::stat("/usr/bin/passwd", &passwd) != 0 || passwd.st_uid != 0 || !(passwd.st_mode & S_ISUID)))
            QSKIP("no set-user-ID root passwd here");
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString file = dir.filePath(QStringLiteral("book.xls"));
        writeText(file, "old");
        if (links)
            QVERIFY(::link(QFile::encodeName(file).constData(),
                           QFile::encodeName(dir.filePath(QStringLiteral("book link.xls"))).constData()) == 0);
        const QStringList before = filesIn(dir.path());
        const QString path = held == QLatin1String("lock")     ? ReplaceLockFileForTests(file)
                             : held == QLatin1String("folder") ? QFileInfo(dir.path()).canonicalFilePath()
                                                               : file;
        QVERIFY(!path.isEmpty());
        testsupport::FolderLockHolder holder(path, byNobody, locker);
        QVERIFY(holder.holds());
        testsupport::EventLoopWatch watch;
        QString said;
        try {
            ReplaceFileContents(file, "new");
        } catch (const FileError &e) {
            said = e.message();
        }
        const qint64 waited = watch.stop();
        const qint64 longestGap = watch.longestGap();
        if (refusal.isEmpty()) {
            QVERIFY2(said.isEmpty(), qPrintable(said));
            QCOMPARE(readText(file), QByteArray("new"));
            return;
        }
        QVERIFY2(waited >= 9000 && longestGap < waited / 3,
                 qPrintable(QStringLiteral("waited %1 ms, longest gap %2 ms").arg(waited).arg(longestGap)));
        refusal.replace(QStringLiteral("<file>"), file);
        QVERIFY2(said.contains(refusal), qPrintable(said));
        QCOMPARE(readText(file), QByteArray("old"));
        QCOMPARE(filesIn(dir.path()), before);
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
