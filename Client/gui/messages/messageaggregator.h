#pragma once

// Groups warnings that come in bursts: the texts posted for one warning type are shown in one
// alert once no text of that type has arrived for 100 ms; several texts are listed once, below
// the alert's sentence.
// Type 0: folders that cannot be moved because they are not synchronised; type 1: folder moves
// the platform refused. Other types are collected and dropped.

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QStringList>

class MessageDialog;

class MessageAggregator : public QObject {
    Q_OBJECT

public:
    static constexpr int window_ms = 100;

    // Callable from any thread.
    static void post(char type, const QString& text);
    // The alert of one group, not shown yet; null for a type that is never shown.
    static MessageDialog* makeAlert(char type, const QStringList& texts);

private slots:
    void displayMessage();

private:
    struct PendingMessages {
        qint64 deadline = 0;  // ms since the epoch
        QStringList texts;
    };

    MessageAggregator() = default;
    static MessageAggregator* instance();
    void add(char type, const QString& text);

    QMap<char, PendingMessages> pending_;
    QMutex mutex_;
};
