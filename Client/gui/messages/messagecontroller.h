#pragma once

// Shows one MessageDialog on the GUI thread on behalf of any thread and reports its answer.
// Construct it on any thread, connect finished(int) to the handling of the answer and to
// deleteLater(), then call show(). Deleting the controller closes a dialog still open, without
// an answer. A dialog the user has closed is gone: a later show() opens a new one.

#include <QObject>
#include <QPointer>
#include <QString>

class MessageDialog;

class MessageController : public QObject {
    Q_OBJECT

public:
    MessageController(char type, const int& buttons, const QString& text, const QString& details);

    // Other words for the OK and Cancel answers; before show().
    void setAnswerTexts(const QString& accept, const QString& reject);
    // Callable from any thread.
    void show();

    // The dialog on screen, none before the first show() and after it closed. GUI thread only.
    MessageDialog* dialog() const;

signals:
    void display();
    void finished(int result);

private slots:
    void displayDialog();

private:
    QPointer<MessageDialog> dialog_;
    char type_;
    int buttons_;
    QString text_;
    QString details_;
    QString accept_text_;
    QString reject_text_;
};
