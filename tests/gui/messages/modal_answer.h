#pragma once

// Answers modal dialogs in tests: the action runs on the GUI thread once a modal dialog other
// than the ones already open is on screen (QDialog::exec blocks the test until then).

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace messages_test {

// The watcher can be deleted by the caller when no dialog is expected after all.
inline QPointer<QTimer> when_modal_shown(std::function<void(QDialog*)> action, QWidget* not_this = nullptr) {
    QPointer<QWidget> skip(not_this);
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action, skip] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog == skip.data() || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        action(dialog);
    });
    timer->start();
    return timer;
}

}  // namespace messages_test
