/*
 * On construction it filters events for the whole application, swallowing mouse, wheel, key,
 * shortcut, context-menu, input-method, touch, tablet and drag events by returning true;
 * everything else, paint and close included, passes on.
 */
#include "platform/UserInputBlock.h"

#include <QCoreApplication>
#include <QEvent>

UserInputBlock::UserInputBlock()
{
    // Without an application object no filter is installed and nothing is blocked.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool UserInputBlock::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return QObject::eventFilter(watched, event);
    }
}
