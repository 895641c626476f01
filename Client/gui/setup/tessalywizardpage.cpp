/*
 * Gives wizard pages neutral defaults: activation does nothing and leaving is allowed in both
 * directions.
 */
#include "gui/setup/tessalywizardpage.h"

TessalyWizardPage::TessalyWizardPage(QWidget* parent) : QWidget(parent) {}

TessalyWizardPage::~TessalyWizardPage() = default;

void TessalyWizardPage::activate() {}

bool TessalyWizardPage::canGoNext() { return true; }

bool TessalyWizardPage::canGoBack() { return true; }
