#include "platform/Errors.h"
#include "platform/ReplaceLock.h"
#include "platform/SpreadsheetRunner.h"
#include "platform/WorkbookReader.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::processesNaming;

// Every run of the spreadsheet program gets profile and work folders under the temporary folder;
// the test points that at a folder of its own, so what a run leaves behind is found there.
class TestSpreadsheetProcess : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    QTemporaryDir m_files;
    QByteArray m_oldTmp;
    QString m_book;
    QStringList m_profileNames;

    static QByteArray readProc(qint64 pid, const char *what)
    {
        QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(what)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The worker (soffice.bin) is at work once more than the direct child names the folder and it
    // has made its own temporary folder (lu*.tmp, which it removes only when it ends normally).
    std::function<bool()> whenWorking(const std::function<void()> &then)
    {
        return [this, then] {
            if (processesNaming(m_tmp.path()).size() < 2)
                return false;
            QDirIterator own(m_tmp.path(), {QStringLiteral("lu*.tmp")}, QDir::Dirs | QDir::Hidden,
                             QDirIterator::Subdirectories);
            if (!own.hasNext())
                return false;
            then();
            return true;
        };
    }
    void verifyNothingLeft()
    {
        QCOMPARE(processesNaming(m_tmp.path()), QList<qint64>());
        const QStringList left =
            QDir(m_tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
    }

private slots:
    void initTestCase()
    {
        if (!SpreadsheetRunner::isAvailable())
            QSKIP("soffice is not installed");
        m_oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
        const QString csv = m_files.filePath(QStringLiteral("rows.csv"));
        QFile f(csv);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("a,b\n1,2\n");
        f.close();
        m_book = m_files.filePath(QStringLiteral("rows.xls"));
        SpreadsheetRunner::convert(csv, QStringLiteral("xls:MS Excel 97"), m_book);
    }

    void cleanupTestCase()
    {
        if (m_oldTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_oldTmp);
    }

    void finishedConversionLeavesNothing() { verifyNothingLeft(); }

    // The stop of an import ends the whole process tree, not only the direct child.
    void stoppedReadLeavesNothing()
    {
        bool working = false;
        const auto sheet = WorkbookReader::read(m_book, [&] {
            if (!working)
                working = whenWorking([] {})();
            return !working;
        });
        QVERIFY(working);
        QVERIFY(!sheet);
        verifyNothingLeft();
    }

    // A temporary folder whose path holds a blank, "%", "#" or Chinese serves the export's
    // conversion and the import alike; their folders in it are private, and nothing is written
    // outside it (soffice decodes escapes in a plain path: "%41" would name a folder "A" beside it).
    void oddTemporaryFolderServesExportAndImport_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("blank") << QStringLiteral("temp folder");
        QTest::newRow("percent") << QStringLiteral("temp%41");
        QTest::newRow("hash") << QStringLiteral("temp#1");
        QTest::newRow("chinese") << QStringLiteral("临时 文件夹");
    }

    void oddTemporaryFolderServesExportAndImport()
    {
        QFETCH(QString, name);
        QTemporaryDir parent(m_files.filePath(QStringLiteral("parent-XXXXXX")));
        const QString tmp = parent.filePath(name);
        QVERIFY(QDir().mkpath(tmp));
        qputenv("TMPDIR", QFile::encodeName(tmp));
        const auto restore = qScopeGuard([this] { qputenv("TMPDIR", QFile::encodeName(m_tmp.path())); });

        const QString csv = parent.filePath(QStringLiteral("rows.csv"));
        QFile f(csv);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("名,额\n甲,2\n");
        f.close();
        const QString book = parent.filePath(QStringLiteral("rows.xls"));
        SpreadsheetRunner::convert(csv, QStringLiteral("xls:MS Excel 97"), book,
                                   QStringLiteral("Text - txt - csv (StarCalc):44,34,76"));

        QStringList shared;
        const auto sheet = WorkbookReader::read(book, [&] {
            const QFileInfoList entries =
                QDir(tmp).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
            for (const QFileInfo &entry : entries) {
                if (entry.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                           QFile::ReadOther | QFile::WriteOther | QFile::ExeOther))
                    shared << entry.fileName();
            }
            return true;
        });
        QVERIFY(sheet);
        QCOMPARE(sheet->cell(1, 1), QStringLiteral("名"));
        QCOMPARE(sheet->cell(2, 1), QStringLiteral("甲"));
        QCOMPARE(sheet->cell(2, 2), QStringLiteral("2"));
        QCOMPARE(shared, QStringList());
        QCOMPARE(QDir(parent.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{QStringLiteral("rows.csv"), QStringLiteral("rows.xls"), name}));
        QCOMPARE(processesNaming(tmp), QList<qint64>());
        QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // soffice names its single-instance pipe in /tmp after its profile's URL. The profile lies in a
    // folder that other users cannot list, under a name that no command line (which every user may
    // read) shows, new for every run: no other user can foresee the pipe's name and take it first.
    void profileNameCannotBeForeseen_data()
    {
        QTest::addColumn<bool>("import");
        QTest::newRow("export's conversion") << false;
        QTest::newRow("import") << true;
    }
    void profileNameCannotBeForeseen()
    {
        QFETCH(bool, import);
        QString profile;
        QString folder; // the profile's folder: mode and owner
        QStringList commandLines;
        const auto look = [&] {
            for (const qint64 pid : processesNaming(m_tmp.path())) {
                const QList<QByteArray> sources = {readProc(pid, "cmdline"), readProc(pid, "environ")};
                commandLines << QString::fromLocal8Bit(sources.first());
                for (const QByteArray &source : sources) {
                    for (const QByteArray &word : source.split('\0')) {
                        const qsizetype at = word.indexOf("UserInstallation=");
                        if (at < 0 || !profile.isEmpty())
                            continue;
                        profile = QUrl(QString::fromLocal8Bit(word.mid(at + 17))).toLocalFile();
                        struct stat info = {};
                        if (::stat(QFile::encodeName(QFileInfo(profile).path()).constData(), &info) == 0)
                            folder = QStringLiteral("%1 %2").arg(info.st_mode & 0777, 4, 8, QLatin1Char('0')).arg(info.st_uid);
                    }
                }
            }
        };
        if (import) {
            const auto sheet = WorkbookReader::read(m_book, [&] {
                look();
                return true;
            });
            QVERIFY(sheet);
        } else {
            QTimer poll;
            connect(&poll, &QTimer::timeout, this, look);
            poll.start(20);
            SpreadsheetRunner::convert(m_book, QStringLiteral("csv"), m_files.filePath(QStringLiteral("seen.csv")));
        }
        QVERIFY(!profile.isEmpty());
        QCOMPARE(folder, QStringLiteral("0700 %1").arg(::geteuid()));
        const QString name = QFileInfo(profile).fileName();
        QVERIFY2(name.size() >= 24 && !m_profileNames.contains(name), qPrintable(name));
        m_profileNames << name;
        for (const QString &line : std::as_const(commandLines))
            QVERIFY2(!line.contains(name), qPrintable(line));
        verifyNothingLeft();
    }

    // With a fresh profile soffice starts its worker twice and drops its single-instance pipe in
    // between, when anyone may take the name it has shown in /tmp. A conversion after one that went
    // well starts its worker once, on a copy of that run's profile kept where only this user may look.
    void conversionAfterOneThatWentWellStartsItsWorkerOnce()
    {
        SpreadsheetRunner::convert(m_book, QStringLiteral("csv"), m_files.filePath(QStringLiteral("first.csv")));
        const QString kept = UserPrivateFolder() + QStringLiteral("/soffice-profile");
        struct stat info = {};
        QVERIFY(::stat(QFile::encodeName(kept).constData(), &info) == 0 && S_ISDIR(info.st_mode));
        QCOMPARE(int(info.st_mode & 0777), 0700);
        QCOMPARE(info.st_uid, ::geteuid());
        QSet<qint64> workers;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            for (const qint64 pid : processesNaming(m_tmp.path()))
                if (readProc(pid, "comm").trimmed() == "soffice.bin")
                    workers.insert(pid);
        });
        poll.start(10);
        SpreadsheetRunner::convert(m_book, QStringLiteral("csv"), m_files.filePath(QStringLiteral("second.csv")));
        QCOMPARE(workers.size(), 1);
        verifyNothingLeft();
    }

    // The main window closed during a conversion ends the application's event loops: the
    // conversion stops, and nothing of it outlives the program. Last, for the application has then
    // been told to quit.
    void applicationQuitDuringConversionLeavesNothing()
    {
        bool quit = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (!quit)
                quit = whenWorking([] { QCoreApplication::exit(0); })();
        });
        poll.start(20);
        QVERIFY_THROWS_EXCEPTION(SpreadsheetError,
                                 SpreadsheetRunner::convert(m_book, QStringLiteral("csv"),
                                                            m_files.filePath(QStringLiteral("out.csv"))));
        QVERIFY(quit);
        QVERIFY(!QFile::exists(m_files.filePath(QStringLiteral("out.csv"))));
        verifyNothingLeft();
    }
};

QTEST_GUILESS_MAIN(TestSpreadsheetProcess)
#include "tst_spreadsheetprocess.moc"
