#pragma once

#include <QObject>

class QEvent;

// While it lives, keeps the user's clicks and keys from every window of the application (a second
// export or save must not start inside the first while the program waits in an event loop), but
// lets paint events and a window's close request through: excluding all user input would hold the
// main window's close until the wait ends, and then lose it behind the closing message.
class UserInputBlock : public QObject
{
public:
    UserInputBlock();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
