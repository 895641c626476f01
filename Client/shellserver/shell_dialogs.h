#pragma once

// Seam: the GUI's dialogs that the command server opens: message boxes (the refused folder
// moves), the share-link and the upload-link dialogs. Filled by the GUI at start-up; while it
// is missing nothing can be shown and the requests that need a dialog are dropped.

#include <QString>
#include <QStringList>

#include <functional>

class shell_dialogs {
public:
    enum kind : int { alert = 1 };
    enum button : int { ok = 1, cancel = 2, continue_on = 4 };

    virtual ~shell_dialogs() = default;
    // Shown on the GUI thread without waiting; `finished` runs there once with the result
    // (1 when accepted).
    virtual void show_message(int kind, int buttons, const QString& text, const QString& details,
                              std::function<void(int)> finished) = 0;
    virtual void open_share_link(const QStringList& paths) = 0;
    virtual void open_upload_link(const QString& folder) = 0;
};
