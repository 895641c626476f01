/*
 * Gives the pages' labels, style classes and gaps one common construction; the parent or layout
 * passed in owns what is made.
 */
#include "gui/setup/setup_form_parts.h"

#include "gui/foundation/gui_text.h"

#include <QBoxLayout>
#include <QVariant>
#include <QLabel>
#include <QSpacerItem>

// Best called before the widget is first shown: Qt does not restyle a widget by itself when a
// property its style sheet selects on changes later.
void setStyleClass(QWidget* widget, const char* classes) { widget->setProperty("class", QString(classes)); }

QLabel* makeTextLabel(QWidget* parent, const char* name, const char* key, const char* classes) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Catalogue texts are plain text: a translation never turns into markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(gui_text(key));
    setStyleClass(label, classes);
    return label;
}

void addSpacer(QBoxLayout* layout, int width, int height, bool expanding) {
    layout->addItem(new QSpacerItem(width, height, QSizePolicy::Minimum,
                                    expanding ? QSizePolicy::Expanding : QSizePolicy::Fixed));
}
