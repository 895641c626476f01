/*
 * Keeps one timer per identifier and restarts it at each event, so only a full quiet interval lets
 * it fire and pass its identifier on.
 */
#include "core/baseaggregator.h"

#include <QTimer>

BaseAggregator::BaseAggregator(int interval_ms) : QObject(nullptr), interval(interval_ms) {}

BaseAggregator::~BaseAggregator() = default;

void BaseAggregator::restartTimer(int id) {
    // A new identifier gets a null slot here; through the reference the created timer lands in the
    // map.
    QTimer*& timer = timers[id];
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, &BaseAggregator::timerEnded);
    }
    if (timer->isActive()) timer->stop();
    timer->start(interval);
}

void BaseAggregator::timerEnded() {
    const QObject* source = sender();
    if (!source) return;
    for (const auto& [id, timer] : timers) {
        if (timer == source) {
            emit timeOut(id);
            return;
        }
    }
}
