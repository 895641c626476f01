#pragma once

// Signals when the application as a whole loses the active window. Dialogs that block with
// their own event loop stop it while they run.

#include <QObject>

class QWidget;

class windowfocuslistener : public QObject {
    Q_OBJECT

public:
    static windowfocuslistener* instance();
    static void destroy_instance();

    void start();
    // Removes every connection of the application's focus-change signal, this one's included.
    void stop();

    ~windowfocuslistener() override;

signals:
    void focusLost();

public slots:
    void onFocusChanged(QWidget* old, QWidget* now);

private:
    windowfocuslistener() = default;
};
