#pragma once

// The main page of the tray popup: header, state line, the names of what was not synchronised,
// paused banner, transfer list, and the user panel. The list lends its 60 rows to the transfers
// the engine reports; transfers whose size is known get rows before those that have only started.

#include "gui/foundation/customwidget.h"

#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QSharedPointer>

class MainMenuContextWidget;
class QFrame;
class QLabel;
class QListView;
class QPushButton;
class QStandardItemModel;
class QToolButton;
class TransferDelegate;
class TransferItem;

class MainMenuWidget : public CustomWidget {
    Q_OBJECT

public:
    static constexpr int row_count = 60;
    static constexpr int release_delay_ms = 1000;
    static constexpr int hide_delay_ms = 10000;

    struct TransferEntry {
        QString path;
        bool isDownload = false;
        quint64 totalBytes = 0;
        quint64 transferredBytes = 0;
        bool failed = false;
        bool cancelled = false;
        TransferItem* row = nullptr;
    };
    using entry_ptr = QSharedPointer<TransferEntry>;

    explicit MainMenuWidget(QWidget* parent);

    void setUser(const QString& fullName, const QString& email, const QString& userName);

    // Test knob: the context part of the menu.
    MainMenuContextWidget* contextWidget() const { return context_; }

    QStandardItemModel* model() const { return model_; }
    QListView* listView() const { return list_; }
    QLabel* stateIcon() const { return state_icon_; }

    // Test knobs: the parts of this widget its tests drive.
    QLabel* stateMessage() const { return state_msg_; }
    QFrame* pausedBanner() const { return banner_; }
    QFrame* warningsPanel() const { return warnings_; }
    QLabel* warningNames() const { return warning_names_; }
    QToolButton* seeWhyButton() const { return see_why_button_; }
    QToolButton* bannerButton() const { return banner_button_; }
    QToolButton* tryNowButton() const { return try_now_button_; }
    QPushButton* userButton() const { return user_button_; }
    int pooledRows() const { return pool_.size(); }
    int activeCount() const { return active_.size(); }
    int finishedCount() const { return finished_.size(); }

    const QString& stateIconPath() const { return state_icon_path_; }
    int pendingCount() const { return pending_.size(); }
    // Test knob: the row lent to that path's transfer; null when it has none.
    TransferItem* rowOf(const QString& path) const;

signals:
    void settingMenuClicked();
    void errorsMenuClicked();
    void helpMenuClicked();
    void quitMenuClicked();
    void folderButtonClicked();
    void itemClicked(QString path);
    void pauseToggled();
    void tryNowClicked();

public slots:
    void addTransfer(QString path, bool isDownload);
    void updateTransferSize(QString path, qulonglong totalBytes);
    void updateTransfer(QString path, qulonglong bytes);
    void removeTransfer(QString path);
    // The receiver of `transferFailed`: the transfer ends, and its row says it failed.
    void failTransfer(QString path);
    // The receiver of `transferCancelled`: the transfer ends, and its row says it was cancelled.
    void cancelTransfer(QString path);
    void setState(QString icon, QString text);
    // The state line offers to connect at once while the client is disconnected.
    void setTryNowOffered(bool offered);
    // The errors by name (tray_error_names); the panel hides while there are none.
    void setWarnings(QString names);
    void onItemClicked(const QModelIndex& index);
    void updatePauseButtonText(bool paused);

private slots:
    void displayContextMenu();
    void releaseItem();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    enum kind { pending_kind = 1, active_kind = 2, finished_kind = 3 };

    void buildForm();
    bool assignRow(int kind);
    void bindRow(const entry_ptr& entry, TransferItem* row);
    entry_ptr firstWithoutRow(int kind) const;

    MainMenuContextWidget* context_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    TransferDelegate* delegate_ = nullptr;
    QListView* list_ = nullptr;
    QLabel* state_icon_ = nullptr;
    QLabel* state_msg_ = nullptr;
    QFrame* banner_ = nullptr;
    QToolButton* banner_button_ = nullptr;
    QToolButton* try_now_button_ = nullptr;
    QFrame* warnings_ = nullptr;
    QLabel* warning_names_ = nullptr;
    QToolButton* see_why_button_ = nullptr;
    QPushButton* user_button_ = nullptr;
    QPushButton* folder_button_ = nullptr;
    QString state_icon_path_;

    QList<TransferItem*> pool_;
    QMap<QString, entry_ptr> pending_;
    QMap<QString, entry_ptr> active_;
    QList<entry_ptr> finished_;
};
