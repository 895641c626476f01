#pragma once

// The Save button of a settings page whose values take effect only when saved (speed limits,
// LAN sharing; the Proxy page has its own beside Cancel): at the page's bottom right, enabled
// while the page shows something the client does not apply yet.

class QBoxLayout;
class QPushButton;
class QWidget;

// Adds a row holding the button to the end of `layout`; the button is disabled at first.
QPushButton* add_page_save_button(QWidget* page, QBoxLayout* layout);
