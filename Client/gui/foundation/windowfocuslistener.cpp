/*
 * Keeps one listener, created on first use, that turns the application's focus changes into
 * focusLost while it is started.
 */
#include "gui/foundation/windowfocuslistener.h"

#include <QApplication>
#include <QWidget>

namespace {
windowfocuslistener* current = nullptr;
}

windowfocuslistener* windowfocuslistener::instance() {
    if (!current) current = new windowfocuslistener();
    return current;
}

void windowfocuslistener::destroy_instance() {
    delete current;
    current = nullptr;
}

void windowfocuslistener::start() {
    connect(qApp, &QApplication::focusChanged, this, &windowfocuslistener::onFocusChanged);
}

void windowfocuslistener::stop() { QObject::disconnect(qApp, &QApplication::focusChanged, nullptr, nullptr); }

windowfocuslistener::~windowfocuslistener() {
    // qApp is null once the application object is gone.
    if (qApp) QObject::disconnect(qApp, &QApplication::focusChanged, this, nullptr);
}

void windowfocuslistener::onFocusChanged(QWidget*, QWidget*) {
    // A change that leaves one of the application's windows active emits nothing.
    if (!QApplication::activeWindow()) emit focusLost();
}
