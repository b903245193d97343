/*
 * Shows each default error in a modal critical message box over the active window, after recording
 * it in a count and last message that tests read.
 */
#include "platform/EventGuard.h"

#include <QApplication>
#include <QMessageBox>

namespace {
int g_errorCount = 0;
QString g_lastError;
} // namespace

void ShowDefaultError(const QString &message)
{
    ++g_errorCount;
    g_lastError = message;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("错误"), message, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

int DefaultErrorCount() { return g_errorCount; }
QString LastDefaultError() { return g_lastError; }
