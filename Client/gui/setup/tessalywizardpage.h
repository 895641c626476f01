#pragma once

// A page of the older setup wizard. It steers the window's buttons through its signals; the
// window asks it whether it may be left.

#include <QWidget>

class TessalyWizardPage : public QWidget {
    Q_OBJECT

public:
    explicit TessalyWizardPage(QWidget* parent);
    ~TessalyWizardPage() override;

    // The page became the current one.
    virtual void activate();
    virtual bool canGoNext();
    virtual bool canGoBack();

signals:
    void setPrevStepState(bool enabled, bool visible);
    void setNextStepState(bool enabled, bool visible);
    void setQuitState(bool enabled, bool visible);
    void goToNextStep();
};
