/*
 * Compares the owner of a loopback connection's other end with the process's own user; an owner
 * that cannot be found counts as a different user.
 */
#include "core/local_peer.h"

#include "platform/socket_peer.h"

#include <QAbstractSocket>
#include <QHostAddress>

bool loopback_peer_is_same_user(const QAbstractSocket& socket) {
    const auto owner = plat::loopback_peer_owner(socket.localAddress().toIPv4Address(), socket.localPort(),
                                                 socket.peerAddress().toIPv4Address(), socket.peerPort());
    return owner && *owner == plat::current_user_id();
}
