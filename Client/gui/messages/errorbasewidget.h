#pragma once

// A row of the error list: the element concerned, the problem, the solution and one button,
// RETRY or HIDE, that calls back into the error's owner. The button stays disabled after a click
// until a failed retry enables it again; the row goes when the owner withdraws the error.

#include "core/error_kinds.h"

#include <QWidget>

#include <string>

class QLabel;
class QPushButton;
class TessalyButton;

class ErrorBaseWidget : public QWidget {
    Q_OBJECT

public:
    ErrorBaseWidget(unsigned int errorId, QWidget* parent);

    unsigned int errorId() const { return error_id_; }
    bool retryMode() const { return retry_mode_; }
    bool elementClickable() const { return element_clickable_; }

    // Test knobs: the parts of this widget its tests drive.
    TessalyButton* actionButton() const { return button_; }
    QPushButton* elementText() const { return element_text_; }
    QLabel* problemText() const { return problem_text_; }
    QLabel* solutionText() const { return solution_text_; }

    virtual void retry_status_changed(bool success);
    // Call the owner's callback when the row has one; a failing callback is logged, never
    // thrown out of the click.
    virtual void retry();
    virtual void ignore();
    // What a click on the element does; nothing here.
    virtual void element_action();

protected:
    void setupUi(const std::string& element, bool elementClickable, const std::string& tooltip,
                 const std::string& problem, const std::string& solution, bool retryMode,
                 const error_callback& callbacks);
    void paintEvent(QPaintEvent* event) override;

private slots:
    void element_text_clicked();
    void button_clicked();

private:
    QLabel* element_title_ = nullptr;
    QPushButton* element_text_ = nullptr;
    bool element_clickable_ = false;
    QLabel* problem_title_ = nullptr;
    QLabel* problem_text_ = nullptr;
    QLabel* solution_title_ = nullptr;
    QLabel* solution_text_ = nullptr;
    TessalyButton* button_ = nullptr;
    bool retry_mode_ = false;
    error_callback callbacks_;
    unsigned int error_id_;
};

// The text cut from the left, behind the marker, until marker and text fit the widget's width;
// true when it was cut.
bool elide_left(QString& text, const QWidget* widget, const QString& marker);
