#include "gui/messages/messageaggregator.h"

#include "gui/foundation/gui_text.h"
#include "gui/messages/messagedialog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMutexLocker>
#include <QTimer>

#include <utility>
#include <vector>

namespace {

struct group_keys {
    const char* one;
    const char* several;
};

const group_keys keys[] = {
    {"WARNING_INVALID_LOCAL_FOLDER_MOVE", "WARNING_INVALID_LOCAL_FOLDER_MOVES"},
    {"WARNING_FOLDER_MOVE_FORBIDDEN_BY_SERVER", "WARNING_FOLDER_MOVES_FORBIDDEN_BY_SERVER"},
};

void show_group(char type, const QStringList& texts) {
    MessageDialog* dialog = MessageAggregator::makeAlert(type, texts);
    if (!dialog) return;
    dialog->setModal(true);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

}  // namespace

MessageDialog* MessageAggregator::makeAlert(char type, const QStringList& texts) {
    if ((type != 0 && type != 1) || texts.isEmpty()) return nullptr;
    const group_keys& k = keys[int(type)];
    // Each path is read once: a single one in the sentence, several below it, in the details
    // shown at once, where a long list scrolls.
    const bool one = texts.size() == 1;
    const QString message = one ? gui_text(k.one).arg(texts.front()) : gui_text(k.several).arg(QString()).trimmed();
    auto* dialog = new MessageDialog(MessageDialog::alert, MessageDialog::ok, message, nullptr);
    if (!one) {
        dialog->setDetails(texts.join(QLatin1Char('\n')));
        dialog->unfoldDetails();
    }
    return dialog;
}

MessageAggregator* MessageAggregator::instance() {
    // Thread-safe creation; the object lives on the GUI thread for the life of the process.
    static MessageAggregator* const aggregator = [] {
        auto* created = new MessageAggregator();
        created->moveToThread(QCoreApplication::instance()->thread());
        return created;
    }();
    return aggregator;
}

void MessageAggregator::post(char type, const QString& text) { instance()->add(type, text); }

void MessageAggregator::add(char type, const QString& text) {
    QMutexLocker lock(&mutex_);
    PendingMessages& group = pending_[type];
    group.deadline = QDateTime::currentMSecsSinceEpoch() + window_ms;
    group.texts.append(text);

    // One single-shot timer per post, living on the GUI thread: each post pushes its type's
    // deadline, and the timer of the latest post finds it passed.
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    timer->moveToThread(thread());
    connect(timer, &QTimer::timeout, this, &MessageAggregator::displayMessage, Qt::DirectConnection);
    connect(timer, &QTimer::timeout, timer, &QObject::deleteLater);
    QMetaObject::invokeMethod(timer, [timer] { timer->start(window_ms); }, Qt::QueuedConnection);
}

void MessageAggregator::displayMessage() {
    std::vector<std::pair<char, QStringList>> due;
    qint64 wait = -1;
    {
        QMutexLocker lock(&mutex_);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->texts.isEmpty()) continue;
            if (now < it->deadline) {
                const qint64 left = it->deadline - now;
                if (wait < 0 || left < wait) wait = left;
                continue;
            }
            due.emplace_back(it.key(), it->texts);
            it->texts.clear();
        }
    }
    // A timer that fired early (or a clock that moved) must not leave texts waiting for a post
    // that may never come.
    if (wait >= 0)
        QTimer::singleShot(int(qMin<qint64>(wait, window_ms)) + 1, Qt::PreciseTimer, this,
                           &MessageAggregator::displayMessage);
    // Shown outside the lock so that a post from another thread never waits on a dialog.
    for (const auto& [type, texts] : due) show_group(type, texts);
}
