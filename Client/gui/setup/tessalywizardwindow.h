#pragma once

// The older step-by-step setup wizard: its pages one at a time under a bar of step titles, with
// previous, next and quit buttons and a tray icon to show or hide it. Finishing saves the tasks
// the pages collected; the window says how it ended with `finished`.

#include <QList>
#include <QMutex>
#include <QSystemTrayIcon>
#include <QWidget>

#include <memory>

class QAction;
class QLabel;
class TessalyButton;
class TessalyWizardPage;
struct WizardData;

class TessalyWizardWindow : public QWidget {
    Q_OBJECT

public:
    TessalyWizardWindow(std::shared_ptr<WizardData> data, QWidget* parent);

    // Pages are shown in the order they are added; the window takes them.
    void addPage(TessalyWizardPage* page, const QString& title);
    // Shows the first page.
    void start();

    int currentStep() const { return current_; }
    TessalyWizardPage* currentPage() const;
    QLabel* stepTitle(int index) const { return titles_.value(index); }
    QWidget* stepMarker() const { return marker_; }
    QWidget* stepBar() const { return bar_; }
    TessalyButton* previousButton() const { return previous_; }
    TessalyButton* nextButton() const { return next_; }
    TessalyButton* quitButton() const { return quit_; }
    QAction* showAction() const { return show_action_; }
    QAction* hideAction() const { return hide_action_; }
    QAction* quitAction() const { return quit_action_; }

signals:
    void finished(bool success);

public slots:
    void setPrevStepState(bool enabled, bool visible);
    void setNextStepState(bool enabled, bool visible);
    void setQuitState(bool enabled, bool visible);
    void goToNextStep();

private slots:
    void bNextButtonClicked();
    void bPrevButtonClicked();
    void bQuitButtonClicked();
    void show_wizard();
    void hide_wizard();
    void iconActivated(QSystemTrayIcon::ActivationReason reason);

private:
    void goToStep(int index, bool firstDisplay);
    // False when a task could not be stored.
    bool saveTasks();
    void end(bool success);

    QMutex step_mutex_;
    std::shared_ptr<WizardData> data_;
    QList<TessalyWizardPage*> pages_;
    QList<QLabel*> titles_;
    int current_ = -1;
    QWidget* bar_ = nullptr;
    QWidget* marker_ = nullptr;
    QWidget* page_area_ = nullptr;
    TessalyButton* previous_ = nullptr;
    TessalyButton* next_ = nullptr;
    TessalyButton* quit_ = nullptr;
    QWidget* focus_sink_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QAction* show_action_ = nullptr;
    QAction* hide_action_ = nullptr;
    QAction* quit_action_ = nullptr;
};
