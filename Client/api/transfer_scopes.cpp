/*
 * Applies the marks to the busy-path registry and the thread canceller; taken_ keeps an early
 * release and the destructor from removing a path twice.
 */
#include "api/transfer_scopes.h"

#include "database/threadcanceller.h"
#include "transfers/busy_paths_registry.h"

// path_ is declared before taken_, so add_path reads it already filled.
scoped_busy_mark::scoped_busy_mark(std::string path, int flag)
    : path_(std::move(path)), taken_(busy_paths_registry::instance()->add_path(path_, flag)) {}

void scoped_busy_mark::release() {
    if (!taken_) return;
    taken_ = false;
    busy_paths_registry::instance()->remove_path(path_);
}

transfer_cancel_scope::transfer_cancel_scope() { threadcanceller::instance()->clear_current(); }

transfer_cancel_scope::~transfer_cancel_scope() { threadcanceller::instance()->clear_current(); }
