#pragma once

// Groups events that arrive close together: each event carries an integer identifier, and only
// once no event of that identifier has come for `interval` milliseconds is timeOut emitted, once.
// Relies on the Qt event loop of the aggregator's thread; no locking.

#include <QObject>

#include <map>

class QTimer;

class BaseAggregator : public QObject {
    Q_OBJECT

public:
    explicit BaseAggregator(int interval_ms);
    ~BaseAggregator() override;

    // Called for each event of the identifier: (re)starts its quiet period.
    void restartTimer(int id);

signals:
    void timeOut(int timerId);

private slots:
    void timerEnded();

private:
    const int interval;
    // Single-shot timers, children of the aggregator; a finished one is reused.
    std::map<int, QTimer*> timers;
};
