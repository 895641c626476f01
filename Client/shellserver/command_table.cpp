/*
 * Maps the command word of a request to the function that answers it. TcpServer::commandHandler
 * looks the word up in a table built on the first call and constant afterwards. A further command
 * needs an entry here and a handler with the same signature as do_nothing.
 */
#include "shellserver/tcp_server.h"

#include <QHash>

namespace {

// Keeps "i" a known command: its lookup gives a callable handler, which sends no reply, and not
// null.
void do_nothing(TcpServer*, QIODevice*, const QStringList&) {}

const QHash<QString, TcpServer::handler>& command_table() {
    static const QHash<QString, TcpServer::handler> table{
        {"get_root", &TcpServer::processGetRootRequest},
        {"get_status", &TcpServer::processGetStatusRequest},
        {"get_menus", &TcpServer::processGetMenusRequest},
        {"t", &TcpServer::processTranslationsRequest},
        {"l", &TcpServer::processLockRequest},
        {"i", &do_nothing},
        {"cmd", &TcpServer::processCommandRequest},
        {"d", &TcpServer::processDownloadLinkRequest},
        {"u", &TcpServer::processUploadLinkRequest},
        {"m", &TcpServer::processMoveRequest},
        {"s", &TcpServer::processServiceModeRequest},
        {"ds", &TcpServer::processServiceInstallerPathRequest},
        {"upd", &TcpServer::processUpdateRequest},
        {"dsu", &TcpServer::processDownloadUpdateRequest},
        {"gst", &TcpServer::processGetTasksRequest},
        {"rst", &TcpServer::processRemoveTaskRequest},
        {"gdl", &TcpServer::processGetDirListRequest},
        {"a", &TcpServer::processAddTaskRequest},
        {"si", &TcpServer::processSyncInfoRequest},
        {"brr", &TcpServer::processBugReportRequest},
        {"b", &TcpServer::processBringToFrontRequest},
    };
    return table;
}

}  // namespace

// The match is exact and case-sensitive; an unknown word gives null, which the caller must test
// before calling.
TcpServer::handler TcpServer::commandHandler(const QString& command) { return command_table().value(command, nullptr); }
