#pragma once

// Any user of the machine can connect to a loopback port. The program's local servers serve a
// connection only when the other end belongs to the user the process runs as.

class QAbstractSocket;

// True when the peer socket of this IPv4 loopback connection is owned by the process's user.
bool loopback_peer_is_same_user(const QAbstractSocket& socket);
