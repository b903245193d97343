/*
 * Answers the next modal dialog a test opens. Each function arms a 20 ms timer on the application.
 * The timer fires inside the dialog's own event loop, takes the active modal widget, checks that
 * it is the wanted kind and acts on it once. The timer deletes itself after answering or once the
 * timeout passes; a timeout only logs a warning. The answer must therefore be armed before the
 * code that opens the dialog runs.
 */
#include "tests/support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <memory>

namespace testsupport
{

namespace
{

// Polls for the active modal widget that accept() takes and answers it once, from the event loop
// that the modal widget itself runs.
void answerModal(std::function<bool(QWidget *)> accept, std::function<void(QWidget *)> answer, int timeoutMs)
{
    // The timer is parented to qApp and the clock is shared, so both outlive the caller's frame
    // that armed them.
    auto *timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, accept, answer, timeoutMs] {
        QWidget *w = QApplication::activeModalWidget();
        if (w && w->isVisible() && accept(w)) {
            // The timer stops before answer() runs, because answer() may close the dialog and a
            // later modal must not be answered by the same timer.
            timer->stop();
            timer->deleteLater();
            // answer() runs from within the dialog's exec(), so a button click or reject returns
            // control to the code that opened it.
            answer(w);
            return;
        }
        if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            qWarning("No modal widget to answer appeared within %d ms", timeoutMs);
        }
    });
    timer->start();
}

} // namespace

void answerNextModal(std::function<void(QWidget *)> answer, int timeoutMs)
{
    answerModal([](QWidget *) { return true; }, std::move(answer), timeoutMs);
}

void pressOnNextMessageBox(int standardButton, QString *textSeen, QString *titleSeen)
{
    answerModal([](QWidget *w) { return qobject_cast<QMessageBox *>(w) != nullptr; },
                [standardButton, textSeen, titleSeen](QWidget *w) {
                    auto *box = qobject_cast<QMessageBox *>(w);
                    if (textSeen)
                        *textSeen = box->text();
                    if (titleSeen)
                        *titleSeen = box->windowTitle();
                    QAbstractButton *button =
                        box->button(static_cast<QMessageBox::StandardButton>(standardButton));
                    if (!button) {
                        for (QAbstractButton *b : box->buttons()) {
                            if (box->buttonRole(b) == standardButton) {
                                button = b;
                                break;
                            }
                        }
                    }
                    if (!button)
                        button = box->escapeButton() ? box->escapeButton()
                                                     : static_cast<QAbstractButton *>(box->defaultButton());
                    if (button)
                        button->click();
                    else
                        box->reject();
                },
                10000);
}

void answerNextFileDialog(const QString &fileName)
{
    answerModal([](QWidget *w) { return qobject_cast<QFileDialog *>(w) != nullptr; },
                [fileName](QWidget *w) {
                    auto *dialog = qobject_cast<QFileDialog *>(w);
                    // An empty name cancels the dialog, as a user would.
                    if (fileName.isEmpty()) {
                        dialog->reject();
                        return;
                    }
                    dialog->selectFile(fileName);
                    // selectFile() leaves the name field alone while it has the focus: type the name.
                    if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                        edit->setText(fileName);
                    // accept() is protected; the dialog's own slot runs the checks a user's OK would.
                    QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
                },
                10000);
}

} // namespace testsupport
