#pragma once

// The frame the two older link windows share: a frameless window over a shadowed background,
// four big buttons (copy, mail, options, delete), a loading message that covers them while a
// platform job runs, and an options panel under them that opens and closes with a resize
// animation. The jobs run on the global thread pool; the window reads their results only in
// their finished slots.

#include <QDialog>
#include <QFutureWatcher>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FocusResetter;
class QLabel;
class QParallelAnimationGroup;
class QPropertyAnimation;
class TessalyButton;
class TessalyLineEdit;

class LegacyLinkWindow : public QDialog {
    Q_OBJECT

public:
    // Window heights while built, with the options open, and the options panel's heights.
    struct geometry_plan {
        int built_height;
        int open_height;
        int panel_built_height;
        int panel_open_height;
    };
    static constexpr int width = 430;
    static constexpr int closed_height = 130;

    ~LegacyLinkWindow() override;

    const std::string& url() const { return url_; }
    bool optionsOpen() const { return options_open_; }
    bool jobRunning() const { return watcher_ != nullptr; }

protected:
    // The message keys of the four big buttons and of the Save button.
    struct button_keys {
        const char* copy;
        const char* mail;
        const char* options;
        const char* remove;
        const char* save;
    };
    // `prefix` names every child ("Dlink", "Deposit").
    LegacyLinkWindow(QWidget* parent, const QString& prefix, const button_keys& texts, const geometry_plan& plan);

    // Shows (and raises) or hides the loading message over the buttons.
    void set_loading_message(bool visible, const QString& text = QString());
    // The big buttons, the Save button, the address and the go-to button; windows add their fields.
    virtual void set_controls_enabled(bool enabled);
    void stop_animations();
    // Opens or closes the options panel; the pending action runs at its end.
    void animate_options(bool open);
    // Runs the job on the global thread pool; `finished` runs on the GUI thread once it ended.
    void run_job(std::function<void()> job, void (LegacyLinkWindow::*finished)());
    // Ends the job's watcher (in the finished slots).
    void end_job();
    // Waits for a running job; each window calls it first in its destructor, as its jobs use
    // the window's own members.
    void wait_for_job();
    // Fits each label's font to its box, then gives the labels one font.
    static void fit_labels(const std::vector<QLabel*>& labels);
    // Ends the construction: from here on the window shows only its buttons.
    void finish_building();
    void set_url(const std::string& url);

    // The jobs the pending action starts at the end of the animation.
    virtual void start_update() = 0;
    virtual void start_deletion() = 0;

    enum pending : int { none = 0, update = 1, deletion = 2 };

    QWidget* background_ = nullptr;
    QWidget* panel_ = nullptr;
    QWidget* content_ = nullptr;
    FocusResetter* focus_sink_ = nullptr;
    QWidget* loading_container_ = nullptr;
    QLabel* loading_label_ = nullptr;
    TessalyButton* copy_button_ = nullptr;
    TessalyButton* mail_button_ = nullptr;
    TessalyButton* options_button_ = nullptr;
    TessalyButton* delete_button_ = nullptr;
    TessalyLineEdit* url_field_ = nullptr;
    TessalyButton* goto_button_ = nullptr;
    QLabel* title_label_ = nullptr;
    QWidget* button_container_ = nullptr;
    TessalyButton* save_button_ = nullptr;

    std::string url_;
    int pending_action_ = none;

protected slots:
    void toggle_options_button();
    void goto_button_clicked();
    void copy_button_clicked();
    void resize_animation_tick(QVariant value);
    void resize_animation_finished();

private:
    void centre_on_screen();

    geometry_plan plan_;
    bool options_open_ = false;
    std::unique_ptr<QFutureWatcher<void>> watcher_;
    // Held by a job while it runs, and taken by the GUI thread before it reads what the job
    // wrote: the hand-over is then plain to see for the thread checker too.
    std::mutex job_mutex_;
    QParallelAnimationGroup* animations_ = nullptr;
};

// A label of an option row: right-aligned, vertically centred, in the small semilight font.
QLabel* legacy_row_label(QWidget* parent, const QString& name, const QString& text, int y);
