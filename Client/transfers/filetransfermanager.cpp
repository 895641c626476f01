/*
 * A QObject made without a parent, so no parent deletes it.
 */
#include "transfers/filetransfermanager.h"

FileTransferManager::FileTransferManager() : QObject(nullptr) {}

FileTransferManager::~FileTransferManager() = default;
