#pragma once

#include <QObject>

class TessalyMainWindow;

// The last step before the event loop: the first-run setup, or at once the tray, the hub, the
// settings window and the GUI updater.
class InitWindows : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void start(bool first_run);
    TessalyMainWindow* hub() const { return hub_; }

public slots:
    void wizardFinished();

private:
    void createWindows();

    TessalyMainWindow* hub_ = nullptr;
};
