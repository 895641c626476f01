#pragma once

// The transfers' object an event worker holds, made and destroyed with it. It carries no state
// of its own: the transfer threads, their queues and what happens once a transfer ended belong
// to the event manager's transfer pool.

#include <QObject>

class FileTransferManager : public QObject {
    Q_OBJECT

public:
    FileTransferManager();
    ~FileTransferManager() override;
};
