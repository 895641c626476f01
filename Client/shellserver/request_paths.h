#pragma once

// Paths in requests come from any program of the user and are compared as text with the synced
// folders. Each is made absolute (against the working folder) and normalised before it is
// compared or acted on: "." and ".." resolved, repeated "/" folded, no "/" at the end. The
// normalising is lexical: no link is followed, so the result names the entry the request named
// as the file manager showed it, and ".." cannot lead out of a synced folder unnoticed.

#include <QString>
#include <QStringList>

QString normalised_request_path(const QString& path);
QStringList normalised_request_paths(const QStringList& paths);
