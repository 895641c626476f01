#pragma once

// Accepts a whole decimal number between its bounds, or the empty text when allowed. It never
// answers "intermediate", so a field refuses every edit that would leave it out of bounds.

#include <QValidator>

class KvIntValidator : public QValidator {
    Q_OBJECT

public:
    KvIntValidator(QObject* parent, int bottom, int top, bool emptyAllowed);

    State validate(QString& text, int& position) const override;

    int bottom() const { return bottom_; }
    int top() const { return top_; }

private:
    int bottom_;
    int top_;
    bool empty_allowed_;
};
