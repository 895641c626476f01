#pragma once

// One shared file or folder: its type icon, its name elided so that the extension stays
// visible, an information line and a remove button.

#include "gui/foundation/customwidget.h"

#include <QVariantMap>

class QHBoxLayout;
class QLabel;
class QToolButton;

class LinkItemWidget : public CustomWidget {
    Q_OBJECT

public:
    explicit LinkItemWidget(QWidget* parent);
    ~LinkItemWidget() override;

    void setId(qulonglong id);
    qulonglong id() const { return id_; }
    void setItem(const QString& name, bool isFile, const QString& info, bool hideInfo);
    const QString& name() const { return name_; }
    void setRemovable(bool removable);

    // Values the owner keeps on the row ("canEdit" for the share dialog).
    QVariantMap properties;

signals:
    void deletionRequested(qulonglong id);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onDeleteClicked();

private:
    void updateNameLabel();

    qulonglong id_ = 0;
    QString name_;
    bool isFile_ = false;
    QString info_;
    QLabel* icon_;
    QLabel* nameLbl_;
    QLabel* infoLbl_;
    QToolButton* removeBtn_;
};
