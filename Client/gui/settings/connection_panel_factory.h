#pragma once

// The sign-in form that the older settings window's user tab shows while the user chose to
// stay offline. It belongs to the setup windows, which fill this seam when the program starts;
// while it is empty the tab shows an empty page in that state.

class QWidget;

class connection_panel_factory {
public:
    virtual ~connection_panel_factory() = default;
    // Builds the form as a child of `parent`; the tab sets its geometry and visibility.
    virtual QWidget* create(QWidget* parent) = 0;
};
