#pragma once

// The program's other requests to the file manager: redraw every icon, and the side-pane entry
// of the synchronised folder, added by a script of the program's folder.

#include <QString>
#include <QStringList>

// Every icon and state icon is drawn again (a task removed, the settings saved, quit).
void notify_associations_changed();

// The arguments the side-pane script gets for the folder: "-add", the entry's identifier, the
// icon reference, the entry's name and the folder.
QStringList navigation_pane_arguments(const QString& folder);
// Runs the side-pane script of the program's folder with those arguments.
void add_navigation_pane_entry(const QString& folder);

// Runs the program (an absolute path) with the arguments as a vector, no shell line, and waits
// at most 30 s; neither the exit code nor the output is read. False when it did not start.
bool run_command(const QString& program, const QStringList& arguments);
