/*
 * Answers each new modal widget once, for as long as the object lives. A 10 ms timer looks at the
 * active modal widget; because a modal dialog runs its own event loop, the timer still fires while
 * that dialog waits for input. A file dialog gets the target name and is accepted. A message box
 * gets Yes clicked, or OK when it has no Yes. Any other modal widget is only remembered and left
 * open.
 */
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

// Answers every modal widget: Yes or OK on message boxes, the target name in the file dialog.
class Answerer : public QObject
{
public:
    explicit Answerer(QString target) : m_target(std::move(target))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w || !w->isVisible() || w == m_last)
                return;
            m_last = w;
            if (auto *dialog = qobject_cast<QFileDialog *>(w)) {
                // The name edit is found by its object name; when it is not there, the dialog is
                // accepted with whatever name it already holds.
                if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    edit->setText(m_target);
                static_cast<QDialog *>(dialog)->accept();
            } else if (auto *box = qobject_cast<QMessageBox *>(w)) {
                QAbstractButton *b = box->button(QMessageBox::Yes);
                if (!b)
                    b = box->button(QMessageBox::Ok);
                if (b)
                    b->click();
            }
        });
        m_timer.start(10);
    }

private:
    QString m_target;
    QTimer m_timer;
    // A QPointer turns null once its widget is deleted, so a later dialog that reuses the same
    // address is not taken for the one already answered.
    QPointer<QWidget> m_last;
};
