#pragma once

#include <QObject>

// What the outside world must stop relying on when the client's event loop ends: the shell
// extensions' port and states, the files held open for other users' locks, the file
// manager's icons.
class ApplicationCleaning : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    void OnQuit();
};
