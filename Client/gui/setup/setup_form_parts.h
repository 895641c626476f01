#pragma once

// Small builders shared by the setup pages' forms.

#include <QString>

class QBoxLayout;
class QLabel;
class QWidget;

// Sets the style sheet's class words of a widget.
void setStyleClass(QWidget* widget, const char* classes);

// A label with an object name, a text from the catalogue and its class words.
QLabel* makeTextLabel(QWidget* parent, const char* name, const char* key, const char* classes);

// A fixed spacer of that size; `expanding` lets it grow vertically.
void addSpacer(QBoxLayout* layout, int width, int height, bool expanding = false);
