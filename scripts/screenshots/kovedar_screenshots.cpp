// Drives the real main window on the configured database: opens every report of the navigation
// tree, runs it (the chart reports also in two chart styles) and saves what the user sees as PNGs.
#include "shell/Application.h"
#include "shell/FormFactory.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

namespace {

void settle(int ms = 300)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
}

QTreeWidgetItem *findLeaf(QTreeWidget *tree, const QString &text)
{
    const auto items = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return items.isEmpty() ? nullptr : items.first();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(outDir);

    // A failed run shows a modal error box; note it and close it so the tour goes on.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            qWarning("message box: %s", qPrintable(box->text()));
            box->done(QMessageBox::Ok);
        }
    });
    closer.start(200);

    ApplicationWindows windows = CreateApplicationWindows();
    TfrmMain *main = windows.frmMain.get();
    main->resize(1280, 800);
    main->show();
    settle();
    auto *tree = main->findChild<QTreeWidget *>(QStringLiteral("sTreeView1"));

    int index = 0;
    for (const FormEntry &entry : FormTable()) {
        QTreeWidgetItem *leaf = findLeaf(tree, entry.text);
        if (!leaf)
            continue; // the list lookups have no node
        tree->setCurrentItem(leaf);
        main->sTreeView1Click();
        settle();
        QWidget *form = main->KeptInstance(entry.text);
        if (!form)
            continue;
        const QString base = QStringLiteral("%1/%2-%3").arg(outDir).arg(++index, 2, 10, QLatin1Char('0'))
                                 .arg(form->objectName());
        // A wide range so that the demo's three years of loans show.
        if (auto *begin = form->findChild<QDateEdit *>(QStringLiteral("deBeginDate")))
            begin->setDate(QDate::currentDate().addYears(-3));
        if (auto *end = form->findChild<QDateEdit *>(QStringLiteral("deEndDate")))
            end->setDate(QDate::currentDate());
        for (auto *button : form->findChildren<QPushButton *>()) {
            if (button->objectName().startsWith(QStringLiteral("btnSelectAll")))
                button->click();
        }
        QPushButton *run = nullptr;
        for (const char *name : {"btnLoan", "btnStat", "btnTop", "btnAll"}) {
            if ((run = form->findChild<QPushButton *>(QString::fromLatin1(name))))
                break;
        }
        auto *styles = form->findChild<QComboBox *>(QStringLiteral("cbShowStyle"));
        const QStringList styleNames = styles ? QStringList{QStringLiteral("数值显示"), QStringLiteral("条型图表"),
                                                            QStringLiteral("饼型图表")}
                                              : QStringList{QString()};
        for (const QString &style : styleNames) {
            if (styles)
                styles->setCurrentText(style);
            if (run)
                run->click();
            settle(500);
            const QString file = style.isEmpty() ? base + QStringLiteral(".png")
                                                 : QStringLiteral("%1-%2.png").arg(base).arg(styles->currentIndex());
            main->grab().save(file);
            qInfo("%s", qPrintable(file));
        }
    }
    return 0;
}
