#include "foundation/IniFile.h"
#include "platform/Errors.h"
#include "platform/FileReplace.h"
#include "tests/support/AnotherUser.h"
#include "tests/support/DiskImage.h"
#include "tests/support/FolderLayout.h"
#include "tests/support/ForgetfulMount.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// Saves as users make them, on the file systems and shared folders they have: as another user than
// root (the test executable started again through setpriv), over files of colleagues and of the
// administrator, on NTFS and exFAT disks through FUSE.

namespace
{

using testsupport::DiskImage;
using testsupport::TestUser;

using Disk = DiskImage::Kind;

QByteArray readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

bool writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

struct stat statOf(const QString &path)
{
    struct stat st {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_nlink = 0;
    return st;
}

// The file's access ACL as stored, "none" where it has none.
QByteArray accessAcl(const QString &path)
{
    QByteArray value(1024, '\0');
    const ssize_t n = ::lgetxattr(QFile::encodeName(path).constData(), "system.posix_acl_access",
                                  value.data(), size_t(value.size()));
    return n < 0 ? QByteArray("none") : value.left(n).toHex();
}

QString whyNoAcls(const QString &folder)
{
    if (QStandardPaths::findExecutable(QStringLiteral("setfacl")).isEmpty())
        return QStringLiteral("setfacl (package acl) is not installed");
    char probe[8];
    if (::getxattr(QFile::encodeName(folder).constData(), "system.posix_acl_access", probe, sizeof probe) <
            0 &&
        errno == EOPNOTSUPP)
        return QStringLiteral("the file system refuses ACLs");
    return QString();
}

// What is wrong with the words of a refusal: a reason that is the system's alone ("Operation not
// permitted"), without the program's words naming the cause; or an ACL named where none is
// involved. Empty when nothing is.
QString wrongWords(const QString &refusal, bool aclInvolved)
{
    QString reason = refusal.mid(refusal.indexOf(QStringLiteral("：")) + 1);
    // The system's own words stand in brackets after the program's.
    reason.remove(QRegularExpression(QStringLiteral("（[^）]*）")));
    const bool programsWords = std::any_of(reason.cbegin(), reason.cend(), [](QChar c) {
        return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF;
    });
    if (!programsWords)
        return QStringLiteral("the reason is the system's alone: ") + refusal;
    if (!aclInvolved && refusal.contains(QStringLiteral("访问控制列表")))
        return QStringLiteral("an access control list is named where none is involved: ") + refusal;
    return QString();
}

// A save done by another user, in a process of its own: whether it landed, else its refusal.
struct Outcome {
    bool saved = false;
    QString refusal;
};

// This executable started again as "--as-user WHAT PATH TEXT" does one of these as that user and
// prints "refusal: " and the refusal (exit 1) or nothing (exit 0):
//   save      ReplaceFileContents(PATH, TEXT)
//   export    as the export: CheckReplaceable(PATH), then ReplaceFileContents of the file agreed
//   settings  as the settings form: IniFile(PATH), DBType=TEXT in [Main], save
//   check     CheckReplaceable(PATH)
// "export" and "settings" followed by "--wait" print "checked" after the check or the read and go
// on when a line comes on standard input.
int actAsAnotherUser(const QStringList &arguments)
{
    const QString what = arguments.value(0);
    const QString path = arguments.value(1);
    const QString text = arguments.value(2);
    const bool wait = arguments.value(3) == QLatin1String("--wait");
    const auto goAhead = [wait] {
        if (!wait)
            return;
        std::cout << "checked" << std::endl;
        std::string line;
        std::getline(std::cin, line);
    };
    try {
        if (what == QLatin1String("save")) {
            ReplaceFileContents(path, text.toUtf8());
        } else if (what == QLatin1String("export")) {
            const FileIdentity agreed = CheckReplaceable(path);
            goAhead();
            ReplaceFileContents(path, text.toUtf8(), std::nullopt, agreed);
        } else if (what == QLatin1String("settings")) {
            IniFile ini(path);
            goAhead();
            ini.writeString(QStringLiteral("Main"), QStringLiteral("DBType"), text);
            ini.save();
        } else if (what == QLatin1String("check")) {
            CheckReplaceable(path);
        } else {
            std::cout << "unknown: " << what.toStdString();
            return 2;
        }
    } catch (const FileError &error) {
        std::cout << "\nrefusal: " << error.what() << std::flush;
        return 1;
    }
    return 0;
}

QStringList asUserCommand(const QStringList &arguments)
{
    return QStringList{QCoreApplication::applicationFilePath(), QStringLiteral("--as-user")} + arguments;
}

Outcome outcomeOf(int exitCode, const QByteArray &said)
{
    if (exitCode == 0)
        return Outcome{true, QString()};
    // What the system or the toolkit printed besides comes before it.
    const qsizetype at = said.lastIndexOf("\nrefusal: ");
    if (exitCode == 1 && at >= 0)
        return Outcome{false, QString::fromUtf8(said.mid(at + 10))};
    return Outcome{false,
                   QStringLiteral("(the save ended with %1) %2").arg(exitCode).arg(QString::fromUtf8(said))};
}

Outcome actAs(const TestUser &user, const QStringList &arguments)
{
    int exitCode = -1;
    const QByteArray said = testsupport::runAs(user, asUserCommand(arguments), &exitCode);
    return outcomeOf(exitCode, said);
}

// What a settings save of value writes into a new config.ini, and into one saved before.
QByteArray settingsText(const QString &value)
{
    return "[Main]\nDBType=" + value.toUtf8() + '\n';
}

} // namespace

class TestSaveFileSystems : public QObject
{
    Q_OBJECT

private slots:
    // A disk mounted with the driver's default options shows every file as root's 0777 and lets every
    // user write; it refuses a user's change of mode, owner or ACL (exfat-fuse) or of the ACL
    // (ntfs-3g), and exfat-fuse has neither RENAME_NOREPLACE nor hard links. A user saves a new file
    // there and then again over it, as the settings form and an export do: both land, nothing is
    // left beside it. A name the file system refuses is refused with words of the program's.
    void savesLandOnDisksThatShowEveryFileAsRoots_data()
    {
        QTest::addColumn<int>("disk");
        QTest::addColumn<QString>("saver");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("nameRefused");
        for (const Disk disk : {Disk::Ntfs, Disk::Exfat}) {
            const QByteArray name = DiskImage::name(disk).toUtf8();
            QTest::newRow(name + ": settings") << int(disk) << "settings"
                                               << "config.ini" << false;
            QTest::newRow(name + ": export") << int(disk) << "export"
                                             << "欠款查询.xls" << false;
        }
        // ntfs-3g with default options takes any name but "/"; exFAT refuses ", *, :, ... (ENOENT).
        QTest::newRow("ntfs-3g: a name with double quotes") << int(Disk::Ntfs) << "export"
                                                            << "2025 \"final\".xls" << false;
        QTest::newRow("exfat-fuse: a name with double quotes, which exFAT refuses")
            << int(Disk::Exfat) << "export"
            << "2025 \"final\".xls" << true;
    }
    void savesLandOnDisksThatShowEveryFileAsRoots()
    {
        if (const QString why = testsupport::whyNobodyCannotRunThisExecutable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QFETCH(int, disk);
        QFETCH(QString, saver);
        QFETCH(QString, name);
        QFETCH(bool, nameRefused);
        const DiskImage image{Disk(disk)};
        if (!image.whyNot().isEmpty())
            QSKIP(qPrintable(image.whyNot()));
        const QString path = image.root() + QLatin1Char('/') + name;
        QStringList wrong;
        for (const QString &value : {QStringLiteral("first save"), QStringLiteral("second save")}) {
            const Outcome outcome = actAs(testsupport::saver(), {saver, path, value});
            if (nameRefused) {
                if (outcome.saved)
                    wrong << QStringLiteral("a name the file system refuses was saved");
                else if (const QString why = wrongWords(outcome.refusal, false); !why.isEmpty())
                    wrong << why;
                break;
            }
            const QByteArray expected =
                saver == QLatin1String("settings") ? settingsText(value) : value.toUtf8();
            if (!outcome.saved)
                wrong << QStringLiteral("%1 refused: %2").arg(value, outcome.refusal);
            else if (readText(path) != expected)
                wrong << QStringLiteral("%1 holds %2").arg(value, QString::fromUtf8(readText(path)));
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
        QCOMPARE(filesIn(image.root()), nameRefused ? QStringList() : QStringList(name));
    }

    // A file that another user owns, or that has other links, stays as it was but for its bytes when
    // the saver may write it: owner, group, mode, ACL and its other names are the file's own, written
    // in place where a new file could not be exactly the old one (the saver cannot give a file to
    // another user, the kernel forbids renaming over a colleague's entry in a sticky folder, the
    // folder may not be written); a write by another user than the owner clears set-ID bits, as the
    // kernel's does. Only where the new file can be the old one exactly is it renamed over it. Saved
    // as the user nobody (A), beside the colleague 65533 (B); both are in the group 65530 (G).
    void savedFileStaysAsItWasButForItsBytes_data()
    {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QString>("acl");
        QTest::addColumn<QString>("secondName");
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<int>("modeAfter");
        QTest::newRow("B's 0664 file of group G in a sticky group folder (3775 root:G)")
            << QStringList{"share/ 3775 0:65530", "share/report.xls 0664 65533:65530"} << ""
            << "" << true << -1;
        QTest::newRow("root's 0666 file in root's 0755 folder")
            << QStringList{"share/ 0755", "share/report.xls 0666"} << ""
            << "" << true << -1;
        QTest::newRow("root's 0644 file with user:A:rw- in root's 0755 folder")
            << QStringList{"share/ 0755", "share/report.xls 0644"} << "u:65534:rw-"
            << "" << true << -1;
        QTest::newRow("B's 0600 file with user:A:rw- in a group folder (0775 root:G)")
            << QStringList{"share/ 0775 0:65530", "share/report.xls 0600 65533:65533"} << "u:65534:rw-"
            << "" << true << -1;
        QTest::newRow("B's 0600 file with user:A:rw- in a set-group-ID group folder (2775 root:G)")
            << QStringList{"share/ 2775 0:65530", "share/report.xls 0600 65533:65533"} << "u:65534:rw-"
            << "" << true << -1;
        QTest::newRow("B's 4777 file in a set-group-ID group folder (2775 root:G)")
            << QStringList{"share/ 2775 0:65530", "share/report.xls 4777 65533:65533"} << ""
            << "" << true << 0777;
        QTest::newRow("A's own file with a second hard link, in A's folder")
            << QStringList{"share/ 0755 65534:65534", "share/report.xls 0644 65534:65534"} << ""
            << "share/copy.xls" << true << -1;
        // Where nothing of the old file would be lost, the save stays a rename: all or nothing.
        QTest::newRow("A's own 0640 file in A's folder: renamed over")
            << QStringList{"share/ 0755 65534:65534", "share/report.xls 0640 65534:65534"} << ""
            << "" << false << -1;
    }
    void savedFileStaysAsItWasButForItsBytes()
    {
        if (const QString why = testsupport::whyNobodyCannotRunThisExecutable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QFETCH(QStringList, layout);
        QFETCH(QString, acl);
        QFETCH(QString, secondName);
        QFETCH(bool, inPlace);
        QFETCH(int, modeAfter);
        const testsupport::LayoutFolder folder(layout);
        QVERIFY2(folder.error().isEmpty(), qPrintable(folder.error()));
        const QString path = folder.base() + QStringLiteral("/share/report.xls");
        if (!acl.isEmpty()) {
            if (const QString why = whyNoAcls(folder.base()); !why.isEmpty())
                QSKIP(qPrintable(why));
            QCOMPARE(QProcess::execute(QStringLiteral("setfacl"), {QStringLiteral("-m"), acl, path}), 0);
        }
        if (!secondName.isEmpty())
            QVERIFY(::link(QFile::encodeName(path).constData(),
                           QFile::encodeName(folder.base() + QLatin1Char('/') + secondName).constData()) ==
                    0);
        const struct stat before = statOf(path);
        const QByteArray aclBefore = accessAcl(path);
        const QStringList namesBefore = filesIn(folder.base() + QStringLiteral("/share"));

        const QByteArray data = "the saver's workbook\n";
        const Outcome outcome =
            actAs(testsupport::saver(), {QStringLiteral("save"), path, QString::fromUtf8(data)});
        QVERIFY2(outcome.saved, qPrintable(outcome.refusal));

        const struct stat after = statOf(path);
        QCOMPARE(readText(path), data);
        QCOMPARE(QStringLiteral("%1:%2").arg(after.st_uid).arg(after.st_gid),
                 QStringLiteral("%1:%2").arg(before.st_uid).arg(before.st_gid));
        QCOMPARE(QString::number(after.st_mode & 07777, 8),
                 QString::number(modeAfter < 0 ? before.st_mode & 07777 : mode_t(modeAfter), 8));
        QCOMPARE(accessAcl(path), aclBefore);
        QCOMPARE(after.st_ino == before.st_ino, inPlace);
        if (!secondName.isEmpty()) {
            QCOMPARE(statOf(folder.base() + QLatin1Char('/') + secondName).st_ino, after.st_ino);
            QCOMPARE(after.st_nlink, nlink_t(2));
        }
        QCOMPARE(filesIn(folder.base() + QStringLiteral("/share")), namesBefore);
        if (before.st_uid == testsupport::kColleague) {
            int exitCode = -1;
            const QByteArray seen =
                testsupport::runAs(testsupport::colleague(), {QStringLiteral("cat"), path}, &exitCode);
            QCOMPARE(seen, data);
        }
    }

    // On a FUSE file system that hands out a new inode number once the kernel forgets a file (sshfs,
    // exfat-fuse), an unchanged file (same size and modification time) is not taken for another
    // between the export's check or the settings' read and the save; a file put in its place is,
    // also one of the same size given the same modification time (its change time, which no user
    // can set, tells it apart).
    void unchangedFileWithANewInodeNumberIsSaved_data()
    {
        QTest::addColumn<QString>("saver");
        QTest::addColumn<bool>("swapped");
        QTest::addColumn<bool>("forged");
        QTest::newRow("export, the file unchanged") << "export" << false << false;
        QTest::newRow("settings, the file unchanged") << "settings" << false << false;
        QTest::newRow("export, another file put in its place") << "export" << true << false;
        QTest::newRow("settings, another file put in its place") << "settings" << true << false;
        QTest::newRow("export, another of the same size and time") << "export" << true << true;
    }
    void unchangedFileWithANewInodeNumberIsSaved()
    {
        QFETCH(QString, saver);
        QFETCH(bool, swapped);
        QFETCH(bool, forged);
        testsupport::ForgetfulMount mount;
        if (!mount.whyNot().isEmpty())
            QSKIP(qPrintable(mount.whyNot()));
        const QString path = mount.root() + QStringLiteral("/config.ini");
        const QString other = mount.root() + QStringLiteral("/other.ini");
        QVERIFY(writeText(path, "[Main]\nDBType=old\n"));
        QVERIFY(writeText(other, forged ? "[Main]\nDBType=new\n" : "[Main]\nDBType=someone else's\n"));
        const QByteArray otherText = readText(other);

        std::optional<FileIdentity> agreed;
        std::optional<IniFile> ini;
        if (saver == QLatin1String("export"))
            agreed = CheckReplaceable(path);
        else
            ini.emplace(path);
        const ino_t checked = statOf(path).st_ino;
        if (forged) {
            QTest::qWait(20); // a change time of its own, however coarse the clock
            QCOMPARE(QProcess::execute(QStringLiteral("touch"), {QStringLiteral("-r"), path, other}), 0);
            QCOMPARE(QFileInfo(other).size(), QFileInfo(path).size());
        }
        if (swapped)
            QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
        // The kernel lets go of a file closed just now only once its release reaches the file system.
        bool renumbered = false;
        for (int attempt = 0; attempt < 100 && !renumbered; ++attempt) {
            QVERIFY(mount.forget());
            renumbered = statOf(path).st_ino != checked;
            if (!renumbered)
                QTest::qWait(20);
        }
        QVERIFY2(renumbered, "the file system kept the file's inode number");

        QString refusal;
        try {
            if (agreed) {
                ReplaceFileContents(path, "new workbook\n", std::nullopt, agreed);
            } else {
                ini->writeString(QStringLiteral("Main"), QStringLiteral("DBType"),
                                 QStringLiteral("sybase_odbc"));
                ini->save();
            }
        } catch (const FileError &error) {
            refusal = error.message();
        }
        if (swapped) {
            QVERIFY2(refusal.contains(QStringLiteral("换成了另一个文件")), qPrintable(refusal));
            QCOMPARE(readText(path), otherText);
        } else {
            QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
            QCOMPARE(readText(path),
                     agreed ? QByteArray("new workbook\n") : settingsText(QStringLiteral("sybase_odbc")));
        }
        const QStringList left = swapped ? QStringList{QStringLiteral("config.ini")}
                                         : QStringList{QStringLiteral("config.ini"), QStringLiteral("other.ini")};
        QCOMPARE(filesIn(mount.root()), left);
    }

    // A new file is saved into the very folder that was checked (export) or read (settings), or not
    // at all: here the owner of the folder around the saver's own 0700 folder renames that away after
    // the check and puts a folder of their own, open to all, in its place. The save is refused and
    // writes nothing, neither into their folder nor into the one moved away.
    void newFileLandsOnlyInTheFolderChecked_data()
    {
        QTest::addColumn<QString>("saver");
        QTest::addColumn<QString>("name");
        QTest::newRow("export") << "export"
                                << "欠款查询.xls";
        QTest::newRow("settings") << "settings"
                                  << "config.ini";
    }
    void newFileLandsOnlyInTheFolderChecked()
    {
        if (const QString why = testsupport::whyNobodyCannotRunThisExecutable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QFETCH(QString, saver);
        QFETCH(QString, name);
        const testsupport::LayoutFolder folder(
            {QStringLiteral("home/ 0755 65533:65533"), QStringLiteral("home/conf/ 0700 65534:65534")});
        QVERIFY2(folder.error().isEmpty(), qPrintable(folder.error()));
        const QString home = folder.base() + QStringLiteral("/home");
        const QString path = home + QStringLiteral("/conf/") + name;

        QProcess save;
        testsupport::startAs(save, testsupport::saver(),
                             asUserCommand({saver, path, QStringLiteral("new"), QStringLiteral("--wait")}));
        QByteArray said;
        while (!said.contains("checked\n") && save.waitForReadyRead(30000))
            said += save.readAll();
        QVERIFY2(said.contains("checked\n"), said.constData());

        int exitCode = -1;
        const QByteArray moved =
            testsupport::runAs(testsupport::colleague(),
                               {QStringLiteral("sh"), QStringLiteral("-c"),
                                QStringLiteral("mv \"$1/conf\" \"$1/taken\" && mkdir -m 0777 \"$1/conf\""),
                                QStringLiteral("sh"), home},
                               &exitCode);
        QVERIFY2(exitCode == 0, moved.constData());

        save.write("go\n");
        QVERIFY(save.waitForFinished(30000));
        said = save.readAll();
        const Outcome outcome =
            outcomeOf(save.exitStatus() == QProcess::NormalExit ? save.exitCode() : -1, said);
        QVERIFY2(!outcome.saved, "saved into the folder put in the checked one's place");
        QVERIFY2(wrongWords(outcome.refusal, false).isEmpty(),
                 qPrintable(wrongWords(outcome.refusal, false)));
        QCOMPARE(filesIn(home + QStringLiteral("/conf")), QStringList());
        QCOMPARE(filesIn(home + QStringLiteral("/taken")), QStringList());
    }

    // Whatever the save refuses, CheckReplaceable (which an export runs before its conversion) refuses
    // first, with the same message; what the save allows, the check allows. Every refusal names its
    // cause in the program's words. Checked and saved as the user nobody (A), in the group 65530 (G)
    // with the colleague 65533 (B); on disk images the entries are made by root.
    void checkRefusesWhatTheSaveRefuses_data()
    {
        QTest::addColumn<int>("where"); // -1: a local folder; else the Disk
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("allowed");
        const int local = -1;
        QTest::newRow("B's 0644 file in a group folder")
            << local << QStringList{"share/ 0775 0:65530", "share/report.xls 0644 65533:65533"}
            << "share/report.xls" << false;
        QTest::newRow("a folder on the way missing")
            << local << QStringList{"share/ 0775 0:65530"} << "share/gone/report.xls" << false;
        QTest::newRow("B's 0666 file in a sticky world-writable folder")
            << local << QStringList{"share/ 1777", "share/report.xls 0666 65533:65533"} << "share/report.xls"
            << false;
        QTest::newRow("root's 0644 file in root's 0755 folder")
            << local << QStringList{"share/ 0755", "share/report.xls 0644"} << "share/report.xls" << false;
        QTest::newRow("B's 0664 file of group G in a sticky group folder (3775 root:G)")
            << local << QStringList{"share/ 3775 0:65530", "share/report.xls 0664 65533:65530"}
            << "share/report.xls" << true;
        QTest::newRow("root's 0666 file in root's 0755 folder")
            << local << QStringList{"share/ 0755", "share/report.xls 0666"} << "share/report.xls" << true;
        QTest::newRow("ntfs-3g: a file there")
            << int(Disk::Ntfs) << QStringList{"report.xls"} << "report.xls" << true;
        QTest::newRow("exfat-fuse: a file there")
            << int(Disk::Exfat) << QStringList{"report.xls"} << "report.xls" << true;
        QTest::newRow("exfat-fuse: a new file") << int(Disk::Exfat) << QStringList() << "report.xls" << true;
        QTest::newRow("exfat-fuse: a name with double quotes")
            << int(Disk::Exfat) << QStringList() << "2025 \"final\".xls" << false;
    }
    void checkRefusesWhatTheSaveRefuses()
    {
        if (const QString why = testsupport::whyNobodyCannotRunThisExecutable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        QFETCH(int, where);
        QFETCH(QStringList, layout);
        QFETCH(QString, name);
        QFETCH(bool, allowed);
        std::optional<testsupport::LayoutFolder> folder;
        std::optional<DiskImage> image;
        QString base;
        if (where < 0) {
            folder.emplace(layout);
            QVERIFY2(folder->error().isEmpty(), qPrintable(folder->error()));
            base = folder->base();
        } else {
            image.emplace(Disk(where));
            if (!image->whyNot().isEmpty())
                QSKIP(qPrintable(image->whyNot()));
            base = image->root();
            for (const QString &entry : layout)
                QVERIFY(writeText(base + QLatin1Char('/') + entry, "old\n"));
        }
        const QString path = base + QLatin1Char('/') + name;

        const Outcome check = actAs(testsupport::saver(), {QStringLiteral("check"), path});
        const Outcome save =
            actAs(testsupport::saver(), {QStringLiteral("save"), path, QStringLiteral("new\n")});
        if (!save.saved)
            QCOMPARE(check.refusal, save.refusal);
        QCOMPARE(check.saved, save.saved);
        QVERIFY2(save.saved == allowed, qPrintable(save.saved ? QStringLiteral("saved") : save.refusal));
        if (!allowed)
            QVERIFY2(wrongWords(save.refusal, false).isEmpty(), qPrintable(wrongWords(save.refusal, false)));
    }
};

// The executable is also the other users of the tests.
int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--as-user") == 0) {
        QStringList arguments;
        for (int i = 2; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        return actAsAnotherUser(arguments);
    }
    QCoreApplication app(argc, argv);
    TestSaveFileSystems test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_savefilesystems.moc"
