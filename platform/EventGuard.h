#pragma once

#include "platform/Errors.h"

#include <QString>
#include <exception>
#include <utility>

class QWidget;

// The program's default error display: a modal message box captioned "错误" with the error's message.
void ShowDefaultError(const QString &message);

// Runs one event handler so that no exception crosses Qt's event loop: an escaped error reaches the
// default error display and the window stays usable. Returns false when the handler failed.
template <typename Handler>
bool RunGuarded(Handler &&handler)
{
    try {
        std::forward<Handler>(handler)();
        return true;
    } catch (const QueryAbandoned &) {
        return true;
    } catch (const KovError &e) {
        ShowDefaultError(e.message());
    } catch (const std::exception &e) {
        ShowDefaultError(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowDefaultError(QStringLiteral("未知错误"));
    }
    return false;
}

// Counts the errors shown so far; tests read it to see that an error reached the display.
int DefaultErrorCount();
QString LastDefaultError();
