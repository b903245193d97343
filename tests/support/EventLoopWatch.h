#pragma once

#include <QElapsedTimer>
#include <QTimer>

namespace testsupport
{

// Tells whether the event loop kept running through a wait: a timer ticks every 100 ms, and the
// longest gap between two ticks (the start and the end counted) stays far below the wait's length
// however loaded the machine is, where a count of ticks would not.
class EventLoopWatch
{
public:
    EventLoopWatch()
    {
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_ticker.start(100);
    }
    // Ends the watch; the time since it began, in milliseconds.
    qint64 stop()
    {
        m_ticker.stop();
        tick();
        return m_last;
    }
    qint64 longestGap() const { return m_longestGap; }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        m_longestGap = qMax(m_longestGap, now - m_last);
        m_last = now;
    }

    QElapsedTimer m_clock;
    QTimer m_ticker;
    qint64 m_last = 0;
    qint64 m_longestGap = 0;
};

} // namespace testsupport
