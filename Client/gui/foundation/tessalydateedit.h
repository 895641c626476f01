#pragma once

// The date field of the older windows: a date edit that can hold no date, a dark calendar,
// a button that opens the calendar (first filling in a default date) and one that clears it.

#include <QCalendarWidget>
#include <QDate>
#include <QDateEdit>
#include <QWidget>

class TessalyButton;

class TessalyCalendar : public QCalendarWidget {
    Q_OBJECT

public:
    explicit TessalyCalendar(QWidget* parent);
    static QString styleSheetText();
};

// Its minimum date stands for "no date", shown as a blank.
class NullDateEdit : public QDateEdit {
    Q_OBJECT
    Q_PROPERTY(QDate nullDate READ nullDate WRITE setDate)

public:
    explicit NullDateEdit(QWidget* parent);
    QDate nullDate() const;

public slots:
    void clear() override;
    void setDate(QDate date);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

class TessalyDateEdit : public QWidget {
    Q_OBJECT

public:
    TessalyDateEdit(QWidget* parent, QSize size, QDate defaultDate, const QString& localeName);

    QDate date() const;
    void setDate(QDate date);
    void setFont(const QFont& font);

    NullDateEdit* edit() const { return edit_; }

    // Test knobs: the parts of this widget its tests drive.
    TessalyButton* calendarButton() const { return calendar_button_; }
    TessalyButton* clearButton() const { return clear_button_; }

    TessalyCalendar* calendar() const { return calendar_; }

private slots:
    void calendar_button_clicked();
    void clear_button_clicked();

private:
    NullDateEdit* edit_;
    TessalyButton* calendar_button_;
    TessalyButton* clear_button_;
    TessalyCalendar* calendar_;
    QDate default_date_;
};
